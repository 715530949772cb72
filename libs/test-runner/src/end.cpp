/*
 * Ends a test run and makes its outcome known. end_test_run closes an open step as failed,
 * captures evidence, finishes the recording, writes the report, then sends out the progress line,
 * history entry and finished event before it clears the live run. force_end_test_run starts that
 * same end as a separate coroutine and waits only a limited time for it. finish_script_tests is
 * the last call of a script: it forces the end of a run still live, and a replay that recorded no
 * run gets its history entry and event from finish_unrecorded_replay.
 */
#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/logging.h"
#include "base/oneshot.h"
#include "base/race.h"
#include "base/runtime.h"
#include "internal.h"
#include "test_records/events.h"
#include "test_records/history.h"
#include "test_records/report_files.h"
#include "test_records/run_dirs.h"

namespace orvane::test_runner {

using namespace detail;
using test_records::RecordMode;
using test_records::Status;

namespace {

constexpr auto clear_marks_limit = std::chrono::seconds(2);

struct WrittenReport {
    Report report;
    std::optional<std::string> error;  // why report.json could not be written
};

// The limit is given to the page call and also set around it, so a page that does not answer
// cannot hold up the end of the run. The result is ignored.
asio::awaitable<void> clear_marks(RunContext ctx, std::string tab) {
    auto call = ctx.host->call_page_library(tab, "clearMarks", nlohmann::json::object(), clear_marks_limit);
    (void)co_await base::within(clear_marks_limit, std::move(call));
}

// The baseline (the latest record before the run) and every record of the run, by time.
std::vector<capture::PerfRecord> run_performance(std::vector<capture::PerfRecord> records, std::int64_t started_at) {
    // With a start at 100 and records at 40, 90, 120 and 105, the baseline is 90 and the result is
    // 90, 105, 120. Of several records with the same latest time, the last in the list wins.
    // Without an earlier record there is no baseline.
    std::optional<std::size_t> baseline;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].ts < started_at && (!baseline || records[i].ts >= records[*baseline].ts)) baseline = i;
    }
    std::vector<capture::PerfRecord> out;
    if (baseline) out.push_back(records[*baseline]);
    for (auto& record : records) {
        if (record.ts >= started_at) out.push_back(std::move(record));
    }
    std::ranges::stable_sort(out, {}, &capture::PerfRecord::ts);
    return out;
}

}  // namespace

