#include "browser/tab_commands.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/logging.h"
#include "base/oneshot.h"
#include "base/race.h"
#include "base/runtime.h"
#include "browser/address.h"
#include "browser/app_handle.h"
#include "browser/tab_hooks.h"
#include "browser/tab_records.h"
#include "browser/tab_registry.h"
#include "context/labels.h"
#include "pagedata/masked_address.h"
#include "pagedata/secret_scope.h"
#include "shell/app.h"
#include "shell/main_thread.h"

namespace orvane::browser {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::logger("orvane_desktop::browser"); }

constexpr auto page_loaded_delay = std::chrono::milliseconds(60);
// The engine hears a page's title from a task of the page's own, which a busy machine can run well
// after the load finished: the event of a page still without one waits this long for it.
constexpr auto title_patience = std::chrono::milliseconds(1000);

// The page-loaded events waiting for their tab's page to get a title, by tab id; woken when the title
// changes or the tab starts another load. Main thread only.
std::map<std::string, std::vector<base::OneshotSender<bool>>, std::less<>>& title_waits() {
    static std::map<std::string, std::vector<base::OneshotSender<bool>>, std::less<>> waits;
    return waits;
}
void wake_title_waits(const std::string& tab_id) {
    const auto found = title_waits().find(tab_id);
    if (found == title_waits().end()) return;
    auto waiting = std::move(found->second);
    title_waits().erase(found);
    for (auto& waiter : waiting) waiter.send(true);
}

struct HookTable {
    std::mutex mutex;
    TabHooks hooks;
};
HookTable& hook_table() {
    static HookTable table;
    return table;
}

// At least one logical pixel; NaN counts as nothing.
double at_least_one(double v) { return std::isnan(v) || v < 1.0 ? 1.0 : v; }

shell::Bounds bounds_of(double x, double y, double w, double h) { return {x, y, at_least_one(w), at_least_one(h)}; }

CommandResult no_app() { return app::command_error("Main window not found"); }

bool remember_surface_bounds(const std::string& label, double x, double y, std::optional<TabHooks::Size> size) {
    const auto hooks = tab_hooks();
    return hooks.remember_surface_bounds && hooks.remember_surface_bounds(label, x, y, size);
}

// Parks a webview off-screen, keeping its size. Main thread.
void park(shell::Webview& webview) {
    auto b = webview.bounds();
    b.x = hidden_position;
    b.y = hidden_position;
    webview.set_bounds(b);
}

// Whether the tab still shows the page that loaded at `url` and that page has no title yet. Main thread.
bool title_pending(const std::weak_ptr<AppHandle>& handle, const std::string& tab_id, const std::string& url) {
    const auto alive = handle.lock();
    if (!alive) return false;
    shell::Webview* view = alive->app->webview(tab_label(tab_id));
    return view != nullptr && view->url() == url && view->load_failure().empty() && view->title().empty();
}

// What the main window keeps of the page `tab_id` loaded at `url` for the next start (its panel's
// address and title, the visited sites), without what scripts typed as secrets: a restored tab must
// not bring it back. Nothing for a tab that has closed or moved on since. Main thread.
void emit_page_saved(const std::weak_ptr<AppHandle>& handle, const std::string& tab_id, const std::string& url) {
    const auto alive = handle.lock();
    if (!alive) return;
    shell::Webview* view = alive->app->webview(tab_label(tab_id));
    if (view == nullptr || view->url() != url) return;
    const auto hooks = tab_hooks();
    const std::string title = view->title();
    nlohmann::ordered_json payload = {{"tab_id", tab_id},
                                      {"url", url},
                                      {"savedUrl", hooks.saved_url ? hooks.saved_url(url) : url},
                                      {"savedTitle", hooks.saved_title ? hooks.saved_title(title) : title}};
    alive->app->emit_to(context::main_label, "browser:page-saved", std::move(payload));
}

