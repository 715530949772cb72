#pragma once
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::base {
namespace asio = boost::asio;

// Awaits `op` started on `executor` (as co_spawn does), cancelled with the awaiting task. asio's own
// hand-over of the cancellation (co_spawn into the awaiting task's slot) queues the emit on `executor`
// with a bare pointer to a signal kept in that slot, and the slot is emptied as soon as `op` completes:
// an emit still queued behind `op`'s last step then runs on freed memory. Here the task's slot hands
// over to a signal that every queued emit shares.
template <typename Executor, typename T>
asio::awaitable<T> await_on(Executor executor, asio::awaitable<T> op) {
    const auto signal = std::make_shared<asio::cancellation_signal>();
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (auto slot = state.slot(); slot.is_connected()) {
        slot.assign([signal, executor](asio::cancellation_type type) {
            asio::dispatch(executor, [signal, type] { signal->emit(type); });
        });
    }
    co_return co_await asio::co_spawn(executor, std::move(op),
                                      asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
}

// Awaits `op` on a strand of its own, made from the awaiting task's executor. A race of awaitables
// (`a || b`) must run so: on the runtime's bare pool its branches can complete on two threads at once,
// and the winner's cancellation of the other reads a handler that the other's completion is freeing.
// Cancelling the awaiting task still reaches `op`: the signal is handed over on the strand.
template <typename T>
asio::awaitable<T> on_own_strand(asio::awaitable<T> op) {
    const auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto running = await_on(strand, std::move(op));
    co_return co_await std::move(running);
}

}  // namespace orvane::base
