/*
 * Opens streaming services as webviews mounted in the main window or as windows of their own, and
 * carries media commands and reports between their pages and the app. Both kinds of surface share
 * one webview configuration, which connects navigations to the guard and page loads to the media
 * registry. Mounting and mini mode hold the tab's lock and do their webview work on the main
 * thread, while a process-wide table remembers where a mini surface has to return. Changes in the
 * media registry come back as an outcome that is published from one place as scripts, events and
 * an operating system update. `init_streaming_surfaces` must run first, as it stores the app and
 * the tab hooks that later clean-up uses.
 */
#include "streaming/surfaces.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/paths.h"
#include "browser/address.h"
#include "browser/tab_commands.h"
#include "browser/tab_hooks.h"
#include "browser/tab_registry.h"
#include "context/labels.h"
#include "shell/main_thread.h"
#include "shell/opener.h"
#include "streaming/media_probe_script.h"
#include "streaming/media_relay_script.h"
#include "streaming/os_media.h"
#include "streaming/playback.h"

namespace orvane::streaming {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::logger("orvane_desktop::streaming"); }
std::shared_ptr<spdlog::logger> media_log() { return base::log::logger("orvane_desktop::streaming_media"); }

// NaN needs its own test because every comparison with it is false. So NaN, -5 and 0.2 all become
// 1, and 300 stays 300.
double at_least_one(double v) { return std::isnan(v) || v < 1.0 ? 1.0 : v; }

// An entry is itself the mini-mode flag: a label is in mini mode exactly while it has one. The
// value is the place the surface returns to, not where the popover is.
struct MiniSurfaces {
    std::mutex mutex;
    std::map<std::string, SurfaceBounds, std::less<>> bounds;
};
// The tab commands ask about mini mode from their own tasks, without a handle: process-wide.
MiniSurfaces& mini_surfaces() {
    static MiniSurfaces table;
    return table;
}

// `app` is a plain pointer without ownership. `alive` expires with the app, so it has to be
// checked before the pointer is used.
struct AppSlot {
    std::mutex mutex;
    shell::App* app = nullptr;
    std::weak_ptr<void> alive;
};
// The tab close command forgets a surface's media from a worker, with no handle to the app: the
// events then go out through the app set up here.
AppSlot& app_slot() {
    static AppSlot slot;
    return slot;
}
// The app, while it lives. Main thread only (where it is destroyed).
shell::App* surfaces_app() {
    // The pointer is used after the lock is released. That holds on the main thread alone, since
    // the app cannot be destroyed there while the caller is still running.
    auto& slot = app_slot();
    const std::lock_guard lock(slot.mutex);
    return slot.alive.expired() ? nullptr : slot.app;
}

std::string hosts_count(const StreamingService& service) { return std::to_string(service.hosts.size()); }

// The surface's system-browser hand-off, through the shell's opener.
std::function<bool(const std::string&)> external_opener(shell::App& app, const StreamingService& service) {
    // The id is copied into the closure, but the app is held by reference, so the closure must not
    // be called after the app is gone.
    return [&app, id = std::string(service.id)](const std::string& url) {
        shell::Opener* opener = app.opener();
        // A missing opener is turned into an ordinary failure, so both cases share the log line
        // below and return false.
        auto opened = opener != nullptr ? opener->open_url(url)
                                        : base::Result<void>(base::fail(base::ErrorCode::Unavailable, "no opener"));
        if (!opened) {
            log()->error("could not hand the off-list page to the system browser: {}{}", opened.error().message,
                         base::log::fields({{"service", id}}));
        }
        return opened.has_value();
    };
}

