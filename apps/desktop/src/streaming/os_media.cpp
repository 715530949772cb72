/*
 * Decides from one environment variable, read afresh on each call, whether the OS media controls
 * are on; no state is kept between calls.
 */
#include "streaming/os_media.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "base/logging.h"
#include "base/unicode.h"

namespace orvane::streaming {

bool os_media_enabled() {
    const char* value = std::getenv("ORVANE_OS_MEDIA_CONTROLS");
    // An unset value or one that is not UTF-8 counts as on, and so does "OFF", since the
    // comparison is case-sensitive.
    if (value == nullptr || !base::is_valid_utf8(value)) return true;
    static constexpr std::array<std::string_view, 4> off{"0", "no", "off", "false"};
    const std::string_view trimmed = base::trim_white_space(value);
    return std::ranges::find(off, trimmed) == off.end();
}

void os_media_init() {
    if (!os_media_enabled()) {
        base::log::logger("orvane_desktop::os_media")->info("OS media controls disabled by ORVANE_OS_MEDIA_CONTROLS");
    }
}

void os_media_update(const std::optional<OsNowPlaying>&) { (void)os_media_enabled(); }

}  // namespace orvane::streaming
