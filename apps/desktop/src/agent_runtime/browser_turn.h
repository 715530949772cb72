#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "agent_runtime/browser_steps.h"
#include "agent_runtime/browser_turn_error.h"
#include "agent_runtime/browser_turn_loop.h"
#include "base/result.h"
#include "devmcp/cancellation.h"
#include "devmcp/chat_bridge.h"
#include "ipc/dispatcher.h"

namespace orvane::agent_runtime {

class AgentState;

// 1 to 128 characters of A-Z, a-z, 0-9, "-" and "_".
std::optional<BrowserTurnError> validate_chat_id(std::string_view chat_id);

// The answer of agent_browser_turn.
struct BrowserTurnResult {
    std::string message;
    std::uint64_t tool_calls = 0;
    std::string model;
    std::optional<std::string> tab_id;
    std::vector<std::string> origins;  // ascending
};
nlohmann::json browser_turn_result_json(const BrowserTurnResult&);

// The process-wide registry of browser chats: each chat's last 20 messages and the stop signal of
// its running turn. One mutex, held only for short sections, never across a wait.
inline constexpr std::size_t browser_history_kept = 20;
std::expected<std::vector<nlohmann::json>, BrowserTurnError> claim_browser_chat(const std::string& chat_id,
                                                                                 const devmcp::CancellationToken& stop);
void record_browser_exchange(const std::string& chat_id, const std::string& text, const std::string& answer);
// Clears the chat's running turn when the turn ends in any way.
class BrowserTurnGuard {
public:
    explicit BrowserTurnGuard(std::string chat_id) : m_chat_id(std::move(chat_id)) {}
    ~BrowserTurnGuard();
    BrowserTurnGuard(const BrowserTurnGuard&) = delete;
    BrowserTurnGuard& operator=(const BrowserTurnGuard&) = delete;

private:
    std::string m_chat_id;
};
// Signals the chat's running turn; false when it has none.
bool stop_browser_turn(const std::string& chat_id);
// Forgets the chat's history; busy while a turn runs.
std::expected<void, BrowserTurnError> forget_browser_chat(const std::string& chat_id);
// Signals every running turn (developer-mode disconnect).
void stop_all_browser_turns();
// A copy of the chat's history (empty for an unknown chat).
std::vector<nlohmann::json> browser_chat_history(const std::string& chat_id);

// The browser turn's system prompt for the chat's current tab and allowed sites.
std::string browser_system_prompt(const std::optional<std::string>& current_tab, const std::vector<std::string>& sites);

// Where a turn's step reports go: chat-browser:step to the main window in the program.
using BrowserStepSink = std::function<void(const std::string& chat_id, const std::string& turn_id, const StepReport&)>;

// One browser turn, from the checks to the answer. `tools` is the developer-mode host's in-process
// tool host, or the reason there is none.
asio::awaitable<std::expected<BrowserTurnResult, BrowserTurnError>> run_browser_turn(
    BrowserStepSink steps, std::shared_ptr<AgentState> agent,
    base::Result<std::shared_ptr<devmcp::InProcessToolHost>> tools, std::string chat_id, std::string text,
    std::optional<std::string> tab_id, std::optional<std::string> model, BrowserTurnLimits limits = {});

// The three commands; the dispatcher has already refused other windows than the main one.
app::asio::awaitable<app::CommandResult> agent_browser_turn(app::CallContext, std::string chat_id,
                                                            std::optional<std::string> tab_id, std::string text,
                                                            std::optional<std::string> model);
app::CommandResult agent_browser_stop(const app::CallContext&, const std::string& chat_id);
app::CommandResult agent_browser_reset(const app::CallContext&, const std::string& chat_id);

base::Result<void> register_browser_agent_commands(app::Dispatcher&);

}  // namespace orvane::agent_runtime
