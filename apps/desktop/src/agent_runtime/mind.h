#pragma once
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent_runtime/agent_events.h"

namespace orvane::agent_runtime {

class AgentState;

struct MindTurnInput {
    std::string content;
    std::string mode;  // exactly "web" takes the web path; anything else the KIVO path
    bool spanish = false;
    bool refresh_manifests = false;
    bool demo_mode = true;
};

// One chat turn: from the user's message to the events that carry the answer. Never fails; every
// outcome ends in a reply or an agent:error. The state must outlive the turn.
boost::asio::awaitable<void> run_mind_turn(AgentState& state, EventSink events, MindTurnInput input);

}  // namespace orvane::agent_runtime
