/*
 * Supplies the mind's logger and the two ways log text is shortened, one counted in bytes and one
 * in characters.
 */
#include "agent_runtime/mind_log.h"

#include "base/logging.h"
#include "base/unicode.h"

namespace orvane::agent_runtime {

std::shared_ptr<spdlog::logger> mind_log() { return base::log::logger("orvane_desktop::agent_runtime::mind"); }

std::string byte_excerpt(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return std::string(text);
    // text[end] is the first byte dropped; while it continues a UTF-8 character the cut moves
    // back, so "aé" (3 bytes) cut at 2 gives "a".
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

std::string log_excerpt(std::string_view text, std::size_t n) {
    std::string out(base::truncate_chars(text, n));
    for (char& c : out) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return out;
}

}  // namespace orvane::agent_runtime
