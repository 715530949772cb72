#include <algorithm>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/ip_address.h"
#include "base/url.h"
#include "devmcp/tools.h"
#include "pagedata/page_text.h"

namespace orvane::devmcp {

nlohmann::ordered_json tab_info_json(const TabInfo& tab) {
    nlohmann::ordered_json out;
    out["id"] = tab.id;
    out["title"] = tab.title;
    out["url"] = tab.url;
    out["kind"] = tab.kind == TabKind::streaming ? "streaming" : "browser";
    out["shared"] = tab.shared;
    out["active"] = tab.active;
    out["profile"] = tab.profile;
    return out;
}

Settings ToolHost::settings_snapshot() const { return Settings{}; }

asio::awaitable<std::vector<TabInfo>> ToolHost::list_tab_infos() { co_return std::vector<TabInfo>{}; }

asio::awaitable<base::Result<std::string>> ToolHost::run_page_op(std::string tab_id, std::string, std::string,
                                                                 std::chrono::milliseconds) {
    co_return base::fail(base::ErrorCode::NotFound, fmt::format("tab {} does not exist or is not shared with AI", tab_id));
}

asio::awaitable<base::Result<void>> ToolHost::navigate_tab(std::string tab_id, NavigationKind, std::string) {
    co_return base::fail(base::ErrorCode::NotFound, fmt::format("tab {} does not exist or is not shared with AI", tab_id));
}

asio::awaitable<base::Result<std::string>> ToolHost::open_tab(std::string) {
    co_return base::fail(base::ErrorCode::Unavailable,
                         "Orvane did not open the tab within 15 s (the window may be busy, or this build's UI does not "
                         "handle agent tab requests yet)");
}

asio::awaitable<base::Result<std::string>> ToolHost::open_tab_for_chat(std::string url, std::string) {
    co_return co_await open_tab(std::move(url));
}

asio::awaitable<base::Result<std::pair<std::string, bool>>> ToolHost::tab_page_state(std::string tab_id) {
    co_return base::fail(base::ErrorCode::NotFound, fmt::format("tab {} does not exist or is not shared with AI", tab_id));
}

base::Result<void> ToolHost::show_devtools(const nlohmann::ordered_json&) {
    return base::fail(base::ErrorCode::Unavailable, "could not reach Orvane's window: there is no window");
}

void ToolHost::record_activity(std::uint64_t, const std::string&, const std::optional<std::string>&,
                               const std::optional<std::string>&) {}

void ToolHost::record_script_activity(std::uint64_t session_id, const std::string& tool,
                                      const std::optional<std::string>& tab_id, const std::optional<std::string>& error,
                                      const std::string&) {
    record_activity(session_id, tool, tab_id, error);
}

void ToolHost::remember_tab_action(const std::string&, const std::string&, const std::string&) {}

asio::awaitable<base::Result<std::pair<nlohmann::json, bool>>> ToolHost::derive_page_record(std::string, std::string) {
    co_return base::fail(base::ErrorCode::Unavailable, "read_page failed: this program has no page deriver");
}

std::optional<std::int64_t> count_arg(const nlohmann::json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX));
    const auto value = it->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return value;
}

asio::awaitable<void> ToolHost::drain_page_capture(std::string) { co_return; }

std::shared_ptr<capture::PerfStore> ToolHost::perf_store() { return nullptr; }
capture::CaptureHub* ToolHost::capture_hub() { return nullptr; }

std::optional<DrawerRequest> ToolHost::find_drawer_request(const std::string&, const RequestRef&) { return std::nullopt; }

std::optional<TabInfo> find_listed_tab(const std::vector<TabInfo>& tabs, const std::optional<std::string>& tab_id) {
    std::optional<TabInfo> found;
    if (!tab_id) return found;
    for (const TabInfo& entry : tabs) {
        if (entry.id == *tab_id) found = entry;
    }
    return found;
}

std::optional<TabState> tab_state_of(const std::optional<TabInfo>& tab) {
    if (!tab) return std::nullopt;
    return TabState{tab->kind == TabKind::streaming, tab->shared};
}

void SessionContext::forget_tab(const std::string& tab_id) {
    const std::lock_guard lock(mutex);
    snapshot_baselines.erase(tab_id);
}

