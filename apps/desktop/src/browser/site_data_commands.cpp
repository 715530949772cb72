/*
 * Implements the tab commands that clear a site's stored data and that reload a page in full. Both
 * turn the tab id into a webview label, look the webview up on the main thread, and hand the work
 * to the engine through a handle made of the transport and that label. Clearing also derives the
 * host and origin from the tab's address, reports what was cleared, and can reload the page
 * afterwards. A tab that has gone by the time of a lookup ends the command with an error.
 */
#include "browser/site_data_commands.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/url.h"
#include "browser/app_handle.h"
#include "browser/tab_records.h"
#include "context/labels.h"
#include "engine/history.h"
#include "engine/time_limit.h"
#include "shell/app.h"
#include "shell/main_thread.h"

namespace orvane::app {

// The name found in the table is parsed again and dereferenced without a check, so each name
// listed here must also be one that parse_site_data_kind accepts.
base::Result<engine::SiteDataKind> ArgDecoder<engine::SiteDataKind>::decode(const nlohmann::json& value) {
    static constexpr std::string_view names[] = {"cookies", "localStorage", "sessionStorage", "indexedDB",
                                                 "cache",   "serviceWorkers", "all"};
    const auto choice = TRY(decode_choice(value, names, "enum SiteDataKind"));
    return *engine::parse_site_data_kind(choice.name);
}

}  // namespace orvane::app

