#include <atomic>

#include "base/json.h"
#include "shell/command.h"

namespace orvane::shell {

struct Reply::State {
    Sink sink;
    std::string dropped_error;
    TextSink text_sink;
    std::atomic<bool> sent = false;
};

Reply::Reply(Sink sink, std::string dropped_error, TextSink text_sink)
    : m_state(std::make_shared<State>(std::move(sink), std::move(dropped_error), std::move(text_sink))) {}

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

void Reply::ok(JsonText value) {
    if (!m_state || m_state->sent.exchange(true)) return;
    if (m_state->text_sink) {
        m_state->text_sink(std::move(value));
        return;
    }
    // A sink that only takes values (tests, the shell's own modules) gets the text read back.
    auto read = base::parse_ordered_json(value.text);
    if (read) {
        m_state->sink(true, std::move(*read));
    } else {
        m_state->sink(false, "the command wrote a reply that is not JSON: " + read.error().message);
    }
}

bool Reply::sent() const { return m_state && m_state->sent; }

nlohmann::ordered_json unknown_command_error(std::string_view name) {
    return {{"error", "unknown_command"}, {"message", "Command " + std::string(name) + " not found"}};
}

}  // namespace orvane::shell
