#pragma once
#include <chrono>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/race.h"
#include "base/result.h"

namespace orvane::engine {
namespace asio = boost::asio;

// The error of a page operation that ran out of `limit`: Unavailable, with base's one wording of it
// ("the page did not answer within N s").
std::unexpected<base::Error> did_not_answer(std::chrono::milliseconds limit);

// Runs an engine operation under a time limit. When the limit passes first the operation is
// cancelled at the wait it is in (a method already handed to the web engine still runs; its reply
// is dropped) and the result is the did-not-answer error. Every wait inside the operation must
// honour cancellation, as the one-shot, the async mutex and the timers do.
template <typename T>
asio::awaitable<base::Result<T>> within(std::chrono::milliseconds limit, asio::awaitable<base::Result<T>> operation) {
    auto outcome = co_await base::within(limit, std::move(operation));
    if (outcome) co_return std::move(*outcome);
    co_return did_not_answer(limit);
}

}  // namespace orvane::engine
