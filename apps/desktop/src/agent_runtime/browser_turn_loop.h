#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "agent_runtime/browser_steps.h"
#include "agent_runtime/browser_turn_error.h"
#include "devmcp/cancellation.h"
#include "devmcp/chat_bridge.h"
#include "llm/llm_client.h"

namespace orvane::agent_runtime {
namespace asio = boost::asio;

struct BrowserTurnLimits {
    std::uint64_t calls_per_turn = 25;
    std::uint64_t calls_per_step = 8;
    std::chrono::milliseconds duration{300'000};
};

// Everything one turn's loop works with; the turn (run_browser_turn) fills it in.
struct BrowserLoopInputs {
    std::string model;
    std::shared_ptr<const llm::LlmClient> client;
    llm::LlmProvider provider = llm::LlmProvider::OpenRouter;
    std::string system_prompt;
    std::vector<nlohmann::json> history;
    std::string user_text;
    std::shared_ptr<devmcp::InProcessToolHost> tools;
    std::string chat_id;
    StepReporter report;
    devmcp::CancellationToken stop;
    BrowserTurnLimits limits;
};

struct BrowserLoopAnswer {
    std::string message;
    std::uint64_t tool_calls = 0;
};

// Asks the model, runs the tool calls it makes through the chat's in-process bridge and reports
// each, until the model answers, a limit is reached, the user stops or the model fails.
asio::awaitable<std::expected<BrowserLoopAnswer, BrowserTurnError>> browser_turn_loop(BrowserLoopInputs inputs);

// One tool call as a reply asks for it.
struct ParsedToolCall {
    std::string id;
    std::string name;
    std::string arguments;
    bool operator==(const ParsedToolCall&) const = default;
};
std::vector<ParsedToolCall> parse_tool_calls(const nlohmann::json& calls, std::uint64_t step);
nlohmann::json assistant_tool_calls(const std::vector<ParsedToolCall>&);
// The text of a reply's message: a string content, or the text parts of an array, trimmed.
std::string message_text(const nlohmann::json& message);

// A tool message added to the conversation.
struct ToolOutputRecord {
    std::string tool;
    std::size_t message_index = 0;
    std::uint64_t step = 0;
    bool success = false;
};
// Shrinks every older tool output to a one-line stub but the previous step's and the latest good
// snapshot, so the conversation does not grow with every page read.
void compact_old_tool_outputs(nlohmann::json& messages, const std::vector<ToolOutputRecord>& records,
                              std::uint64_t previous_step);

// The browser turn's error for a provider failure.
BrowserTurnError turn_error_from_llm(const llm::LlmError&, std::string_view model);

struct StepStopped {};
struct StepDeadline {};
using ProviderStepOutcome = std::variant<nlohmann::json, BrowserTurnError, StepStopped, StepDeadline>;
// One model request raced against the stop and the deadline (a stop wins, then the deadline); the
// losing request is cancelled and its reply never read.
asio::awaitable<ProviderStepOutcome> browser_step_provider_call(devmcp::CancellationToken stop,
                                                                std::chrono::steady_clock::time_point deadline,
                                                                std::shared_ptr<const llm::LlmClient> client,
                                                                llm::LlmProvider provider, nlohmann::json body,
                                                                std::string model);

}  // namespace orvane::agent_runtime
