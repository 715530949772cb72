/*
 * Tests a channel that carries a single value from a sender to a receiver, which waits either as a
 * coroutine with `receive` or by blocking a thread with `wait`. A wait must end in the value or in
 * a Closed error once the sender is gone. The cases vary whether the sender acts before or during
 * the wait, and on which thread. Waits that could hang are bounded by a shared time limit, so a
 * lost wake-up is reported as a failure.
 */
#include "base/oneshot.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/race.h"

namespace orvane::base {
namespace {

using namespace std::chrono_literals;

constexpr auto limit = 30s;  // far beyond any healthy run; only a hang reaches it

// Filled in by the coroutine and read by the test once the io_context has stopped. An empty result
// means the coroutine never got past its wait.
struct Received {
    std::optional<Result<std::string>> result;
    bool resumed_on_own_executor = false;
};

// The receiver is taken by value so that the coroutine frame owns it while suspended; `out` must
// outlive the coroutine.
asio::awaitable<void> receive_into(OneshotReceiver<std::string> rx, Received* out) {
    const auto executor = co_await asio::this_coro::executor;
    auto result = co_await rx.receive();
    const auto* io = executor.target<asio::io_context::executor_type>();
    // This is false if the sender's thread resumed the coroutine directly instead of handing it
    // back to the io_context. The null check covers an executor of another type.
    out->resumed_on_own_executor = io != nullptr && io->running_in_this_thread();
    out->result = std::move(result);
}

// Runs f on a thread of its own, so that a wait that never ends fails the test instead of hanging it.
template <typename F>
auto on_detached_thread(F f) {
    using R = std::invoke_result_t<F&>;
    // The thread shares ownership of the promise, so it can still finish after the test has given
    // up and dropped the future. A future from a promise, unlike one from std::async, does not
    // block when destroyed.
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    std::thread([promise, f = std::move(f)]() mutable { promise->set_value(f()); }).detach();
    return future;
}

enum class SenderAct { Send, Drop };
enum class When { BeforeReceive, WhileWaitingOnAnotherThread };

TEST(Oneshot, ReceiveGetsTheValueOrAClosedErrorNeverAHang) {
    struct Case {
        const char* name;
        SenderAct act;
        When when;
    };
    const Case cases[] = {
        {"send, then receive", SenderAct::Send, When::BeforeReceive},
        {"send from another thread while waiting", SenderAct::Send, When::WhileWaitingOnAnotherThread},
        {"drop, then receive", SenderAct::Drop, When::BeforeReceive},
        {"drop on another thread while waiting", SenderAct::Drop, When::WhileWaitingOnAnotherThread},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        auto [tx, rx] = oneshot<std::string>();
        // The sender is taken by value, so it is destroyed when the call ends. For Drop that is
        // the whole action.
        auto act = [act = c.act](OneshotSender<std::string> sender) {
            if (act == SenderAct::Send) {
                EXPECT_TRUE(sender.send("answer"));
            }
        };
        if (c.when == When::BeforeReceive) act(std::move(tx));
        Received got;
        asio::co_spawn(io, receive_into(std::move(rx), &got), asio::detached);
        io.poll();  // the receiver is now parked unless the outcome was already there
        std::thread other;
        if (c.when == When::WhileWaitingOnAnotherThread) {
            // No result yet shows that the receiver really is waiting, so the case tests a wake-up
            // and not a value that was already there.
            EXPECT_FALSE(got.result);
            // The send before receiving is the other case, so tx is moved only once.
            other = std::thread(act, std::move(tx));  // NOLINT(bugprone-use-after-move)
        }
        // Returns as soon as no work is left, so a passing case doesn't use up the limit.
        io.run_for(limit);
        // Joined before the ASSERT below, which may leave the test early: destroying a joinable
        // std::thread ends the program.
        if (other.joinable()) other.join();

        ASSERT_TRUE(got.result) << "the receiver was never woken";
        EXPECT_TRUE(got.resumed_on_own_executor);
        if (c.act == SenderAct::Send) {
            EXPECT_EQ(*got.result, "answer");
        } else {
            ASSERT_FALSE(*got.result);
            EXPECT_EQ(got.result->error().code, ErrorCode::Closed);
            EXPECT_EQ(got.result->error().message, "the sender was dropped");
        }
    }
}

TEST(Oneshot, BlockingWaitOnAWorkerThread) {
    for (const auto act : {SenderAct::Send, SenderAct::Drop}) {
        SCOPED_TRACE(act == SenderAct::Send ? "send" : "drop");
        auto [tx, rx] = oneshot<std::string>();
        // The worker may start waiting before or after the sender acts; the outcome must be the
        // same either way.
        auto waited = on_detached_thread([rx = std::move(rx)]() mutable { return rx.wait(); });
        if (act == SenderAct::Send) {
            EXPECT_TRUE(tx.send("from the main thread"));
        } else {
            // Moving into a local of this block destroys the sender at its closing brace. Left in
            // `tx`, it would live until the end of the round and the wait would not end.
            auto dropped = std::move(tx);
        }
        // Checked before get(), which has no time limit and would block the test itself.
        ASSERT_EQ(waited.wait_for(limit), std::future_status::ready) << "wait() never returned";
        const auto result = waited.get();
        if (act == SenderAct::Send) {
            EXPECT_EQ(result, "from the main thread");
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().code, ErrorCode::Closed);
        }
    }
}

TEST(Oneshot, SendReportsWhetherTheValueCanArrive) {
    {
        auto [tx, rx] = oneshot<int>();
        { auto gone = std::move(rx); }
        EXPECT_FALSE(tx.send(1)) << "the receiver is gone";
    }
    {
        auto [tx, rx] = oneshot<int>();
        EXPECT_TRUE(tx.send(1));
        EXPECT_FALSE(tx.send(2)) << "only the first send counts";
        EXPECT_EQ(rx.wait(), 1);
        // The value is handed out once. A second wait reports Closed instead of blocking, even
        // though `tx` still exists.
        const auto again = rx.wait();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().code, ErrorCode::Closed);
    }
}

// If `later` stays empty, the second receive never finished; an error in it would mean the
// cancelled one had used up or closed the channel.
struct CancelOutcome {
    bool timer_won = false;
    std::optional<Result<int>> later;
};

asio::awaitable<void> receive_with_timeout_then_again(OneshotSender<int> tx, OneshotReceiver<int> rx, CancelOutcome* out) {
    // Nothing has been sent and `tx` is alive in this frame, so only the 10 ms timer can finish
    // first. The receiver stays in the frame too and can be used again.
    const auto first = co_await within(10ms, rx.receive());
    out->timer_won = !first;
    // Sent after the first receive was cancelled and before the second starts, so the value has to
    // be kept in the channel in between.
    tx.send(9);
    out->later = co_await rx.receive();
}

TEST(Oneshot, ACancelledReceiveLeavesTheValueForTheNextOne) {
    asio::io_context io;
    auto [tx, rx] = oneshot<int>();
    CancelOutcome out;
    asio::co_spawn(io, receive_with_timeout_then_again(std::move(tx), std::move(rx), &out), asio::detached);
    io.run_for(limit);
    EXPECT_TRUE(out.timer_won);
    ASSERT_TRUE(out.later) << "a cancelled receive must not hang the race";
    EXPECT_EQ(*out.later, 9);
}

}  // namespace
}  // namespace orvane::base
