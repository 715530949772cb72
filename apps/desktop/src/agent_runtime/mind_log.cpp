#include "agent_runtime/mind_log.h"

#include "base/logging.h"
#include "base/unicode.h"

namespace orvane::agent_runtime {

std::shared_ptr<spdlog::logger> mind_log() { return base::log::logger("orvane_desktop::agent_runtime::mind"); }

std::string log_excerpt(std::string_view text, std::size_t n) {
    std::string out(base::truncate_chars(text, n));
    for (char& c : out) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return out;
}

}  // namespace orvane::agent_runtime
