#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "pagedata/secret_scope.h"
#include "projects/config.h"
#include "test_records/records.h"
#include "test_runner/host.h"
#include "test_runner/recorder.h"
#include "test_runner/run_control.h"

namespace orvane::test_runner {

using test_records::Assertion;
using test_records::Evidence;
using test_records::Report;
using test_records::Shot;

inline constexpr std::size_t max_runs_per_script = 10;
inline constexpr std::size_t max_steps = 100;
inline constexpr std::size_t max_actions_per_step = 50;
inline constexpr std::size_t max_assertions_per_list = 50;
inline constexpr std::uint64_t max_screenshots = 60;
inline constexpr std::size_t max_live_runs = 500;

// What a ▶ Play run adds to a script run.
struct PlayContext {
    std::string testId{};
    std::optional<std::string> ticket{}, env{};
    std::shared_ptr<RunControl> control{};
    std::optional<test_records::RecordMode> record{};  // overrides the script's choice
    std::optional<std::string> projectRoot{}, collectionRunId{};  // for the history line
};

// The step a test run has open, with the evidence cursors of its start.
struct OpenStep {
    std::uint64_t index = 0;
    std::string name{};
    std::int64_t startedAt = 0;
    std::vector<Assertion> assertions{};
    std::vector<Shot> shots{};  // named by the script
    std::vector<test_records::Action> actions{};
    std::uint64_t sinceSeq = 0, errorsSinceSeq = 0;
};

// The test run in progress inside one script run.
struct LiveRun {
    Report report{};
    std::filesystem::path dir{}, runsDir{};
    std::vector<std::string> secrets{};
    std::vector<std::string> notes{};
    std::optional<std::string> tabId{};
    std::optional<OpenStep> step{};
    std::chrono::steady_clock::time_point started{};
    std::uint64_t networkSeq = 0, errorSeq = 0;
    std::uint64_t shots = 0;
    // The video recorder, while one runs.
    std::shared_ptr<Recording> recorder{};
};

// The answers of a script run's finished tests. A forced end can add one from another thread after the
// script stopped waiting for it, so the list takes a lock.
class FinishedRuns {
public:
    void add(nlohmann::json answer) {
        const std::lock_guard lock(m_mutex);
        m_answers.push_back(std::move(answer));
    }
    [[nodiscard]] std::vector<nlohmann::json> list() const {
        const std::lock_guard lock(m_mutex);
        return m_answers;
    }
    [[nodiscard]] std::size_t size() const {
        const std::lock_guard lock(m_mutex);
        return m_answers.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<nlohmann::json> m_answers;
};

// The test state of one script run. Its operations run one at a time on the script run's task, so the
// rest takes no lock; it is shared so that a forced end can finish in the background.
struct ScriptTestState {
    std::optional<LiveRun> live{};
    FinishedRuns runs{};
    std::optional<PlayContext> play{};
    // Secret values typed in this script run, kept until it ends: whatever leaves the run is masked
    // with them.
    std::vector<std::string> secrets{};
    // The same secrets (and the live runs') by tab, for as long as this state lives and then for as
    // long as the script job keeps them: every tool answer about those tabs is masked with them.
    std::shared_ptr<pagedata::SecretScope> scope = pagedata::open_secret_scope();
};

class TestRunner;

// One script run as the runner sees it.
struct RunContext {
    RunHost* host = nullptr;
    TestRunner* runner = nullptr;
    std::uint64_t session_id = 0;
    std::string script_run_id{};
    std::optional<std::string> default_tab{};
    // The credentials of the script run's project, by name; none without a project.
    std::shared_ptr<const std::map<std::string, projects::Credential>> credentials{};
    // The calling tools/call's progress channel; empty when it carried no progress token.
    std::function<void(std::string)> progress{};
    // What `host` needs kept alive while a task of the run still runs (a forced end goes on after
    // the script job is over).
    std::shared_ptr<void> keep{};
};

// One per process: the test-runs folder, the table of running ▶ Play runs and the recent-run registry.
// Thread-safe; its locks are held for one look-up or change.
class TestRunner {
public:
    explicit TestRunner(RunHost& host) : m_host(host) {}
    RunHost& host() noexcept { return m_host; }
    // The pace and limits of video recordings; tests shrink them.
    RecorderLimits recorder_limits{};

    void mark_test_running(std::shared_ptr<RunControl>);
    // The check and the mark in one step: with `exclusive`, refused (false) while a run of the same
    // test is in the table.
    bool reserve_test(std::shared_ptr<RunControl>, bool exclusive);
    void unmark_test_running(std::string_view run_id);
    bool is_test_running(std::string_view test_id) const;
    std::shared_ptr<RunControl> running(std::string_view run_id) const;

