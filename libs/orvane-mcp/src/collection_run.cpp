// Collection runs: a collection's saved tests replayed one after another in one tab, summed up in one
// record that the Tests panel follows and the collection report keeps.
#include <algorithm>

#include <fmt/format.h>

#include "base/json.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "devmcp/collections.h"
#include "devmcp/projects.h"
#include "devmcp/replay.h"
#include "devmcp/saved_tests.h"
#include "replay_support.h"
#include "test_records/report_files.h"

namespace orvane::devmcp {
namespace {

namespace fs = std::filesystem;
namespace tr = test_records;
using detail::blocking;
using detail::ReplayHold;

constexpr std::string_view log_target = "orvane_desktop::devmcp::collections";
// Counted in characters, not bytes. The bound applies to each test's reason, and since emit sends
// the whole record every time, long error texts would be repeated with each event.
constexpr std::size_t max_reason_chars = 500;
// Limits for one test, not for the whole run: two minutes here for the tool, thirty for the panel.
// Ten tests started by the tool can therefore take about twenty minutes of test time.
constexpr std::chrono::milliseconds tool_test_limit{120000};
constexpr std::chrono::milliseconds panel_test_limit{1800000};
std::string cut(std::string_view text) { return std::string(base::truncate_chars(text, max_reason_chars)); }

// The reply's JSON value (a run_script reply, passed or failed).
const nlohmann::ordered_json* reply_value(const ToolOutcome& outcome) {
    // The pointer returned below points into `outcome`, so it is good only as long as that object
    // lives. An error, or a kind of output other than the two below, gives null.
    if (!outcome) return nullptr;
    if (const auto* json = std::get_if<JsonOutput>(&*outcome)) return &json->value;
    if (const auto* failure = std::get_if<FailureOutput>(&*outcome)) return &failure->value;
    return nullptr;
}

// What the replay ended with when it failed: the call's error, or the script's.
std::optional<std::string> replay_error(const ToolOutcome& outcome) {
    // A failed call has no reply to look into, so its own message is taken first.
    if (!outcome) return outcome.error().message;
    const auto* value = reply_value(outcome);
    if (value == nullptr) return std::nullopt;
    // find gives end() for a value that is not an object too, so a reply that is an array or a
    // plain string ends in nullopt instead of an exception.
    const auto error = value->find("error");
    if (error == value->end() || !error->is_string()) return std::nullopt;
    return error->get<std::string>();
}

// The test in the collection's stop slot, taken out again however its turn ends.
class RunningSlot {
public:
    // Keeps only a reference to the control, which must outlive the slot.
    RunningSlot(CollectionControl& control, const std::function<void()>& stop) : m_control(control) {
        m_control.set_running_test(stop);
    }
    // Not copyable: the destructor of a copy would empty the slot while the test is still running.
    RunningSlot(const RunningSlot&) = delete;
    RunningSlot& operator=(const RunningSlot&) = delete;
    // An empty function replaces the stop, so that a later stop of the collection does not reach
    // for a test that has ended.
    ~RunningSlot() { m_control.set_running_test({}); }

private:
    CollectionControl& m_control;
};

// The run's entry in the table of running collections, from just before the run until it ends.
class RunningEntry {
public:
    // The id is copied in the initializer list, before the body moves `control` away. The
    // destructor needs it to find the entry again.
    explicit RunningEntry(std::shared_ptr<CollectionControl> control) : m_id(control->collection_run_id()) {
        enter_running_collection(std::move(control));
    }
    RunningEntry(const RunningEntry&) = delete;
    RunningEntry& operator=(const RunningEntry&) = delete;
    ~RunningEntry() { leave_running_collection(m_id); }

private:
    std::string m_id;
};

// Reads the configuration and plans; a project without a configuration has no collections.
base::Result<CollectionPlan> read_and_plan(const fs::path& root, const std::string& collection_id,
                                           const std::optional<std::string>& env) {
    auto config = projects::read_project_config(root);
    if (!config) return std::unexpected(std::move(config.error()));
    // Two layers: the outer result says whether reading worked, the inner optional whether there
    // is a configuration at all.
    if (!*config)
        return base::fail(projects::errors::no_config, "this project has no .orvane/config.json, so no collections");
    return plan_collection_run(root, **config, collection_id, env);
}

// Parameters are taken by value because the coroutine is suspended while the pool works, and a
// reference to a caller's temporary could dangle by then.
asio::awaitable<std::expected<CollectionPlan, std::string>> plan_on_pool(fs::path root, std::string collection_id,
                                                                         std::optional<std::string> env) {
    // A named task: g++ 12 destroys a lambda temporary of a co_await expression twice.
    auto work = [root = std::move(root), collection_id = std::move(collection_id), env = std::move(env)] {
        return read_and_plan(root, collection_id, env);
    };
    auto plan = co_await blocking(std::move(work));
    // The outer error comes from running the task, the inner one from reading or planning. Both
    // are flattened to plain text here, so callers no longer see an error code.
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    if (!*plan) co_return std::unexpected(std::move(plan->error().message));
    co_return std::move(**plan);
}

// One test's turn: reserve, prepare (once more without the tab when the shared one is gone), run,
// and read what its report says. `tab` is the collection's tab, which the first prepared test sets.
asio::awaitable<void> run_one_test(ToolHost& host, SessionContext& session, CollectionControl& control,
                                   const CollectionRunOptions& options, const CollectionPlan& plan, std::size_t index,
                                   tr::CollectionRun& record, std::optional<std::string>& tab,
                                   const std::function<void()>& emit) {
    const tr::Meta& meta = plan.items[index].meta;
    tr::CollectionTestResult& result = record.perTest[index];
    // Replay numbers count from one: the plan's first item, index 0, gets number 1. Items with a
    // skip reason keep their place in the count, so numbers can have gaps.
    const std::string replay_id = collection_replay_id(control.collection_run_id(), index + 1);
    ReplayRequest request{.test_id = meta.id,
                          .project_root = options.project_root,
                          .env = plan.env,
                          .record = options.record,
                          .tab_id = tab,
                          .run_id = replay_id,
                          .timeout = options.test_time_limit};
    // The replay is reserved before anything is prepared, so a refusal costs no work on a tab. The
    // reservation gets the request's own `stop`, which ties a stop by replay id to this request.
    auto reserved = host.test_runs().reserve_replay({.run_id = replay_id,
                                                     .test_id = meta.id,
                                                     .slow_mo_ms = std::min(options.slow_mo_ms, max_play_slow_mo_ms),
                                                     .step_mode = false,
                                                     .stop = request.stop,
                                                     .exclusive = true});
    if (!reserved) {
        // This refusal is recognised by its exact text. It must stay the text that
        // already_running_text builds, or a test that is merely busy would be reported as failed
        // instead of skipped.
        if (reserved.error() == already_running_text(meta.id)) {
            // Shown with the next event.
            result.status = "skipped";
            // The counts are not refreshed here either; the next test that reaches a count, or the
            // final count in run_collection, takes this result in.
            result.reason = fmt::format("{} was already running", meta.id);
            co_return;
        }
        result.status = "failed";
        result.reason = cut(reserved.error());
        tr::count_collection_results(record);
        emit();
        co_return;
    }
    // Held from here on, so that the early return after a failed preparation is covered as well;
    // that path calls no release itself.
    ReplayHold reservation(host, replay_id);
    // Set only once the reservation is held, so a test that was refused never becomes the current
    // one. Listeners see it with the next event.
    record.current = index;

    // Copied before `request` is moved into the first attempt, since nothing may be read from it
    // afterwards.
    ReplayRequest without_tab = request;
    without_tab.tab_id.reset();
    auto prepared = co_await prepare_replay(host, session, std::move(request));
    // A second attempt makes sense only when the first one named a tab. It follows any failure of
    // the first, not just a closed tab, and if it fails too, its error is the one reported.
    if (!prepared && tab) prepared = co_await prepare_replay(host, session, std::move(without_tab));
    if (!prepared) {
        // A failed preparation ends this test only. `tab` keeps its value, and run_collection goes
        // on with the next item.
        result.status = "failed";
        result.reason = cut(prepared.error().message);
        tr::count_collection_results(record);
        emit();
        co_return;
    }
    // Taken over after each preparation, not just the first: when the second attempt had to use
    // another tab, later tests follow to that one.
    tab = prepared->tab_id;
    record.tabId = tab;
    if (prepared->run.replay) prepared->run.replay->collectionRunId = control.collection_run_id();
    // Status and replay id go out before the script starts, so that listeners can show the test as
    // running and refer to it by id.
    result.status = "running";
    result.replayId = replay_id;
    emit();

    ToolOutcome outcome = std::unexpected(ToolError("the test recorded no report"));
    {
        // The user's stop of the test, so that its report says stopped; the bare flag where the
        // program keeps no table of running tests.
        const std::function<void()> stop = [&host, replay_id, flag = prepared->run.stop] {
            // The lambda owns copies of the id and the flag, and the flag was copied before
            // `prepared->run` is moved away below. stop_replay comes first; the flag is set only
            // when it returns false.
            if (!host.test_runs().stop_replay(replay_id)) flag->store(true);
        };
        // Lives just as long as the script. The block closes before the report is read, so a stop
        // arriving then marks the collection but finds no test to stop.
        const RunningSlot slot(control, stop);
        try {
            outcome = co_await run_script_job(host, session, std::move(prepared->run));
        } catch (const std::exception& e) {
            // An exception becomes this test's outcome. Left to escape, it would end the whole
            // collection and leave the remaining tests without a result.
            outcome = std::unexpected(ToolError(std::string(e.what())));
        }
    }
    // Released as soon as the script is over, not at the end of the function. The folder lookup
    // below still goes by the same replay id.
    reservation.release();

    const std::optional<std::string> folder = host.test_runs().run_folder_of(replay_id);
    std::optional<tr::StoredReport> stored;
    // Without a folder or a runs directory there is no report to read, and the result then rests
    // on `outcome` alone.
    if (const auto runs_dir = host.test_runs().test_runs_dir(); folder && runs_dir) {
        auto work = [runs = *runs_dir, id = *folder] { return tr::read_run_report(runs, id); };
        auto read = co_await blocking(std::move(work));
        // A failed task and a missing or unreadable report are treated alike: `stored` stays empty
        // and the fallback below decides.
        if (read && *read) stored = std::move(**read);
    }
    if (stored) {
        const tr::Report& report = stored->report;
        // The stored report takes precedence over `outcome`. Its stopped flag also beats its
        // status, so a stopped test whose status says failed is shown as stopped.
        result.status = report.stopped ? "stopped" : std::string(tr::status_name(report.status));
        result.runId = report.id;
        result.reportPath = (stored->dir / "report.html").string();
        result.durationMs = report.durationMs;
        if (report.error) result.reason = cut(*report.error);
    } else {
        // With no report, only the collection's own stop request can tell a stopped test from a
        // failed one.
        result.status = control.stop_requested() ? "stopped" : "failed";
        result.reason = cut(replay_error(outcome).value_or("the test recorded no report"));
    }
    tr::count_collection_results(record);
    emit();
}

}  // namespace

// Runs the plan from first to last and returns the finished record. `host` and `session` are
// references and must outlive the coroutine; the rest is owned by its frame. A failing test does
// not end the loop, and a failed report write does not fail the run.
asio::awaitable<tr::CollectionRun> run_collection(ToolHost& host, SessionContext& session, CollectionPlan plan,
                                                  std::shared_ptr<CollectionControl> control,
                                                  CollectionRunOptions options) {
    tr::CollectionRun record = collection_record(plan, control->collection_run_id(), options.project_root,
                                                 options.started_by, base::now_unix_ms());
    // Sends the whole record each time, so a listener that missed an event is up to date with the
    // next one. `record` is captured by reference and must stay this same object until the last
    // call.
    const std::function<void()> emit = [&host, &record] {
        record.ts = base::now_unix_ms();
        host.test_runs().emit_tests_event("tests:collection", tr::collection_run_json(record));
    };
    // Sent before the first test, so that the run is visible with its full list of tests from the
    // start.
    emit();
    std::optional<std::string> tab;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        // Such an item keeps the result that collection_record gave it. Indexes are those of the
        // plan, so perTest[i] always belongs to items[i].
        if (plan.items[i].skip_reason) continue;
        // Asked before each test. The loop goes on instead of breaking off, so that every
        // remaining test gets a status: a stop during the second of five tests leaves the third to
        // fifth skipped.
        if (control->stop_requested()) {
            record.perTest[i].status = "skipped";
            record.perTest[i].reason = "the collection was stopped before this test";
            continue;
        }
        co_await run_one_test(host, session, *control, options, plan, i, record, tab, emit);
    }
    // Counted once more because skipped tests change their status without a count of their own,
    // and the overall status below is worked out from the record.
    tr::count_collection_results(record);
    record.status = std::string(tr::collection_status(record, control->stop_requested()));
    record.endedAt = base::now_unix_ms();
    // The wall clock can be set back during a run. With a start of 1000 and an end of 990, the
    // difference of -10 becomes 0; cast directly to unsigned it would be a huge duration.
    record.durationMs = static_cast<std::uint64_t>(std::max<std::int64_t>(0, *record.endedAt - record.startedAt));

