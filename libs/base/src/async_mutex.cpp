#include "base/async_mutex.h"

#include <algorithm>

#include <boost/asio/error.hpp>

namespace orvane::base {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        if (m_mutex) m_mutex->unlock();
        m_mutex = std::exchange(other.m_mutex, nullptr);
    }
    return *this;
}

AsyncMutex::Guard::~Guard() {
    if (m_mutex) m_mutex->unlock();
}

void AsyncMutex::unlock() {
    Waiter next;
    {
        const std::lock_guard lock(m_mutex);
        if (m_waiters.empty()) {
            m_locked = false;
            return;
        }
        // The lock stays taken and passes to the first waiter, so a coroutine that asks later
        // can't overtake it while its resumption is queued.
        next = std::move(m_waiters.front().waiter);
        m_waiters.pop_front();
    }
    // If the waiter's executor drops the completion unrun, destroying this guard passes the lock on.
    next.complete({}, Guard(this));
}

void AsyncMutex::cancel(std::uint64_t id) {
    Waiter waiter;
    {
        const std::lock_guard lock(m_mutex);
        const auto it = std::ranges::find(m_waiters, id, &Queued::id);
        if (it == m_waiters.end()) return;  // already handed the lock; the guard is on its way
        waiter = std::move(it->waiter);
        m_waiters.erase(it);
    }
    waiter.complete(asio::error::operation_aborted, Guard());
}

}  // namespace orvane::base