// What every surface's webview gets: the probe and relay, the guard, popups, the one user agent and
// the streaming profile.
shell::WebviewConfig surface_config(shell::App& app, const std::string& label, const StreamingService& service,
                                    SurfaceKind kind) {
    // `kind` changes nothing in the settings themselves; it matters later, in the page-load
    // callback.
    shell::WebviewConfig config;
    config.label = label;
    config.url = std::string(service.home);
    config.user_agent = browser::tab_user_agent();
    config.developer_tools = true;
    config.data_dir = streaming_profile_dir();
    config.page_scripts = {std::string(media_probe_js)};
    config.probe_scripts = {std::string(media_relay_js)};
    config.on_new_window = [](std::string_view url) { return browser::decide_popup(url); };
    config.popup_title = [](std::string_view title, std::string_view url) {
        return browser::popup_window_title(title, url);
    };
    // `service` is captured by reference, which works because callers pass an entry of the
    // constant service table. A temporary copy passed here would leave the callback with a
    // dangling reference.
    config.on_navigation = [&app, label, &service](shell::Webview&, const shell::Navigation& n) {
        return on_streaming_navigation(label, service, {n.url, n.user_initiated, n.redirect},
                                       external_opener(app, service), now_ms());
    };
    config.on_page_load = [label, kind, app_alive = app.liveness(), &app](shell::Webview&, shell::LoadPhase phase,
                                                                          std::string_view) {
        // When a new load starts, the old page's media is gone, so its entry is dropped before the
        // new page reports anything.
        if (phase == shell::LoadPhase::Started) {
            forget_closed_tab_media(label);
            return;
        }
        // A page load brings a new document, which knows nothing of the mini(true) sent to the
        // previous one, so it is sent again while the surface is a popover. `app` is touched after
        // the liveness check, because this callback holds it by reference.
        if (kind == SurfaceKind::Mounted && surface_in_mini_mode(label) && !app_alive.expired()) {
            eval_in_media_probe(app, label, probe_call("mini(true)"));
        }
    };
    return config;
}

}  // namespace

std::optional<std::filesystem::path> streaming_profile_dir() {
    auto dir = base::data_dir();
    if (!dir) return std::nullopt;
    std::filesystem::path folder = *dir / "streaming-profile";
    std::error_code ec;
    // An existing folder is no error for `create_directories`, so this can run for each new
    // surface. The error code form is used so that a failure is logged and not thrown.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        log()->warn("could not create the streaming profile folder: {}", ec.message());
        return std::nullopt;
    }
    return folder;
}

// Returns true when the surface is in mini mode, which tells the caller to leave the webview where
// it is. It updates an existing entry but does not create one, since a new entry would switch mini
// mode on. Without a size, the remembered width and height stay.
bool remember_surface_bounds(const std::string& label, double x, double y,
                             std::optional<std::pair<double, double>> size) {
    auto& table = mini_surfaces();
    const std::lock_guard lock(table.mutex);
    const auto it = table.bounds.find(label);
    if (it == table.bounds.end()) return false;
    it->second.x = x;
    it->second.y = y;
    if (size) {
        it->second.w = at_least_one(size->first);
        it->second.h = at_least_one(size->second);
    }
    return true;
}

// Taking the place and ending mini mode are the same step. A second call for the label finds
// nothing.
std::optional<SurfaceBounds> take_surface_bounds(const std::string& label) {
    auto& table = mini_surfaces();
    const std::lock_guard lock(table.mutex);
    const auto it = table.bounds.find(label);
    if (it == table.bounds.end()) return std::nullopt;
    SurfaceBounds out = it->second;
    table.bounds.erase(it);
    return out;
}

bool surface_in_mini_mode(const std::string& label) {
    auto& table = mini_surfaces();
    const std::lock_guard lock(table.mutex);
    return table.bounds.contains(label);
}

// A missing webview is skipped silently, and an exception from the script call is logged here, so
// one failing surface does not stop the rest of an outcome from being published.
void eval_in_media_probe(shell::App& app, const std::string& label, const std::string& script) {
    shell::Webview* view = app.webview(label);
    if (view == nullptr) return;
    try {
        view->evaluate_script(script);
    } catch (const std::exception& e) {
        media_log()->warn("could not reach the media probe: {}{}", e.what(), base::log::fields({{"label", label}}));
    }
}

// Main thread, because it touches webviews. Other players are paused before the new source is
// announced. The system update reads the registry afresh rather than the outcome, so an outcome
// that waited in the main-thread queue still sends the current state.
void publish_media_outcome(shell::App& app, const MediaOutcome& outcome) {
    for (const auto& label : outcome.pause_labels) eval_in_media_probe(app, label, probe_call("pause()"));
    if (outcome.source_started) app.emit_to(context::main_label, "media:source-started", *outcome.source_started);
    if (outcome.nowplaying_payload) app.emit_to(context::main_label, "streaming:nowplaying", *outcome.nowplaying_payload);
    if (outcome.os_update) os_media_update(now_playing_registry().os_now_playing());
}

