/*
 * Checks what Broadcast delivers to each receiver: values in order, a Lagged count when the ring
 * overflowed, and Closed at the end. Most tests send first and then drain a receiver on a private
 * io_context, comparing the recorded events with a full expected list. The others keep receivers
 * waiting during the send, or cancel a wait, to cover direct handover, destruction from another
 * thread and timeouts.
 */
#include "base/broadcast.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "base/race.h"

namespace orvane::base {

// Readable failure output for the event lists below.
static void PrintTo(const RecvResult<int>& r, std::ostream* os) {
    if (r) *os << *r;
    else if (r.error().kind == RecvError::Kind::Lagged) *os << "Lagged{" << r.error().skipped << "}";
    else *os << "Closed";
}

namespace {

using namespace std::chrono_literals;

constexpr auto limit = 30s;  // far beyond any healthy run; only a hang reaches it
constexpr std::size_t no_limit = 1'000'000;

using Events = std::vector<RecvResult<int>>;

RecvResult<int> value(int v) { return v; }
RecvResult<int> lagged(std::uint64_t n) { return std::unexpected(RecvError{RecvError::Kind::Lagged, n}); }
RecvResult<int> closed() { return std::unexpected(RecvError{RecvError::Kind::Closed, 0}); }

// Receives until Closed (or max results), recording everything.
asio::awaitable<void> collect(Broadcast<int>::Receiver rx, Events* out, std::size_t max = no_limit) {
    while (out->size() < max) {
        auto r = co_await rx.recv();
        // Computed before r is moved into the list. Lagged is an error too, but it does not end
        // the stream, so only Closed stops the loop.
        const bool done = !r && r.error().kind == RecvError::Kind::Closed;
        out->push_back(std::move(r));
        if (done) break;
    }
}

// The bus should be closed before this is called; otherwise the receiver waits for more and the
// call lasts until the limit.
Events drain(Broadcast<int>::Receiver rx) {
    asio::io_context io;
    Events events;
    asio::co_spawn(io, collect(std::move(rx), &events), asio::detached);
    io.run_for(limit);
    return events;
}

TEST(Broadcast, ReceiversSeeWhatWasSentAfterTheySubscribedThenClosed) {
    Broadcast<int> bus(8);
    EXPECT_EQ(bus.send(1), 0u) << "nobody is listening yet";
    auto early = bus.subscribe();
    // send returns the number of current subscribers, so the results go 0, 1, 2 as receivers join.
    EXPECT_EQ(bus.send(2), 1u);
    auto late = bus.subscribe();
    EXPECT_EQ(bus.send(3), 2u);
    bus.close();
    EXPECT_EQ(bus.send(4), 0u) << "a closed channel takes nothing";

    // Values still buffered at close() are delivered before Closed.
    EXPECT_EQ(drain(std::move(early)), (Events{value(2), value(3), closed()}));
    EXPECT_EQ(drain(std::move(late)), (Events{value(3), closed()}));
    EXPECT_EQ(drain(bus.subscribe()), (Events{closed()}));
}

TEST(Broadcast, ASlowReceiverIsToldExactlyHowManyValuesItLost) {
    struct Case {
        std::size_t capacity;
        int sent;
        Events expected;
    };
    // The loss is sent minus capacity, reported once ahead of the survivors. With capacity 4 and
    // values 0 to 9, the ring ends with 6 to 9, so six were lost and the first value read is 6.
    // Sending exactly 4 loses nothing.
    const Case cases[] = {
        {4, 10, {lagged(6), value(6), value(7), value(8), value(9), closed()}},
        {1, 3, {lagged(2), value(2), closed()}},
        {4, 4, {value(0), value(1), value(2), value(3), closed()}},
        {4, 5, {lagged(1), value(1), value(2), value(3), value(4), closed()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "capacity " << c.capacity << ", sent " << c.sent);
        Broadcast<int> bus(c.capacity);
        auto rx = bus.subscribe();
        for (int i = 0; i < c.sent; ++i) bus.send(i);
        bus.close();
        EXPECT_EQ(drain(std::move(rx)), c.expected);
    }
}

// The ring keeps a value only while a receiver still has to read it: one every receiver has seen is
// let go at once, whether it was handed over directly or read later.
TEST(Broadcast, AValueEveryReceiverHasReadIsNotKept) {
    Broadcast<std::shared_ptr<int>> bus(8);
    auto first = bus.subscribe();
    auto second = bus.subscribe();
    // A weak_ptr watches the value without keeping it alive, so expired() tells when the last copy
    // has gone.
    std::weak_ptr<int> sent;
    {
        auto value = std::make_shared<int>(1);
        sent = value;
        bus.send(std::move(value));
    }
    asio::io_context io;
    std::vector<std::shared_ptr<int>> got;
    // The coroutine reaches got through the closure, so the lambda must be a named object that
    // outlives the runs. Taking rx by reference keeps the receiver subscribed after one read.
    auto read_one = [&](Broadcast<std::shared_ptr<int>>::Receiver& rx) -> asio::awaitable<void> {
        auto r = co_await rx.recv();
        if (r) got.push_back(std::move(*r));
    };
    asio::co_spawn(io, read_one(first), asio::detached);
    io.run();
    // run() leaves the context stopped once it is out of work, and without restart() the next run
    // would return immediately.
    io.restart();
    // Drops the test's own copy, so only the ring can still be holding the value.
    got.clear();
    EXPECT_FALSE(sent.expired()) << "the second receiver has not read it yet";
    asio::co_spawn(io, read_one(second), asio::detached);
    io.run();
    io.restart();
    got.clear();
    EXPECT_TRUE(sent.expired());

    // Both waiting: the value goes straight to them and the ring keeps no copy.
    asio::co_spawn(io, read_one(first), asio::detached);
    asio::co_spawn(io, read_one(second), asio::detached);
    // Runs both coroutines up to their recv, which has nothing to read yet, so they are waiting
    // when send is called.
    io.poll();
    {
        auto value = std::make_shared<int>(2);
        sent = value;
        bus.send(std::move(value));
    }
    io.run();
    EXPECT_EQ(got.size(), 2u);
    got.clear();
    EXPECT_TRUE(sent.expired());
}

asio::awaitable<void> send_and_keep_up(Broadcast<int>* bus, Broadcast<int>::Receiver fast, Events* out) {
    for (int i = 0; i < 10; ++i) {
        bus->send(i);
        // Reading after each send keeps this receiver at most one value behind, well within the
        // capacity of 3.
        out->push_back(co_await fast.recv());
    }
}

TEST(Broadcast, LagIsPerReceiver) {
    Broadcast<int> bus(3);
    auto fast = bus.subscribe();
    auto slow = bus.subscribe();
    asio::io_context io;
    Events fast_events;
    asio::co_spawn(io, send_and_keep_up(&bus, std::move(fast), &fast_events), asio::detached);
    io.run_for(limit);
    bus.close();

    Events every_value;
    for (int i = 0; i < 10; ++i) every_value.push_back(value(i));
    EXPECT_EQ(fast_events, every_value);
    // This receiver read nothing while ten values went through a ring of three, so 0 to 6 are lost
    // and 7, 8, 9 remain.
    EXPECT_EQ(drain(std::move(slow)), (Events{lagged(7), value(7), value(8), value(9), closed()}));
}

TEST(Broadcast, DestroyingTheSenderOnAnotherThreadEndsWaitingReceivers) {
    constexpr int sent = 50;
    auto bus = std::make_unique<Broadcast<int>>(sent);  // room for everything: nobody can lag
    asio::io_context io(2);
    // Sized up front because the coroutines keep pointers to the elements, which a reallocation
    // would invalidate.
    std::vector<Events> events(3);
    // subscribe() runs here, before the sender thread exists, so each receiver is due all 50
    // values.
    for (auto& e : events) asio::co_spawn(io, collect(bus->subscribe(), &e), asio::detached);
    io.poll();  // every receiver is waiting now
    std::thread sender([bus = std::move(bus)]() mutable {
        for (int i = 0; i < sent; ++i) bus->send(i);
        // There is no close() call, so the Closed event has to come from the destructor, while the
        // receivers live on in their coroutines.
        bus.reset();
    });
    std::thread second_io_thread([&io] { io.run_for(limit); });
    io.run_for(limit);
    second_io_thread.join();
    sender.join();

    Events expected;
    for (int i = 0; i < sent; ++i) expected.push_back(value(i));
    expected.push_back(closed());
    for (const auto& e : events) EXPECT_EQ(e, expected);
}

struct CancelOutcome {
    bool timer_won = false;
    // Stays empty if the second recv does not complete, which tells a hang apart from a wrong
    // result.
    std::optional<RecvResult<int>> later;
};

asio::awaitable<void> recv_with_timeout_then_again(Broadcast<int>* bus, Broadcast<int>::Receiver rx, CancelOutcome* out) {
    // Nothing has been sent yet, so the timer has to win.
    const auto first = co_await within(10ms, rx.recv());
    out->timer_won = !first;
    // If the cancelled recv were still registered, it could swallow the 5 and leave the next recv
    // waiting.
    bus->send(5);
    out->later = co_await rx.recv();
}

TEST(Broadcast, ACancelledRecvConsumesNothing) {
    Broadcast<int> bus(4);
    asio::io_context io;
    CancelOutcome out;
    asio::co_spawn(io, recv_with_timeout_then_again(&bus, bus.subscribe(), &out), asio::detached);
    io.run_for(limit);
    EXPECT_TRUE(out.timer_won);
    // ASSERT stops the test here, since the next line dereferences the optional.
    ASSERT_TRUE(out.later) << "a cancelled recv must not hang the race";
    EXPECT_EQ(*out.later, value(5));
}

}  // namespace
}  // namespace orvane::base
