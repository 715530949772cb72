#pragma once
#include <cstdint>
#include <functional>
#include <memory>

namespace orvane::devmcp {

// A one-way signal. A child is cancelled with its parent; cancelling a child leaves the parent alone.
// Copies share one signal. Any thread may cancel, ask or register.
class CancellationToken {
public:
    CancellationToken();

    void cancel() const;
    bool is_cancelled() const;
    CancellationToken child() const;

    // Runs `fn` once on cancellation, on the cancelling thread (at once when already cancelled).
    // The returned id removes it again; keep `fn` short and never let it wait.
    std::uint64_t on_cancel(std::function<void()> fn) const;
    void remove(std::uint64_t id) const;

private:
    struct State;
    explicit CancellationToken(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

}  // namespace orvane::devmcp
