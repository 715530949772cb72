/*
 * Brings the desktop process up, runs its loop and winds it down. run_desktop fixes the order:
 * what's-new state, logging, .env files, settings, then build_shell, which registers the commands,
 * generates the context and builds the app. app_setup is handed to the shell as its setup step and
 * starts the subsystems; on_run_event undoes part of that at exit. Commands are registered before
 * the developer-mode host exists, so the code here looks the host up at each call. A failed
 * registration is only logged, while a failed context, build or run ends the process through
 * fatal_stop.
 */
#include "app/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent_runtime/agent_commands.h"
#include "agent_runtime/agent_state.h"
#include "agent_runtime/browser_turn.h"
#include "agent_runtime/key_commands.h"
#include "agent_runtime/kivo/kivo_commands.h"
#include "agent_runtime/llm_settings.h"
#include "app/builtin_commands.h"
#include "app/embedded_assets.h"
#include "app/window_size.h"
#include "app_commands/app_commands.h"
#include "app_commands/device_identity.h"
#include "app_commands/whats_new.h"
#include "base/dotenv.h"
#include "base/logging.h"
#include "base/paths.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "bookmarks/bookmark_commands.h"
#include "browser/address.h"
#include "browser/app_handle.h"
#include "browser/profile_commands.h"
#include "browser/session_probe.h"
#include "browser/site_data_commands.h"
#include "browser/tab_commands.h"
#include "browser/tab_hooks.h"
#include "context/app_context.h"
#include "context/labels.h"
#include "context/version.h"
#include "devhost/client_commands.h"
#include "devhost/devmode_commands.h"
#include "devhost/host.h"
#include "devhost/kept_secrets.h"
#include "devtools/capture_drains.h"
#include "devtools/devtools_commands.h"
#include "engine/webkit_layer.h"
#include "ipc/dispatcher.h"
#include "page_reading/quarn_commands.h"
#include "pagedata/masked_address.h"
#include "pagedata/secret_scope.h"
#include "plugin_host/plugin_commands.h"
#include "plugin_host/plugin_host.h"
#include "recorded_tests/paths.h"
#include "recorded_tests/project_commands.h"
#include "recorded_tests/saved_test_commands.h"
#include "shell/builder.h"
#include "shell/glib_log.h"
#include "shell/release_updater.h"
#include "streaming/embed_commands.h"
#include "streaming/os_media.h"
#include "streaming/pip.h"
#include "streaming/surfaces.h"
#include "test_records/collection_runs.h"

