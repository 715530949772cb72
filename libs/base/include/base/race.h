#pragma once
#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/own_strand.h"

namespace orvane::base {
namespace asio = boost::asio;

// Every race of awaitables in the program goes through these, so that each runs on a strand of its
// own (see on_own_strand); nothing outside libs/base uses asio's awaitable operators. The first
// operation to complete without an exception wins and the others are cancelled at the wait they are
// in, so every wait inside them must honour cancellation. When the awaiting task is cancelled, all
// of them are, and the race throws.

namespace detail {
template <typename T>
inline constexpr bool is_variant = false;
template <typename... T>
inline constexpr bool is_variant<std::variant<T...>> = true;
}  // namespace detail

// The bare races, on no strand of their own. Only this header names this namespace, and the
// operators' using-directive stays inside the bodies, so no other file reaches them by a
// using-directive; cmake/RacesInBase.cmake fails on any other file that names either.
namespace unstranded {
template <typename A, typename B>
auto either(asio::awaitable<A> a, asio::awaitable<B> b) {
    using namespace asio::experimental::awaitable_operators;
    return std::move(a) || std::move(b);
}

template <typename A, typename B, typename C>
auto first_of(asio::awaitable<A> a, asio::awaitable<B> b, asio::awaitable<C> c) {
    using namespace asio::experimental::awaitable_operators;
    return std::move(a) || std::move(b) || std::move(c);
}
}  // namespace unstranded

// The winner's value at its index; a void operation's is std::monostate.
template <typename A, typename B>
auto race(asio::awaitable<A> a, asio::awaitable<B> b) {
    // asio splices a variant's alternatives into the race's own, which would shift every index.
    static_assert(!detail::is_variant<A>, "race an operation that yields a variant inside a wrapper");
    return on_own_strand(unstranded::either(std::move(a), std::move(b)));
}

namespace detail {
// The timer is made when the race is awaited, so a limit counts from then.
template <typename T, typename Expiry>
asio::awaitable<std::optional<T>> against_timer(Expiry expiry, asio::awaitable<T> operation) {
    asio::steady_timer timer(co_await asio::this_coro::executor, expiry);
    auto outcome = co_await race(std::move(operation), timer.async_wait(asio::use_awaitable));
    if (outcome.index() != 0) co_return std::nullopt;
    co_return std::move(std::get<0>(outcome));
}
}  // namespace detail

// `operation`'s value, or nothing when `limit` passed first (counted from the co_await).
template <typename T>
asio::awaitable<std::optional<T>> within(std::chrono::steady_clock::duration limit, asio::awaitable<T> operation) {
    return detail::against_timer(limit, std::move(operation));
}

// `operation`'s value, or nothing when `deadline` passed first.
template <typename T>
asio::awaitable<std::optional<T>> before(std::chrono::steady_clock::time_point deadline, asio::awaitable<T> operation) {
    return detail::against_timer(deadline, std::move(operation));
}

struct Stopped {};
struct TimedOut {};

// `operation` against a stop signal (an awaitable that completes once stopped) and a deadline.
template <typename T>
asio::awaitable<std::variant<T, Stopped, TimedOut>> before_or_stop(std::chrono::steady_clock::time_point deadline,
                                                                   asio::awaitable<T> operation,
                                                                   asio::awaitable<void> stop) {
    static_assert(!detail::is_variant<T>, "race an operation that yields a variant inside a wrapper");
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto outcome = co_await on_own_strand(
        unstranded::first_of(std::move(operation), std::move(stop), timer.async_wait(asio::use_awaitable)));
    if (outcome.index() == 1) co_return Stopped{};
    if (outcome.index() == 2) co_return TimedOut{};
    co_return std::variant<T, Stopped, TimedOut>(std::in_place_index<0>, std::move(std::get<0>(outcome)));
}

}  // namespace orvane::base
