#pragma once
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/oneshot.h"

namespace orvane::shell {

// Marks the calling thread as the shell's main thread (the one that runs the GLib main loop and owns
// every window). The shell calls it when an App is built; tests without an App may call it once.
void set_main_thread();
bool on_main_thread();

// Runs fn on the main thread through the default GLib main context: at once when called there,
// otherwise queued for the main loop. Safe from any thread; fn runs only while the loop runs. An
// exception fn throws is logged and goes no further (the main loop is C code); use await_on_main to
// get it back.
void run_on_main(std::function<void()> fn);
// Always queued for the main loop, also from the main thread itself (for work that must not run
// inside the current call, such as freeing the object whose signal is being handled).
void queue_on_main(std::function<void()> fn);

// The awaitable form: runs fn on the main thread and resumes the awaiting coroutine on its own
// executor with fn's result (fn's exception is rethrown there). Capturing by reference is safe: the
// coroutine waits. Throws std::runtime_error when the main loop ends before fn could run.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&>> await_on_main(F fn) {
    using R = std::invoke_result_t<F&>;
    using Outcome = std::pair<std::exception_ptr, std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>>;
    auto [tx, rx] = base::oneshot<Outcome>();
    struct Job {
        F fn;
        base::OneshotSender<Outcome> tx;
    };
    // Shared because std::function wants a copyable target; only the main thread touches it.
    auto job = std::make_shared<Job>(Job{std::move(fn), std::move(tx)});
    run_on_main([job] {
        Outcome outcome{};
        try {
            if constexpr (std::is_void_v<R>) {
                job->fn();
                outcome.second = true;
            } else {
                outcome.second.emplace(job->fn());
            }
        } catch (...) {
            outcome.first = std::current_exception();
        }
        job->tx.send(std::move(outcome));
    });
    auto received = co_await rx.receive();
    if (!received) throw std::runtime_error("the main loop ended before the work could run on it");
    if (received->first) std::rethrow_exception(received->first);
    if constexpr (!std::is_void_v<R>) co_return std::move(received.value().second.value());
}

}  // namespace orvane::shell
