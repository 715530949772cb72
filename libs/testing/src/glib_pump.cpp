/*
 * Runs GLib's default main context in non-blocking steps, until nothing is ready or a condition or
 * deadline ends the wait.
 */
#include "testing/glib_pump.h"

#include <glib.h>

namespace orvane::testing {

void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

void pump_for(std::chrono::milliseconds span) {
    pump_until([] { return false; }, span);
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Checked after done(), so a condition that already holds succeeds even with a zero limit.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

}  // namespace orvane::testing