// Answers JSON null when no run is live. `error` becomes the report's error unless the user
// stopped the run, and an assertion is recorded only if it failed. What is shown to the caller is
// built from the written report, not from the working copy.
asio::awaitable<nlohmann::json> end_test_run(RunContext ctx, std::shared_ptr<ScriptTestState> state,
                                             std::optional<std::string> error, std::optional<Assertion> assertion) {
    if (!state->live) co_return nlohmann::json(nullptr);
    // The end works on a copy: the live run stays in place until the last wait, so an end that is
    // abandoned half-way leaves the run to the next one whole.
    LiveRun run = *state->live;
    Report& report = run.report;

    if (run.step) {
        OpenStep open = std::move(*run.step);
        run.step.reset();
        test_records::Step step;
        step.index = open.index;
        step.name = open.name;
        step.status = Status::failed;
        step.startedAt = open.startedAt;
        step.error = error.value_or("the test ended while this step was running");
        step.assertions = std::move(open.assertions);
        step.actions = std::move(open.actions);
        // Searched from the back, so the step names the assertion that failed last.
        for (auto it = step.assertions.rbegin(); it != step.assertions.rend(); ++it) {
            if (!it->pass) {
                step.failedAssertion = *it;
                break;
            }
        }
        step.evidence = co_await capture_step_evidence(ctx, run, open.sinceSeq, open.errorsSinceSeq, "failure",
                                                       open.index, true);
        // Screenshots taken during the step go ahead of those captured now for the failure, which
        // keeps them in time order.
        step.evidence.screenshots.insert(step.evidence.screenshots.begin(), open.shots.begin(), open.shots.end());
        step.endedAt = ctx.host->now_unix_ms();
        step.durationMs = step.endedAt > step.startedAt ? static_cast<std::uint64_t>(step.endedAt - step.startedAt) : 0;
        report.steps.push_back(std::move(step));
    } else if (error || (assertion && !assertion->pass)) {
        // The failure happened outside any step, so the evidence belongs to the report as a whole,
        // counts from the run's own marks and uses step index 0. Screenshots already on the report
        // are kept in front of the new ones.
        Evidence evidence =
            co_await capture_step_evidence(ctx, run, run.networkSeq, run.errorSeq, "failure", 0, true);
        if (report.evidence) {
            auto shots = std::move(report.evidence->screenshots);
            shots.insert(shots.end(), evidence.screenshots.begin(), evidence.screenshots.end());
            evidence.screenshots = std::move(shots);
        }
        report.evidence = std::move(evidence);
    }

    // Only the user's own stop makes a stopped run; the script job's interrupt (an overrun, an error)
    // keeps the error it ended with.
    const bool stopped = state->play && state->play->control && state->play->control->stopped_by_user();
    report.stopped = stopped;
    report.error = stopped ? std::optional<std::string>(std::string(stopped_by_user_text)) : error;
    report.failedAssertion = assertion && !assertion->pass ? assertion : std::nullopt;

    if (run.recorder) {
        // Taken out of the live run too, so an end that comes again does not wait for it twice.
        const auto recording = std::exchange(run.recorder, nullptr);
        state->live->recorder.reset();
        report.video = co_await finish_recording(recording, run.dir);
    }

    if (run.tabId && report.record != RecordMode::off) co_await clear_marks(ctx, *run.tabId);

    // Filled afresh from the host. The list stays empty when the run has no tab or the tool is not
    // allowed on it.
    report.performance.clear();
    if (run.tabId) {
        if (auto allowed = co_await ctx.host->check_tool_on_tab("page_performance", *run.tabId); allowed) {
            report.performance = run_performance(co_await ctx.host->perf_records(*run.tabId), report.startedAt);
        }
    }

    // Comes after the last change to steps, error and stop flag, and before the report is copied
    // into the write job.
    test_records::finalize_run_totals(report, ctx.host->now_unix_ms());

    const std::vector<std::string> secrets = all_secrets(*state, &run);
    const std::uint64_t keep = runs_keep(ctx.host->settings());
    WrittenReport written;
    try {
        // Report and secrets are copied, not moved: the catch branch below still needs both if the
        // job throws. Old run directories are pruned even when the write failed, with this
        // report's id passed along.
        auto job = [report, dir = run.dir, runs_dir = run.runsDir, secrets, keep]() {
            auto result = test_records::write_report_files(dir, report, secrets, true);
            (void)test_records::prune_run_dirs(runs_dir, keep, report.id);
            if (result) return WrittenReport{std::move(*result), std::nullopt};
            // A failed write still yields a report for the answer. It is masked here because no
            // written version came back to use in its place.
            return WrittenReport{test_records::mask_report(report, secrets), result.error().message};
        };
        written = co_await base::run_blocking(std::move(job));
        if (written.error) {
            base::log::logger(log_target)->warn("devmcp: could not write a test report (error: {})", *written.error);
        }
    } catch (const std::exception& e) {
        written = WrittenReport{test_records::mask_report(report, secrets), std::string(e.what())};
    }
    const Report& final_report = written.report;

    nlohmann::json answer = test_records::run_result_json(test_records::run_result(final_report, run.dir));
    // The first failed step in running order. A run that failed outside its steps gets no
    // firstFailure entry.
    const auto first_failure =
        std::ranges::find_if(final_report.steps, [](const auto& step) { return step.status == Status::failed; });
    if (first_failure != final_report.steps.end()) {
        answer["firstFailure"] = {{"error", first_failure->error ? nlohmann::json(*first_failure->error)
                                                                 : nlohmann::json(nullptr)},
                                  {"failedAssertion",
                                   first_failure->failedAssertion
                                       ? nlohmann::json(test_records::assertion_json(*first_failure->failedAssertion))
                                       : nlohmann::json(nullptr)},
                                  {"name", first_failure->name},
                                  {"step", first_failure->index}};
    }
    // The answer still names report.json when it could not be written, and says why.
    if (written.error) answer["reportError"] = mask(*written.error, secrets);

    const std::string html = (run.dir / "report.html").string();
    std::string line = fmt::format("test «{}» {}: {}/{} steps passed · {}", final_report.name,
                                   test_records::status_name(final_report.status), final_report.totals.passed,
                                   final_report.totals.steps, html);
    // The message is added unmasked here; announce_run_progress masks the whole line before it
    // goes out.
    if (written.error) line += " (report.json could not be written: " + *written.error + ")";
    announce_run_progress(ctx, *state, run, line);

    if (state->play) {
        const PlayContext& play = *state->play;
        const std::string status = stopped ? "stopped" : std::string(test_records::status_name(final_report.status));
        const std::string run_id = play.control ? play.control->run_id() : ctx.script_run_id;
        // The history entry is attempted before the finished event, so a listener that reads the
        // history on that event can find this run.
        co_await record_test_run_history(ctx, play, status, final_report.id, final_report.startedAt,
                                         final_report.durationMs);
        auto finished = test_records::tests_finished_for(run_id, play.testId, &final_report, run.dir, stopped,
                                                         std::nullopt, ctx.host->now_unix_ms());
        ctx.host->emit_event("tests:finished", test_records::tests_finished_json(finished));
    }

    // Past the last wait: the run is over.
    for (const auto& secret : run.secrets) {
        if (std::ranges::find(state->secrets, secret) == state->secrets.end()) state->secrets.push_back(secret);
    }
    state->live.reset();
    state->runs.add(answer);
    co_return answer;
}

