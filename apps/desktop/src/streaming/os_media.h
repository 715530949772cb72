#pragma once
#include <optional>

#include "streaming/now_playing.h"

// The switch for the operating system's media controls. The web engine exports the playing media
// to the desktop (MPRIS) itself; this side only says at start-up that the user turned them off, and
// is handed each change of the current source, which it has no session of its own to show.
namespace orvane::streaming {

// ORVANE_OS_MEDIA_CONTROLS read now: "0", "no", "off" or "false" (trimmed, exact) mean off.
bool os_media_enabled();
// Once at set-up: logs when the controls are off.
void os_media_init();
// A change of the source the OS would show. Reads the switch; keeps nothing.
void os_media_update(const std::optional<OsNowPlaying>& now);

}  // namespace orvane::streaming