    if (const auto runs_dir = host.test_runs().test_runs_dir()) {
        // The task gets its own copy of the record, so the original is intact for the last event
        // if writing fails.
        auto work = [dir = tr::collection_runs_dir(*runs_dir), record] {
            return tr::write_collection_report(dir, record);
        };
        auto written = co_await blocking(std::move(work));
        if (written && *written) {
            // Assigned into the existing object, which `emit` refers to, so the last event shows
            // the record as written.
            record = std::move(**written);
        } else {
            // The outer error is plain text from the task, the inner one a write error with a
            // message. Either is only logged.
            const std::string error = written ? written->error().message : written.error();
            base::log::logger(log_target)->warn("devmcp: could not write a collection report (error: {})", error);
        }
    }
    // The closing event comes after the write, so the report has been dealt with by the time
    // listeners learn that the run has ended.
    emit();
    co_return record;
}

// Answers only when the whole collection has run, unlike start_collection_run, which returns at
// once with the id. All refusals come before a run id exists, so a refused call leaves no entry
// and sends no event.
asio::awaitable<ToolOutcome> tool_collection_run(ToolCall& call) {
    const nlohmann::json& args = call.arguments;
    const auto collection_id = string_arg(args, "id");
    if (!collection_id) co_return std::unexpected("missing string argument `id`");
    if (!tests_switched_on(call.host.settings_snapshot())) co_return std::unexpected(std::string(tests_off_text));

    auto known = co_await known_projects_for(call.host, call.session.session_id);
    auto picked = co_await pick_known_project(std::move(known), string_arg(args, "project"));
    if (!picked) co_return std::unexpected(std::move(picked.error()));
    if (!*picked) co_return std::unexpected("no project: collections live in a project's .orvane/config.json");
    const fs::path root = (*picked)->root;

    const std::int64_t slow_mo = count_arg(args, "slowMoMs").value_or(0);
    // Too large a value is refused here, whereas start_collection_run quietly lowers it to the
    // maximum.
    if (slow_mo > static_cast<std::int64_t>(max_play_slow_mo_ms)) {
        co_return std::unexpected(fmt::format("slowMoMs must be an integer from 0 to {}", max_play_slow_mo_ms));
    }
    std::optional<std::string> record_mode;
    if (const auto given = string_arg(args, "record")) {
        const auto mode = tr::parse_record_mode(*given);
        if (!mode) co_return std::unexpected("record must be 'off', 'steps', 'actions' or 'video'");
        record_mode = std::string(tr::record_mode_name(*mode));
    }
    const std::optional<std::string> env = string_arg(args, "env");

    auto plan = co_await plan_on_pool(root, *collection_id, env);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    if (auto refusal = nothing_to_run(*plan)) co_return std::unexpected(std::move(*refusal));

    auto run_id = new_collection_run_id();
    if (!run_id) co_return std::unexpected(ToolError(std::move(run_id.error())));
    auto control = std::make_shared<CollectionControl>(*run_id);
    tr::CollectionRun record;
    {
        // Scoped to the run: the entry is gone before the reply is built, and also when
        // run_collection throws.
        const RunningEntry entry(control);
        CollectionRunOptions options{.project_root = root,
                                     .record = record_mode,
                                     .slow_mo_ms = static_cast<std::uint64_t>(slow_mo),
                                     .started_by = call.host.test_runs().client_label(call.session.session_id),
                                     .test_time_limit = tool_test_limit};
        record = co_await run_collection(call.host, call.session, std::move(*plan), control, std::move(options));
    }
    nlohmann::ordered_json value = tr::collection_run_json(record);
    value["summary"] = format_collection_text(record);
    value["next"] =
        "test_run_get(perTest[i].runId) shows a test's steps and evidence; test_history({id, env}) its earlier runs.";
    co_return JsonOutput{fmt::format("the result of collection_run {} (test names and errors are written by agents, "
                                     "people and pages)",
                                     record.collectionRunId),
                         base::sorted(value)};
}