namespace orvane::browser {
namespace {

using Json = nlohmann::ordered_json;
using engine::SiteDataKind;

std::shared_ptr<spdlog::logger> log() { return base::log::logger("orvane_desktop::browser"); }

constexpr std::chrono::seconds hard_reload_limit{3};

// The tab's current address, or why there is none: nullopt when the tab has no webview.
asio::awaitable<std::optional<std::string>> tab_url(const app::CallContext& context, std::string label) {
    // Looks the app and webview up afresh on each call instead of keeping pointers, since a tab
    // can close while the coroutine is suspended. The captured references stay valid because this
    // coroutine waits for the lambda to finish.
    auto read = [&context, &label]() -> std::optional<std::string> {
        shell::App* live = context.live_app();
        shell::Webview* webview = live != nullptr ? live->webview(label) : nullptr;
        if (webview == nullptr) return std::nullopt;
        return webview->url();
    };
    co_return co_await shell::await_on_main(read);
}

struct Site {
    std::string host, origin;
};

// The site of a tab's address: only http and https pages with a host have site data.
base::Result<Site> site_of(const std::string& address) {
    const auto url = base::Url::parse(address);
    if (!url) return base::fail(base::ErrorCode::InvalidData, "could not read the tab's URL: " + address + " is not a valid address");
    if (url->scheme() != "https" && url->scheme() != "http") {
        return base::fail(base::ErrorCode::InvalidData,
                          fmt::format("this tab is not on a web page ({}:), so it has no site data to clear", url->scheme()));
    }
    std::string host = url->hostname();
    if (host.empty()) return base::fail(base::ErrorCode::InvalidData, "this tab's page has no host");
    return Site{std::move(host), url->origin().serialize()};
}

Json kind_names(const std::vector<SiteDataKind>& kinds) {
    Json out = Json::array();
    for (const auto k : kinds) out.push_back(engine::site_data_kind_name(k));
    return out;
}

void log_cleared(const std::string& tab_id, const std::string& host, const std::vector<SiteDataKind>& kinds,
                 const engine::ClearedSiteData& cleared) {
    log()->info("browser: cleared site data{}",
                base::log::fields({{"tab", tab_id},
                                   {"host", host},
                                   {"kinds", kind_names(kinds).dump(), false},
                                   {"records", std::to_string(cleared.cleared.size()), false},
                                   {"complete", cleared.complete ? "true" : "false", false}}));
}

app::CommandResult clear_result(const std::string& host, const std::vector<SiteDataKind>& kinds,
                                const engine::ClearedSiteData& cleared, bool reloaded) {
    Json out;
    out["host"] = host;
    out["cleared"] = cleared.cleared;
    out["kinds"] = kind_names(kinds);
    out["reloaded"] = reloaded;
    // An incomplete clear is still a success, because some entries are already gone. The warning
    // tells the caller that the list in "cleared" is all that was done.
    if (!cleared.complete) {
        out["warning"] = engine::did_not_answer(engine::site_data_limit).error().message +
                         ", so only the entries in \"cleared\" were cleared";
    }
    return out;
}

}  // namespace

// A missing list, an empty one and one containing All each become just All, so the engine does not
// get All mixed with single kinds. Otherwise duplicates are dropped and the first occurrence keeps
// its place: cookies, cache, cookies becomes cookies, cache.
std::vector<SiteDataKind> normalize_site_data_kinds(const std::optional<std::vector<SiteDataKind>>& kinds) {
    if (!kinds || kinds->empty() || std::ranges::find(*kinds, SiteDataKind::All) != kinds->end()) {
        return {SiteDataKind::All};
    }
    std::vector<SiteDataKind> out;
    for (const auto k : *kinds) {
        if (std::ranges::find(out, k) == out.end()) out.push_back(k);
    }
    return out;
}

asio::awaitable<app::CommandResult> browser_tab_clear_site_data(app::CallContext context, std::string tab_id,
                                                                std::optional<std::vector<SiteDataKind>> kinds,
                                                                std::optional<bool> reload) {
    shell::App* app = context.app;
    const std::string not_found = fmt::format("Tab {} not found", tab_id);
    if (app == nullptr) co_return app::command_error(not_found);
    const std::string label = tab_label(tab_id);
    const auto address = co_await tab_url(context, label);
    // An absent address means the webview does not exist, which the caller sees as an unknown tab.
    if (!address) co_return app::command_error(not_found);
    const auto site = site_of(*address);
    if (!site) co_return app::command_error(site.error().message);
    const auto normalized = normalize_site_data_kinds(kinds);

    // The origin of the page as it is now (the page may have moved on since the host was read).
    const auto current = co_await tab_url(context, label);
    if (!current) co_return app::command_error(not_found);
    // The second address goes through the same checks, as the tab may by now show a page without
    // site data.
    const auto now = site_of(*current);
    if (!now) co_return app::command_error(now.error().message);

    engine::WebviewHandle handle{page_transport(*app), label};
    auto cleared = co_await engine::engine_clear_site_data(std::move(handle), normalized, now->origin, site->host);
    if (!cleared) co_return app::command_error(cleared.error().message);
    log_cleared(tab_id, site->host, normalized, *cleared);

    bool reloaded = false;
    // Reloading is opt-in: a missing argument counts as false. It comes after the clear has
    // succeeded, so a failed clear leaves the page as it was loaded.
    if (reload.value_or(false)) {
        auto do_reload = [&context, &label] {
            shell::App* live = context.live_app();
            shell::Webview* webview = live != nullptr ? live->webview(label) : nullptr;
            if (webview == nullptr) return false;
            webview->reload();
            return true;
        };
        // The tab can close while the engine is clearing. The message says that the data is
        // already cleared, so the caller does not take this error for a clear that did nothing.
        if (!co_await shell::await_on_main(do_reload)) {
            co_return app::command_error("cleared, but the reload failed: the tab was closed");
        }
        reloaded = true;
    }
    co_return clear_result(site->host, normalized, *cleared, reloaded);
}

asio::awaitable<app::CommandResult> browser_tab_hard_reload(app::CallContext context, std::string tab_id) {
    shell::App* app = context.app;
    const std::string not_found = fmt::format("Tab {} not found", tab_id);
    if (app == nullptr) co_return app::command_error(not_found);
    const std::string label = tab_label(tab_id);
    // Only the presence of an address matters here. Unlike clearing, a hard reload does not check
    // the scheme or host.
    if (!co_await tab_url(context, label)) co_return app::command_error(not_found);
    engine::WebviewHandle handle{page_transport(*app), label};
    // The time limit keeps a page that does not respond from holding the command open; running out
    // of time is returned as a command error.
    auto reloaded = co_await engine::within(hard_reload_limit, engine::reload_page(std::move(handle)));
    if (!reloaded) co_return app::command_error(reloaded.error().message);
    // Success carries no data, so the answer is a JSON null.
    co_return nullptr;
}

base::Result<void> register_site_data_commands(app::Dispatcher& d) {
    TRY(d.add("browser_tab_clear_site_data", &browser_tab_clear_site_data));
    TRY(d.add("browser_tab_hard_reload", &browser_tab_hard_reload));
    return {};
}

}  // namespace orvane::browser
