#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "devmcp/tools.h"
#include "sandbox/sandbox.h"

namespace orvane::devmcp {

struct ScriptProject;

// One script run as the run_script tool hands it to the job.
struct ScriptRun {
    std::string script;
    std::string run_id;
    std::optional<std::string> tab_id;  // the default tab of the script's tool calls
    std::chrono::milliseconds timeout{30000};
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    nlohmann::json context;  // the script context ({env, credentials}), or null
    ProgressReporter progress;  // the calling tools/call's progress lines; empty without a token
    std::shared_ptr<const ScriptProject> project;  // what credential typing reads; none without a project
    // Set when the script is a saved test's replay; its control is the one reserved under the run id.
    std::optional<test_runner::PlayContext> replay;
};

// At most this many script threads that ignored their stop may live at once; run_script refuses
// new runs while they do.
constexpr int max_stuck_script_threads = 4;
// How many such threads live now.
int stuck_script_threads();

// Runs the script on a thread of its own under the run's limits, serves its tool calls one at a time
// through the same gate as MCP calls, and shapes the run_script reply. `host` and `session` must
// outlive the awaited call; the script thread never touches them. Dropping the job stops the script
// at its next interrupt check.
asio::awaitable<ToolOutcome> run_script_job(ToolHost& host, SessionContext& session, ScriptRun run);

// One tool call that a script made: the checks a script client passes (availability, the run's tab
// filled in), the dispatch, and the activity record. Gives the value the script sees; `ran`, when
// given, counts the call once it passed the checks and was dispatched.
asio::awaitable<sandbox::ScriptReply> call_tool_from_script(ToolHost& host, SessionContext& session, std::string tool,
                                                   nlohmann::json arguments, std::string run_id,
                                                   std::optional<std::string> default_tab,
                                                   std::uint64_t* ran = nullptr);

}  // namespace orvane::devmcp