asio::awaitable<void> emit_page_loaded(std::weak_ptr<AppHandle> handle, std::string tab_id, std::string url) {
    asio::steady_timer timer(co_await asio::this_coro::executor, page_loaded_delay);
    co_await timer.async_wait(asio::use_awaitable);
    // A page without any title has its event up to this much later; one the tab has left, at once.
    auto [title_came, title_wait] = base::oneshot<bool>();
    const auto look = [&] {
        if (!title_pending(handle, tab_id, url)) return false;
        title_waits()[tab_id].push_back(std::move(title_came));
        return true;
    };
    bool pending = false;
    try {
        pending = co_await shell::await_on_main(look);
    } catch (const std::runtime_error&) {
        co_return;  // the main loop has ended: nobody is left to tell
    }
    if (pending) (void)co_await base::within(title_patience, title_wait.receive());
    // The App lives and dies on the main thread, so only there can it be found alive for sure.
    shell::run_on_main([handle = std::move(handle), tab_id = std::move(tab_id), url = std::move(url)] {
        const auto alive = handle.lock();
        if (!alive) return;
        // The page's own title, once it has one, names the panel after the host has for the first paint.
        nlohmann::ordered_json payload = {{"tab_id", tab_id}, {"url", url}};
        std::string title;
        // The title of the page the tab has moved on to names that page, not this one.
        if (shell::Webview* view = alive->app->webview(tab_label(tab_id)); view != nullptr && view->url() == url)
            title = view->title();
        if (!title.empty()) payload["title"] = title;
        alive->app->emit_to(context::main_label, "browser:page-loaded", std::move(payload));
        // While the secrets the last run typed into restored tabs are still being read, nothing masks
        // them: what the window keeps of the load waits until they are known.
        auto save = [handle, tab_id, url] {
            shell::queue_on_main([handle, tab_id, url] { emit_page_saved(handle, tab_id, url); });
        };
        if (const auto hooks = tab_hooks(); hooks.once_saved_forms_known) {
            hooks.once_saved_forms_known(tab_id, url, std::move(save));
        } else {
            save();
        }
    });
}

// The page-load hook of a tab webview: developer mode hears of a start; a finished load reaches the
// main window as browser:page-loaded 60 ms later, from a task, so the engine is never held up.
std::function<void(shell::Webview&, shell::LoadPhase, std::string_view)> page_load_hook(std::string tab_id,
                                                                                         std::weak_ptr<AppHandle> handle) {
    return [tab_id = std::move(tab_id), handle = std::move(handle)](shell::Webview&, shell::LoadPhase phase,
                                                                    std::string_view url) {
        if (phase == shell::LoadPhase::Started) {
            wake_title_waits(tab_id);
            if (const auto hooks = tab_hooks(); hooks.page_started) hooks.page_started(tab_id);
            return;
        }
        base::spawn(emit_page_loaded(handle, tab_id, std::string(url)), "emit_page_loaded");
    };
}

// The folder a new tab's profile keeps its data in, made if needed; nothing for the ephemeral profile.
base::Result<std::optional<std::filesystem::path>> ensure_profile_directory(const TabProfile& profile) {
    if (profile.kind == TabProfile::Kind::Ephemeral) return std::nullopt;
    auto dir = TRY(profile.kind == TabProfile::Kind::Project ? profile_dir(profile.id) : default_profile_dir());
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return base::fail(base::ErrorCode::Io, "could not create the profile directory: " + ec.message());
    return std::optional(std::move(dir));
}

enum class Placed { Reused, Missing };

}  // namespace

void set_tab_hooks(TabHooks hooks) {
    const std::lock_guard lock(hook_table().mutex);
    hook_table().hooks = std::move(hooks);
}

TabHooks tab_hooks() {
    const std::lock_guard lock(hook_table().mutex);
    return hook_table().hooks;
}

const std::string& tab_user_agent() {
    static const std::string text = std::string("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)") +
                                     " Version/" + "17.6" + " Safari/605.1.15";
    return text;
}

