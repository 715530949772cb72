#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "devmcp/tool_host.h"
#include "test_runner/runner.h"

namespace orvane::devmcp {

// What the test runner needs of the developer-mode host beyond its tool roles. Each may be called
// from any runtime thread and must not wait.
struct RunnerHooks {
    // The MCP client name of a session; "Orvane" for session 0; nothing when the session named none.
    std::function<std::optional<std::string>(std::uint64_t)> client_name;
    // An event to the main window.
    std::function<void(std::string, nlohmann::ordered_json)> emit_event;
    // "notifications/resources/updated" to the sessions subscribed to the address.
    std::function<void(std::string)> resource_updated;
    // "notifications/resources/list_changed" to every session.
    std::function<void()> resource_list_changed;
};

// The test runner of the process, over `host`'s roles: test runs of scripts with their steps,
// evidence, screenshots, video and progress. `host` must outlive what this answers.
class ScriptTestsFactory {
public:
    virtual ~ScriptTestsFactory() = default;
    // The test state of one script run that is starting, as ToolHost::script_tests takes it.
    virtual std::shared_ptr<devmcp::ScriptTests> start(const test_runner::RunContext& run,
                                                       const std::optional<test_runner::PlayContext>& play,
                                                       const devmcp::ScriptToolCaller& call_tool) = 0;
    // The process's runner: its table of running replays and its recent runs.
    virtual test_runner::TestRunner& runner() = 0;
};

// Enters a replay in the runner's table with a new run control that shares the script's stop flag;
// an exclusive reservation is refused while the test runs.
std::expected<void, std::string> reserve_replay(test_runner::TestRunner&, const devmcp::ReplayReservation&);
std::shared_ptr<ScriptTestsFactory> make_script_tests_factory(devmcp::ToolHost& host, RunnerHooks hooks);

}  // namespace orvane::devmcp
