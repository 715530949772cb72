#pragma once
// Internals shared by the runtime's waits (one-shot, async mutex, broadcast, run_blocking).
// Not for direct use.
#include <functional>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

namespace orvane::base::detail {
namespace asio = boost::asio;

// The completion handler of a wait that finishes later, perhaps on another thread. complete() posts
// the handler to its own executor (never runs it inline, so a waker never runs the woken coroutine on
// its stack), and while parked the handler counts as outstanding work, as any pending operation does.
// Destroy one outside the owner's lock: destroying a handler can run arbitrary code.
template <typename... Args>
class ParkedHandler {
public:
    ParkedHandler() = default;

    template <typename Handler>
    explicit ParkedHandler(Handler handler) {
        auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        m_resume = [handler = std::move(handler), work = std::move(work)](Args... args) mutable {
            asio::post(work, [handler = std::move(handler), ... args = std::move(args)]() mutable {
                std::move(handler)(std::move(args)...);
            });
        };
    }

    ParkedHandler(ParkedHandler&& other) noexcept : m_resume(std::exchange(other.m_resume, nullptr)) {}
    ParkedHandler& operator=(ParkedHandler&& other) noexcept {
        m_resume = std::exchange(other.m_resume, nullptr);
        return *this;
    }

    explicit operator bool() const noexcept { return static_cast<bool>(m_resume); }

    // Resumes the handler once with these values; the ParkedHandler is empty afterwards.
    void complete(Args... args) {
        auto resume = std::exchange(m_resume, nullptr);
        resume(std::move(args)...);
    }

private:
    std::move_only_function<void(Args...)> m_resume;
};

// Calls on_cancel when the handler's cancellation slot (if it has one, as an awaitable inside
// `a || b` does) is signalled. on_cancel must find the waiter under its owner's lock, because
// cancellation can race with a normal completion from another thread.
template <typename Handler, typename OnCancel>
void on_cancellation(const Handler& handler, OnCancel on_cancel) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (!slot.is_connected()) return;
    slot.assign([on_cancel = std::move(on_cancel)](asio::cancellation_type type) mutable {
        if (type != asio::cancellation_type::none) on_cancel();
    });
}

}  // namespace orvane::base::detail
