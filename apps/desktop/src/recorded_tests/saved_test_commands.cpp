/*
 * Registers the commands that list, read, run, control and open saved tests and their recorded
 * runs. Commands that read test files or history build a job that owns its arguments and hand it
 * to the blocking pool, so the coroutine only waits for the JSON or error that comes back.
 * Starting a replay looks up the project off the coroutine first, then checks the developer-mode
 * host, then starts the run. Pausing, resuming, stepping and stopping go straight to the runner's
 * table of live runs. The handlers share one immutable copy of the dependencies and ask its
 * callbacks again on every call, because the host, the runner or the data folder may be absent at
 * one call and present at the next.
 */
#include "recorded_tests/saved_test_commands.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "base/json.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/time_text.h"
#include "devmcp/collections.h"
#include "devmcp/replay.h"
#include "devmcp/saved_tests.h"
#include "ipc/blocking_command.h"
#include "pagedata/page_text.h"
#include "test_records/catalogue.h"
#include "test_records/history.h"
#include "test_records/listing.h"
#include "test_records/report_files.h"
#include "test_records/run_dirs.h"
#include "test_records/saved_tests.h"

namespace orvane::recorded_tests {
namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace tr = test_records;
namespace {

using app::CallContext;
using app::command_error;
using app::CommandResult;
using OJson = nlohmann::ordered_json;

constexpr std::string_view log_target = "orvane_desktop::devmcp::saved_tests";

// The chosen project's root when `project_root` is given, or the refusal.
std::expected<std::optional<fs::path>, std::string> chosen_root(const ProjectCommandDeps& deps,
                                                                const std::optional<std::string>& project_root) {
    // An empty optional inside a successful result means "no project was named", which callers
    // must keep apart from the error branch: the first goes on without a chosen project, the
    // second ends the command.
    if (!project_root) return std::nullopt;
    auto project = find_known_project(deps, *project_root);
    if (!project) return std::unexpected(std::move(project.error()));
    // The root comes from the known project that matched, not from the caller's text, so later
    // path work starts from a folder already on the list.
    return std::optional(project->root);
}

// The developer-mode host that replays run through, once it exists and its settings allow tests. A
// replay never uses the MCP socket, so whether it listens does not matter here.
std::expected<devmcp::ToolHost*, std::string> replay_host(const SavedTestCommandDeps& deps) {
    // An unset callback and a callback that answers null are treated alike, as a host that is not
    // ready.
    devmcp::ToolHost* host = deps.tool_host ? deps.tool_host() : nullptr;
    if (host == nullptr) return std::unexpected(std::string(app::host_not_ready));
    // The settings are read through a snapshot on each call, so switching tests off refuses the
    // next replay without anything being registered again.
    if (!devmcp::tests_switched_on(host->settings_snapshot())) {
        return std::unexpected(
            std::string("tests run through Developer mode: turn it on (with scripts and tests) in Settings → Developer"));
    }
    // The raw pointer may be held across the later co_await because the host lives as long as the
    // process.
    return host;
}

// One value for each of the four control commands, so they can share a single handler body.
enum class RunAction { pause, resume, step, stop };

// Finds the live run and passes it one action. Success answers JSON null, since the panel gets no
// new state from this call; a missing runner and an unknown run id are separate errors.
CommandResult control_running_test(const SavedTestCommandDeps& deps, const std::string& run_id, RunAction action) {
    test_runner::TestRunner* runner = deps.runner ? deps.runner() : nullptr;
    if (runner == nullptr) return command_error(std::string(app::host_not_ready));
    // The lookup covers running tests only, so an id whose run has ended takes the error below.
    // That message repeats the caller's id, which is why it is first cut to 40 and stripped of
    // line breaks.
    const auto control = runner->running(run_id);
    if (!control)
        return command_error("no running test " + pagedata::sanitize_page_text(run_id, 40, pagedata::LineBreaks::drop));
    // There is no default branch, so a compiler that checks enum switches can point here when an
    // action is added without a case.
    switch (action) {
    case RunAction::pause: control->pause(); break;
    case RunAction::resume: control->resume(); break;
    case RunAction::step: control->step(); break;
    case RunAction::stop: control->stop(); break;
    }
    return nullptr;
}

// Tells whether a name can be appended to a run folder without leaving it. "clip.mp4" passes; an
// empty name, "a/clip.mp4" and "../clip.mp4" do not. Two dots anywhere are enough to refuse, so
// "a..b.mp4" fails too.
bool plain_file_name(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

}  // namespace

std::size_t purge_expired_temporary_tests(const fs::path& tests_dir) {
    // The current time is passed in as Unix milliseconds, so one moment decides for the whole
    // folder which tests have expired.
    const std::vector<std::string> deleted = tr::purge_expired_tests(tests_dir, base::now_unix_ms());
    if (!deleted.empty()) {
        base::log::logger(log_target)->info("devmcp: expired temporary tests deleted (count: {})", deleted.size());
    }
    return deleted.size();
}

// Adds the commands one after another; TRY returns the first failure at once, so the commands
// after it are not added. The final add's result is returned directly and stands for the whole
// registration.
base::Result<void> register_saved_test_commands(app::Dispatcher& dispatcher, SavedTestCommandDeps deps) {
    // The handlers outlive this call and their jobs run on other threads, so each holds a shared
    // pointer to the dependencies. Making them const keeps concurrent jobs from changing what the
    // others read.
    const auto shared = std::make_shared<const SavedTestCommandDeps>(std::move(deps));

    // Lists the saved tests of the known projects together with the temporary ones, narrowed by
    // the optional project and ticket.
    TRY(dispatcher.add("tests_list",
                       [shared](std::optional<std::string> project_root,
                                std::optional<std::string> ticket) -> asio::awaitable<CommandResult> {
                           // The job takes its arguments by move because it runs on a pool thread
                           // and must not refer to the handler's parameters.
                           auto work = [shared, project_root = std::move(project_root),
                                        ticket = std::move(ticket)]() -> CommandResult {
                               // The project list is read inside the job, so each call sees the
                               // projects known at that moment and the coroutine's thread does no
                               // file work for it.
                               const auto known = desktop_known_projects(shared->projects);
                               auto chosen = chosen_root(shared->projects, project_root);
                               if (!chosen) return command_error(chosen.error());
                               // Starting from an explicit array makes an empty result "[]"; a
                               // default-constructed JSON value would be null.
                               OJson list = OJson::array();
                               for (const auto& entry : tr::list_all_saved_tests(devmcp::project_roots_of(known), shared->tests_dir(),
                                                                                 shared->runs_dir(), *chosen, ticket)) {
                                   list.push_back(tr::saved_test_entry_json(entry));
                               }
                               return list;
                           };
                           auto job = app::on_blocking_pool(std::move(work), "the saved-test job failed");
                           co_return co_await std::move(job);
                       }));

    // Finds one saved test by id and answers its details. The chosen root, when there is one, goes
    // into the search beside all known roots and the temporary tests folder.
    TRY(dispatcher.add("tests_get",
                       [shared](std::string id,
                                std::optional<std::string> project_root) -> asio::awaitable<CommandResult> {
                           auto work = [shared, id = std::move(id),
                                        project_root = std::move(project_root)]() -> CommandResult {
                               const auto known = desktop_known_projects(shared->projects);
                               auto chosen = chosen_root(shared->projects, project_root);
                               if (!chosen) return command_error(chosen.error());
                               auto found = tr::find_saved_test(id, *chosen, devmcp::project_roots_of(known), shared->tests_dir());
                               if (!found) return command_error(found.error().message);
                               // The runs folder may be absent here; it is passed on as an
                               // optional, so a missing data folder is not turned into an error at
                               // this point.
                               return tr::saved_test_detail(*found, shared->runs_dir());
                           };
                           auto job = app::on_blocking_pool(std::move(work), "the saved-test job failed");
                           co_return co_await std::move(job);
                       }));

    // Starts a replay of one saved test. The steps run in a fixed order, project, host, start, so
    // an unknown project is reported even while Developer mode is off.
    TRY(dispatcher.add(
        "tests_run",
        [shared](std::string id, std::optional<std::string> env, std::optional<std::string> record,
                 std::optional<std::uint64_t> slow_mo_ms, std::optional<bool> step_mode,
                 std::optional<std::string> project_root,
                 std::optional<std::string> tab_id) -> asio::awaitable<CommandResult> {
            // The lookup goes to the blocking pool, and the closure holds its own copy of the
            // project root.
            auto pick = [shared, project_root]() { return chosen_root(shared->projects, project_root); };
            auto chosen = co_await base::run_blocking(std::move(pick));
            if (!chosen) co_return command_error(chosen.error());
            auto host = replay_host(*shared);
            if (!host) co_return command_error(std::move(host.error()));
            // Absent options get their defaults here: the shared slow-motion delay and step mode
            // off. The environment, recording mode and tab stay optional and are handed on as
            // given.
            devmcp::PlayStart start{.test_id = std::move(id),
                                    .project_root = *chosen,
                                    .env = std::move(env),
                                    .record = std::move(record),
                                    .tab_id = std::move(tab_id),
                                    .slow_mo_ms = slow_mo_ms.value_or(devmcp::default_play_slow_mo_ms),
                                    .step_mode = step_mode.value_or(false)};
            auto started = co_await devmcp::start_saved_play(**host, std::move(start));
            if (!started) co_return command_error(started.error());
            co_return devmcp::run_started_json(*started);
        }));

    // Starts a collection run. Unlike a single replay the project is required, and the recording
    // mode is checked here before the host is asked for.
    TRY(dispatcher.add(
        "tests_collection_run",
        [shared](std::string project_root, std::string collection_id, std::optional<std::string> env,
                 std::optional<std::string> record,
                 std::optional<std::uint64_t> slow_mo_ms) -> asio::awaitable<CommandResult> {
            // The plain string becomes a filled optional when passed to chosen_root, so a
            // successful lookup here always carries a root.
            auto pick = [shared, project_root]() { return chosen_root(shared->projects, project_root); };
            auto chosen = co_await base::run_blocking(std::move(pick));
            if (!chosen) co_return command_error(chosen.error());
            // Left empty when the caller gave no mode, so "not given" stays distinct from an
            // explicit "off".
            std::optional<std::string> record_mode;
            if (record) {
                const auto mode = tr::parse_record_mode(*record);
                if (!mode) co_return command_error("record must be 'off', 'steps', 'actions' or 'video'");
                // The parsed mode is turned back into its own name, so what is passed on is the
                // canonical spelling whatever form the parser accepted.
                record_mode = std::string(tr::record_mode_name(*mode));
            }
            auto host = replay_host(*shared);
            if (!host) co_return command_error(std::move(host.error()));
            // The double dereference, through the result and then the optional, relies on the
            // project being required: a root is present once the error check above has passed.
            devmcp::CollectionStart start{.project_root = **chosen,
                                          .collection_id = std::move(collection_id),
                                          .env = std::move(env),
                                          .record = std::move(record_mode),
                                          .slow_mo_ms = slow_mo_ms.value_or(devmcp::default_play_slow_mo_ms)};
            auto started = co_await devmcp::start_collection_run(**host, std::move(start));
            if (!started) co_return command_error(std::move(started.error()));
            co_return OJson{{"collectionRunId", *started}};
        }));

    // Builds the four control commands from one handler. The dispatcher is captured by reference,
    // which holds because this helper is used only during registration; the stored handler
    // captures the dependencies and the action by value.
    const auto control_command = [&dispatcher, shared](std::string_view name, RunAction action) {
        return dispatcher.add(name, [shared, action](std::string run_id) -> asio::awaitable<CommandResult> {
            co_return control_running_test(*shared, run_id, action);
        });
    };
    TRY(control_command("tests_pause", RunAction::pause));
    TRY(control_command("tests_resume", RunAction::resume));
    TRY(control_command("tests_step", RunAction::step));
    TRY(control_command("tests_stop", RunAction::stop));

    // Answers the recorded runs of one test, filtered by environment and project, with 20 entries
    // as the default limit.
    TRY(dispatcher.add("tests_history",
                       [shared](std::string id, std::optional<std::string> env, std::optional<std::string> project_root,
                                std::optional<std::uint64_t> limit) -> asio::awaitable<CommandResult> {
                           auto work = [shared, id = std::move(id), env = std::move(env),
                                        project_root = std::move(project_root), limit]() -> CommandResult {
                               auto chosen = chosen_root(shared->projects, project_root);
                               if (!chosen) return command_error(chosen.error());
                               const auto runs = shared->runs_dir();
                               OJson list = OJson::array();
                               // Without a data folder there can be no history, so the answer is
                               // an empty list and not an error. The project check comes first, so
                               // an unknown project is still refused.
                               if (!runs) return list;
                               const tr::HistoryFilter filter{.testId = id, .env = env, .projectRoot = *chosen};
                               for (const auto& entry :
                                    tr::read_history(tr::history_path(*runs), filter, limit.value_or(20))) {
                                   list.push_back(tr::history_entry_json(entry));
                               }
                               return list;
                           };
                           auto job = app::on_blocking_pool(std::move(work), "the saved-test job failed");
                           co_return co_await std::move(job);
                       }));

    // Answers recent runs grouped by test: an object whose keys are tests and whose values are
    // arrays of entries, by default up to five per test.
    TRY(dispatcher.add("tests_history_recent",
                       [shared](std::optional<std::string> env, std::optional<std::string> project_root,
                                std::optional<std::uint64_t> per_test) -> asio::awaitable<CommandResult> {
                           auto work = [shared, env = std::move(env), project_root = std::move(project_root),
                                        per_test]() -> CommandResult {
                               auto chosen = chosen_root(shared->projects, project_root);
                               if (!chosen) return command_error(chosen.error());
                               const auto runs = shared->runs_dir();
                               OJson map = OJson::object();
                               if (!runs) return map;
                               // No test id in the filter means the entries of all tests are
                               // considered; the environment and project still narrow them.
                               const tr::HistoryFilter filter{.testId = std::nullopt,
                                                              .env = env,
                                                              .projectRoot = *chosen};
                               for (const auto& [test, entries] :
                                    tr::recent_history_by_test(tr::history_path(*runs), filter, per_test.value_or(5))) {
                                   OJson list = OJson::array();
                                   for (const auto& entry : entries) list.push_back(tr::history_entry_json(entry));
                                   map[test] = std::move(list);
                               }
                               return map;
                           };
                           auto job = app::on_blocking_pool(std::move(work), "the saved-test job failed");
                           co_return co_await std::move(job);
                       }));

    // Opens or reveals the report of a run, or its recording when `video` is true. It needs the
    // call context because the opener acts for the calling application.
    TRY(dispatcher.add("tests_open_report",
                       [shared](const CallContext& context, const std::string& run_id, std::optional<bool> reveal,
                                std::optional<bool> video) -> CommandResult {
                           test_runner::TestRunner* runner = shared->runner ? shared->runner() : nullptr;
                           // With a runner, the runner maps the given id to the run's folder.
                           // Without one the id itself serves as the folder name, so it must first
                           // have the form of a run id.
                           std::optional<std::string> folder_id = runner != nullptr
                                                                      ? runner->resolve_run_dir(run_id)
                                                                      : (tr::is_run_id(run_id) ? std::optional(run_id)
                                                                                               : std::nullopt);
                           if (!folder_id)
                               return command_error("unknown test run (it may not have started its report yet)");
                           const auto runs = shared->runs_dir();
                           if (!runs) return command_error("no data directory");
                           const fs::path dir = *runs / *folder_id;
                           // The error-code overload makes a failing file check come out as "not a
                           // regular file" and not as an exception.
                           std::error_code ec;
                           fs::path target = dir / "report.html";
                           if (!video.value_or(false)) {
                               if (!fs::is_regular_file(target, ec))
                                   return command_error("no report for test run " + *folder_id + " yet");
                           } else {
                               // The name of the recording is known only from the stored report,
                               // so that is read before any path to the video can be built.
                               auto stored = tr::read_run_report(*runs, *folder_id);
                               if (!stored) return command_error(stored.error().message);
                               const auto& recorded = stored->report.video;
                               if (!recorded || (!recorded->mp4 && !recorded->file)) {
                                   return command_error("this run has no recording (record: 'video')");
                               }
                               // The mp4 is preferred and the other file is the fallback; the
                               // check above made sure that at least one of them is set.
                               const std::string name = recorded->mp4 ? *recorded->mp4 : *recorded->file;
                               target = dir / name;
                               // The name was read from a file on disk, so it is checked before
                               // the path is used: when it is not plain, the short circuit skips
                               // the file lookup and the answer is the same as for a missing
                               // recording.
                               if (!plain_file_name(name) || !fs::is_regular_file(target, ec))
                                   return command_error("the recording is missing");
                           }
                           return open_or_reveal(shared->opener, context, target, reveal.value_or(false),
                                                 "could not open it: ");
                       }));

    // Opens a report straight from its run id, without asking the runner, so it works for stored
    // runs even before a host exists.
    TRY(dispatcher.add("devtools_test_run_open",
                       [shared](const CallContext& context, const std::string& id,
                                std::optional<bool> reveal) -> CommandResult {
                           // The id becomes a folder name below, so its form is checked before any
                           // path is built from it.
                           if (!tr::is_run_id(id)) return command_error("not a test run id");
                           const auto runs = shared->runs_dir();
                           if (!runs) return command_error("no data directory");
                           const fs::path target = *runs / id / "report.html";
                           std::error_code ec;
                           if (!fs::is_regular_file(target, ec)) return command_error("no report for test run " + id);
                           return open_or_reveal(shared->opener, context, target, reveal.value_or(false),
                                                 "could not open the report: ");
                       }));

    // Lists stored run results, and an absent data folder gives an empty list as in the history
    // commands.
    return dispatcher.add("devtools_test_runs_list",
                          [shared](std::optional<std::uint64_t> limit) -> asio::awaitable<CommandResult> {
                              auto work = [shared, limit]() -> CommandResult {
                                  OJson list = OJson::array();
                                  const auto runs = shared->runs_dir();
                                  if (!runs) return list;
                                  // The limit is held between 1 and 1000 with 50 as default: 0
                                  // becomes 1 and 5000 becomes 1000. Clamping happens in 64 bits,
                                  // before the value is narrowed to size_t.
                                  const std::size_t count = std::clamp<std::uint64_t>(limit.value_or(50), 1, 1000);
                                  for (const auto& run : tr::list_run_results(*runs, count))
                                      list.push_back(base::sorted(tr::run_result_json(run)));
                                  return list;
                              };
                              auto job = app::on_blocking_pool(std::move(work), "the saved-test job failed");
                              co_return co_await std::move(job);
                          });
}

}  // namespace orvane::recorded_tests
