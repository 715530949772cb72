#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "devmcp/page_call.h"
#include "devmcp/tools.h"

namespace orvane::devmcp {
namespace {

using namespace std::chrono_literals;

struct PageMark {
    std::string url;
    std::string doc;
};

struct SettleOutcome {
    bool navigated = false;
    bool new_document = false;
    bool settled = false;
    std::string url;
    std::int64_t waited_ms = 0;
};

// Reads the tab every 80 ms: a changed address or document, or a loading document, is a sign of
// navigation. Without a sign within `min_wait` the wait ends; after one it ends once the document
// is complete and the network has been quiet for `quiet`, or at the larger of both limits.
asio::awaitable<SettleOutcome> settle_after_action(ToolHost& host, std::string tab_id, PageMark before,
                                                   std::chrono::milliseconds min_wait, std::chrono::milliseconds max_wait,
                                                   std::chrono::milliseconds quiet) {
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::max(min_wait, max_wait);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    SettleOutcome out;
    PageMark last = before;
    bool seen = false;
    while (true) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        auto info = co_await call_page_library(host, tab_id, "info", nlohmann::json::object(), 1500ms);
        bool complete = false;
        std::int64_t idle_ms = 0;
        if (info && info->is_object()) {
            last.url = info->value("url", last.url);
            last.doc = info->value("doc", last.doc);
            complete = info->value("readyState", "") == "complete";
            idle_ms = info->value("lastResourceMsAgo", std::int64_t{0});
            if (last.url != before.url || (!before.doc.empty() && last.doc != before.doc) || !complete) seen = true;
        } else if (auto state = co_await host.tab_page_state(tab_id); state) {
            // Between documents the library may not answer yet; the engine still knows the address.
            if (state->second || state->first != before.url) seen = true;
            if (!state->first.empty()) last.url = state->first;
        }
        if (seen && info && complete && idle_ms >= quiet.count()) {
            out.settled = true;
            break;
        }
        if (!seen && elapsed >= min_wait) break;
        if (elapsed >= limit) break;
        timer.expires_after(80ms);
        co_await timer.async_wait(asio::use_awaitable);
    }
    out.waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    out.new_document = !before.doc.empty() && !last.doc.empty() && last.doc != before.doc;
    out.navigated = last.url != before.url || out.new_document;
    if (!out.navigated) out.settled = false;
    out.url = last.url;
    co_return out;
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
    if (auto info = co_await call_page_library(call.host, call.tab_id, "info", nlohmann::json::object(), 1500ms);
        info && info->is_object()) {
        before = {info->value("url", std::string()), info->value("doc", std::string())};
    }
    call.host.remember_tab_action(call.tab_id, before.url, before.doc);
    if (auto issued = co_await call.host.navigate_tab(call.tab_id, kind, url); !issued) {
        co_return std::unexpected(std::move(issued.error().message));
    }
    std::int64_t timeout_ms = 10000;
    if (const auto it = call.arguments.find("timeoutMs"); it != call.arguments.end() && it->is_number_integer() &&
                                                          (it->is_number_unsigned() || it->get<std::int64_t>() >= 0)) {
        timeout_ms = std::clamp<std::int64_t>(
            it->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 30000))
                                     : it->get<std::int64_t>(),
            500, 30000);
    }
    const SettleOutcome settle =
        co_await settle_after_action(call.host, call.tab_id, before, 2000ms, std::chrono::milliseconds(timeout_ms), 500ms);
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
    value["waitedMs"] = settle.waited_ms;
    co_return JsonOutput{fmt::format("where tab {} landed", call.tab_id), std::move(value)};
}

}  // namespace orvane::devmcp
