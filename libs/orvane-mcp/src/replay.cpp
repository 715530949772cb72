// Replays of saved tests: one preparation for test_run, ▶ Play and test_open_in_orvane, and the two
// ways a prepared replay runs (waited for, or in the background).
#include "devmcp/replay.h"

#include <fmt/format.h>

#include "base/logging.h"
#include "base/runtime.h"
#include "base/time_text.h"
#include "devmcp/invoker.h"
#include "devmcp/projects.h"
#include "devmcp/protocol/endpoint.h"
#include "devmcp/saved_tests.h"
#include "platform/random.h"
#include "projects/config.h"
#include "projects/resolution.h"
#include "replay_support.h"
#include "test_records/events.h"
#include "test_runner/host.h"

namespace orvane::devmcp {
namespace {

namespace fs = std::filesystem;
namespace tr = test_records;
using detail::blocking;
using detail::ReplayHold;
using OJson = nlohmann::ordered_json;

constexpr std::string_view log_target = "orvane_desktop::devmcp::saved_tests";

// The call's env: absent, or a string. Any other value is refused rather than read as absent, which
// would run the test against another env than the one asked for.
std::expected<std::optional<std::string>, std::string> env_argument(const nlohmann::json& args) {
    const auto it = args.find("env");
    // An explicit null counts as absent, so `"env": null` falls through to the header's env, while
    // `"env": 5` is an error.
    if (it == args.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        return std::unexpected(std::string("env must be a string: an env name of .orvane/config.json or an http(s) URL"));
    }
    return it->get<std::string>();
}

// The env of the run: the request's, else the header's name, else its base URL, else the project's default.
std::expected<std::optional<projects::RunEnv>, std::string> resolve_run_env(const projects::ProjectConfig& config,
                                                                            const std::optional<std::string>& wanted,
                                                                            const tr::Meta& meta) {
    // The request replaces the header's env name outright. Once either of them is set, the
    // header's baseUrl is not looked at: a header with env "staging" and a baseUrl resolves
    // "staging".
    const std::optional<std::string> name = wanted ? wanted : meta.env;
    if (!name && meta.baseUrl) {
        // A baseUrl that env_from_url does not accept is no error here. `name` is still empty
        // then, so select_env below is asked without a name.
        if (const auto url = env_from_url(*meta.baseUrl)) return projects::RunEnv{url->name, url->base_url, false};
    }
    if (name) {
        // A name may itself be a URL, so this is tried first. What is left goes to select_env as
        // the name of a configured env.
        if (const auto url = env_from_url(*name)) return projects::RunEnv{url->name, url->base_url, false};
    }
    auto chosen = projects::select_env(config, name);
    if (!chosen) return std::unexpected(std::move(chosen.error().message));
    // An empty optional is a valid answer, not a failure: the run simply has no env.
    // prepare_replay accepts that only when the request brings a tab, because it would have no URL
    // to open.
    if (!*chosen) return std::nullopt;
    const projects::ProjectEnv& env = **chosen;
    return projects::RunEnv{env.name, env.base_url, projects::is_protected_env(config, env)};
}

// The protected env whose origin the page shows, if any.
std::optional<std::string> protected_env_at(const projects::ProjectConfig& config, std::string_view page_url) {
    // A page without an http origin cannot be matched to an env and counts as not protected.
    const auto origin = http_origin_of(page_url);
    if (!origin) return std::nullopt;
    for (const auto& [name, env] : config.envs) {
        // The comparison is between origins written as text, so a page deep inside the site
        // matches whatever its path. The first match in the order of `config.envs` gives the name
        // used in the refusal.
        if (projects::is_protected_env(config, env) && projects::origin_text(env.base_url) == *origin) return name;
    }
    return std::nullopt;
}

}  // namespace

// Empty when the random generator fails. Both callers turn that into an error before they reserve
// anything, so a replay never runs without an id.
std::optional<std::string> new_play_run_id() {
    auto hex = platform::random_hex(6);
    if (!hex) return std::nullopt;
    return "play-" + *hex;
}

// Shared by the two checks in prepare_replay: the env chosen for the run, and the env that an
// already open tab turns out to show.
std::string protected_env_refusal(std::string_view test_id, std::string_view env) {
    return fmt::format(
        "test {} is not marked readOnly and env {} is protected: only tests with \"readOnly\": true in their header may "
        "run on a protected env. Run it on another env, or (if it really changes nothing) save it again with readOnly: "
        "true.",
        test_id, projects::quote_text(env));
}

// The tests group alone is not enough. A replay runs as a script, so the script group and the main
// switch must be on too.
bool tests_switched_on(const Settings& settings) {
    return settings.enabled && settings.groups.script && settings.groups.tests;
}

std::string already_running_text(std::string_view test_id) {
    return fmt::format(
        "{} is already running in Orvane; wait for it to finish (test_runs_list) or let the user stop it", test_id);
}

// Returns a program that records itself as a test. A script that already uses the test API is
// returned untouched, because wrapping it would put its own tests inside another one; `record` has
// no effect on the text in that case.
std::string replay_script(const tr::Meta& meta, std::string_view script, tr::RecordMode record) {
    if (tr::uses_test_api(script)) return std::string(script);
    OJson saved;
    saved["name"] = meta.name;
    saved["record"] = tr::record_mode_name(record);
    // The header goes in as a JSON dump, which is also a JavaScript literal: a name such as `say
    // "hi"` arrives with its quotes escaped and cannot end the string early. Invalid UTF-8 is
    // replaced, since dump would otherwise throw. The saved text sits in its own async function so
    // that its `return` still works; the value is carried out through `__orvaneValue` and returned
    // after the test has ended.
    return "const __orvaneSaved = " + saved.dump(-1, ' ', false, OJson::error_handler_t::replace) +
           "; let __orvaneValue; await orvane.test(__orvaneSaved.name, async () => { __orvaneValue = await (async () => "
           "{" +
           std::string(script) + "\n})(); }, __orvaneSaved); return __orvaneValue;";
}

// Turns a request into a job for run_script_job, without running the script. The checks go from
// the test to its configuration to the switches, and the tab comes last, so a replay refused for
// its env, credentials or record mode has not opened a tab. The caller must already hold the
// reservation for `request.run_id`; this function neither takes nor releases it.
asio::awaitable<std::expected<ReplayJob, ToolError>> prepare_replay(ToolHost& host, SessionContext& session,
                                                                    ReplayRequest request) {
    // 1-2: the known projects and the test.
    std::vector<projects::KnownProject> known = co_await known_projects_for(host, session.session_id);
    // The lambda owns copies of what it needs because it runs on the blocking pool, away from this
    // coroutine.
    auto find = [id = request.test_id, chosen = request.project_root, roots = project_roots_of(known),
                 temporary = host.test_runs().tests_dir()] {
        return tr::find_saved_test(id, chosen, roots, temporary);
    };
    auto found = co_await blocking(std::move(find));
    // Two layers of failure: the outer one is an exception thrown by the blocking task, the inner
    // one is the answer of find_saved_test. Both end the preparation with their text.
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (!*found) co_return std::unexpected(std::move(found->error().message));
    tr::FoundSavedTest test = std::move(**found);
    // A reference into `test`, used down to the last lines of this function, so `test` must not be
    // moved from before then.
    const tr::Meta& meta = test.test.meta;

    // 3: the project's configuration (a temporary test has none of its own).
    projects::ProjectConfig config;
    // Without a project, or with no configuration read from it, `config` stays
    // default-constructed.
    if (test.project_root && !meta.temporary) {
        auto read = [root = *test.project_root] { return projects::read_project_config(root); };
        auto read_config = co_await blocking(std::move(read));
        if (!read_config) co_return std::unexpected(std::move(read_config.error()));
        if (!*read_config) co_return std::unexpected(std::move(read_config->error().message));
        if (**read_config) config = std::move(***read_config);
    }

    // 4-7: env, protected env, credentials, record mode.
    auto env = resolve_run_env(config, request.env, meta);
    if (!env) co_return std::unexpected(std::move(env.error()));
    if (*env && (*env)->is_protected && !meta.readOnly)
        co_return std::unexpected(protected_env_refusal(meta.id, (*env)->name));
    // Checked before a tab is opened, so an undeclared credential stops the replay here and not in
    // the middle of its steps, when the page may already have been changed.
    for (const std::string& credential : tr::credentials_used_by_script(test.test.script)) {
        if (!config.credentials.contains(credential)) {
            co_return std::unexpected(
                fmt::format("the test uses credential {}, which the project's .orvane/config.json does not declare",
                            projects::quote_text(credential)));
        }
    }
    // Stays empty when the caller did not ask for a mode. The script text then uses the header's
    // mode, while the PlayContext below still shows that nothing was asked.
    std::optional<tr::RecordMode> record;
    if (request.record) {
        record = tr::parse_record_mode(*request.record);
        if (!record) co_return std::unexpected(std::string("record must be 'off', 'steps', 'actions' or 'video'"));
    }

    // 8: the switches, read once.
    const Settings settings = host.settings_snapshot();
    if (!tests_switched_on(settings)) co_return std::unexpected(std::string(tests_off_text));

    // 9-10: the tab.
    std::string tab_id;
    if (request.tab_id) {
        const std::optional<TabInfo> tab = co_await host.tab_pages().find_tab_info(*request.tab_id);
        // A missing tab and a tab outside the allowed scope get the same text, so the answer does
        // not tell them apart. The test for a missing tab must come first, as the scope check
        // dereferences the tab's state.
        if (!tab || !tab_in_scope(settings, *tab_state_of(tab))) {
            co_return std::unexpected(test_runner::tab_unavailable_text(*request.tab_id));
        }
        // Whatever env was chosen, a tab already on a protected env's site is that env.
        if (!meta.readOnly) {
            // Example: the run was asked for "staging", but the given tab shows a page of the
            // protected "live" env. The env check above passed, and this one refuses the replay
            // unless the header says readOnly.
            if (const auto shown = protected_env_at(config, tab->url)) {
                co_return std::unexpected(protected_env_refusal(meta.id, *shown));
            }
        }
        tab_id = tab->id;
    } else {
        // With no tab given, the env's base URL is the only source for an address to open.
        if (!*env) {
            co_return std::unexpected(std::string(
                "this test has no env or base URL to open: pass tabId, or env (a name from .orvane/config.json or a URL)"));
        }
        const projects::ProjectEnv as_project_env{(*env)->name, (*env)->base_url, (*env)->is_protected};
        const std::string start_url = projects::join_base_url(as_project_env, "/");
        // The open_tab below is refused the same way, but a script's call keeps only the sentence.
        auto gate = refusal_until_restored_secrets_known(host, std::nullopt, start_url);
        if (auto refused = co_await std::move(gate)) co_return std::unexpected(std::move(*refused));
        // The tab is opened through the path a script's own calls take, so the script policy and
        // its `run_script:` audit prefix apply, under this run's id. No counter is passed: the
        // `calls` number in the final reply starts in run_script_job and does not include this
        // call.
        auto opening = call_tool_from_script(host, session, "open_tab", {{"url", start_url}}, request.run_id,
                                             std::nullopt);
        sandbox::ScriptReply opened = co_await std::move(opening);
        if (!opened) co_return std::unexpected(std::move(opened.error()));
        const auto id = opened->is_object() ? opened->find("tabId") : opened->end();
        // The id is used only after the answer proves to be an object with a string `tabId`.
        // Anything else becomes an error, because a run needs a tab to work in.
        if (!opened->is_object() || id == opened->end() || !id->is_string()) {
            co_return std::unexpected(std::string("Orvane did not open a tab"));
        }
        tab_id = id->get<std::string>();
    }

    // 11-12: the script and its context.
    auto project = std::make_shared<ScriptProject>();
    project->root = test.project_root;
    // `config` is empty from here on; later lines must read `project->config`.
    project->config = std::move(config);
    project->env = *env;
    ReplayJob job;
    // An explicit request wins over the header: `record: "video"` on a test saved with "steps"
    // wraps the script with "video". Without a request the header's mode is used.
    job.run.script = replay_script(meta, test.test.script, record.value_or(meta.record));
    job.run.run_id = request.run_id;
    job.run.tab_id = tab_id;
    job.run.timeout = request.timeout;
    // The same stop flag that the caller gave to the reservation. Raising it through the table of
    // running tests therefore reaches the script thread.
    job.run.stop = request.stop;
    // Must come before the next line, which moves `project` away.
    job.run.context = nlohmann::json(projects::script_context_json(&project->config, project->env));
    job.run.project = std::move(project);
    job.run.replay = test_runner::PlayContext{.testId = meta.id,
                                              .ticket = meta.ticket,
                                              .env = *env ? std::optional((*env)->name) : std::nullopt,
                                              .record = record,
                                              .projectRoot = test.project_root
                                                                 ? std::optional(test.project_root->string())
                                                                 : std::nullopt};
    // Moved only now, because the run took its copy of the id a few lines earlier.
    job.tab_id = std::move(tab_id);
    job.meta = meta;
    co_return job;
}

nlohmann::ordered_json run_started_json(const PlayStarted& started) {
    OJson out;
    out["runId"] = started.run_id;
    out["tabId"] = started.tab_id;
    return out;
}

// Starts a replay in the background and returns as soon as it is prepared, so success means
// "started", not "passed". Errors from the preparation reach the caller; a failure to run after
// that goes only to the log. `host` is held by reference in the spawned coroutine and has to
// outlive the run.
asio::awaitable<std::expected<PlayStarted, ToolError>> start_saved_play(ToolHost& host, PlayStart start) {
    const auto run_id = new_play_run_id();
    if (!run_id) co_return std::unexpected(std::string("the system random number generator failed"));
    ReplayRequest request{.test_id = start.test_id,
                          .project_root = start.project_root,
                          .env = start.env,
                          .record = start.record,
                          .tab_id = start.tab_id,
                          .run_id = *run_id};
    // The place is taken before the slow preparation, so that a second exclusive start of the same
    // test is refused at once instead of after a tab was opened. The stop flag is copied here,
    // before `request` is moved into prepare_replay.
    if (auto reserved = host.test_runs().reserve_replay({.run_id = *run_id,
                                                         .test_id = start.test_id,
                                                         .slow_mo_ms = start.slow_mo_ms,
                                                         .step_mode = start.step_mode,
                                                         .stop = request.stop,
                                                         .exclusive = start.exclusive});
        !reserved) {
        co_return std::unexpected(std::move(reserved.error()));
    }
    // From here each early return gives the place back through the guard's destructor.
    ReplayHold guard(host, *run_id);
    // The run goes on after the caller's request has ended, so it gets a session of its own, kept
    // alive by the coroutine, with only the session id carried over.
    auto session = std::make_shared<SessionContext>();
    session->session_id = start.session_id;
    auto prepared = co_await prepare_replay(host, *session, std::move(request));
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    // Copied out before `prepared->run` is moved into the background coroutine.
    PlayStarted started{*run_id, prepared->tab_id, prepared->meta};

    // Captures nothing on purpose of lifetime: parameters are stored in the coroutine frame,
    // whereas captures would live in the lambda object, which is gone once this function returns.
    auto replay = [](ToolHost& host, std::shared_ptr<SessionContext> session, ScriptRun run) -> asio::awaitable<void> {
        // Copied because `run` is moved into the job, and the id is still needed for the release
        // at the end.
        const std::string run_id = run.run_id;
        try {
            auto running = run_script_job(host, *session, std::move(run));
            ToolOutcome outcome = co_await std::move(running);
            if (!outcome) {
                base::log::logger(log_target)
                    ->warn("devmcp: a replay failed to run (error: {})", outcome.error().message);
            }
        } catch (const std::exception& e) {
            base::log::logger(log_target)->warn("devmcp: a replay failed to run (error: {})", e.what());
        }
        // Reached after a normal end, after an error outcome and after a caught exception. If it
        // were skipped, the test would go on counting as running.
        host.test_runs().release_replay(run_id);
    };
    // Hands the release over to the coroutine. Without this call the guard would free the place on
    // return, while the replay is still running.
    guard.keep();
    base::spawn(replay(host, std::move(session), std::move(prepared->run)), "devmcp: replay of a saved test");
    co_return started;
}

// The waiting form of a replay: the answer is the script's own outcome. The run uses the caller's
// session, and the guard lives in this coroutine's frame, so the place stays taken until
// run_script_job has returned.
asio::awaitable<ToolOutcome> tool_test_run(ToolCall& call) {
    const nlohmann::json& args = call.arguments;
    const auto id = string_arg(args, "id");
    if (!id) co_return std::unexpected("missing string argument `id`");
    std::optional<fs::path> chosen;
    if (const auto wanted = string_arg(args, "project")) {
        auto known = co_await known_projects_for(call.host, call.session.session_id);
        auto picked = co_await pick_known_project(std::move(known), wanted);
        if (!picked) co_return std::unexpected(std::move(picked.error()));
        // When no project is picked, `chosen` stays empty and the test is looked up without a
        // chosen root.
        if (*picked) chosen = (*picked)->root;
    }
    auto env = env_argument(args);
    if (!env) co_return std::unexpected(std::move(env.error()));
    // Out-of-range values are pulled to the nearest limit instead of being refused: 1000 becomes
    // 5000, 900000 becomes 600000, and an absent value gives 120000.
    const std::int64_t timeout_ms = std::clamp<std::int64_t>(count_arg(args, "timeoutMs").value_or(120000), 5000,
                                                             600000);
    const std::uint64_t slow_mo = static_cast<std::uint64_t>(count_arg(args, "slowMoMs").value_or(0));
    const auto run_id = new_play_run_id();
    if (!run_id) co_return std::unexpected("the system random number generator failed");
    ReplayRequest request{.test_id = *id,
                          .project_root = chosen,
                          .env = std::move(*env),
                          .record = string_arg(args, "record"),
                          .tab_id = string_arg(args, "tabId"),
                          .run_id = *run_id,
                          .timeout = std::chrono::milliseconds(timeout_ms)};
    // Reserved before anything is prepared, so that two calls for one test never both pass.
    if (auto reserved = call.host.test_runs().reserve_replay({.run_id = *run_id,
                                                              .test_id = *id,
                                                              .slow_mo_ms = slow_mo,
                                                              .step_mode = false,
                                                              .stop = request.stop,
                                                              .exclusive = true});
        !reserved) {
        co_return std::unexpected(std::move(reserved.error()));
    }
    ReplayHold guard(call.host, *run_id);
    auto prepared = co_await prepare_replay(call.host, call.session, std::move(request));
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    // Set after the preparation because prepare_replay knows nothing of the caller. A call may
    // come without one, hence the null check.
    if (call.caller != nullptr) prepared->run.progress = call.caller->progress;
    co_return co_await run_script_job(call.host, call.session, std::move(prepared->run));
}

// The answer has three forms: an error, an empty optional for "open without running", or the slow
// motion in milliseconds for "run now". So `{}` gives empty, `play: true` gives the default, and
// `play: true, slowMoMs: 0` gives 0, which is still a run.
std::expected<std::optional<std::uint64_t>, std::string> check_play_options(const nlohmann::json& args) {
    // The user picks these in the Tests panel; a caller who passes them would otherwise believe they hold.
    for (const char* key : {"record", "stepMode"}) {
        if (const auto it = args.find(key); it != args.end() && !it->is_null()) {
            return std::unexpected(fmt::format(
                "{} is not an option of test_open_in_orvane: the user chooses it in the Tests panel (test_run takes "
                "record)",
                key));
        }
    }
    bool play = false;
    if (const auto it = args.find("play"); it != args.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::unexpected(std::string("play must be a boolean"));
        play = it->get<bool>();
    }
    std::optional<std::uint64_t> slow_mo;
    if (const auto it = args.find("slowMoMs"); it != args.end() && !it->is_null()) {
        // The sign is checked before the value is read as unsigned, since -1 would turn into a
        // huge number. A float such as 100.0 is refused too, as it is not stored as an integer.
        const bool whole = it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0);
        if (!whole || it->get<std::uint64_t>() > max_play_slow_mo_ms) {
            return std::unexpected(fmt::format("slowMoMs must be an integer from 0 to {}", max_play_slow_mo_ms));
        }
        if (!play)
            return std::unexpected(std::string("slowMoMs needs play: true (without play the user picks the speed)"));
        slow_mo = it->get<std::uint64_t>();
    }
    if (!play) return std::nullopt;
    return slow_mo.value_or(default_play_slow_mo_ms);
}

