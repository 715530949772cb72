#pragma once
// Runs awaitables side by side on the caller's executor and answers their results in input order.
#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kivo::detail {

template <typename T>
boost::asio::awaitable<std::vector<T>> when_all(std::vector<boost::asio::awaitable<T>> tasks) {
    namespace asio = boost::asio;
    if (tasks.empty()) co_return std::vector<T>{};
    auto executor = co_await asio::this_coro::executor;
    using Op = decltype(asio::co_spawn(executor, std::move(tasks.front()), asio::deferred));
    std::vector<Op> ops;
    ops.reserve(tasks.size());
    for (auto& task : tasks) ops.push_back(asio::co_spawn(executor, std::move(task), asio::deferred));
    auto [order, errors, values] =
        co_await asio::experimental::make_parallel_group(std::move(ops)).async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    for (const auto& e : errors)
        if (e) std::rethrow_exception(e);
    co_return std::move(values);
}

}  // namespace kivo::detail
