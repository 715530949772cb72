#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "base/result.h"
#include "base/runtime_detail.h"

namespace orvane::base {
namespace asio = boost::asio;

template <typename T>
class OneshotSender;
template <typename T>
class OneshotReceiver;
template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();

namespace detail {

template <typename T>
struct OneshotState {
    using Waiter = ParkedHandler<boost::system::error_code, Result<T>>;

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool sender_done = false;  // sent, or dropped without sending
    bool receiver_gone = false;
    bool received = false;
    Waiter waiter;
    std::uint64_t waiter_id = 0;

    // Call with the lock held, once the sender is done.
    Result<T> take() {
        if (value) {
            Result<T> out(std::move(*value));
            value.reset();
            received = true;
            return out;
        }
        return fail(ErrorCode::Closed, received ? "the value was already received" : "the sender was dropped");
    }
};

}  // namespace detail

// The sending half of a one-shot channel. Any thread may send (a GTK handler answering a task, for
// example). Destroying it without sending wakes the receiver with an ErrorCode::Closed error.
template <typename T>
class OneshotSender {
public:
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            drop();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~OneshotSender() { drop(); }

    // Delivers the value. Only the first send counts; returns false (and drops the value) when the
    // receiver is gone or this sender has already sent.
    bool send(T value) {
        const auto state = std::exchange(m_state, nullptr);
        if (!state) return false;
        typename detail::OneshotState<T>::Waiter waiter;
        {
            const std::lock_guard lock(state->mutex);
            state->sender_done = true;
            state->changed.notify_all();
            if (state->receiver_gone) return false;
            if (!state->waiter) {
                state->value.emplace(std::move(value));
                return true;
            }
            waiter = std::move(state->waiter);
            state->received = true;
        }
        waiter.complete({}, Result<T>(std::move(value)));
        return true;
    }

private:
    template <typename U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : m_state(std::move(state)) {}

    void drop() {
        const auto state = std::exchange(m_state, nullptr);
        if (!state) return;
        typename detail::OneshotState<T>::Waiter waiter;
        {
            const std::lock_guard lock(state->mutex);
            state->sender_done = true;
            state->changed.notify_all();
            waiter = std::move(state->waiter);
        }
        if (waiter) waiter.complete({}, fail(ErrorCode::Closed, "the sender was dropped"));
    }

    std::shared_ptr<detail::OneshotState<T>> m_state;
};

// The receiving half. Use it from one place at a time: one receive() or wait() at once.
template <typename T>
class OneshotReceiver {
public:
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
        if (this != &other) {
            drop();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~OneshotReceiver() { drop(); }

    // Completes on the awaiting coroutine's executor with the value, or with an ErrorCode::Closed
    // error once the sender is dropped without sending (or the value was already taken). Cancelling
    // the wait (as `receive() || timer` does) throws operation_aborted and leaves a later value
    // for the next receive.
    asio::awaitable<Result<T>> receive() {
        return asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code, Result<T>)>(
            [state = m_state](auto handler) { start_receive(state, std::move(handler)); }, asio::use_awaitable);
    }

    // Blocks the calling thread until the value arrives or the sender is dropped. Never call it on
    // the GTK main thread or on a runtime worker.
    Result<T> wait() {
        if (!m_state) return fail(ErrorCode::Closed, "the receiver was moved from");
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock, [&] { return m_state->value.has_value() || m_state->sender_done; });
        return m_state->take();
    }

private:
    template <typename U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : m_state(std::move(state)) {}

    using Waiter = typename detail::OneshotState<T>::Waiter;

    template <typename Handler>
    static void start_receive(const std::shared_ptr<detail::OneshotState<T>>& state, Handler handler) {
        if (!state) {
            Waiter(std::move(handler)).complete({}, fail(ErrorCode::Closed, "the receiver was moved from"));
            return;
        }
        std::unique_lock lock(state->mutex);
        if (state->value || state->sender_done) {
            auto result = state->take();
            lock.unlock();
            Waiter(std::move(handler)).complete({}, std::move(result));
            return;
        }
        const std::uint64_t id = ++state->waiter_id;
        detail::on_cancellation(handler, [weak = std::weak_ptr(state), id] {
            const auto locked = weak.lock();
            if (!locked) return;
            Waiter waiter;
            {
                const std::lock_guard lock(locked->mutex);
                if (locked->waiter_id == id) waiter = std::move(locked->waiter);
            }
            if (waiter) {
                waiter.complete(asio::error::operation_aborted, fail(ErrorCode::Cancelled, "the receive was cancelled"));
            }
        });
        state->waiter = Waiter(std::move(handler));
    }

    void drop() {
        const auto state = std::exchange(m_state, nullptr);
        if (!state) return;
        std::optional<T> unread;  // destroyed after the lock is released
        const std::lock_guard lock(state->mutex);
        state->receiver_gone = true;
        unread = std::exchange(state->value, std::nullopt);
    }

    std::shared_ptr<detail::OneshotState<T>> m_state;
};

// A channel for exactly one value: `auto [tx, rx] = base::oneshot<T>();`.
template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace orvane::base