// Adds one line to the history file and does nothing when the host has no runs directory. A
// failure is logged and goes no further, so it cannot change the result of the test.
asio::awaitable<void> record_test_run_history(RunContext ctx, PlayContext play, std::string status,
                                              std::optional<std::string> report_id, std::int64_t at,
                                              std::uint64_t duration_ms) {
    const auto runs_dir = ctx.host->test_runs_dir();
    if (!runs_dir) co_return;
    test_records::HistoryEntry entry;
    entry.testId = play.testId;
    entry.env = play.env;
    entry.projectRoot = play.projectRoot;
    entry.collectionRunId = play.collectionRunId;
    entry.status = std::move(status);
    entry.runId = play.control ? play.control->run_id() : ctx.script_run_id;
    entry.reportId = std::move(report_id);
    entry.at = at;
    entry.durationMs = duration_ms;
    try {
        auto append = [file = test_records::history_path(*runs_dir), entry] {
            return test_records::append_history(file, entry);
        };
        if (auto appended = co_await base::run_blocking(std::move(append)); !appended) {
            base::log::logger(log_target)
                ->warn("devmcp: could not add to the test run history (error: {})", appended.error().message);
        }
    } catch (const std::exception& e) {
        base::log::logger(log_target)->warn("devmcp: could not add to the test run history (error: {})", e.what());
    }
}

// Covers a replay whose script ended without recording a run, for instance because it failed
// before the test began. It does nothing if there is no play or a run is already listed, which
// keeps a replay from being reported twice. The history entry carries no report id and a duration
// of 0.
asio::awaitable<void> finish_unrecorded_replay(RunContext ctx, std::shared_ptr<ScriptTestState> state,
                                               std::optional<std::string> error) {
    if (!state->play || state->runs.size() != 0) co_return;
    // A copy, so that the play data does not depend on the state across the wait below.
    const PlayContext play = *state->play;
    const bool stopped = play.control && play.control->stopped_by_user();
    const std::int64_t now = ctx.host->now_unix_ms();
    auto finished = test_records::tests_finished_for(play.control ? play.control->run_id() : ctx.script_run_id,
                                                     play.testId, nullptr, {}, stopped, std::move(error), now);
    co_await record_test_run_history(ctx, play, finished.status, std::nullopt, now, 0);
    ctx.host->emit_event("tests:finished", test_records::tests_finished_json(finished));
}

// Returns true when no run was live or the end finished within `wait`. False means only that the
// waiting stopped: the end goes on in the background, and the live run may still be set when the
// caller continues.
asio::awaitable<bool> force_end_test_run(RunContext ctx, std::shared_ptr<ScriptTestState> state, std::string error,
                                         std::chrono::milliseconds wait) {
    if (!state->live) co_return true;
    auto [done, finished] = base::oneshot<bool>();
    // Everything comes in as a parameter, not as a capture: parameters are kept in the coroutine's
    // own frame, while captures would die with this local lambda when the waiting function
    // returns.
    auto end = [](RunContext ctx, std::shared_ptr<ScriptTestState> state, std::string error,
                  base::OneshotSender<bool> done) mutable -> asio::awaitable<void> {
        (void)co_await end_test_run(ctx, state, std::move(error), std::nullopt);
        done.send(true);
    };
    // The end runs on its own: its waits are bounded, and it writes the report, the history line and the
    // event even after the script stopped waiting for it.
    asio::co_spawn(co_await asio::this_coro::executor, end(ctx, state, std::move(error), std::move(done)),
                   base::log_failure("forced end of a test run"));
    auto received = finished.receive();
    co_return (co_await base::within(wait, std::move(received))).has_value();
}

asio::awaitable<std::vector<nlohmann::json>> finish_script_tests(RunContext ctx, std::shared_ptr<ScriptTestState> state,
                                                                 std::optional<std::string> error,
                                                                 std::chrono::milliseconds wait) {
    bool ended = true;
    if (state->live) {
        // A run still live at this point is ended as failed even if the script itself had no
        // error; the default text then says why. value_or copies here, so `error` is still whole
        // for the call below.
        ended = co_await force_end_test_run(ctx, state,
                                            error.value_or("the script ended before orvane.test finished (await it)"),
                                            wait);
    }
    // Skipped when the forced end is still going, since that end sends its own history entry and
    // finished event. After a completed end the call returns at once, because the run is then in
    // the list.
    if (ended) co_await finish_unrecorded_replay(ctx, state, std::move(error));
    // After a timeout the list does not yet hold the run that is still ending.
    co_return state->runs.list();
}

}  // namespace orvane::test_runner