    // The run folder of a live run id (a script run's id or a Play run's id); a run id is its own.
    void remember_live_run(std::string live_id, std::string folder_id);
    std::optional<std::string> resolve_run_dir(std::string_view id) const;

private:
    RunHost& m_host;
    mutable std::mutex m_running_mutex;
    std::map<std::string, std::shared_ptr<RunControl>, std::less<>> m_running;
    mutable std::mutex m_live_mutex;
    std::deque<std::pair<std::string, std::string>> m_live;
};

using OpResult = base::Result<nlohmann::json>;

// One test operation of a script ("begin", "end", "assert", "stepStart", "stepEnd", "screenshot",
// "page"): its answer, or the one line of text the script throws.
asio::awaitable<OpResult> handle_test_op(RunContext ctx, std::shared_ptr<ScriptTestState> state, std::string name,
                                         nlohmann::json args);

// Ends the live run: the final report, the history line and the events. Null when no run is live.
asio::awaitable<nlohmann::json> end_test_run(RunContext ctx, std::shared_ptr<ScriptTestState> state,
                                             std::optional<std::string> error, std::optional<Assertion> assertion);

// One line of the run history for a run of the saved test `play` names: its status word, the report it
// left (none when it began no test), when it started and how long it took. Nothing without a runs
// folder; a failure to write is logged, never answered.
asio::awaitable<void> record_test_run_history(RunContext ctx, PlayContext play, std::string status,
                                              std::optional<std::string> report_id, std::int64_t at,
                                              std::uint64_t duration_ms);

// The end of a replay whose script recorded no test run (stopped before its test began, or failed
// first): its history line ("stopped" or "failed", no report, now, 0 ms) and its "tests:finished",
// with `error` or "the test recorded no run". Nothing for a script run that replays no saved test or
// recorded a run. Call it only once no end of a test run is still under way.
asio::awaitable<void> finish_unrecorded_replay(RunContext ctx, std::shared_ptr<ScriptTestState> state,
                                               std::optional<std::string> error);

// The end of a script run that left a test open: the end runs to completion in the background; the
// caller waits `wait` at most. Answers whether the end finished within it.
asio::awaitable<bool> force_end_test_run(RunContext ctx, std::shared_ptr<ScriptTestState> state, std::string error,
                                         std::chrono::milliseconds wait = std::chrono::seconds(20));

// The end of a script run's tests: a test left open is ended (force_end_test_run, waiting `wait` at
// most), then finish_unrecorded_replay unless that end is still under way, which then writes the
// history line and the one "tests:finished" itself. Answers the answers of the runs finished so far.
asio::awaitable<std::vector<nlohmann::json>> finish_script_tests(
    RunContext ctx, std::shared_ptr<ScriptTestState> state, std::optional<std::string> error,
    std::chrono::milliseconds wait = std::chrono::seconds(20));

// What a script's tool call is to a recorded test, as the caller's catalogue says of the tool.
struct ToolCallTraits {
    bool marks_page = false;      // shown on the page where it acts before it runs
    bool recorded_step = false;   // kept as an action of the open step
    bool paused_by_play = false;  // held by ▶ Play's slow motion, pause and single step
};

// The ▶ Play gate before a tool call that ▶ Play holds: slow motion, then a pause. The refusal's text
// when the run was stopped; nothing when the call may go on. Without a PlayContext it never waits.
asio::awaitable<std::optional<std::string>> play_gate(RunContext ctx, std::shared_ptr<ScriptTestState> state,
                                                      ToolCallTraits traits);

// A tool call of a script: the ▶ Play gate, then, inside a test run, the action marker, the call, and
// the action recorded into the open step with its screenshot, report rewrite and progress line.
// Answers the tool's result unchanged (or the gate's refusal).
asio::awaitable<base::Result<nlohmann::ordered_json>> handle_script_tool_call(RunContext ctx,
                                                                              std::shared_ptr<ScriptTestState> state,
                                                                              std::string tool, ToolCallTraits traits,
                                                                              nlohmann::json args);

// Saves one picture of the run's tab under the next number.
asio::awaitable<base::Result<Shot>> take_step_screenshot(RunContext ctx, LiveRun& run, std::string name,
                                                         std::uint64_t step, bool automatic, bool full_page);

// What a step (or the run, step 0) leaves behind. Never fails: what cannot be gathered is a note.
asio::awaitable<Evidence> capture_step_evidence(RunContext ctx, LiveRun& run, std::uint64_t since_seq,
                                                std::uint64_t errors_since_seq, std::string label,
                                                std::uint64_t step, bool take_screenshot);

// A progress text of the run, masked, to the calling agent and to the run resource's subscribers.
void announce_run_progress(const RunContext& ctx, const ScriptTestState& state, const LiveRun& run,
                           std::string_view text);

// Whether a captured request counts as failing in evidence.
bool is_failing_request(const capture::NetEntry&);

}  // namespace orvane::test_runner