// Opens a test in the Tests panel, and with play also starts it. The event for the panel is sent
// last, so a refused option, an unknown test or a failed start leaves the panel as it was.
asio::awaitable<ToolOutcome> tool_test_open_in_orvane(ToolCall& call) {
    // The play options are checked before anything is looked up.
    auto play = check_play_options(call.arguments);
    if (!play) co_return std::unexpected(std::move(play.error()));
    auto asked_env = env_argument(call.arguments);
    if (!asked_env) co_return std::unexpected(std::move(asked_env.error()));
    auto found = co_await get_saved_test(call.host, call.session.session_id, call.arguments);
    if (!found) co_return std::unexpected(std::move(found.error()));
    const tr::Meta& meta = found->test.meta;
    // An env the run could not use is refused now, not when the user presses ▶ Play (a run with play
    // checks it while it is prepared).
    if (*asked_env && !*play) {
        projects::ProjectConfig config;
        if (found->project_root && !meta.temporary) {
            auto read = [root = *found->project_root] { return projects::read_project_config(root); };
            auto read_config = co_await blocking(std::move(read));
            if (!read_config) co_return std::unexpected(std::move(read_config.error()));
            if (!*read_config) co_return std::unexpected(std::move(read_config->error().message));
            if (**read_config) config = std::move(***read_config);
        }
        // Only the verdict counts; the resolved env is dropped. It uses the resolver of the real
        // run, so both accept and refuse the same env names.
        if (auto checked = resolve_run_env(config, *asked_env, meta); !checked)
            co_return std::unexpected(std::move(checked.error()));
    }
    // The env reaches the Tests panel as text it shows.
    std::optional<std::string> env = std::move(*asked_env);
    if (env) env = projects::shown_env_name(*env);
    tr::TestsOpen event{.testId = meta.id,
                        .name = meta.name,
                        .env = env ? env : meta.env,
                        .projectRoot = found->project_root ? std::optional(found->project_root->string())
                                                           : std::nullopt};
    OJson answer;
    if (!*play) {
        answer["note"] =
            "Orvane shows the Tests panel with this test loaded and paused. Nothing runs until the user presses ▶ Play "
            "(they can slow it down, pause and step through it). Tell the user it is ready.";
        answer["opened"] = meta.id;
    } else {
        // Checked before start_saved_play, so this refusal reserves nothing and opens no tab.
        if (!found->project_root || meta.temporary) {
            co_return std::unexpected(fmt::format(
                "{} is not saved in a project: play: true only starts tests saved in a known project (.orvane/tests/ of "
                "your client's root or a folder the user added). Open it without play and let the user press ▶ Play, "
                "or save it without temporary.",
                meta.id));
        }
        PlayStart start{.test_id = meta.id,
                        .project_root = found->project_root,
                        .env = env,
                        .slow_mo_ms = **play,
                        .exclusive = true,
                        .session_id = call.session.session_id};
        // Returns once the replay is under way, so this tool answers while the test is still
        // running.
        auto started = co_await start_saved_play(call.host, std::move(start));
        if (!started) co_return std::unexpected(std::move(started.error()));
        call.host.activity_recorder().record_script_activity(call.session.session_id, "test_play", started->tab_id,
                                                             std::nullopt, "test_open_in_orvane:" + started->run_id);
        // Filled only for a started run. Its run id and tab id are the ones in the answer below,
        // which lets the panel and the agent refer to the same run.
        event.play = tr::TestsOpenPlay{
            .runId = started->run_id,
            .tabId = started->tab_id,
            .startedBy = call.host.test_runs().client_label(call.session.session_id).value_or("an agent"),
            .slowMoMs = **play};
        answer["note"] =
            "Orvane shows the Tests panel with this test running, exactly as if the user pressed ▶ Play: steps tick "
            "live in a visible tab, credentials are typed from the keychain, and the user can pause, step or stop it. "
            "The report is written when it ends (test_runs_list / test_run_get).";
        answer["opened"] = meta.id;
        OJson playing;
        playing["runId"] = started->run_id;
        playing["slowMoMs"] = **play;
        playing["tabId"] = started->tab_id;
        answer["playing"] = std::move(playing);
    }
    event.ts = base::now_unix_ms();
    call.host.test_runs().emit_tests_event("tests:open", tr::tests_open_json(event));
    co_return PlainOutput{std::move(answer)};
}

}  // namespace orvane::devmcp
