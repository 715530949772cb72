#pragma once
// Runs awaitables side by side on the caller's executor and answers their results in input order.
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace kivo::detail {

// Each task runs as its own coroutine; the last one to finish wakes the waiter through a one-slot
// channel, which keeps the wake-up even when it comes before the wait. (The ranged parallel group of
// this Boost release reads its range after the last completion may have resumed the waiter on another
// thread of the pool and freed it.)
template <typename T>
boost::asio::awaitable<std::vector<T>> when_all(std::vector<boost::asio::awaitable<T>> tasks) {
    namespace asio = boost::asio;
    if (tasks.empty()) co_return std::vector<T>{};
    auto executor = co_await asio::this_coro::executor;
    struct State {
        State(const asio::any_io_executor& ex, std::size_t n) : done(ex, 1), results(n), left(n) {}
        asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
        std::mutex mutex;
        std::vector<std::optional<T>> results;
        std::exception_ptr error;
        std::size_t left;
    };
    auto state = std::make_shared<State>(executor, tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        asio::co_spawn(executor, std::move(tasks[i]), [state, i](const std::exception_ptr& e, T value) {
            bool last = false;
            {
                const std::lock_guard lock(state->mutex);
                if (e) {
                    if (!state->error) state->error = e;
                } else {
                    state->results[i] = std::move(value);
                }
                last = --state->left == 0;
            }
            if (last) state->done.try_send(boost::system::error_code{});
        });
    }
    co_await state->done.async_receive(asio::use_awaitable);
    if (state->error) std::rethrow_exception(state->error);
    std::vector<T> out;
    out.reserve(state->results.size());
    for (auto& r : state->results) out.push_back(std::move(*r));
    co_return out;
}

}  // namespace kivo::detail