// May be called from any thread. The registry is changed at once, while scripts and events follow
// later on the main thread. A label without media usually gives an empty outcome and causes no
// main-thread work.
void forget_closed_tab_media(const std::string& label) {
    auto outcome = now_playing_registry().forget(label, now_ms());
    if (outcome.empty()) return;
    // Events and scripts go out on the main thread, where the app lives.
    shell::run_on_main([outcome = std::move(outcome)] {
        // The app is looked up here and not before queueing, because it may be destroyed while the
        // task waits.
        if (shell::App* app = surfaces_app()) publish_media_outcome(*app, outcome);
    });
}

void init_streaming_surfaces(shell::App& app) {
    {
        // Filled before the hooks are installed: a hook that forgets media needs the app in this
        // slot to publish the result.
        auto& slot = app_slot();
        const std::lock_guard lock(slot.mutex);
        slot.app = &app;
        slot.alive = app.liveness();
    }
    // Starts from the hooks already set and replaces four of them, so that others, such as
    // `opened` and `closed`, are kept.
    browser::TabHooks hooks = browser::tab_hooks();
    hooks.remember_surface_bounds = [](const std::string& label, double x, double y,
                                       std::optional<browser::TabHooks::Size> size) {
        std::optional<std::pair<double, double>> s;
        if (size) s = std::pair(size->w, size->h);
        return remember_surface_bounds(label, x, y, s);
    };
    // The returned place is dropped on purpose; the call is made to end mini mode for the label.
    hooks.take_surface_bounds = [](const std::string& label) { (void)take_surface_bounds(label); };
    hooks.forget_streaming_surface = [](const std::string& label) { forget_streaming_surface(label); };
    hooks.forget_closed_tab_media = [](const std::string& label) { forget_closed_tab_media(label); };
    browser::set_tab_hooks(std::move(hooks));
}

// Each service has at most one app window, found by its label. A second request brings the
// existing window to the front and leaves its page alone.
base::Result<void> open_streaming_app(shell::App* app, const std::string& service_id) {
    const StreamingService* service = streaming_service_by_id(service_id);
    if (service == nullptr) return base::fail(base::ErrorCode::NotFound, refuse_unknown_service(service_id, "app window"));
    if (app == nullptr) return base::fail(base::ErrorCode::Unavailable, "the program has no windows");
    const std::string label = app_window_label(service->id);
    if (shell::Window* open = app->window(label)) {
        open->show();
        open->present();
        log()->info("focused the existing app window{}", base::log::fields({{"service", std::string(service->id)}}));
        return {};
    }
    // Checked before any window exists, so a bad table entry gives a clear error and no
    // half-opened window.
    if (auto home = base::Url::parse_or_failure(service->home); !home) {
        return base::fail(base::ErrorCode::InvalidData, fmt::format("{}'s home URL is not a URL: {}", service->name, home.error()));
    }
    shell::WindowConfig window;
    window.label = label;
    window.url = std::string(service->home);
    window.title = fmt::format("{} \u2014 Orvane", service->name);
    window.width = 1280;
    window.height = 800;
    window.min_width = 640;
    window.min_height = 400;
    window.centred = true;
    const shell::WebviewConfig page = surface_config(*app, label, *service, SurfaceKind::Window);
    auto created = app->create_window(window, page);
    if (!created) {
        return base::fail(base::ErrorCode::Internal,
                          fmt::format("could not open the {} window: {}", service->name, created.error().message));
    }
    // `opened` may be unset, so it is tested before the call. An app window is announced by its
    // webview label, whereas a mounted surface is announced by its tab id.
    if (const auto hooks = browser::tab_hooks(); hooks.opened) hooks.opened(label);
    (*created)->set_event_hook([label, id = std::string(service->id)](const shell::WindowEvent& event) {
        // Clean-up waits for the real destruction, so a close request that is not carried out
        // loses nothing. Label and id are copies, since the event arrives long after this function
        // has returned.
        if (event.kind != shell::WindowEvent::Kind::Destroyed) return;
        forget_streaming_surface(label);
        forget_closed_tab_media(label);
        if (const auto hooks = browser::tab_hooks(); hooks.closed) hooks.closed(label);
        log()->info("app window closed{}", base::log::fields({{"service", id}}));
    });
    log()->info("opened a streaming app window{}",
                base::log::fields({{"service", std::string(service->id)}, {"label", label},
                                   {"home", std::string(service->home)}, {"hosts", hosts_count(*service), false}}));
    return {};
}

