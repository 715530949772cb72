#pragma once
#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/own_strand.h"
#include "base/result.h"

namespace orvane::engine {
namespace asio = boost::asio;

// "the page did not answer within N s", N the limit in whole seconds.
std::string did_not_answer_text(std::chrono::milliseconds limit);

// Runs an engine operation under a time limit. When the limit passes first the operation is
// cancelled at the wait it is in (a method already handed to the web engine still runs; its reply
// is dropped) and the result is the did-not-answer error. Every wait inside the operation must
// honour cancellation, as the one-shot, the async mutex and the timers do.
template <typename T>
asio::awaitable<base::Result<T>> within(std::chrono::milliseconds limit, asio::awaitable<base::Result<T>> operation) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto outcome = co_await base::on_own_strand(std::move(operation) || timer.async_wait(asio::use_awaitable));
    if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
    co_return base::fail(base::ErrorCode::Unavailable, did_not_answer_text(limit));
}

}  // namespace orvane::engine