std::expected<std::string, std::string> check_url_for_open(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    if (text.empty()) return std::unexpected("url is empty");
    if (text.size() > 4096) return std::unexpected("url is longer than 4096 bytes");
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
        return std::unexpected("url contains white space or control characters");
    }
    std::string candidate(text);
    if (candidate.find("://") == std::string::npos) {
        // Only an exact loopback host gets plain http: "localhost.example.com" is someone else's.
        const std::string_view host_part = text.substr(0, text.find_first_of("/?#"));
        const auto parsed = base::Url::parse("http://" + std::string(host_part));
        const bool loopback = parsed && base::is_loopback_host(parsed->hostname());
        candidate = (loopback ? "http://" : "https://") + candidate;
    }
    const auto url = base::Url::parse(candidate);
    if (!url) return std::unexpected(fmt::format("not a valid URL: {}", pagedata::sanitize_page_text(text, 200, false)));
    if (url->scheme() != "http" && url->scheme() != "https") {
        return std::unexpected(fmt::format("only http and https URLs can be opened, not {}:", url->scheme()));
    }
    if (url->hostname().empty()) return std::unexpected("the URL has no host");
    if (url->includes_credentials()) return std::unexpected("URLs with a user name or password are refused");
    return url->href();
}

namespace {

using ToolBody = asio::awaitable<ToolOutcome> (*)(ToolCall&);

template <NavigationKind kind>
asio::awaitable<ToolOutcome> navigation_body(ToolCall& call) {
    return tool_navigation(call, kind);
}

struct ToolRoute {
    std::string_view name;
    ToolBody body;
};

constexpr ToolRoute tool_routes[] = {
    {"list_tabs", tool_list_tabs},
    {"open_tab", tool_open_tab},
    {"devtools_show", tool_devtools_show},
    {"snapshot", tool_snapshot},
    {"snapshot_diff", tool_snapshot_diff},
    {"find", tool_find},
    {"navigate", navigation_body<NavigationKind::navigate>},
    {"back", navigation_body<NavigationKind::back>},
    {"forward", navigation_body<NavigationKind::forward>},
    {"reload", navigation_body<NavigationKind::reload>},
    {"hard_reload", navigation_body<NavigationKind::hard_reload>},
    {"batch", tool_batch},
    {"run_script", tool_run_script},
    {"click", tool_click},
    {"select", tool_select},
    {"press_key", tool_press_key},
    {"scroll", tool_scroll},
    {"type", tool_type},
    {"page_performance", tool_page_performance},
    {"wait_for", tool_wait_for},
    {"verify_text_visible", tool_verify_text_visible},
    {"verify_element", tool_verify_element},
    {"verify_value", tool_verify_value},
    {"verify_url", tool_verify_url},
    {"evaluate", tool_evaluate},
    {"screenshot", tool_screenshot},
    {"network_requests", tool_network_requests},
    {"network_stats", tool_network_stats},
    {"console_messages", tool_console_messages},
    {"errors", tool_errors},
    {"error_detail", tool_error_detail},
    {"read_page", tool_read_page},
};

}  // namespace

asio::awaitable<ToolOutcome> dispatch_tool_call(ToolCall call) {
    ToolBody body = nullptr;
    for (const ToolRoute& route : tool_routes) {
        if (route.name == call.tool.name) body = route.body;
    }
    if (body == nullptr) co_return std::unexpected(fmt::format("{} is not implemented", call.tool.name));
    co_return co_await body(call);
}

std::pair<nlohmann::ordered_json, bool> tool_output_content(const ToolOutcome& outcome) {
    const auto text_item = [](std::string text) {
        nlohmann::ordered_json item;
        item["type"] = "text";
        item["text"] = std::move(text);
        return item;
    };
    const auto fenced = [](const std::string& label, const std::string& text) {
        return pagedata::fence_untrusted(label, pagedata::sanitize_page_text(text, 250000, true));
    };
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    if (!outcome) {
        items.push_back(text_item(outcome.error()));
        return {items, true};
    }
    bool is_error = false;
    std::visit(
        [&](const auto& out) {
            using T = std::decay_t<decltype(out)>;
            if constexpr (std::is_same_v<T, JsonOutput>) {
                items.push_back(text_item(fenced(out.title, out.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))));
            } else if constexpr (std::is_same_v<T, TextOutput>) {
                std::string text = fenced(out.title, out.text);
                if (!out.note.empty()) text += "\n" + out.note;
                items.push_back(text_item(std::move(text)));
            } else if constexpr (std::is_same_v<T, TextWithDataOutput>) {
                std::string text = fenced(out.title, out.text);
                if (!out.note.empty()) text += "\n" + out.note;
                items.push_back(text_item(std::move(text)));
            } else if constexpr (std::is_same_v<T, FailureOutput>) {
                items.push_back(text_item(fenced(out.title, out.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))));
                is_error = true;
            } else if constexpr (std::is_same_v<T, PlainOutput>) {
                items.push_back(text_item(out.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
            } else {
                nlohmann::ordered_json image;
                image["type"] = "image";
                image["data"] = base::base64_encode(out.png);
                image["mimeType"] = "image/png";
                items.push_back(std::move(image));
            }
        },
        *outcome);
    return {items, is_error};
}

}  // namespace orvane::devmcp