asio::awaitable<CommandResult> browser_tab_open(CallContext context, std::string tab_id, std::optional<std::string> url,
                                                double x, double y, double w, double h,
                                                std::optional<ProfileRequest> profile) {
    shell::App* app = context.app;
    if (app == nullptr) co_return no_app();
    const auto tab_lock = co_await lock_tab(tab_id);
    if (auto refusal = refuse_on_streaming_surface(tab_id, "browser_tab_open")) co_return app::command_error(*refusal);
    auto address = normalize_address(url.value_or(""));
    if (!address) co_return app::command_error(address.error().message);
    // A restored tab's saved address has the mask where a secret was: the site gets the address
    // without those parts, never the mask as if it were the value.
    if (std::string unmasked = pagedata::address_to_open(*address); unmasked != *address) {
        log()->info("browser: a saved address held masked values; the tab opens without them{}",
                    base::log::fields({{"tab", tab_id}}));
        *address = std::move(unmasked);
    }
    const std::string label = tab_label(tab_id);
    ResolvedProfile resolved;
    if (profile) {
        auto r = resolve_tab_profile(*profile);
        if (!r) co_return app::command_error(r.error().message);
        resolved = std::move(*r);
    }

    // An open tab is placed where it is with its page as it stands: a main window that got its own page
    // back attaches its panels again, and what the user typed and scrolled there stays. The answer
    // names the page shown. Only a tab whose page's process ended loads the address again. Its profile
    // cannot change.
    auto reuse = [&context, &label, &tab_id, &profile, &resolved, &url, &address, x, y, w,
                  h]() -> std::optional<CommandResult> {
        shell::App* live = context.live_app();
        shell::Webview* webview = live != nullptr ? live->webview(label) : nullptr;
        if (webview == nullptr) return std::nullopt;
        if (profile) {
            const TabProfile recorded = tab_profile_of(tab_id);
            if (recorded != resolved.profile) {
                return app::command_error(fmt::format(
                    "tab {} is open on profile {}; a profile only applies when a tab is created, so close it and "
                    "open it again to use {}",
                    tab_id, profile_text(recorded), profile_text(resolved.profile)));
            }
        }
        webview->set_bounds(bounds_of(x, y, w, h));
        if (webview->page_ended()) {
            if (url) webview->navigate(*address);
            return CommandResult(nullptr);
        }
        return CommandResult(
            nlohmann::ordered_json{{"kept", true}, {"url", webview->url()}, {"title", webview->title()}});
    };
    if (auto reused = co_await shell::await_on_main(reuse)) co_return std::move(*reused);

    // A new webview. A project profile is held from its folder until its record, so a deletion can't
    // slip in between.
    std::optional<ProfileOpenHold> hold;
    if (resolved.profile.kind == TabProfile::Kind::Project) {
        auto held = hold_profile_for_open(resolved.profile.id, tab_id);
        if (!held) co_return app::command_error(held.error().message);
        hold.emplace(std::move(*held));
    }
    const TabProfile tab_profile = resolved.profile;
    auto make_dir = [tab_profile] { return ensure_profile_directory(tab_profile); };
    auto data_dir = co_await base::run_blocking(std::move(make_dir));
    if (!data_dir) co_return app::command_error(data_dir.error().message);

    shell::WebviewConfig config;
    config.label = label;
    config.url = *address;
    config.bounds = bounds_of(x, y, w, h);
    config.data_dir = std::move(*data_dir);
    config.user_agent = tab_user_agent();
    config.developer_tools = true;
    config.on_new_window = [](std::string_view requested) { return decide_popup(requested); };
    config.popup_title = [](std::string_view title, std::string_view url) { return popup_window_title(title, url); };
    config.on_page_load = page_load_hook(tab_id, app_handle(*app));
    config.on_title_change = [tab_id](shell::Webview&) { wake_title_waits(tab_id); };
    auto create = [&context, &config]() -> std::optional<std::string> {
        shell::App* live = context.live_app();
        if (live == nullptr || live->window(context::main_label) == nullptr) return std::string("Main window not found");
        auto added = live->add_child_webview(context::main_label, config);
        if (!added) return "Failed to add child webview: " + added.error().message;
        return std::nullopt;
    };
    if (auto failed = co_await shell::await_on_main(create)) co_return app::command_error(*failed);

    if (tab_profile.kind != TabProfile::Kind::Default) {
        log()->info("browser: profile applied{}",
                    base::log::fields({{"tab", tab_id}, {"profile", profile_text(tab_profile)}}));
    }
    if (tab_profile.kind == TabProfile::Kind::Project) {
        auto record = [id = tab_profile.id, label = resolved.label] { record_project_profile(profile_index_path(), id, label); };
        co_await base::run_blocking(std::move(record));
    }
    remember_tab_profile(tab_id, tab_profile);
    hold.reset();
    register_tab_webview(tab_id, label);
    if (const auto hooks = tab_hooks(); hooks.opened) hooks.opened(tab_id);
    co_return nullptr;
}

asio::awaitable<CommandResult> browser_tab_navigate(CallContext context, std::string tab_id, std::string url) {
    if (context.app == nullptr) co_return no_app();
    const auto tab_lock = co_await lock_tab(tab_id);
    if (auto refusal = refuse_on_streaming_surface(tab_id, "browser_tab_navigate")) {
        co_return app::command_error(*refusal);
    }
    const std::string label = tab_label(tab_id);
    const auto address = normalize_address(url);
    if (!address) co_return app::command_error(address.error().message);
    auto navigate = [&context, &label, &address] {
        shell::App* live = context.live_app();
        shell::Webview* webview = live != nullptr ? live->webview(label) : nullptr;
        if (webview == nullptr) return false;
        webview->navigate(*address);
        return true;
    };
    if (!co_await shell::await_on_main(navigate)) co_return app::command_error(fmt::format("Tab {} not found", tab_id));
    co_return nullptr;
}

