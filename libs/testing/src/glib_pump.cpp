#include "testing/glib_pump.h"

#include <glib.h>

namespace orvane::testing {
namespace {

void pump_pending() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace

void pump_for(std::chrono::milliseconds span) {
    pump_until([] { return false; }, span);
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pump_pending();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace orvane::testing
