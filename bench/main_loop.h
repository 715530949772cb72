// What the benchmarks that stand tabs in a GTK window share.
#pragma once
#include <glib.h>

#include <atomic>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include "base/runtime.h"

namespace orvane::bench {

// Awaits a task on the runtime while the calling (main) thread runs the GLib loop as the program does:
// blocking until an event arrives, woken when the task ends.
template <typename T>
T run_on_loop(boost::asio::awaitable<T> task) {
    std::atomic<bool> done{false};
    std::optional<T> out;
    boost::asio::co_spawn(base::shared_runtime().executor(), std::move(task), [&](const std::exception_ptr&, T value) {
        out.emplace(std::move(value));
        done.store(true);
        g_main_context_wakeup(nullptr);
    });
    while (!done.load()) g_main_context_iteration(nullptr, TRUE);
    return std::move(*out);
}

inline void run_on_loop(boost::asio::awaitable<void> task) {
    run_on_loop([](boost::asio::awaitable<void> inner) -> boost::asio::awaitable<bool> {
        co_await std::move(inner);
        co_return true;
    }(std::move(task)));
}

}  // namespace orvane::bench
