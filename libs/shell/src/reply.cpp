#include <atomic>

#include "shell/command.h"

namespace orvane::shell {

struct Reply::State {
    Sink sink;
    std::string dropped_error;
    std::atomic<bool> sent = false;
};

Reply::Reply(Sink sink, std::string dropped_error)
    : m_state(std::make_shared<State>(std::move(sink), std::move(dropped_error))) {}

Reply::Reply(Reply&&) noexcept = default;

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        // The reply being replaced still owes its page an answer.
        Reply dropped(std::move(*this));
        m_state = std::move(other.m_state);
    }
    return *this;
}

Reply::~Reply() {
    if (m_state && !m_state->sent.exchange(true)) m_state->sink(false, m_state->dropped_error);
}

void Reply::ok(nlohmann::ordered_json value) {
    if (m_state && !m_state->sent.exchange(true)) m_state->sink(true, std::move(value));
}

void Reply::err(nlohmann::ordered_json value) {
    if (m_state && !m_state->sent.exchange(true)) m_state->sink(false, std::move(value));
}

bool Reply::sent() const { return m_state && m_state->sent; }

}  // namespace orvane::shell
