#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent_runtime/agent_events.h"
#include "agent_runtime/language.h"

namespace orvane::agent_runtime {

class AgentState;

struct MindTurnInput {
    std::string content;
    // "web" takes the web path, "chat" goes to the chat's model alone (no service, no search), anything
    // else the KIVO path.
    std::string mode;
    // What a "chat" turn's question is about (a tab's report): the model reads it after the question,
    // but it never enters the history that later turns' routers, searches and answers carry.
    std::string context;
    Language language = Language::English;
    bool refresh_manifests = false;
    bool demo_mode = true;
};

// Why a turn ended without its answer. Service, network and provider failures are not among them:
// those end in a reply or an agent:error event.
struct MindError {
    enum class Kind : std::uint8_t { llm, vexillor, execution, emit, input, intent, memory };
    Kind kind = Kind::execution;
    std::string message;
};
// The kind's prefix ("LLM error: ", "Execution error: ", …) followed by the message.
std::string turn_error_text(const MindError&);

// One chat turn: from the user's message to the events that carry the answer. Every outcome ends
// in a reply or an agent:error; only an exception escaping the turn comes back as an execution
// error. The state must outlive the turn.
boost::asio::awaitable<std::expected<void, MindError>> run_mind_turn(AgentState& state, EventSink events,
                                                                     MindTurnInput input);

}  // namespace orvane::agent_runtime