namespace orvane::app {
namespace {

// A variable's value when it is set and valid UTF-8; anything else counts as missing.
std::optional<std::string> env_unicode(const char* name) {
    // The text is copied at once, because a later change to the environment may invalidate the
    // pointer getenv returned.
    const char* v = std::getenv(name);
    if (v == nullptr || !base::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

// The setup step's parts, in the order they run once the loop is ready. Each belongs to the subsystem
// that owns it and does nothing until that subsystem is built.
void init_streaming_and_pip(shell::App& app) {
    streaming::init_streaming_and_pip(app);
    streaming::init_streaming_surfaces(app);
}
void os_media_init(shell::App&) { streaming::os_media_init(); }
void start_dev_mode_host(shell::App& app) {
    // Restored tabs come back before any run: what the last run typed into them is masked again. The
    // read begins before the host listens, so no client finds it "known" before it was made.
    devhost::keep_tab_secrets_across_restarts();
    // The capture feed is the host's capture source before any session can ask it.
    const auto host = devhost::start_host([](devhost::DevModeHost&) { (void)devtools::start_capture_drains(); });
    // One page-engine transport per process: the browser's, over the shell's tab webviews.
    host->attach_tabs(devhost::shell_tab_access(app), browser::page_transport(app));
    // Developer mode follows the tabs the browser opens and closes (an agent's open_tab waits for it).
    browser::TabHooks hooks = browser::tab_hooks();
    // hooks began as a copy of the current set, so fields not assigned here keep their values, and
    // set_tab_hooks puts the whole set in place at the end. The lambdas hold their own copy of
    // host, since they run after this function has returned.
    hooks.opened = [host](const std::string& tab_id) { host->on_tab_opened(tab_id); };
    hooks.closed = [host](const std::string& tab_id) { host->on_tab_closed(tab_id); };
    hooks.saved_url = pagedata::address_to_save;
    hooks.saved_title = pagedata::without_held_secrets;
    hooks.once_saved_forms_known = [](const std::string& tab_id, const std::string& url, std::function<void()> run) {
        devhost::once_tab_secrets_known(tab_id, url, "page-saved", devhost::WhileUnknown::keep_latest, std::move(run));
    };
    hooks.tabs_restored = [](const std::vector<std::string>& tab_ids) { devhost::kept_tabs_came_back(tab_ids); };
    browser::set_tab_hooks(std::move(hooks));
    // The window shows how the kept secrets stand (the keyring locked, with Unlock).
    devhost::set_kept_secrets_listener(
        [access = devhost::shell_tab_access(app)](devmcp::RestoredTabSecrets state, std::string_view notice) {
            nlohmann::ordered_json payload = {{"state", std::string(devhost::kept_secrets_state_name(state))}};
            // The key is absent, not empty, when there is nothing to say.
            if (!notice.empty()) payload["notice"] = std::string(notice);
            (void)access->emit_to_main("devmcp:kept-secrets", std::move(payload));
        });
}
// Temporary tests past their expiry go once per start, on a thread nobody waits for.
void start_expired_tests_purge() {
    // The folder is looked up here and copied into the thread, which is detached and must not
    // refer to this function's locals. Without a folder no thread is started.
    const auto dir = recorded_tests::tests_dir();
    if (!dir) return;
    std::thread([dir = *dir] {
        try {
            (void)recorded_tests::purge_expired_temporary_tests(dir);
        } catch (const std::exception& e) {
            // An exception that leaves a thread's function ends the whole process, so a failed
            // purge is caught and logged here.
            base::log::logger("orvane_desktop::devmcp::saved_tests")
                ->warn("devmcp: the expired-test purge failed: {}", e.what());
        }
    }).detach();
}

// The host and the folders are passed as functions because the commands are registered before the
// setup step starts the host. Until it is there, the project roots are empty and tool_host and
// runner give null.
recorded_tests::SavedTestCommandDeps saved_test_command_deps() {
    recorded_tests::SavedTestCommandDeps deps;
    deps.projects = recorded_tests::default_project_deps([] {
        const auto host = devhost::dev_mode_host();
        return host ? host->client_project_roots(0) : std::vector<std::filesystem::path>{};
    });
    deps.tests_dir = [] { return recorded_tests::tests_dir(); };
    deps.runs_dir = [] { return recorded_tests::test_runs_dir(); };
    // The host is published once and lives until the process ends.
    deps.tool_host = []() -> devmcp::ToolHost* { return devhost::dev_mode_host().get(); };
    // The runner belongs to the host. The pointer outlasts the local handle only because the host
    // itself lives on.
    deps.runner = []() -> test_runner::TestRunner* {
        const auto host = devhost::dev_mode_host();
        return host ? &host->test_runner() : nullptr;
    };
    deps.opener = recorded_tests::shell_opener();
    return deps;
}

void start_deferred_profile_deletes(shell::App& app) { browser::start_deferred_profile_deletes(app); }
// A system with no program for a run's report or recording shows it in a tab instead.
void allow_run_files_in_tabs() {
    // When the runs folder cannot be determined, the browser's viewable folders are left as they
    // are. Otherwise both the single runs and the collection runs become viewable.
    if (const auto runs = recorded_tests::test_runs_dir()) {
        browser::set_viewable_file_folders({*runs, test_records::collection_runs_dir(*runs)});
    }
}
void start_plugin_broker(shell::App& app) { plugin_host::start_plugin_broker(app); }

// None of these steps returns a result, so a part that cannot start has to report that itself and
// the ones after it still get their turn.
void app_setup(shell::App& app) {
    init_streaming_and_pip(app);
    os_media_init(app);
    start_dev_mode_host(app);
    start_expired_tests_purge();
    allow_run_files_in_tabs();
    start_deferred_profile_deletes(app);
    start_plugin_broker(app);
    // Works in the same data folder from which build_shell applies the remembered size, before the
    // window is made.
    remember_window_size(app, base::data_dir());
    fit_window_to_work_area(app);
}

// What exit undoes, each only when its owner was started: the developer-mode token file and the
// plugin event tasks.
void remove_dev_mode_token_file() { devhost::app_exit_cleanup(); }
void stop_plugin_tasks() { plugin_host::stop_plugin_tasks(); }

// The shell passes other loop events here too; only Exit leads to any work.
void on_run_event(shell::App&, shell::RunEvent event) {
    if (event != shell::RunEvent::Exit) return;
    remove_dev_mode_token_file();
    stop_plugin_tasks();
}

// 8 × 1024 × 1024 = 8388608 bytes. The failure message in generate_context spells out 8MiB, so the
// two have to change together.
constexpr std::size_t context_thread_stack = std::size_t{8} * 1024 * 1024;

// Shared by pointer between generate_context and its thread without a lock: the creator waits in
// pthread_join and reads only afterwards. By then result holds a context or an error, or it is
// empty and panic says why.
struct ContextJob {
    std::unique_ptr<const shell::AssetTable> assets;
    std::optional<base::Result<shell::Context>> result;
    std::string panic;
};

// No exception may leave a pthread start function, since that would end the process without the
// message. Both handlers therefore store a text in panic and leave result empty for
// generate_context to notice.
void* generate_context_thread(void* data) {
    auto& job = *static_cast<ContextJob*>(data);
    // Linux allows 15 characters plus the closing zero, and this name uses all 15. A longer one
    // would be refused and the thread would keep its inherited name.
    pthread_setname_np(pthread_self(), "gen-app-context");
    try {
        job.result.emplace(context::generate_app_context(std::move(job.assets)));
    } catch (const std::exception& e) {
        job.panic = e.what();
    } catch (...) {
        job.panic = "unknown exception";
    }
    return nullptr;
}

// Builds the generated application context on a thread with an 8 MiB stack and waits for it.
shell::Context generate_context(std::unique_ptr<const shell::AssetTable> assets) {
    ContextJob job{std::move(assets), std::nullopt, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // std::thread has no way to choose a stack size, which is why the thread is made with pthread
    // calls.
    pthread_attr_setstacksize(&attributes, context_thread_stack);
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, generate_context_thread, &job);
    pthread_attr_destroy(&attributes);
    // pthread_create returns its error number and does not set errno, so strerror is given
    // started.
    if (started != 0) fatal_stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(started));
    pthread_join(thread, nullptr);
    // There are two layers to open. No result means the thread's function caught an exception; a
    // result without a value means the generation returned an error. Only after both checks may
    // the double dereference below run.
    if (!job.result) fatal_stop("the generated application context failed during its creation: " + job.panic);
    if (!*job.result) {
        fatal_stop("the generated application context failed during its creation: " + job.result->error().message);
    }
    return std::move(**job.result);
}

}  // namespace

// Does not return, and callers rely on it: they use the value they have just checked without an
// else branch. _Exit runs no destructors and no atexit handlers, so nothing half started is torn
// down.
void fatal_stop(std::string_view message) {
    // A string_view need not end in a zero, so the length is passed as the precision.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(101);
}

// A refused name that the environment already sets is not put in the list, so its value stays. One
// that only a .env file sets is in the list, appears during the load and is removed again with a
// warning. As this changes the process environment, which other threads must not read meanwhile,
// it belongs early in start-up.
void load_dotenv_files() {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    // Without a working directory the upward search has no starting point, so no file is loaded
    // and start-up goes on.
    if (ec) return;
    // A file never replaces a set variable, so only the refused ones that were unset need undoing.
    std::vector<std::string> unset;
    for (const std::string_view name : dotenv_refused) {
        if (std::getenv(std::string(name).c_str()) == nullptr) unset.emplace_back(name);
    }
    // The order of dotenv_paths is a ranking: a value loaded from an earlier file counts as set,
    // so a later file cannot replace it.
    for (const std::string_view relative : dotenv_paths) {
        if (auto found = base::dotenv::find_upwards(cwd, relative)) base::dotenv::load_file(*found);
    }
    for (const std::string& name : unset) {
        // Still unset means that no file tried to set it, so there is nothing to undo or to warn
        // about.
        if (std::getenv(name.c_str()) == nullptr) continue;
        ::unsetenv(name.c_str());
        base::log::logger("orvane_desktop")
            ->warn("a .env file cannot set this variable; it is read from the environment only{}",
                   base::log::fields({{"name", name}}));
    }
}

std::string without_userinfo(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const std::size_t authority = scheme_end + 3;
    const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
    // The last @ is the one that counts, since a password may itself contain an unescaped one.
    const std::size_t at = url.substr(authority, authority_end - authority).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

// Made on first use, which C++ guarantees happens once even when several threads arrive together.
// register_commands and invoke_handler share this one instance.
Dispatcher& command_dispatcher() {
    static Dispatcher dispatcher(base::shared_runtime().executor(), context::main_label);
    return dispatcher;
}

bool invoke_handler(shell::CommandCall& call) { return command_dispatcher().invoke(call); }

// call_once keeps a second build_shell in the same process from adding the commands again. The
// groups are independent: one that fails is logged by name and the rest are still registered, so
// the app starts without that group's commands.
void register_commands() {
    static std::once_flag once;
    std::call_once(once, [] {
        Dispatcher& dispatcher = command_dispatcher();
        const auto log = base::log::logger("orvane_desktop::app::dispatcher");
        if (auto added = register_builtin_commands(dispatcher); !added) {
            log->error("the dispatcher's own commands could not be registered: {}", added.error().message);
        }
        if (auto added = register_app_commands(dispatcher); !added) {
            log->error("the app commands could not be registered: {}", added.error().message);
        }
        if (auto added = browser::register_tab_commands(dispatcher); !added) {
            log->error("the browser tab commands could not be registered: {}", added.error().message);
        }
        if (auto added = browser::register_profile_commands(dispatcher); !added) {
            log->error("the browser profile commands could not be registered: {}", added.error().message);
        }
        if (auto added = browser::register_site_data_commands(dispatcher); !added) {
            log->error("the site-data commands could not be registered: {}", added.error().message);
        }
        if (auto added = browser::register_session_commands(dispatcher); !added) {
            log->error("the session probe command could not be registered: {}", added.error().message);
        }
        if (auto added = register_quarn_commands(dispatcher); !added) {
            log->error("the Quarn commands could not be registered: {}", added.error().message);
        }
        if (auto added = streaming::register_embed_commands(dispatcher); !added) {
            log->error("the video embed commands could not be registered: {}", added.error().message);
        }
        if (auto added = streaming::register_pip_commands(dispatcher); !added) {
            log->error("the playback and mini-window commands could not be registered: {}", added.error().message);
        }
        if (auto added = register_streaming_app_open(dispatcher, streaming::open_streaming_app); !added) {
            log->error("the streaming app window command could not be registered: {}", added.error().message);
        }
        if (auto added = streaming::register_streaming_commands(dispatcher); !added) {
            log->error("the streaming surface and media commands could not be registered: {}", added.error().message);
        }
        if (auto added = devhost::register_client_commands(dispatcher); !added) {
            log->error("the coding-tool client commands could not be registered: {}", added.error().message);
        }
        // The roots are asked for through a function, as in saved_test_command_deps, because no
        // host exists yet at this point. Before it does, the list is empty.
        if (auto added = recorded_tests::register_project_commands(
                dispatcher, recorded_tests::default_project_deps([] {
                    const auto host = devhost::dev_mode_host();
                    return host ? host->client_project_roots(0) : std::vector<std::filesystem::path>{};
                }));
            !added) {
            log->error("the project commands could not be registered: {}", added.error().message);
        }
        if (auto added = recorded_tests::register_saved_test_commands(dispatcher, saved_test_command_deps()); !added) {
            log->error("the saved-test commands could not be registered: {}", added.error().message);
        }
        if (auto added = devtools::register_devtools_commands(dispatcher); !added) {
            log->error("the DevTools drawer commands could not be registered: {}", added.error().message);
        }
        if (auto added = devhost::register_devmode_commands(dispatcher, {}, agent_runtime::stop_all_browser_turns);
            !added) {
            log->error("the tab-sharing command could not be registered: {}", added.error().message);
        }
        if (auto added = plugin_host::register_plugin_commands(dispatcher); !added) {
            log->error("the plugin commands could not be registered: {}", added.error().message);
        }
        if (auto added = register_bookmark_commands(dispatcher); !added) {
            log->error("the bookmark commands could not be registered: {}", added.error().message);
        }
        if (auto added = agent_runtime::register_agent_commands(dispatcher); !added) {
            log->error("the agent commands could not be registered: {}", added.error().message);
        }
        if (auto added = agent_runtime::register_byok_commands(dispatcher); !added) {
            log->error("the provider-key commands could not be registered: {}", added.error().message);
        }
        if (auto added = agent_runtime::register_kivo_commands(dispatcher); !added) {
            log->error("the KIVO commands could not be registered: {}", added.error().message);
        }
        if (auto added = agent_runtime::register_secret_commands(dispatcher); !added) {
            log->error("the secret commands could not be registered: {}", added.error().message);
        }
        if (auto added = agent_runtime::register_browser_agent_commands(dispatcher); !added) {
            log->error("the browser agent commands could not be registered: {}", added.error().message);
        }
        // The developer-mode commands answer once the setup step has published the host.
        dispatcher.set_host_check([] { return devhost::dev_mode_host() != nullptr; });
    });
}

// Commands are registered before the app is built, so the invoke handler does not meet an empty
// dispatcher when the first call from the page arrives.
std::unique_ptr<shell::App> build_shell(shell::BackendKind backend) {
    register_commands();
    shell::Builder builder;
    builder.backend(backend)
        .data_dir(base::data_dir())
        .with_opener()
        .with_dialogs()
        .with_updater(shell::release_updater_factory())
        .setup(app_setup)
        .invoke_handler(invoke_handler)
        .bridge_policy(context::bridge_kind_for);

    shell::Context context = generate_context(embedded_assets());
    // Has to stand between generation and build: it changes the window size in the configuration,
    // and the next line moves the context away into the app.
    apply_remembered_window_size(context.config, base::data_dir());
    auto app = builder.build(std::move(context));
    if (!app) fatal_stop("building the application failed: " + app.error().message);
    return std::move(*app);
}

// The id is supplied as a function because run_desktop starts its resolution only shortly before
// it makes the agent state, so the id may not be known yet.
agent_runtime::AgentStateOptions agent_state_options() {
    agent_runtime::AgentStateOptions options;
    options.device_id = [] { return current_device_id(); };
    return options;
}

// Has to be called before the loop runs, so that the state is in place when events are handled.
void manage_agent_state(shell::App& app, agent_runtime::AgentStateOptions options) {
    app.manage(agent_runtime::new_agent_state(std::move(options)));
}

int run_desktop() {
    // What's new looks at the previous run's log before logging rotates it, so it comes first and
    // its outcome is logged only once logging exists.
    const auto whats_new = bootstrap_whats_new();

    // Logging comes before the .env files because load_dotenv_files may have a warning to write.
    // The files come before the settings and base URLs, so that the values they add are seen by
    // the reads below.
    const auto log_path = base::log::setup(base::data_dir());
    shell::route_glib_logs();
    load_dotenv_files();

    const agent_runtime::LlmSettings llm = agent_runtime::load_llm_settings();
    // The environment, including what a .env file added, wins over the compiled default. A value
    // that is not valid UTF-8 counts as missing and gives the default.
    const std::string vexillor = env_unicode("VEXILLOR_BASE_URL").value_or(ORVANE_VEXILLOR_BASE_URL);
    const auto kivo_base = env_unicode("KIVO_BASE_URL");

    // Both base URLs go through without_userinfo first, because a name and password can be part of
    // a URL and would otherwise end up in the log.
    const auto log = base::log::logger("orvane_desktop");
    log->info("orvane starting{}",
              base::log::fields({{"version", std::string(context::app_version())},
                                 {"profile", std::string(context::build_profile())},
                                 {"vexillor", without_userinfo(vexillor)},
                                 {"kivo_base", kivo_base ? without_userinfo(*kivo_base) : "<compiled default>"},
                                 {"log", log_path ? std::optional(log_path->string()) : std::nullopt}}));
    if (whats_new) {
        log->info("what's new: state ready{}", base::log::fields({{"startup", std::string(to_string(*whats_new))}}));
    } else {
        log->warn("what's new: could not record state{}", base::log::fields({{"error", whats_new.error().message}}));
    }
    // Read but unused: no LLM call takes its token limit or temperature from them.
    (void)llm;
    const auto app = build_shell(shell::BackendKind::Gtk);
    // The window is up: the keyring may now ask for its password without keeping the window away.
    start_device_id_resolution();
    manage_agent_state(*app, agent_state_options());
    // Blocks until the loop has ended, so the steps after it are the shutdown, in an order that
    // matters.
    const auto status = app->run(on_run_event);
    if (!status) fatal_stop("Failed to setup app: " + status.error().message);
    // A keyring write in flight ends first (briefly; never waiting on an open dialog), while all it
    // uses is still there.
    devhost::end_kept_secrets();
    // Tasks still running end without their replies; the loop that would deliver them is gone.
    base::shared_runtime().shutdown();
    // app is a local and is destroyed only on return, after the runtime has been shut down, so a
    // task that ends during the shutdown does not find the app gone.
    return *status;
}

}  // namespace orvane::app