namespace {

namespace asio = boost::asio;
using app::CallContext;
using app::CommandResult;
using app::command_error;

// Moves the surface if it exists and creates it otherwise, and returns the tab id either way. The
// parameters are taken by value because the coroutine suspends and may outlive the caller's
// arguments.
asio::awaitable<CommandResult> streaming_app_mount(CallContext context, std::string service_id, double x, double y,
                                                   double w, double h) {
    const StreamingService* service = streaming_service_by_id(service_id);
    if (service == nullptr) co_return command_error(refuse_unknown_service(service_id, "mount"));
    const std::string tab_id = surface_tab_id(service->id);
    const std::string label = surface_tab_label(service->id);
    // Width and height are raised to at least 1; x and y pass unchanged, so a place outside the
    // visible area is possible.
    const shell::Bounds bounds{x, y, at_least_one(w), at_least_one(h)};
    // Held until the coroutine returns, across both waits for the main thread. Of two mounts of
    // one service, the second waits, then finds the webview and moves it, and no second one is
    // created under the same label.
    const auto tab_lock = co_await browser::lock_tab(tab_id);

    enum class Placed { Moved, InMini, Missing };
    // Capturing locals by reference works because the coroutine frame stays alive while
    // `await_on_main` is awaited. The same holds for the other main-thread steps below.
    auto place = [&context, &label, bounds, x, y, w, h]() {
        shell::App* app = context.live_app();
        shell::Webview* view = app != nullptr ? app->webview(label) : nullptr;
        if (view == nullptr) return Placed::Missing;
        // In mini mode the new place is just stored for the way back. Calling `set_bounds` here
        // would pull the surface out of its popover.
        if (remember_surface_bounds(label, x, y, std::pair(w, h))) return Placed::InMini;
        view->set_bounds(bounds);
        return Placed::Moved;
    };
    const Placed placed = co_await shell::await_on_main(place);
    if (placed != Placed::Missing) {
        // An already open surface is registered again, but `opened` is not called, as no new tab
        // came into being.
        browser::register_tab_webview(tab_id, label);
        if (placed == Placed::Moved) {
            log()->debug("re-mounted an already-open streaming surface{}", base::log::fields({{"service", std::string(service->id)}}));
        }
        co_return tab_id;
    }

    if (auto home = base::Url::parse_or_failure(service->home); !home) {
        co_return command_error(fmt::format("{}'s home URL is not a URL: {}", service->name, home.error()));
    }
    auto create = [&context, &label, service, bounds]() -> std::optional<std::string> {
        shell::App* app = context.live_app();
        // Looked up again, because the app or its main window may have gone since the placing
        // step.
        if (app == nullptr || app->window(context::main_label) == nullptr) {
            return std::string("the main window was not found, so there is nothing to mount into");
        }
        shell::WebviewConfig config = surface_config(*app, label, *service, SurfaceKind::Mounted);
        config.bounds = bounds;
        auto added = app->add_child_webview(context::main_label, config);
        if (!added) return fmt::format("could not mount the {} surface: {}", service->name, added.error().message);
        return std::nullopt;
    };
    // The step returns an error text when it fails and nothing when it succeeds, so a value here
    // means failure. The tab is registered and announced after a successful creation.
    if (auto failed = co_await shell::await_on_main(create)) co_return command_error(*failed);
    browser::register_tab_webview(tab_id, label);
    if (const auto hooks = browser::tab_hooks(); hooks.opened) hooks.opened(tab_id);
    log()->info("mounted a streaming service inside the main window{}",
                base::log::fields({{"service", std::string(service->id)}, {"label", label}, {"tab_id", tab_id},
                                   {"home", std::string(service->home)}, {"hosts", hosts_count(*service), false}}));
    co_return tab_id;
}

asio::awaitable<CommandResult> streaming_media_mini_enter(CallContext context, std::string service_id, double x,
                                                          double y, double w, double h) {
    const StreamingService* service = streaming_service_by_id(service_id);
    if (service == nullptr) co_return command_error("unknown streaming service: " + service_id);
    const std::string tab_id = surface_tab_id(service->id);
    const std::string label = surface_tab_label(service->id);
    const shell::Bounds popover{x, y, at_least_one(w), at_least_one(h)};
    // The tab's lock keeps the tab commands' moves and hides off this step: one that had found the
    // surface not yet in mini mode would otherwise move it out of the popover afterwards.
    const auto tab_lock = co_await browser::lock_tab(tab_id);
    // Checking, reading the bounds and entering mini mode are one step on the main thread.
    auto enter = [&context, &label, service, popover]() -> std::optional<std::string> {
        shell::App* app = context.live_app();
        shell::Webview* view = app != nullptr ? app->webview(label) : nullptr;
        if (view == nullptr) return fmt::format("{} is not mounted, so it cannot be shown as a popover", service->name);
        {
            auto& table = mini_surfaces();
            const std::lock_guard lock(table.mutex);
            // Entering twice must keep the first place. If the panel is at 0, 80 and the popover
            // at 900, 500, a second enter that overwrote the entry would save 900, 500, and
            // leaving mini mode would not return to the panel.
            if (!table.bounds.contains(label)) {
                const shell::Bounds b = view->bounds();
                table.bounds.emplace(label, SurfaceBounds{b.x, b.y, b.width, b.height});
            }
        }
        // Runs on repeated calls too, so the command can also move or resize an open popover.
        view->set_bounds(popover);
        view->evaluate_script(probe_call("mini(true)"));
        return std::nullopt;
    };
    if (auto failed = co_await shell::await_on_main(enter)) co_return command_error(*failed);
    co_return tab_id;
}

asio::awaitable<CommandResult> streaming_media_mini_exit(CallContext context, std::string service_id) {
    const StreamingService* service = streaming_service_by_id(service_id);
    if (service == nullptr) co_return command_error("unknown streaming service: " + service_id);
    const std::string label = surface_tab_label(service->id);
    // Under the tab's lock from taking the remembered place to moving there: a move of the tab
    // commands that came meanwhile would be overwritten by the stale place (the hidden one while
    // the popover covered the panel).
    const auto tab_lock = co_await browser::lock_tab(surface_tab_id(service->id));
    const auto remembered = take_surface_bounds(label);
    // A surface that is not in mini mode is no error: the command answers null and moves nothing.
    if (!remembered) co_return nullptr;
    auto back = [&context, &label, b = *remembered] {
        shell::App* app = context.live_app();
        shell::Webview* view = app != nullptr ? app->webview(label) : nullptr;
        // If the webview went meanwhile, the remembered place is already used up and the command
        // still succeeds.
        if (view == nullptr) return;
        view->evaluate_script(probe_call("mini(false)"));
        view->set_bounds({b.x, b.y, b.w, b.h});
    };
    co_await shell::await_on_main(back);
    co_return nullptr;
}

// Accepts a report after a chain of checks: the sender's label must name a surface, its webview
// must exist, its current page must be on an allowed host, and the report must be an object. Only
// then is the registry changed.
CommandResult streaming_media_report(const CallContext& context, const nlohmann::json& report) {
    const auto surface = surface_from_label(context.webview_label);
    if (!surface) {
        media_log()->warn("refused a media report from a webview that is not a streaming surface{}",
                          base::log::fields({{"label", context.webview_label}}));
        return command_error("not a streaming surface");
    }
    shell::App* app = context.live_app();
    shell::Webview* view = app != nullptr ? app->webview(context.webview_label) : nullptr;
    if (view == nullptr) return command_error("no page url: the webview is gone");
    // The address comes from the webview and not from the report, so the page's own statement
    // about where it is plays no part.
    const auto url = base::Url::parse_or_failure(view->url());
    if (!url) return command_error("no page url: " + url.error());
    std::string host;
    // `host` is filled by this call and is needed afterwards for the log line.
    if (!report_host_allowed(*surface->service, *url, host)) {
        media_log()->debug("dropped a media report from off the service's own hosts{}",
                           base::log::fields({{"service", std::string(surface->service->id)}, {"host", host}}));
        return command_error("not on the service's own host");
    }
    if (!report.is_object()) return command_error("a media report must be an object");
    const auto outcome = now_playing_registry().report(context.webview_label, *surface, report, now_ms());
    publish_media_outcome(*app, outcome);
    return nullptr;
}

CommandResult streaming_media_control(const CallContext& context, const std::string& service_id, MediaAction action,
                                      std::optional<double> value) {
    const StreamingService* service = streaming_service_by_id(service_id);
    if (service == nullptr) return command_error("unknown streaming service: " + service_id);
    std::string call;
    switch (action) {
        case MediaAction::Toggle: call = "toggle()"; break;
        case MediaAction::Play: call = "play()"; break;
        case MediaAction::Pause: call = "pause()"; break;
        case MediaAction::Next: call = "next()"; break;
        case MediaAction::Prev: call = "prev()"; break;
        case MediaAction::Seek:
            // The finite test must come before the clamp, since `std::clamp` would pass NaN on. A
            // target of -5 becomes 0. The other actions apart from seekBy ignore `value`.
            if (!value || !std::isfinite(*value)) return command_error("seek needs a finite value in seconds");
            call = "seek(" + probe_number(std::clamp(*value, 0.0, max_media_seconds)) + ")";
            break;
        case MediaAction::SeekBy:
            // A relative step may be negative: -10 stays -10, and both directions have the same
            // limit.
            if (!value || !std::isfinite(*value)) return command_error("seekBy needs a finite value in seconds");
            call = "seekBy(" + probe_number(std::clamp(*value, -max_media_seconds, max_media_seconds)) + ")";
            break;
    }
    shell::App* app = context.live_app();
    if (app == nullptr) return command_error(fmt::format("{} is not open", service->name));
    std::optional<std::string> target;
    // The registry's choice counts only while its webview still exists; otherwise the fixed labels
    // below are tried.
    if (auto chosen = now_playing_registry().control_target(service->id); chosen && app->webview(*chosen) != nullptr) {
        target = chosen;
    }
    // The mounted tab comes before the app window, so it wins when both are open and the registry
    // names neither.
    for (const auto& fixed : {surface_tab_label(service->id), app_window_label(service->id)}) {
        if (!target && app->webview(fixed) != nullptr) target = fixed;
    }
    if (!target) return command_error(fmt::format("{} is not open", service->name));
    // The user asked for this action, so a failing script is returned as the command's error,
    // unlike in `eval_in_media_probe`, which just logs it.
    try {
        app->webview(*target)->evaluate_script(probe_call(call));
    } catch (const std::exception& e) {
        return command_error(fmt::format("could not reach {}: {}", service->name, e.what()));
    }
    return nullptr;
}

CommandResult streaming_media_current(const CallContext&) {
    const auto current = now_playing_registry().current();
    // Nothing playing is a normal answer and is given as null.
    if (!current) return nullptr;
    return nlohmann::json(to_json(*current));
}

CommandResult media_local_state(const CallContext& context, const LocalMediaState& state) {
    // The registry takes the state even when no app is left; just the publishing is skipped then.
    const auto outcome = now_playing_registry().local_state(state);
    if (shell::App* app = context.live_app()) publish_media_outcome(*app, outcome);
    return nullptr;
}

}  // namespace

