/*
 * Exercises the time limits and races of coroutines on a real multi-threaded Runtime. The tests
 * hand an awaitable to the pool, block the test thread on a future until it ends, and then look at
 * both the result and what became of the losing branch. Shared atomic flags carry that second
 * answer out of the coroutines: one is set by an operation that saw its cancellation, another by
 * branches that caught each other running. Waits on futures are bounded by the hang limit, so a
 * stuck race shows up as a failed expectation.
 */
#include "base/race.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/oneshot.h"
#include "base/runtime.h"

// A using-directive of libs/base's namespaces brings no bare race operator along: the only way to race
// from outside is through base/race.h's stranded calls.
namespace reach_from_outside {
using namespace orvane::base;
using namespace orvane::base::detail;
// True if a plain || between two awaitables compiles here. Argument-dependent lookup searches
// boost::asio, where awaitable lives, but not the nested namespace that holds the race operators,
// so the using-directives above are what is being tested.
template <typename A>
concept races_bare = requires(A a, A b) {
    std::move(a) || std::move(b);
};
static_assert(!races_bare<boost::asio::awaitable<void>>);
static_assert(!races_bare<boost::asio::awaitable<int>>);
}  // namespace reach_from_outside

namespace orvane::base {
namespace {

using namespace std::chrono_literals;

constexpr auto hang = 30s;  // far beyond any healthy run; only a hang reaches it

// Runs a task on the pool and blocks the calling thread for its value, so it must not be called
// from one of the runtime's own workers. The task and the promise are parameters of the inner
// lambda, not captures: parameters are kept in the coroutine frame, while the closure is a
// temporary that is gone before the coroutine finishes.
template <typename T>
T run_on(Runtime& runtime, asio::awaitable<T> task) {
    auto done = std::make_shared<std::promise<T>>();
    auto future = done->get_future();
    asio::co_spawn(
        runtime.executor(),
        [](asio::awaitable<T> task, std::shared_ptr<std::promise<T>> done) -> asio::awaitable<void> {
            done->set_value(co_await std::move(task));
        }(std::move(task), done),
        asio::detached);
    EXPECT_EQ(future.wait_for(hang), std::future_status::ready);
    return future.get();
}

asio::awaitable<std::string> answer_now(std::string text) { co_return text; }

// Waits until cancelled, and says how it ended.
asio::awaitable<std::string> wait_forever(std::shared_ptr<std::atomic<bool>> cancelled) {
    asio::steady_timer timer(co_await asio::this_coro::executor, hang);
    // as_tuple delivers the error code as a value. With plain use_awaitable a cancellation would
    // throw here and the flag below would never be set.
    const auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) *cancelled = true;
    co_return "late";
}

TEST(TimeLimit, GivesTheValueOrNothingAndCancelsTheLoser) {
    Runtime runtime(4, 2);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(run_on(runtime, within(hang, answer_now("on time"))), std::optional<std::string>("on time"));
    // The result "late" would mean the operation had won; an empty optional means the limit did.
    EXPECT_EQ(run_on(runtime, within(10ms, wait_forever(cancelled))), std::nullopt);
    // Read straight after run_on returns, so the loser must have finished before the race gives
    // its result; cancelling it and returning early would make this check fail.
    EXPECT_TRUE(cancelled->load()) << "the operation outlived its limit";

    // Cleared so that the deadline case below cannot pass on the flag left by the case above.
    cancelled->store(false);
    const auto soon = std::chrono::steady_clock::now() + 10ms;
    EXPECT_EQ(run_on(runtime, before(std::chrono::steady_clock::now() + hang, answer_now("early"))),
              std::optional<std::string>("early"));
    EXPECT_EQ(run_on(runtime, before(soon, wait_forever(cancelled))), std::nullopt);
    EXPECT_TRUE(cancelled->load()) << "the operation outlived its deadline";
    runtime.shutdown();
}

// The limit counts from the co_await, not from the call that made the awaitable.
TEST(TimeLimit, CountsFromTheAwait) {
    Runtime runtime(4, 2);
    auto [tx, rx] = oneshot<int>();
    auto limited = within(hang, rx.receive());
    // The value is sent after within() has been called but before its result is awaited, so the
    // receive finds it already there.
    tx.send(7);
    const auto got = run_on(runtime, std::move(limited));
    // Two layers: the outer one is empty on a time-out, the inner one is what the receive itself
    // gave.
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, 7);
    runtime.shutdown();
}

TEST(TimeLimit, AStopOrTheDeadlineEndsTheOperation) {
    Runtime runtime(4, 2);
    using Outcome = std::variant<std::string, Stopped, TimedOut>;
    // A branch that does not finish within a healthy run. It waits with use_awaitable, so
    // cancelling it ends it by an exception, unlike wait_forever, which ends with a value.
    const auto never = []() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, hang);
        co_await timer.async_wait(asio::use_awaitable);
    };
    const auto stop_now = []() -> asio::awaitable<void> { co_return; };
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // A function rather than a fixed time, so that each use gets a full limit of its own.
    const auto later = [] { return std::chrono::steady_clock::now() + hang; };

    const Outcome answered = run_on(runtime, before_or_stop(later(), answer_now("done"), never()));
    ASSERT_TRUE(std::holds_alternative<std::string>(answered));
    EXPECT_EQ(std::get<std::string>(answered), "done");
    const Outcome stopped = run_on(runtime, before_or_stop(later(), wait_forever(cancelled), stop_now()));
    EXPECT_TRUE(std::holds_alternative<Stopped>(stopped));
    // exchange reads the flag and clears it in one step, leaving it ready for the deadline case.
    EXPECT_TRUE(cancelled->exchange(false)) << "the operation outlived the stop";
    const auto soon = std::chrono::steady_clock::now() + 10ms;
    const Outcome timed_out = run_on(runtime, before_or_stop(soon, wait_forever(cancelled), never()));
    EXPECT_TRUE(std::holds_alternative<TimedOut>(timed_out));
    EXPECT_TRUE(cancelled->load()) << "the operation outlived its deadline";
    runtime.shutdown();
}

