#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/result.h"
#include "devmcp/tool_host.h"
#include "ipc/dispatcher.h"
#include "recorded_tests/project_commands.h"
#include "recorded_tests/report_commands.h"
#include "test_runner/runner.h"

namespace orvane::recorded_tests {

// What the Tests panel's commands need of the program, so tests can stand in for it.
struct SavedTestCommandDeps {
    // Where the known projects come from.
    ProjectCommandDeps projects;
    // The temporary tests folder and the test-runs folder; none without a data folder.
    std::function<std::optional<std::filesystem::path>()> tests_dir, runs_dir;
    // The developer-mode host's tool side, which replays run through; null before it exists. It
    // lives as long as the process.
    std::function<devmcp::ToolHost*()> tool_host;
    // The process's test runner (its table of running replays); null before the host exists.
    std::function<test_runner::TestRunner*()> runner;
    FileOpener opener;
};

// tests_list, tests_get, tests_run, tests_collection_run, tests_pause, tests_resume, tests_step, tests_stop, tests_history,
// tests_history_recent, tests_open_report, devtools_test_run_open and devtools_test_runs_list. The
// main-window check (and, where the table says so, the host check) comes from the command table.
base::Result<void> register_saved_test_commands(app::Dispatcher&, SavedTestCommandDeps deps);

// The expired temporary tests of the folder deleted, with one log line when there were any; blocking,
// for a thread of its own at start-up. Answers how many went.
std::size_t purge_expired_temporary_tests(const std::filesystem::path& tests_dir);

}  // namespace orvane::recorded_tests