// Stops at the first command that cannot be added and returns that error. Commands added before it
// are not removed here.
base::Result<void> register_streaming_commands(app::Dispatcher& d) {
    TRY(d.add("streaming_app_mount", &streaming_app_mount));
    TRY(d.add("streaming_media_mini_enter", &streaming_media_mini_enter));
    TRY(d.add("streaming_media_mini_exit", &streaming_media_mini_exit));
    TRY(d.add("streaming_media_report", &streaming_media_report));
    TRY(d.add("streaming_media_control", &streaming_media_control));
    TRY(d.add("streaming_media_current", &streaming_media_current));
    TRY(d.add("media_local_state", &media_local_state));
    return {};
}

}  // namespace orvane::streaming

namespace orvane::app {

base::Result<streaming::MediaAction> ArgDecoder<streaming::MediaAction>::decode(const nlohmann::json& value) {
    // The order must be that of the enumerators in `MediaAction`, because the index is cast to the
    // enum below. "seek" is at index 5 and becomes the enumerator with value 5, so inserting a
    // name in the middle would shift all later actions.
    static constexpr std::array<std::string_view, 7> names = {"toggle", "play", "pause", "next", "prev", "seek", "seekBy"};
    const ChoiceValue choice = TRY(decode_choice(value, names, "enum MediaAction"));
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (choice.name == names[i]) return static_cast<streaming::MediaAction>(i);
    }
    return base::fail(base::ErrorCode::InvalidData, "unknown variant");
}

base::Result<streaming::LocalMediaState> ArgDecoder<streaming::LocalMediaState>::decode(const nlohmann::json& value) {
    return streaming::local_state_from_json(value);
}

}  // namespace orvane::app
