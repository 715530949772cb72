/*
 * Runs the test operations a script sends: handle_test_op checks the user's settings, then passes
 * the named operation to its handler, which answers with JSON or an error. The handlers share one
 * ScriptTestState, whose live member holds the open run and, inside it, the open step. A begin
 * opens the run that steps and screenshots need; steps follow one another and cannot nest. For a
 * Play, step_gate and play_gate hold the work back through the shared RunControl. Handlers suspend
 * at many points, so new results go into live only after the waits that produce them.
 */
#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/logging.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "internal.h"
#include "test_records/evidence_helpers.h"
#include "test_records/report_files.h"
#include "test_records/run_dirs.h"

namespace orvane::test_runner {

using namespace detail;
using test_records::RecordMode;
using test_records::Status;

namespace {

// Most refusals are a test operation out of place; the others name their code.
std::unexpected<base::Error> refuse(std::string text, base::CodeName code = errors::invalid_op) {
    return base::fail(code, std::move(text));
}

// Text made up of blanks alone gives an empty string, which the callers here use to tell whether a
// given name has any content.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// The open run's tab wins over the script's default, so operations follow the tab chosen in begin.
// Empty when neither exists.
std::optional<std::string> op_tab(const RunContext& ctx, const ScriptTestState& state) {
    if (state.live && state.live->tabId) return state.live->tabId;
    return ctx.default_tab;
}

// The waits of a Play run before a step may start.
asio::awaitable<std::optional<std::string>> step_gate(RunContext ctx, const PlayContext& play, std::uint64_t index,
                                                      const std::string& name, const std::string& report_id) {
    // The caller must have checked that play.control is set, as step_start does; it is
    // dereferenced here without a test.
    RunControl& control = *play.control;
    if (control.stop_requested()) co_return control.stop_text();
    if (!control.paused() && !control.step_mode()) co_return std::nullopt;
    // RunControl::step() stores a grant only while a step is marked as waiting, so the mark is set
    // before the loop and cleared once the loop ends, whether by a grant, a resume or a stop.
    control.set_waiting_at_step(true);
    emit_tests_progress(ctx, play, index, name, "paused", std::nullopt, std::nullopt, report_id);
    std::optional<std::string> refusal;
    for (;;) {
        // The generation is read before the flags. A change that lands between the checks and the
        // wait then makes wait_change return at once, where reading it afterwards could miss that
        // change and leave the step held.
        const std::uint64_t seen = control.generation();
        if (control.stop_requested()) {
            refusal = control.stop_text();
            break;
        }
        // In step mode one grant lets one step through. A resume clears both flags and so also
        // opens the gate without a grant.
        if (control.take_step_grant() || (!control.paused() && !control.step_mode())) break;
        co_await control.wait_change(seen);
    }
    control.set_waiting_at_step(false);
    co_return refusal;
}

// Opens a run: checks the arguments, creates the folder, fills the report, starts the video if
// wanted, writes the first report to disk and only then sets state->live. A refusal on the way
// leaves live empty, so the script can try again.
asio::awaitable<OpResult> begin(RunContext ctx, std::shared_ptr<ScriptTestState> state, nlohmann::json args,
                                RunSettings settings) {
    (void)settings;
    if (state->live) co_return refuse("a test is already running: orvane.test cannot be nested");
    if (state->runs.size() >= max_runs_per_script) {
        co_return refuse(fmt::format("at most {} test runs per run_script call", max_runs_per_script),
                         errors::limit_reached);
    }
    const auto runs_dir = ctx.host->test_runs_dir();
    if (!runs_dir) co_return refuse("this Orvane has no folder to save test runs in", errors::io);

    // A missing name, or one that is blank after cleaning, falls back to "test". The trimmed copy
    // is only used for the check; the stored name keeps its outer blanks.
    std::string name = "test";
    if (const std::string* given = string_member(args, "name")) {
        std::string cleaned = clean(*given, 120, pagedata::LineBreaks::drop);
        if (!trimmed(cleaned).empty()) name = std::move(cleaned);
    }
    RecordMode record = RecordMode::steps;
    if (const std::string* given = string_member(args, "record")) {
        const auto parsed = test_records::parse_record_mode(*given);
        if (!parsed) co_return refuse("record must be 'off', 'steps', 'actions' or 'video'");
        record = *parsed;
    }
    // The Play's own choice is applied last and wins: a script that asks for "off" under a Play
    // set to video records video. An unknown mode in the arguments is refused even then, since
    // parsing comes first.
    if (state->play && state->play->record) record = *state->play->record;

    // The script may name another tab than its default. A run without any tab is allowed; it then
    // has no video.
    std::optional<std::string> tab = ctx.default_tab;
    if (const std::string* given = string_member(args, "tabId")) tab = *given;
    if (tab) {
        // The run's tab must be one the tools may use.
        const auto entry = co_await ctx.host->check_tool_on_tab("list_tabs", *tab);
        if (!entry) {
            co_return refuse(tab_unavailable_text(*tab));
        }
    }

    const std::int64_t started_at = ctx.host->now_unix_ms();
    test_records::CreatedRunDir created;
    try {
        // The job owns copies of its values because it runs through run_blocking, apart from this
        // coroutine, and name is needed again for the report.
        auto job = [dir = *runs_dir, started_at, name] { return test_records::create_run_dir(dir, started_at, name); };
        // Failure can arrive in two ways, as an error result or as an exception from the job. Both
        // end as a refusal with errors::io.
        auto made = co_await base::run_blocking(std::move(job));
        if (!made) co_return refuse("could not create the test run folder: " + made.error().message, errors::io);
        created = std::move(*made);
    } catch (const std::exception& e) {
        co_return refuse(e.what(), errors::io);
    }

    LiveRun run;
    Report& report = run.report;
    report.id = created.id;
    report.name = name;
    report.status = Status::running;
    report.startedAt = started_at;
    report.tabId = tab;
    // Only a JSON true turns this on. A missing member, the text "true" or the number 1 all count
    // as false.
    const nlohmann::json* cof = member(args, "continueOnFailure");
    report.continueOnFailure = cof != nullptr && cof->is_boolean() && cof->get<bool>();
    report.record = record;
    report.scriptRunId = ctx.script_run_id;
    report.client = ctx.host->client_name(ctx.session_id);
    if (state->play) {
        report.testId = state->play->testId;
        report.ticket = state->play->ticket;
        report.env = state->play->env;
        // A run started by a Play is known by the Play's run id as well as by the script run id
        // set below. Both lead to the same folder through TestRunner::resolve_run_dir.
        if (state->play->control) ctx.runner->remember_live_run(state->play->control->run_id(), created.id);
    }
    ctx.runner->remember_live_run(ctx.script_run_id, created.id);
    run.dir = created.path;
    run.runsDir = *runs_dir;
    run.tabId = tab;
    // Durations are measured on the steady clock, so a change of the system time does not distort
    // them; startedAt keeps the wall clock time for display and the folder.
    run.started = std::chrono::steady_clock::now();
    // These marks fix where the run's network and error evidence begins, so they are read before
    // the script can do anything in the run.
    std::tie(run.networkSeq, run.errorSeq) = co_await read_evidence_marks(ctx, tab);
    // Video is optional to the run's success: a missing tab, a refused screenshot tool or a folder
    // that cannot be made leaves the run without a recorder, and the test goes on. The first two
    // leave a note.
    if (record == RecordMode::video && !tab) {
        run.notes.emplace_back("video: no tab");
    } else if (record == RecordMode::video) {
        if (auto allowed = co_await ctx.host->check_tool_on_tab("screenshot", *tab); !allowed) {
            test_records::Video none;
            none.notes.push_back("no video: " + allowed.error().message);
            report.video = std::move(none);
        } else {
            auto make_frames = [frames = run.dir / "frames"] {
                std::error_code ec;
                std::filesystem::create_directories(frames, ec);
                return !ec;
            };
            bool made = false;
            try {
                made = co_await base::run_blocking(std::move(make_frames));
            } catch (const std::exception&) {
                made = false;
            }
            // Without a frames folder the run simply records no video.
            if (made) {
                ctx.host->record_activity("run_script:record_video", tab, std::nullopt, session_text(ctx));
                run.recorder = co_await start_recording(*ctx.host, *tab, run.dir / "frames", ctx.runner->recorder_limits,
                                                        ctx.keep);
            }
        }
    }

    // The run is not in state->live yet, so its address is passed for the secrets to be collected
    // from it as well.
    co_await write_running_report(ctx, report, run.dir, all_secrets(*state, &run), false);
    ctx.host->resource_list_changed();
    // Both texts are copied before the run is moved into the state, because report refers into run
    // and must not be read after the move.
    const std::string id = report.id;
    const std::string dir_text = run.dir.string();
    state->live = std::move(run);
    announce_run_progress(ctx, *state, *state->live,
                          fmt::format("test «{}» started: run {} (resource {})", name, id, test_records::test_run_uri(id)));
    ctx.host->record_activity("run_script:test", tab, std::nullopt, session_text(ctx));
    if (state->play) emit_tests_progress(ctx, *state->play, 0, "", "running", std::nullopt, std::nullopt, id);
    co_return nlohmann::json{{"dir", dir_text}, {"id", id}};
}

// Puts the assertion into the open step, or into the run itself when no step is open. With no live
// test a well-formed assertion is accepted and stored nowhere. Once a list holds
// max_assertions_per_list entries, further ones are left out and the call still succeeds.
OpResult assert_op(ScriptTestState& state, const nlohmann::json& args) {
    auto assertion = test_records::assertion_json(args);
    if (!assertion) return refuse("an assertion needs a kind");
    if (state.live) {
        auto& list = state.live->step ? state.live->step->assertions : state.live->report.assertions;
        if (list.size() < max_assertions_per_list) list.push_back(std::move(*assertion));
    }
    return nlohmann::json(nullptr);
}

asio::awaitable<OpResult> step_start(RunContext ctx, std::shared_ptr<ScriptTestState> state, nlohmann::json args) {
    if (!state->live) {
        co_return refuse(
            "orvane.step runs inside orvane.test(name, async () => {...}) or a run_script call with test: {name}");
    }
    if (state->live->step) co_return refuse("orvane.step cannot be nested");
    if (state->live->report.steps.size() >= max_steps) {
        co_return refuse(fmt::format("a test run records at most {} steps", max_steps), errors::limit_reached);
    }
    // Numbering starts at 1 and follows the recorded steps: with two steps in the report the next
    // is 3, named "step 3" by default. The number is settled for good when step_end appends the
    // step.
    const std::uint64_t index = state->live->report.steps.size() + 1;
    std::string name = fmt::format("step {}", index);
    if (const std::string* given = string_member(args, "name")) {
        std::string cleaned = clean(*given, 120, pagedata::LineBreaks::drop);
        if (!trimmed(cleaned).empty()) name = std::move(cleaned);
    }
    const std::string run_id = state->live->report.id;
    if (state->play && state->play->control) {
        // The gate comes before the step is opened, so time spent paused counts neither in its
        // startedAt nor in its duration. A stop during the wait leaves no open step behind.
        if (auto refusal = co_await step_gate(ctx, *state->play, index, name, run_id)) {
            co_return std::unexpected(stop_error(*state->play, std::move(*refusal)));
        }
    }
    // Requests and errors after these marks belong to the step; step_end hands them to
    // capture_step_evidence as the start of its range.
    const auto [since, errors_since] = co_await read_evidence_marks(ctx, state->live->tabId);
    state->live->step = OpenStep{.index = index,
                                 .name = name,
                                 .startedAt = ctx.host->now_unix_ms(),
                                 .sinceSeq = since,
                                 .errorsSinceSeq = errors_since};
    announce_run_progress(ctx, *state, *state->live, fmt::format("step {} «{}» started", index, name));
    if (state->play) emit_tests_progress(ctx, *state->play, index, name, "running", std::nullopt, std::nullopt, run_id);
    co_return nlohmann::json{{"index", index}};
}

std::string failure_detail(const test_records::Assertion& assertion) {
    return fmt::format("expect.{} {}", assertion.kind, assertion.description);
}

// Closes the open step in two phases. It first builds the finished step in a local copy, captures
// evidence and writes the report, all of which may suspend; then, with no further wait, it appends
// the step to the live report and clears live->step.
asio::awaitable<OpResult> step_end(RunContext ctx, std::shared_ptr<ScriptTestState> state, nlohmann::json args) {
    if (!state->live) co_return refuse("no test is running");
    if (!state->live->step) co_return refuse("no step is running");
    // The open step stays in the run until the last wait is over, so that an end that comes after an
    // abandoned stepEnd still finds it and records it.
    const OpenStep open = *state->live->step;
    test_records::Step step;
    step.index = open.index;
    step.name = open.name;
    step.startedAt = open.startedAt;
    step.assertions = open.assertions;
    step.actions = open.actions;
    if (const std::string* error = string_member(args, "error")) step.error = clean_error(*error);
    const bool failed_assertion_in_list =
        std::ranges::any_of(step.assertions, [](const Assertion& a) { return !a.pass; });
    // An error text or a single failing assertion is enough to fail the step.
    step.status = step.error || failed_assertion_in_list ? Status::failed : Status::passed;
    // The assertion passed with the call takes precedence over the recorded ones, but only if it
    // failed; a passing one is ignored.
    if (const nlohmann::json* given = member(args, "assertion"); given != nullptr) {
        if (auto built = test_records::assertion_json(*given); built && !built->pass) {
            step.failedAssertion = std::move(built);
        }
    }
    // Otherwise the last failing assertion is chosen by searching from the end: for fail, pass,
    // fail it is the third.
    if (!step.failedAssertion) {
        const auto it = std::ranges::find_if(step.assertions.rbegin(), step.assertions.rend(),
                                             [](const Assertion& a) { return !a.pass; });
        if (it != step.assertions.rend()) step.failedAssertion = *it;
    }
    // A failed step that carries only the argument's assertion fails too.
    if (step.failedAssertion) step.status = Status::failed;
    const bool failed = step.status == Status::failed;

    LiveRun& run = *state->live;
    // A failed step gets a screenshot even when recording is off; a passed one gets it in the
    // other record modes.
    const bool screenshot = failed || run.report.record != RecordMode::off;
    Evidence evidence = co_await capture_step_evidence(ctx, run, open.sinceSeq, open.errorsSinceSeq,
                                                       failed ? "failure" : "final", open.index, screenshot);
    // Shots the script took during the step go in front of the closing one, which keeps them in
    // the order they were taken.
    evidence.screenshots.insert(evidence.screenshots.begin(), open.shots.begin(), open.shots.end());
    step.evidence = std::move(evidence);
    step.endedAt = ctx.host->now_unix_ms();
    // Both times come from the wall clock, which can be set back. A start of 5000 and an end of
    // 4990 gives 0 here, not a huge unsigned number.
    step.durationMs = step.endedAt > step.startedAt ? static_cast<std::uint64_t>(step.endedAt - step.startedAt) : 0;
    const auto marks = co_await read_evidence_marks(ctx, run.tabId);

    // The file is written from a copy that already holds the step. If this coroutine is abandoned
    // during the write, the live report has not changed and a later end can still record the step
    // once.
    Report written = run.report;
    written.steps.push_back(step);
    test_records::compute_summary(written);
    written.durationMs = elapsed_ms(run.started);
    co_await write_running_report(ctx, written, run.dir, all_secrets(*state, &run), false);

    // Past the last wait: the step becomes part of the run.
    LiveRun& live = *state->live;
    live.report.steps.push_back(step);
    test_records::compute_summary(live.report);
    live.step.reset();
    // The run's own marks move past this step, so that its evidence is not counted again from the
    // run's side.
    std::tie(live.networkSeq, live.errorSeq) = marks;

    // The step does not end the run here; stop only tells the caller to. A failed step gives true
    // unless continueOnFailure is set, a passed one false.
    const bool stop = failed && !live.report.continueOnFailure;
    if (failed) {
        const std::string detail =
            step.failedAssertion ? failure_detail(*step.failedAssertion)
                                 : fmt::format("it threw (test_run_get {} for the error and evidence)", live.report.id);
        announce_run_progress(ctx, *state, live,
                              fmt::format("step {} «{}» failed after {} ms: {}{}", step.index, step.name,
                                          step.durationMs, detail, stop ? " — stopping" : ""));
    } else {
        announce_run_progress(ctx, *state, live,
                              fmt::format("step {} «{}» passed in {} ms", step.index, step.name, step.durationMs));
    }
    if (state->play) {
        std::optional<std::string> error;
        if (failed) {
            if (step.failedAssertion) {
                error = failure_detail(*step.failedAssertion);
                if (step.failedAssertion->actual) *error += " — got " + *step.failedAssertion->actual;
            } else {
                error = step.error;
            }
            // The text can contain an actual value from the page or an error message, so known
            // secrets are masked before it leaves in the progress event.
            if (error) error = mask(*error, all_secrets(*state, &live));
        }
        emit_tests_progress(ctx, *state->play, step.index, step.name, failed ? "failed" : "passed", std::nullopt,
                            std::move(error), live.report.id);
    }
    co_return nlohmann::json{{"index", step.index}, {"status", failed ? "failed" : "passed"}, {"stop", stop}};
}

asio::awaitable<OpResult> screenshot_op(RunContext ctx, std::shared_ptr<ScriptTestState> state, nlohmann::json args) {
    std::string name = "screenshot";
    if (const std::string* given = string_member(args, "name")) name = clean(*given, 80, pagedata::LineBreaks::drop);
    if (!state->live) {
        co_return refuse(fmt::format("orvane.screenshot({}) saves to a test run: call it inside orvane.test", name));
    }
    const nlohmann::json* full = member(args, "fullPage");
    const bool full_page = full != nullptr && full->is_boolean() && full->get<bool>();
    // Zero stands for a shot outside any step and cannot clash, as step numbers begin at 1.
    const std::uint64_t step = state->live->step ? state->live->step->index : 0;
    auto shot = co_await take_step_screenshot(ctx, *state->live, name, step, false, full_page);
    if (!shot) co_return std::unexpected(std::move(shot).error());
    // The state is looked at again after the wait, so the shot goes to the step that is open now,
    // or to the run's evidence, which is created on first use.
    LiveRun& run = *state->live;
    if (run.step) {
        run.step->shots.push_back(*shot);
    } else {
        if (!run.report.evidence) run.report.evidence = Evidence{};
        run.report.evidence->screenshots.push_back(*shot);
    }
    co_return nlohmann::json{{"bytes", shot->bytes}, {"file", shot->file}, {"taken", true}};
}

// Works without a live test as well, on the script's default tab. If the page gives no address,
// the one from the tab entry is used; a missing title becomes an empty string.
asio::awaitable<OpResult> page_op(RunContext ctx, std::shared_ptr<ScriptTestState> state) {
    const auto tab = op_tab(ctx, *state);
    if (!tab) co_return no_tab();
    const auto entry = co_await ctx.host->check_tool_on_tab("verify_url", *tab);
    if (!entry) co_return std::unexpected(entry.error());
    const auto url = co_await ctx.host->page_url(*tab);
    const auto title = co_await ctx.host->tab_title(*tab);
    co_return nlohmann::json{{"title", title.value_or(std::string())}, {"url", url ? *url : entry->url}};
}

}  // namespace

// Entry point for test operations. The settings are read on every call, so turning tests off takes
// effect in the middle of a run, for its end operation too.
asio::awaitable<OpResult> handle_test_op(RunContext ctx, std::shared_ptr<ScriptTestState> state, std::string name,
                                         nlohmann::json args) {
    const RunSettings settings = ctx.host->settings();
    if (!settings.enabled || !settings.script || !settings.tests) {
        co_return refuse("test runs are turned off by the user (Orvane → Settings → Developer: scripts and tests)",
                         errors::turned_off);
    }
    // Anything but an object is replaced by an empty one, so the handlers see missing members and
    // use their defaults.
    if (!args.is_object()) args = nlohmann::json::object();
    if (name == "begin") co_return co_await begin(ctx, state, std::move(args), settings);
    if (name == "end") {
        std::optional<std::string> error;
        // With stepFailed true the error text is not passed on to the run; the assertion still is.
        const nlohmann::json* step_failed = member(args, "stepFailed");
        if (!(step_failed != nullptr && step_failed->is_boolean() && step_failed->get<bool>())) {
            if (const std::string* text = string_member(args, "error")) error = clean_error(*text);
        }
        std::optional<Assertion> assertion;
        if (const nlohmann::json* given = member(args, "assertion")) {
            assertion = test_records::assertion_json(*given);
        }
        co_return co_await end_test_run(ctx, state, std::move(error), std::move(assertion));
    }
    if (name == "assert") co_return assert_op(*state, args);
    if (name == "stepStart") co_return co_await step_start(ctx, state, std::move(args));
    if (name == "stepEnd") co_return co_await step_end(ctx, state, std::move(args));
    if (name == "screenshot") co_return co_await screenshot_op(ctx, state, std::move(args));
    if (name == "page") co_return co_await page_op(ctx, state);
    if (name == "expectRequest") co_return co_await expect_request_op(ctx, state, std::move(args));
    if (name == "expectNoErrors") co_return co_await expect_no_errors_op(ctx, state, std::move(args));
    // The name comes from the script, so it is cleaned and cut to 30 before it appears in the
    // message.
    co_return refuse("unknown test operation " + clean(name, 30, pagedata::LineBreaks::drop));
}

// Holds a tool call back during a Play. An empty result lets the call go on; a text is the reason
// to refuse it. Calls outside a Play, or whose traits are not paused_by_play, pass without a wait.
asio::awaitable<std::optional<std::string>> play_gate(RunContext ctx, std::shared_ptr<ScriptTestState> state,
                                                      ToolCallTraits traits) {
    if (!state->play || !state->play->control) co_return std::nullopt;
    if (!traits.paused_by_play) co_return std::nullopt;
    RunControl& control = *state->play->control;
    std::uint64_t index = 0;
    std::string step_name;
    std::optional<std::string> report_id;
    if (state->live) {
        report_id = state->live->report.id;
        if (state->live->step) {
            index = state->live->step->index;
            step_name = state->live->step->name;
        } else {
            // Between steps the progress shows the number of finished steps, with an empty name.
            index = state->live->report.steps.size();
        }
    }
    // Slow motion: waits on the control, so a stop ends the wait at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(control.slow_mo_ms());
    // The stop check comes before the deadline check, so a stop is noticed even with slow motion
    // at 0, where the first pass ends the loop.
    for (;;) {
        const std::uint64_t seen = control.generation();
        if (control.stop_requested()) co_return control.stop_text();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        // Rounding up keeps a rest of 0.4 ms from turning into a wait of zero. The cap makes a 250
        // ms delay wait about 100, 100 and 50 ms, and a stop flag set without a wake-up is still
        // seen between them.
        co_await control.wait_change(seen, std::min(left, std::chrono::milliseconds(100)));
    }
    // Step mode is not looked at here. RunControl::step() clears the pause, so the held call goes
    // on and the next step is stopped by step_gate instead.
    if (control.paused()) {
        emit_tests_progress(ctx, *state->play, index, step_name, "paused", std::nullopt, std::nullopt, report_id);
        for (;;) {
            const std::uint64_t seen = control.generation();
            if (control.stop_requested()) co_return control.stop_text();
            if (!control.paused()) break;
            co_await control.wait_change(seen);
        }
    }
    co_return std::nullopt;
}

}  // namespace orvane::test_runner
