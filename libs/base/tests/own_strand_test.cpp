#include "base/own_strand.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/runtime.h"

namespace orvane::base {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

constexpr auto limit = 30s;  // far beyond any healthy run; only a hang reaches it

struct Overlap {
    std::atomic<int> inside{0};
    std::atomic<bool> seen{false};
};

// A branch that stays on its thread for a moment at every step, so that two branches run at once
// whenever the executor lets them.
asio::awaitable<int> branch(std::shared_ptr<Overlap> overlap, int value) {
    for (int step = 0; step < 4; ++step) {
        if (overlap->inside.fetch_add(1) > 0) overlap->seen = true;
        const auto until = std::chrono::steady_clock::now() + 50us;
        while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
        overlap->inside.fetch_sub(1);
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    co_return value;
}

TEST(OwnStrand, ARaceOnTheWorkerPoolRunsOneBranchAtATime) {
    Runtime runtime(4, 2);
    constexpr int races = 64;
    std::vector<std::shared_ptr<Overlap>> overlaps;
    std::vector<std::future<void>> done;
    for (int i = 0; i < races; ++i) {
        auto overlap = overlaps.emplace_back(std::make_shared<Overlap>());
        auto promise = std::make_shared<std::promise<void>>();
        done.push_back(promise->get_future());
        asio::co_spawn(
            runtime.executor(),
            [](std::shared_ptr<Overlap> o, std::shared_ptr<std::promise<void>> p) -> asio::awaitable<void> {
                (void)co_await on_own_strand(branch(o, 1) || branch(o, 2));
                p->set_value();
            }(overlap, promise),
            asio::detached);
    }
    for (auto& d : done) ASSERT_EQ(d.wait_for(limit), std::future_status::ready);
    int overlapped = 0;
    for (const auto& o : overlaps) overlapped += o->seen ? 1 : 0;
    EXPECT_EQ(overlapped, 0) << "races whose branches ran at once";
    runtime.shutdown();
}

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

}  // namespace
}  // namespace orvane::base
