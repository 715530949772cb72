#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::shell {
class App;
}

namespace orvane::agent_runtime {

// One report of a browser turn's tool call: "running" when it starts, "ok" or "error" when it ends.
struct StepReport {
    std::uint64_t index = 0;  // the call's number in the turn, from 1
    std::string tool;
    std::string args;    // step_args_summary
    std::string status;  // "running", "ok", "error"
    std::optional<std::string> result;      // only when the call ended
    std::optional<std::string> error_code;  // only with "error"
    std::optional<std::string> tab_id;      // the call's string tabId, when it has one
};
using StepReporter = std::function<void(const StepReport&)>;

// The chat-browser:step payload.
nlohmann::json browser_step_json(std::string_view chat_id, std::string_view turn_id, const StepReport&, std::int64_t ts);
// Sends chat-browser:step to the main window; never waits, never fails the turn.
void emit_browser_step(shell::App* app, const std::string& chat_id, const std::string& turn_id, const StepReport&);

// White space runs collapsed to single spaces, then at most n characters ("…" last when cut).
std::string shorten_text(std::string_view text, std::size_t n);
// The members that say what a call does (url, ref, locator, ...) in a fixed order, at most 160
// characters.
std::string step_args_summary(const nlohmann::json& arguments);
// The first line of a result that is content, not the untrusted-content fence; at most 200 characters.
std::string step_result_summary(std::string_view text);

}  // namespace orvane::agent_runtime
