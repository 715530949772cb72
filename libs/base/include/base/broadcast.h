#pragma once
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "base/runtime_detail.h"

namespace orvane::base {
namespace asio = boost::asio;

// Why a broadcast receive gave no value.
struct RecvError {
    enum class Kind {
        Lagged,  // the receiver fell behind; `skipped` values are gone and it continues from the oldest kept
        Closed,  // the sender side is closed and everything sent was read
    };
    Kind kind = Kind::Closed;
    std::uint64_t skipped = 0;
    bool operator==(const RecvError&) const = default;
};

template <typename T>
using RecvResult = std::expected<T, RecvError>;

// A many-receiver channel over a bounded ring: the last `capacity` values are kept, each receiver
// reads every value sent after it subscribed, and a receiver that falls further behind than the ring
// holds is told how many it lost. Sending never waits for receivers. This object is the sender side;
// destroying it (or close()) closes the channel. Any thread may send; each receiver is used from one
// place at a time.
template <typename T>
class Broadcast {
    struct Cursor;
    struct State;

public:
    class Receiver {
    public:
        Receiver(Receiver&& other) noexcept
            : m_state(std::move(other.m_state)), m_cursor(other.m_cursor) {}
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                drop();
                m_state = std::move(other.m_state);
                m_cursor = other.m_cursor;
            }
            return *this;
        }
        ~Receiver() { drop(); }

