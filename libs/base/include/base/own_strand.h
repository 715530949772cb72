#pragma once
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::base {
namespace asio = boost::asio;

// Awaits `op` on a strand of its own, made from the awaiting task's executor. A race of awaitables
// (`a || b`) must run so: on the runtime's bare pool its branches can complete on two threads at once,
// and the winner's cancellation of the other reads a handler that the other's completion is freeing.
// Cancelling the awaiting task still reaches `op`: asio hands the signal over on the strand.
template <typename T>
asio::awaitable<T> on_own_strand(asio::awaitable<T> op) {
    const auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, std::move(op), asio::use_awaitable);
}

}  // namespace orvane::base
