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

// The test runs role over the process's test runner, which serves over `host`'s other roles: test
// runs of scripts with their steps, evidence, screenshots, video and progress, the table of running
// replays and the folders live runs recorded into. The folders, the Tests panel's events and the
// client label are the program's own: its subclass answers them. `host` must outlive it.
class RunnerTestRuns : public TestRuns {
public:
    RunnerTestRuns(ToolHost& host, RunnerHooks hooks);
    ~RunnerTestRuns() override;
    RunnerTestRuns(const RunnerTestRuns&) = delete;
    RunnerTestRuns& operator=(const RunnerTestRuns&) = delete;

    // The process's runner: its table of running replays and its recent runs.
    test_runner::TestRunner& runner() noexcept { return m_runner; }

    std::shared_ptr<ScriptTests> script_tests(const test_runner::RunContext& run,
                                              const std::optional<test_runner::PlayContext>& play,
                                              const ScriptToolCaller& call_tool) override;
    // A new run control that shares the script's stop flag enters the runner's table.
    std::expected<void, std::string> reserve_replay(const ReplayReservation& reservation) override;
    void release_replay(const std::string& run_id) override;
    bool stop_replay(const std::string& run_id) override;
    std::optional<std::string> run_folder_of(const std::string& live_id) const override;

private:
    ToolHost& m_host;
    const std::shared_ptr<const RunnerHooks> m_hooks;
    const std::shared_ptr<test_runner::RunHost> m_base;
    test_runner::TestRunner m_runner;
};

}  // namespace orvane::devmcp
