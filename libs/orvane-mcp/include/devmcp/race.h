#pragma once
#include <chrono>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/race.h"
#include "devmcp/cancellation.h"

namespace orvane::devmcp {
namespace asio = boost::asio;

// Completes once the token is cancelled (at once when it already is). Honours asio cancellation, so
// it can stand in a race.
asio::awaitable<void> wait_cancelled(CancellationToken token);

struct RaceStopped {};
struct RaceDeadline {};

// Runs `work` against a stop signal and a deadline. At every wake-up the stop is looked at first,
// then the deadline, then the work's result, so a stop beats a result that arrived in the same
// instant. The losers are cancelled at the wait they are in; `work` must honour cancellation.
template <typename T>
asio::awaitable<std::variant<T, RaceStopped, RaceDeadline>> race_stop_and_deadline(
    asio::awaitable<T> work, CancellationToken stop, std::chrono::steady_clock::time_point deadline) {
    if (stop.is_cancelled()) co_return RaceStopped{};
    if (std::chrono::steady_clock::now() >= deadline) co_return RaceDeadline{};
    auto outcome = co_await base::before_or_stop(deadline, std::move(work), wait_cancelled(stop));
    if (stop.is_cancelled()) co_return RaceStopped{};
    if (outcome.index() != 0 || std::chrono::steady_clock::now() >= deadline) co_return RaceDeadline{};
    co_return std::move(std::get<0>(outcome));
}

}  // namespace orvane::devmcp
