#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/time_text.h"
#include "devmcp/actions.h"
#include "devmcp/page_call.h"
#include "devmcp/tools.h"
#include "pagedata/page_text.h"

namespace orvane::devmcp {
namespace {

using namespace std::chrono_literals;

// Whether the engine is still asking for `url`: the tab's address names it while the document of
// `before_url` is still the one shown (a server that took the request and has not answered).
asio::awaitable<bool> still_requesting(TabPages& pages, std::string tab_id, std::string url, std::string before_url) {
    const std::optional<TabInfo> tab = co_await pages.find_tab_info(std::move(tab_id));
    co_return tab && tab->url == url && tab->url != before_url;
}

// The answer of a navigation that a later one of the same tab took the place of, before its own page
// came: it did not land, and the tab is wherever the other one goes.
std::string replaced_text(NavigationKind kind, const std::string& url) {
    constexpr std::string_view why = "another navigation of the tab replaced it before its page came";
    switch (kind) {
    case NavigationKind::navigate:
        return fmt::format("{} did not load: {}", pagedata::sanitize_page_text(url, 300, pagedata::LineBreaks::drop),
                           why);
    case NavigationKind::back: return fmt::format("going back did not land: {}", why);
    case NavigationKind::forward: return fmt::format("going forward did not land: {}", why);
    case NavigationKind::reload:
    case NavigationKind::hard_reload: return fmt::format("the reload did not land: {}", why);
    }
    return std::string(why);
}

}  // namespace

asio::awaitable<ToolOutcome> tool_navigation(ToolCall& call, NavigationKind kind) {
    std::string url;
    if (kind == NavigationKind::navigate) {
        if (call.tab && call.tab->kind == TabKind::streaming) {
            co_return std::unexpected("navigate is not available on streaming tabs: their URL is owned by Orvane");
        }
        const auto arg = call.arguments.find("url");
        if (arg == call.arguments.end() || !arg->is_string()) co_return std::unexpected("missing string argument `url`");
        auto checked = check_url_for_open(arg->get_ref<const std::string&>());
        if (!checked) co_return std::unexpected(std::move(checked.error()));
        url = std::move(*checked);
    }
    PageMark before{call.tab ? call.tab->url : std::string(), {}};
    if (auto info = co_await call_page_library(call.pages, call.tab_id, "info", nlohmann::json::object(), 1500ms);
        info && info->is_object()) {
        before = {info->value("url", std::string()), info->value("doc", std::string())};
    }
    call.pages.remember_tab_action(call.tab_id, before.url, before.doc);
    auto issued = co_await call.pages.navigate_tab(call.tab_id, kind, url);
    if (!issued) co_return std::unexpected(std::move(issued.error().message));
    const std::uint64_t number = *issued;
    const auto replaced = [&] { return number != 0 && call.pages.last_navigation(call.tab_id) != number; };
    std::int64_t timeout_ms = 10000;
    if (const auto it = call.arguments.find("timeoutMs"); it != call.arguments.end() && it->is_number_integer() &&
                                                          (it->is_number_unsigned() || it->get<std::int64_t>() >= 0)) {
        timeout_ms = std::clamp<std::int64_t>(
            it->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 30000))
                                     : it->get<std::int64_t>(),
            500, 30000);
    }
    const auto start = std::chrono::steady_clock::now();
    SettleOutcome settle = co_await settle_after_action(call.pages, call.capture, call.tab_id, before, 2000,
                                                        static_cast<std::uint64_t>(timeout_ms), 500);
    if (!settle.navigated && replaced()) co_return std::unexpected(replaced_text(kind, url));
    bool requesting = false;
    if (kind == NavigationKind::navigate && !settle.navigated) {
        auto asking = still_requesting(call.pages, call.tab_id, url, before.url);
        requesting = co_await std::move(asking);
    }
    if (requesting) {
        // Nothing of the new page yet, but the request is out: it may still come within the limit.
        const auto limit = std::chrono::milliseconds(std::max<std::int64_t>(2000, timeout_ms));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + limit -
                                                                                std::chrono::steady_clock::now());
        if (left.count() > 0) {
            const auto left_ms = static_cast<std::uint64_t>(left.count());
            settle = co_await settle_after_action(call.pages, call.capture, call.tab_id, before, left_ms, left_ms, 500);
            settle.elapsed_ms = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        }
        if (!settle.navigated && replaced()) co_return std::unexpected(replaced_text(kind, url));
        if (!settle.navigated) {
            co_return std::unexpected(fmt::format("{} did not load: {}",
                                                  pagedata::sanitize_page_text(url, 300, pagedata::LineBreaks::drop),
                                                  base::page_did_not_answer_text(limit)));
        }
    }
    if (settle.navigated) {
        // The tab landed on the error page that stands in for a page that could not be loaded: that
        // is no page of the address, whatever the settle saw.
        // The error page itself stands at no address of its own: name the one asked for.
        if (auto failure = co_await call.pages.load_failure(call.tab_id)) {
            const std::string& address = !url.empty() ? url : call.tab ? call.tab->url : settle.url;
            co_return std::unexpected(
                fmt::format("{} could not be loaded: {}",
                            pagedata::sanitize_page_text(address, 300, pagedata::LineBreaks::drop), *failure));
        }
        // The engine refuses some addresses outright (ports it never connects to) and leaves the tab
        // blank, with no error page: the navigation brought no page.
        if (kind == NavigationKind::navigate && settle.url == "about:blank") {
            co_return std::unexpected(fmt::format(
                "{} could not be loaded: the browser refused the address and the tab shows about:blank (it never "
                "connects to some ports, such as 1 or 6000)",
                pagedata::sanitize_page_text(url, 300, pagedata::LineBreaks::drop)));
        }
    }
    nlohmann::ordered_json value;
    value["navigated"] = settle.navigated;
    if (settle.navigated) value["newDocument"] = settle.new_document;
    if (settle.new_document) {
        value["note"] = "the tab shows a new document: refs from earlier snapshots are stale";
    } else if (!settle.navigated) {
        value["note"] = "no navigation was seen within the wait: there may be nowhere to go (back/forward), or the page refused";
    }
    if (settle.navigated) {
        value["settled"] = settle.settled;
        value["url"] = settle.url;
    }
    value["waitedMs"] = settle.elapsed_ms;
    co_return JsonOutput{fmt::format("where tab {} landed", call.tab_id), std::move(value)};
}

}  // namespace orvane::devmcp
