#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "base/runtime_detail.h"

namespace orvane::base {
namespace asio = boost::asio;

// A mutex for coroutines: `auto guard = co_await m.lock();` suspends the coroutine, never its thread,
// until the lock is free. Waiters get the lock in the order they asked for it: unlocking hands it
// straight to the first waiter and resumes that waiter through its own executor. The mutex must
// outlive its guards and waiters.
class AsyncMutex {
public:
    // Holds the lock until destroyed. A default-constructed or moved-from guard holds nothing.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : m_mutex(std::exchange(other.m_mutex, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept;
        ~Guard();

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* mutex) : m_mutex(mutex) {}
        AsyncMutex* m_mutex = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Cancelling the wait (as `lock() || timer` does) throws operation_aborted and leaves the queue
    // without this waiter.
    asio::awaitable<Guard> lock() {
        return asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code, Guard)>(
            [this](auto handler) { start_lock(std::move(handler)); }, asio::use_awaitable);
    }

private:
    using Waiter = detail::ParkedHandler<boost::system::error_code, Guard>;
    struct Queued {
        std::uint64_t id;
        Waiter waiter;
    };

    template <typename Handler>
    void start_lock(Handler handler) {
        std::unique_lock lock(m_mutex);
        if (!m_locked) {
            m_locked = true;
            lock.unlock();
            Waiter(std::move(handler)).complete({}, Guard(this));
            return;
        }
        const std::uint64_t id = ++m_last_id;
        detail::on_cancellation(handler, [this, id] { cancel(id); });
        m_waiters.push_back({id, Waiter(std::move(handler))});
    }

    void unlock();
    void cancel(std::uint64_t id);

    std::mutex m_mutex;
    bool m_locked = false;
    std::uint64_t m_last_id = 0;
    std::deque<Queued> m_waiters;
};

}  // namespace orvane::base