// Returns the run id while the tests go on in a spawned task. Errors reach the caller only up to
// that point; later ones show in the record.
asio::awaitable<std::expected<std::string, std::string>> start_collection_run(ToolHost& host, CollectionStart start) {
    if (!tests_switched_on(host.settings_snapshot())) co_return std::unexpected(std::string(tests_off_text));
    auto plan = co_await plan_on_pool(start.project_root, start.collection_id, start.env);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    // Checked before nothing_to_run, so that an empty collection gets its own message and not the
    // one about a protected env.
    if (plan->items.empty()) co_return std::unexpected(fmt::format("collection {} has no tests", start.collection_id));
    if (nothing_to_run(*plan)) {
        co_return std::unexpected(
            fmt::format("nothing to run: env {} is protected and no test of collection {} is "
                        "readOnly",
                        plan->env.value_or(""), plan->collection_id));
    }
    auto run_id = new_collection_run_id();
    if (!run_id) co_return std::unexpected(std::move(run_id.error().message));
    auto control = std::make_shared<CollectionControl>(*run_id);
    // Entered before the task is spawned, so the returned id can be found in the table at once.
    // The entry can be neither copied nor moved, hence the shared pointer that carries it into the
    // task.
    auto entry = std::make_shared<RunningEntry>(control);

    // Everything is passed as a parameter and nothing captured: parameters live in the coroutine
    // frame, while captures would die with the lambda at the end of this function. `host` stays a
    // reference and must outlive the run.
    auto task = [](ToolHost& host, std::shared_ptr<RunningEntry> entry, CollectionPlan plan,
                   std::shared_ptr<CollectionControl> control, CollectionRunOptions options) -> asio::awaitable<void> {
        // No tool session stands behind a panel run, so it gets its own, kept in the frame until
        // the run is over.
        SessionContext session;
        co_await run_collection(host, session, std::move(plan), std::move(control), std::move(options));
        entry.reset();
    };
    CollectionRunOptions options{.project_root = start.project_root,
                                 .record = start.record,
                                 .slow_mo_ms = std::min(start.slow_mo_ms, max_play_slow_mo_ms),
                                 .started_by = host.test_runs().client_label(0),
                                 .test_time_limit = panel_test_limit};
    base::spawn(task(host, std::move(entry), std::move(*plan), std::move(control), std::move(options)),
                "devmcp: collection run");
    co_return std::move(*run_id);
}

}  // namespace orvane::devmcp
