#include "shell/c_boundary.h"

#include <stdexcept>

#include "base/logging.h"

namespace orvane::shell {

void log_escaped_exception(const char* where, const std::exception_ptr& error) noexcept {
    try {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            base::log::logger("shell")->error("{} failed: {}", where, e.what());
        } catch (...) {
            base::log::logger("shell")->error("{} failed with a non-standard exception", where);
        }
    } catch (...) {
        // Logging must not turn a logged failure into a crash.
    }
}

}  // namespace orvane::shell