// One per race. inside counts the branches that are in their busy stretch right now; seen stays
// true once two were in it together.
struct Overlap {
    std::atomic<int> inside{0};
    std::atomic<bool> seen{false};
};

// Stays on its thread for a moment at every step, so that two branches run at once whenever the
// executor lets them.
asio::awaitable<void> busy(std::shared_ptr<Overlap> overlap) {
    for (int step = 0; step < 4; ++step) {
        // fetch_add returns the count before the addition: the first branch gets 0, and a second
        // one entering before the first has left gets 1 and records the overlap.
        if (overlap->inside.fetch_add(1) > 0) overlap->seen = true;
        const auto until = std::chrono::steady_clock::now() + 50us;
        while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
        // Leaves before suspending, so a branch that is merely waiting for its turn does not count
        // as running.
        overlap->inside.fetch_sub(1);
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
}

// The same load with a result, for the branches whose race hands back a value.
asio::awaitable<int> busy_value(std::shared_ptr<Overlap> overlap) {
    co_await busy(std::move(overlap));
    co_return 1;
}

// On the bare worker pool the branches of a race ran on two threads at once.
TEST(TimeLimit, EveryRaceRunsOneBranchAtATime) {
    Runtime runtime(4, 2);
    using Race = std::function<asio::awaitable<void>(std::shared_ptr<Overlap>)>;
    // The last entry brings the bare operator into scope inside its own lambda and puts the whole
    // race on one strand itself; the other two rely on the library calls to do that.
    const std::pair<const char*, Race> races[] = {
        {"race",
         [](std::shared_ptr<Overlap> o) -> asio::awaitable<void> { (void)co_await race(busy_value(o), busy(o)); }},
        {"before_or_stop",
         [](std::shared_ptr<Overlap> o) -> asio::awaitable<void> {
             (void)co_await before_or_stop(std::chrono::steady_clock::now() + hang, busy_value(o), busy(o));
         }},
        {"a race of its own on its own strand",
         [](std::shared_ptr<Overlap> o) -> asio::awaitable<void> {
             using namespace asio::experimental::awaitable_operators;
             (void)co_await on_own_strand(busy_value(o) || busy_value(o));
         }},
    };
    for (const auto& [name, run] : races) {
        SCOPED_TRACE(name);
        // Many races are started together so that the pool's threads are busy with several at a
        // time. Each has its own Overlap, since separate races may well run in parallel and that
        // must not count.
        constexpr int count = 64;
        std::vector<std::shared_ptr<Overlap>> overlaps;
        std::vector<std::future<void>> done;
        for (int i = 0; i < count; ++i) {
            auto overlap = overlaps.emplace_back(std::make_shared<Overlap>());
            auto promise = std::make_shared<std::promise<void>>();
            done.push_back(promise->get_future());
            asio::co_spawn(
                runtime.executor(),
                [](Race run, std::shared_ptr<Overlap> o,
                   std::shared_ptr<std::promise<void>> p) -> asio::awaitable<void> {
                    co_await run(o);
                    p->set_value();
                }(run, overlap, promise),
                asio::detached);
        }
        for (auto& d : done) ASSERT_EQ(d.wait_for(hang), std::future_status::ready);
        int overlapped = 0;
        for (const auto& o : overlaps) overlapped += o->seen ? 1 : 0;
        EXPECT_EQ(overlapped, 0) << "races whose branches ran at once";
    }
    runtime.shutdown();
}

// Cancelling the awaiting task cancels the operation, and the time limit throws rather than report
// a time-out that did not happen.
TEST(TimeLimit, CancellingTheAwaitingTaskThrows) {
    Runtime runtime(4, 2);
    asio::cancellation_signal signal;
    auto [started_tx, started_rx] = oneshot<bool>();
    // An ordinary reference for the lambda to capture; not every compiler accepts the capture of a
    // structured binding.
    auto& started = started_tx;
    std::promise<std::string> ended;
    auto ended_future = ended.get_future();
    // Says so on its strand just before the wait; a signal handed over on the strand comes after it.
    const auto operation = [&]() -> asio::awaitable<std::string> {
        asio::steady_timer timer(co_await asio::this_coro::executor, hang);
        started.send(true);
        co_await timer.async_wait(asio::use_awaitable);
        co_return "late";
    };
    asio::co_spawn(
        runtime.executor(),
        [&]() -> asio::awaitable<void> {
            try {
                const auto got = co_await within(hang, operation());
                // The three endings give three texts: "late" if the operation finished, "timed
                // out" if the limit was reported, and "threw" for the expected exception.
                ended.set_value(got ? *got : "timed out");
            } catch (const std::exception&) {
                ended.set_value("threw");
            }
        },
        asio::bind_cancellation_slot(signal.slot(), asio::detached));
    // Holds the cancellation back until the operation is running; emitted earlier, it could arrive
    // before there was a wait to cancel.
    ASSERT_TRUE(run_on(runtime, started_rx.receive()));
    asio::post(runtime.executor(), [&] { signal.emit(asio::cancellation_type::terminal); });
    ASSERT_EQ(ended_future.wait_for(hang), std::future_status::ready);
    EXPECT_EQ(ended_future.get(), "threw");
    runtime.shutdown();
}

}  // namespace
}  // namespace orvane::base