        // The next value, or Lagged{n} once after falling n values behind, or Closed. Completes on
        // the awaiting coroutine's executor. Cancelling the wait (as `recv() || timer` does) throws
        // operation_aborted and consumes nothing.
        asio::awaitable<RecvResult<T>> recv() {
            return asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code, RecvResult<T>)>(
                [state = m_state, cursor = m_cursor](auto handler) {
                    start_recv(state, cursor, std::move(handler));
                },
                asio::use_awaitable);
        }

    private:
        friend class Broadcast;
        using CursorIt = typename std::list<Cursor>::iterator;
        Receiver(std::shared_ptr<State> state, CursorIt cursor) : m_state(std::move(state)), m_cursor(cursor) {}

        template <typename Handler>
        static void start_recv(const std::shared_ptr<State>& state, CursorIt cursor, Handler handler) {
            if (!state) {
                Waiter(std::move(handler)).complete({}, std::unexpected(RecvError{RecvError::Kind::Closed, 0}));
                return;
            }
            std::unique_lock lock(state->mutex);
            if (auto ready = state->poll(*cursor)) {
                lock.unlock();
                Waiter(std::move(handler)).complete({}, std::move(*ready));
                return;
            }
            const std::uint64_t id = ++state->last_waiter_id;
            detail::on_cancellation(handler, [weak = std::weak_ptr(state), cursor, id] {
                const auto locked = weak.lock();
                if (!locked) return;
                Waiter waiter;
                {
                    const std::lock_guard lock(locked->mutex);
                    if (cursor->waiter_id == id) waiter = std::move(cursor->waiter);
                }
                if (waiter) waiter.complete(asio::error::operation_aborted, std::unexpected(RecvError{}));
            });
            cursor->waiter_id = id;
            cursor->waiter = Waiter(std::move(handler));
        }

        void drop() {
            const auto state = std::exchange(m_state, nullptr);
            if (!state) return;
            Waiter abandoned;  // destroyed after the lock is released
            const std::lock_guard lock(state->mutex);
            abandoned = std::move(m_cursor->waiter);
            state->cursors.erase(m_cursor);
        }

        std::shared_ptr<State> m_state;
        CursorIt m_cursor{};
    };

    // capacity: how many values are kept for slow receivers (at least 1).
    explicit Broadcast(std::size_t capacity) : m_state(std::make_shared<State>(capacity)) {}
    Broadcast(Broadcast&&) noexcept = default;
    Broadcast& operator=(Broadcast&& other) noexcept {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Broadcast() { close(); }

    // Returns how many receivers the value went to; with none it is dropped. After close(), 0.
    std::size_t send(T value) {
        if (!m_state) return 0;
        State& s = *m_state;
        std::vector<std::pair<Waiter, T>> woken;
        std::size_t receivers = 0;
        {
            const std::lock_guard lock(s.mutex);
            receivers = s.cursors.size();
            if (s.closed || receivers == 0) return 0;
            const std::uint64_t position = s.tail++;
            bool kept_for_later = false;
            for (Cursor& c : s.cursors) {
                if (!c.waiter) {
                    kept_for_later = true;
                    continue;
                }
                // A waiting receiver has read everything, so this value is its next one.
                assert(c.next == position);
                c.next = position + 1;
                woken.emplace_back(std::move(c.waiter), value);
            }
            // Only a receiver that has not taken it yet needs the ring's copy: a value every receiver
            // has seen is not held on to (values can be large, and the ring is long).
            auto& slot = s.ring[position % s.ring.size()];
            if (kept_for_later) slot = std::move(value);
            else slot.reset();
            if (s.tail - s.head > s.ring.size()) s.head = s.tail - s.ring.size();
        }
        for (auto& [waiter, copy] : woken) waiter.complete({}, RecvResult<T>(std::move(copy)));
        return receivers;
    }

    // A receiver that sees the values sent from now on.
    Receiver subscribe() {
        if (!m_state) return Receiver(nullptr, {});
        const std::lock_guard lock(m_state->mutex);
        m_state->cursors.emplace_back().next = m_state->tail;
        return Receiver(m_state, std::prev(m_state->cursors.end()));
    }

    // Receivers read what is still buffered, then get Closed.
    void close() {
        if (!m_state) return;
        std::vector<Waiter> woken;
        {
            const std::lock_guard lock(m_state->mutex);
            if (m_state->closed) return;
            m_state->closed = true;
            for (Cursor& c : m_state->cursors) {
                if (c.waiter) woken.push_back(std::move(c.waiter));
            }
        }
        for (auto& waiter : woken) waiter.complete({}, std::unexpected(RecvError{RecvError::Kind::Closed, 0}));
    }

private:
    using Waiter = detail::ParkedHandler<boost::system::error_code, RecvResult<T>>;

    struct Cursor {
        std::uint64_t next = 0;  // position of the next value this receiver reads
        std::uint64_t waiter_id = 0;
        Waiter waiter;
    };

    struct State {
        explicit State(std::size_t capacity) : ring(std::max<std::size_t>(1, capacity)) {}

        // With the lock held: the receiver's next result, or nullopt when it has to wait.
        std::optional<RecvResult<T>> poll(Cursor& c) {
            if (c.next < head) {
                const std::uint64_t skipped = head - c.next;
                c.next = head;
                return std::unexpected(RecvError{RecvError::Kind::Lagged, skipped});
            }
            if (c.next < tail) {
                const std::uint64_t position = c.next++;
                auto& slot = ring[position % ring.size()];
                const bool wanted_by_others = std::ranges::any_of(cursors, [&](const Cursor& other) {
                    return &other != &c && other.next <= position;
                });
                if (wanted_by_others) return RecvResult<T>(*slot);
                RecvResult<T> out(std::move(*slot));
                slot.reset();
                return out;
            }
            if (closed) return std::unexpected(RecvError{RecvError::Kind::Closed, 0});
            return std::nullopt;
        }

        std::mutex mutex;
        std::vector<std::optional<T>> ring;  // position p lives at p % size
        std::uint64_t head = 0;              // oldest position still kept
        std::uint64_t tail = 0;              // position of the next value sent
        bool closed = false;
        std::list<Cursor> cursors;  // one per receiver; list, so receivers keep stable iterators
        std::uint64_t last_waiter_id = 0;
    };

    std::shared_ptr<State> m_state;
};

}  // namespace orvane::base
