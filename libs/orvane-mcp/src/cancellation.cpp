/*
 * Provides cancellation tokens that run registered callbacks once and pass a cancel down to child
 * tokens. Copies made from one State share its flag and callbacks; a child has its own State and
 * hooks into the parent through on_cancel. Callbacks run without the mutex held, so they may call
 * back into the token.
 */
#include "devmcp/cancellation.h"

#include <map>
#include <mutex>
#include <vector>

namespace orvane::devmcp {

struct CancellationToken::State {
    std::mutex mutex;
    bool cancelled = false;
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, std::function<void()>> callbacks;
    // A child's registration in its parent, dropped with the child so a long-lived parent does not
    // collect the callbacks of every child it ever had.
    std::weak_ptr<State> parent;
    std::uint64_t parent_registration = 0;

    // Finds nothing to erase when the parent was already cancelled, since cancel() has emptied the
    // map.
    ~State() {
        if (const auto p = parent.lock()) {
            std::function<void()> dropped;  // destroyed after the lock is released
            const std::lock_guard lock(p->mutex);
            if (const auto it = p->callbacks.find(parent_registration); it != p->callbacks.end()) {
                dropped = std::move(it->second);
                p->callbacks.erase(it);
            }
        }
    }
};

CancellationToken::CancellationToken() : m_state(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
    std::map<std::uint64_t, std::function<void()>> callbacks;
    {
        const std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled) return;
        m_state->cancelled = true;
        // Taking the whole map under the lock means a later cancel() or remove() finds no callback
        // to run or drop.
        callbacks.swap(m_state->callbacks);
    }
    for (auto& [id, fn] : callbacks) fn();
}

bool CancellationToken::is_cancelled() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

CancellationToken CancellationToken::child() const {
    auto state = std::make_shared<State>();
    state->parent = m_state;
    const std::weak_ptr<State> weak = state;
    // Holds the child weakly, so the registration does not keep it alive. If the parent is already
    // cancelled, the callback runs right here and the child is born cancelled.
    state->parent_registration = on_cancel([weak] {
        if (const auto locked = weak.lock()) CancellationToken(locked).cancel();
    });
    return CancellationToken(std::move(state));
}

// Ids start at 1; 0 means that fn has already run in this call and nothing is left to remove.
std::uint64_t CancellationToken::on_cancel(std::function<void()> fn) const {
    {
        const std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled) {
            const std::uint64_t id = ++m_state->next_id;
            m_state->callbacks.emplace(id, std::move(fn));
            return id;
        }
    }
    fn();
    return 0;
}

void CancellationToken::remove(std::uint64_t id) const {
    // Declared before the lock so that it is destroyed after it: destroying a callback's captures
    // may run code that needs this mutex.
    std::function<void()> dropped;
    const std::lock_guard lock(m_state->mutex);
    if (const auto it = m_state->callbacks.find(id); it != m_state->callbacks.end()) {
        dropped = std::move(it->second);
        m_state->callbacks.erase(it);
    }
}

}  // namespace orvane::devmcp