asio::awaitable<CommandResult> browser_tab_set_bounds(CallContext context, std::string tab_id, double x, double y,
                                                      double w, double h) {
    if (context.app == nullptr) co_return nullptr;
    const auto tab_lock = co_await lock_tab(tab_id);
    const std::string label = tab_label(tab_id);
    if (remember_surface_bounds(label, x, y, TabHooks::Size{w, h})) co_return nullptr;
    auto place = [&context, &label, x, y, w, h] {
        shell::App* live = context.live_app();
        if (shell::Webview* webview = live != nullptr ? live->webview(label) : nullptr) {
            webview->set_bounds(bounds_of(x, y, w, h));
        }
    };
    co_await shell::await_on_main(place);
    co_return nullptr;
}

asio::awaitable<CommandResult> browser_tab_hide(CallContext context, std::string tab_id) {
    if (context.app == nullptr) co_return nullptr;
    const auto tab_lock = co_await lock_tab(tab_id);
    const std::string label = tab_label(tab_id);
    if (remember_surface_bounds(label, hidden_position, hidden_position, std::nullopt)) co_return nullptr;
    auto hide = [&context, &label] {
        shell::App* live = context.live_app();
        if (shell::Webview* webview = live != nullptr ? live->webview(label) : nullptr) park(*webview);
    };
    co_await shell::await_on_main(hide);
    co_return nullptr;
}

asio::awaitable<CommandResult> browser_tabs_hide_all(CallContext context) {
    if (context.app == nullptr) co_return nullptr;
    std::vector<std::string> on_screen;
    for (auto& label : tab_webview_labels()) {
        if (!remember_surface_bounds(label, hidden_position, hidden_position, std::nullopt)) {
            on_screen.push_back(std::move(label));
        }
    }
    auto hide = [&context, &on_screen] {
        shell::App* live = context.live_app();
        if (live == nullptr) return;
        for (const auto& label : on_screen) {
            if (shell::Webview* webview = live->webview(label)) park(*webview);
        }
    };
    co_await shell::await_on_main(hide);
    co_return nullptr;
}

asio::awaitable<CommandResult> browser_tab_close(CallContext context, std::string tab_id) {
    const auto tab_lock = co_await lock_tab(tab_id);
    const std::string label = tab_label(tab_id);
    if (context.app != nullptr) {
        // Closing frees the webview, its page and the engine's state for it.
        auto close = [&context, &label, &tab_id] {
            if (shell::App* live = context.live_app()) live->close_webview(label);
            // A page-loaded event waiting for the closed page's title goes now, and its wait with it.
            wake_title_waits(tab_id);
        };
        co_await shell::await_on_main(close);
    }
    forget_tab_webview(tab_id);
    const auto hooks = tab_hooks();
    if (hooks.forget_streaming_surface) hooks.forget_streaming_surface(label);
    if (hooks.take_surface_bounds) hooks.take_surface_bounds(label);
    if (hooks.forget_closed_tab_media) hooks.forget_closed_tab_media(label);
    forget_tab_profile(tab_id);
    if (hooks.closed) hooks.closed(tab_id);
    co_return nullptr;
}

asio::awaitable<CommandResult> browser_tab_toggle_devtools(CallContext context, std::string tab_id) {
    if (context.app == nullptr) co_return nullptr;
    const auto tab_lock = co_await lock_tab(tab_id);
    const std::string label = tab_label(tab_id);
    auto toggle = [&context, &label] {
        shell::App* live = context.live_app();
        if (shell::Webview* webview = live != nullptr ? live->webview(label) : nullptr) {
            webview->set_devtools_open(!webview->devtools_open());
        }
    };
    co_await shell::await_on_main(toggle);
    co_return nullptr;
}

asio::awaitable<CommandResult> browser_tabs_restored(std::vector<std::string> tab_ids) {
    // The keeper of the kept secrets is the one that is told, and tells the held secrets.
    if (const auto hooks = tab_hooks(); hooks.tabs_restored) hooks.tabs_restored(tab_ids);
    co_return nullptr;
}

base::Result<void> register_tab_commands(app::Dispatcher& d) {
    TRY(d.add("browser_tab_open", &browser_tab_open));
    TRY(d.add("browser_tab_navigate", &browser_tab_navigate));
    TRY(d.add("browser_tab_set_bounds", &browser_tab_set_bounds));
    TRY(d.add("browser_tab_hide", &browser_tab_hide));
    TRY(d.add("browser_tabs_hide_all", &browser_tabs_hide_all));
    TRY(d.add("browser_tab_close", &browser_tab_close));
    TRY(d.add("browser_tab_toggle_devtools", &browser_tab_toggle_devtools));
    TRY(d.add("browser_tabs_restored", &browser_tabs_restored));
    return {};
}

}  // namespace orvane::browser
