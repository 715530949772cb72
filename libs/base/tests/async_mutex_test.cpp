/*
 * Runs AsyncMutex under coroutines spawned on an io_context and checks exclusion, queue order, how
 * an unlock resumes the next waiter, and what a timed-out wait leaves behind. The coroutines write
 * what they observe through pointers to objects on the test's stack, and the test body reads it
 * once the context has run. They are spawned detached, which drops exceptions, so a coroutine that
 * fails or hangs shows up only as a missing record.
 */
#include "base/async_mutex.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/oneshot.h"
#include "base/race.h"

namespace orvane::base {
namespace {

using namespace std::chrono_literals;

constexpr auto limit = 60s;  // far beyond any healthy run; only a hang reaches it

// Posting puts the continuation behind handlers already queued, so ready coroutines get a turn.
// With several threads running the context, it may resume on a different one.
asio::awaitable<void> yield() {
    const auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
}

struct Counter {
    AsyncMutex mutex;
    long value = 0;  // guarded by mutex, read-modify-written across a suspension
    // These are atomic so that the counting stays valid even if the mutex lets two coroutines in
    // at once.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> finished{0};
};

asio::awaitable<void> bump(Counter* c, int times) {
    for (int i = 0; i < times; ++i) {
        auto guard = co_await c->mutex.lock();
        if (c->inside.fetch_add(1) != 0) c->overlaps.fetch_add(1);
        // If two coroutines got in together, both could read 7 and both write 8, leaving the total
        // one short.
        const long seen = c->value;
        co_await yield();  // let other coroutines run (and try to get in) mid-update
        c->value = seen + 1;
        c->inside.fetch_sub(1);
    }
    // Reached only after the last guard is gone, so a coroutine stuck in lock() leaves this count
    // below the number of tasks.
    c->finished.fetch_add(1);
}

TEST(AsyncMutex, SerialisesManyCoroutinesOnAMultiThreadedIoContext) {
    constexpr int tasks = 64;
    constexpr int times = 100;
    Counter counter;
    asio::io_context io(4);
    // Spawning comes before the threads start, because run_for returns at once on a context that
    // has no work.
    for (int i = 0; i < tasks; ++i) asio::co_spawn(io, bump(&counter, times), asio::detached);
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run_for(limit); });
    for (auto& t : threads) t.join();

    EXPECT_EQ(counter.finished, tasks) << "some coroutine never got the lock";
    EXPECT_EQ(counter.value, long{tasks} * times) << "an update was lost";
    EXPECT_EQ(counter.overlaps, 0);
}

asio::awaitable<void> hold_until_released(AsyncMutex* mutex, OneshotReceiver<bool> release, std::vector<int>* order) {
    auto guard = co_await mutex->lock();
    order->push_back(-1);
    co_await release.receive();
}

asio::awaitable<void> take_turn(AsyncMutex* mutex, int id, std::vector<int>* order) {
    auto guard = co_await mutex->lock();
    order->push_back(id);
    co_await yield();
}

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrder) {
    constexpr int waiters = 500;
    AsyncMutex mutex;
    asio::io_context io;
    std::vector<int> order;
    auto [release, released] = oneshot<bool>();
    asio::co_spawn(io, hold_until_released(&mutex, std::move(released), &order), asio::detached);
    // Lets the holder take the lock and park on its receiver, so the later arrivals find the mutex
    // taken.
    io.poll();
    for (int id = 0; id < waiters; ++id) {
        asio::co_spawn(io, take_turn(&mutex, id, &order), asio::detached);
        io.poll();  // each one queues before the next is started
    }
    ASSERT_EQ(order.size(), 1u) << "nobody may get in while the holder has the lock";
    release.send(true);
    io.run_for(limit);

    std::vector<int> expected{-1};
    for (int id = 0; id < waiters; ++id) expected.push_back(id);
    EXPECT_EQ(order, expected);
}

struct Handoff {
    AsyncMutex mutex;
    bool releaser_went_on = false;
    bool next_saw_releaser_go_on = false;
};

asio::awaitable<void> next_in_line(Handoff* h) {
    auto guard = co_await h->mutex.lock();
    // Copies the flag at the moment the lock arrives; a resume from inside the guard's destructor
    // would still see false.
    h->next_saw_releaser_go_on = h->releaser_went_on;
}

// The inner block ends the guard's life before the flag is set, which makes the order of unlock
// and flag observable.
asio::awaitable<void> releaser(Handoff* h) {
    {
        const auto executor = co_await asio::this_coro::executor;
        auto guard = co_await h->mutex.lock();
        asio::co_spawn(executor, next_in_line(h), asio::detached);
        co_await yield();  // next_in_line queues up behind us
    }
    // Had unlocking resumed next_in_line inline, it would have run before this line.
    h->releaser_went_on = true;
}

TEST(AsyncMutex, UnlockResumesTheNextWaiterThroughItsExecutor) {
    Handoff h;
    asio::io_context io;
    asio::co_spawn(io, releaser(&h), asio::detached);
    io.run_for(limit);
    EXPECT_TRUE(h.releaser_went_on);
    EXPECT_TRUE(h.next_saw_releaser_go_on);
}

struct TimeoutOutcome {
    bool timer_won = false;
    bool locked_afterwards = false;
};

asio::awaitable<void> lock_with_timeout(AsyncMutex* mutex, OneshotSender<bool> release, TimeoutOutcome* out) {
    // The holder keeps the lock until release.send below, so this wait cannot succeed and the 10ms
    // timer has to win.
    const auto first = co_await within(10ms, mutex->lock());
    out->timer_won = !first;
    release.send(true);
    // If the abandoned wait were still queued, it would be handed the lock first and this line
    // would not finish.
    auto guard = co_await mutex->lock();
    out->locked_afterwards = true;
}

TEST(AsyncMutex, ACancelledWaiterLeavesTheQueue) {
    AsyncMutex mutex;
    asio::io_context io;
    std::vector<int> order;
    auto [release, released] = oneshot<bool>();
    asio::co_spawn(io, hold_until_released(&mutex, std::move(released), &order), asio::detached);
    TimeoutOutcome out;
    asio::co_spawn(io, lock_with_timeout(&mutex, std::move(release), &out), asio::detached);
    io.run_for(limit);
    EXPECT_TRUE(out.timer_won);
    EXPECT_TRUE(out.locked_afterwards) << "the lock went to the cancelled wait, or the race never finished";
}

}  // namespace
}  // namespace orvane::base
