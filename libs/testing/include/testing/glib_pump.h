#pragma once
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

namespace orvane::testing {

// Turn the default GLib main context on the calling (main) thread, as the shell's main loop would.
// Whatever is pending now, once.
void pump();
// One event at a time (a millisecond's rest when none is pending) for the whole span.
void pump_for(std::chrono::milliseconds span);
// Until `done` holds (checked first) or the time is up; whether it held.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

// Waits for a result that needs the main loop (a task that hops to the main thread) while pumping
// it. Throws when it is not ready in time.
template <typename T>
T wait_pumping(std::future<T> future, std::chrono::milliseconds limit = std::chrono::seconds(25)) {
    using namespace std::chrono_literals;
    if (!pump_until([&] { return future.wait_for(0s) == std::future_status::ready; }, limit)) {
        throw std::runtime_error("the task did not finish in time");
    }
    return future.get();
}

}  // namespace orvane::testing
