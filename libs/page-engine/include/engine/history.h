#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "engine/attach.h"
#include "engine/transport.h"

namespace orvane::engine {

enum class HistoryMove : std::uint8_t { Back = 0, Forward = 1, Reload = 2 };

// A tab's current page.
struct PageInfo {
    std::string url;      // the current history entry's URL; empty when there is no usable one
    bool loading = true;  // false only when document.readyState was read as "complete"
    bool operator==(const PageInfo&) const = default;
};

// The result object of "Page.getNavigationHistory".
asio::awaitable<base::Result<nlohmann::json>> navigation_history(const CdpPage& page);
// The current entry's (url, title), when the reply names a usable one.
std::optional<std::pair<std::string, std::string>> history_entries(const nlohmann::json& history);

// The current entry's title ("" when there is none).
asio::awaitable<base::Result<std::string>> current_history_entry(WebviewHandle webview);
// One entry back or forward, or a reload that keeps the cache. Does not wait for the navigation.
asio::awaitable<base::Result<void>> go_history(WebviewHandle webview, HistoryMove move);
// The hard reload: bypasses the cache.
asio::awaitable<base::Result<void>> reload_page(WebviewHandle webview);
asio::awaitable<base::Result<PageInfo>> page_info(WebviewHandle webview);

// go_history and page_info within 2 s; engine_page_info finds the tab's webview first.
asio::awaitable<base::Result<void>> engine_go_history(WebviewHandle webview, HistoryMove move);
asio::awaitable<base::Result<PageInfo>> engine_page_info(TabWebview tab_webview, std::string tab_id);

// The note the navigate tool adds for a failed navigation: "\nnavigate: " + the error, or nothing.
std::string navigate_note(const std::optional<std::string>& error);

}  // namespace orvane::engine
