#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "devmcp/page_call.h"
#include "devmcp/tools.h"

namespace orvane::devmcp {
namespace {

bool visible_under(const Settings& settings, const TabInfo& tab) {
    if (!settings.enabled) return false;
    switch (settings.scope) {
        case SharingScope::shared: return tab.shared && tab.kind == TabKind::browser;
        case SharingScope::browser: return tab.kind == TabKind::browser;
        case SharingScope::browser_and_streaming: return true;
    }
    return false;
}

}  // namespace

asio::awaitable<ToolOutcome> tool_list_tabs(ToolCall& call) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const TabInfo& tab : call.tabs) {
        if (visible_under(call.settings, tab)) list.push_back(tab_info_json(tab));
    }
    const bool none = list.empty();
    nlohmann::ordered_json value;
    value["tabs"] = std::move(list);
    co_return TextOutput{"the list of Orvane tabs (titles and URLs are page-controlled)",
                         value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                         none ? "No tabs are shared with you. Ask the user to share a tab with AI in Orvane, or open "
                                "one with open_tab."
                              : ""};
}

asio::awaitable<ToolOutcome> tool_open_tab(ToolCall& call) {
    const auto url_arg = call.arguments.find("url");
    if (url_arg == call.arguments.end() || !url_arg->is_string()) co_return std::unexpected("missing string argument `url`");
    auto url = check_url_for_open(url_arg->get_ref<const std::string&>());
    if (!url) co_return std::unexpected(std::move(url.error()));
    auto tab_id = co_await call.host.open_tab(*url);
    if (!tab_id) co_return std::unexpected(std::move(tab_id.error().message));

    // The page gets 10 s to load; not loading in time is no error.
    nlohmann::json loaded = false;
    const auto start = std::chrono::steady_clock::now();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
        const auto state = co_await call.host.tab_page_state(*tab_id);
        if (!state) {
            loaded = nullptr;
            break;
        }
        if (!state->second && !state->first.empty() && state->first != "about:blank") {
            const auto info = co_await call_page_library(call.host, *tab_id, "info", nlohmann::json::object(),
                                                         std::chrono::milliseconds(1500));
            if (info && info->is_object() && info->value("readyState", "") == "complete") {
                loaded = true;
                break;
            }
        }
        if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(10)) break;
        timer.expires_after(std::chrono::milliseconds(150));
        co_await timer.async_wait(asio::use_awaitable);
    }
    nlohmann::ordered_json value;
    value["loaded"] = loaded;
    value["note"] = "The tab is shared with you. snapshot it next.";
    value["tabId"] = *tab_id;
    co_return PlainOutput{std::move(value)};
}

asio::awaitable<ToolOutcome> tool_devtools_show(ToolCall& call) {
    const nlohmann::json& args = call.arguments;
    std::optional<bool> close;
    if (const auto it = args.find("close"); it != args.end() && !it->is_null()) {
        if (!it->is_boolean()) co_return std::unexpected("close must be a boolean");
        close = it->get<bool>();
    }
    std::optional<std::string> view;
    if (const auto it = args.find("view"); it != args.end() && !it->is_null()) {
        if (!it->is_string()) co_return std::unexpected("view must be issues, network, console or performance");
        const std::string& text = it->get_ref<const std::string&>();
        if (text != "issues" && text != "network" && text != "console" && text != "performance") {
            co_return std::unexpected(fmt::format("view must be issues, network, console or performance, not {}",
                                                  sanitize_page_text(text, 20, false)));
        }
        view = text;
    }
    if (const auto it = args.find("requestId"); it != args.end() && !it->is_null()) {
        // Captured requests arrive with the capture feed; until then no request can be selected.
        co_return std::unexpected(fmt::format(
            "no such request in tab {}'s DevTools log: use network_requests for its seq (or id={{request id}}) first",
            call.tab_id));
    }
    const bool closing = close.value_or(false);
    if (closing && view) co_return std::unexpected("close: true closes the drawer; leave out view and requestId");
    if (!closing && !view) {
        co_return std::unexpected("missing view (issues, network, console or performance), or close: true");
    }
    if (call.tab && call.tab->kind == TabKind::streaming) {
        co_return std::unexpected("the DevTools drawer exists only for browser tabs, not streaming ones");
    }
    nlohmann::ordered_json event;
    event["tabId"] = call.tab_id;
    event["close"] = closing;
    if (view) event["view"] = *view;
    event["ts"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    if (auto shown = call.host.show_devtools(event); !shown) co_return std::unexpected(std::move(shown.error().message));
    nlohmann::ordered_json value;
    value["drawer"] = closing ? "closed" : "open";
    value["tabId"] = call.tab_id;
    if (view) value["view"] = *view;
    co_return PlainOutput{std::move(value)};
}

}  // namespace orvane::devmcp
