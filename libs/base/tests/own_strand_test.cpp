#include "base/own_strand.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "base/runtime.h"

namespace orvane::base {
namespace {

using namespace std::chrono_literals;

constexpr auto limit = 30s;  // far beyond any healthy run; only a hang reaches it

// Cancelling the task that awaits reaches the operation on its strand, and the operation's result
// (here its exception) comes back to the task.
TEST(OwnStrand, CancellingTheAwaitingTaskCancelsTheOperation) {
    Runtime runtime(4, 2);
    asio::cancellation_signal signal;
    std::promise<boost::system::error_code> ended;
    auto ended_future = ended.get_future();
    std::promise<void> waiting;
    auto waiting_future = waiting.get_future();
    // Says so on its strand just before the wait; a signal handed over on the strand comes after it.
    const auto wait_long = [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, limit);
        waiting.set_value();
        co_await timer.async_wait(asio::use_awaitable);
    };
    asio::co_spawn(
        runtime.executor(),
        [&]() -> asio::awaitable<void> {
            try {
                co_await on_own_strand(wait_long());
                ended.set_value({});
            } catch (const boost::system::system_error& e) {
                ended.set_value(e.code());
            }
        },
        asio::bind_cancellation_slot(signal.slot(), asio::detached));
    ASSERT_EQ(waiting_future.wait_for(limit), std::future_status::ready);
    asio::post(runtime.executor(), [&] { signal.emit(asio::cancellation_type::terminal); });
    ASSERT_EQ(ended_future.wait_for(limit), std::future_status::ready);
    EXPECT_EQ(ended_future.get(), asio::error::operation_aborted);
    runtime.shutdown();
}

// A cancellation that reaches the strand only after the operation's last step (queued there while
// that step ran, and the awaiting task resumed and ended in between) finds nothing to cancel; it
// must not touch what the ended task held.
TEST(OwnStrand, ACancellationQueuedBehindTheOperationsEndIsDropped) {
    asio::io_context io(2);
    auto work = asio::make_work_guard(io);
    const auto run = [&] { io.run(); };
    std::array<std::thread, 2> threads{std::thread(run), std::thread(run)};
    for (int round = 0; round < 50; ++round) {
        asio::cancellation_signal signal;
        std::promise<void> cancelled;
        auto cancelled_future = cancelled.get_future();
        std::promise<int> ended;
        auto ended_future = ended.get_future();
        // On its strand: one real wait (so its end hands the value straight to the task), then the
        // task's cancellation from the other thread while this step still holds the strand.
        const auto operation = [&]() -> asio::awaitable<int> {
            asio::steady_timer tick(co_await asio::this_coro::executor, 0ms);
            co_await tick.async_wait(asio::use_awaitable);
            asio::post(io, [&] {
                signal.emit(asio::cancellation_type::terminal);
                cancelled.set_value();
            });
            cancelled_future.wait();
            co_return 7;
        };
        asio::co_spawn(
            io, [&]() -> asio::awaitable<int> { co_return co_await on_own_strand(operation()); },
            asio::bind_cancellation_slot(signal.slot(), [&](const std::exception_ptr& error, int value) {
                ended.set_value(error ? -1 : value);
            }));
        if (ended_future.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "round " << round << " never ended";
            io.stop();
            break;
        }
        EXPECT_EQ(ended_future.get(), 7);
    }
    work.reset();
    for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace orvane::base
