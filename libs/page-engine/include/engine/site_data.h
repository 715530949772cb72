#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "engine/evaluate.h"
#include "engine/transport.h"

namespace orvane::engine {

// The kinds of site data a tab's data can be cleared by.
enum class SiteDataKind { Cookies, LocalStorage, SessionStorage, IndexedDB, Cache, ServiceWorkers, All };

// "cookies", "localStorage", "sessionStorage", "indexedDB", "cache", "serviceWorkers", "all".
std::string_view site_data_kind_name(SiteDataKind kind);
std::optional<SiteDataKind> parse_site_data_kind(std::string_view name);

struct ClearedSiteData {
    // The origin and the domains of deleted cookies (without leading dots), each once, in order.
    std::vector<std::string> cleared;
    // Set when the web engine cleared more than the origin (WebKit clears storage per site).
    std::optional<std::string> note;
    // False when the time limit ended the clear part-way: `cleared` lists what was cleared before.
    bool complete = true;
};

// The storage types of "Storage.clearDataForOrigin" for the kinds, in order.
std::vector<std::string> storage_kinds(const std::vector<SiteDataKind>& kinds);
MethodCall clear_origin_params(std::string origin, const std::vector<std::string>& storage_types);

// Clears the page's stored data by kind: storage for the origin, cookies of the host over http and
// https, then session storage through the page. The first failure ends it; what was deleted stays.
asio::awaitable<base::Result<ClearedSiteData>> clear_site_data(WebviewHandle webview, std::vector<SiteDataKind> kinds,
                                                               std::string origin, std::string host);
// The same, recording each cleared entry in `progress` as soon as it is cleared.
asio::awaitable<base::Result<ClearedSiteData>> clear_site_data(WebviewHandle webview, std::vector<SiteDataKind> kinds,
                                                               std::string origin, std::string host,
                                                               std::shared_ptr<ClearedSiteData> progress);
inline constexpr std::chrono::milliseconds site_data_limit{20000};
// clear_site_data within the limit. When the limit passes after something was cleared, the answer is
// what was cleared, marked incomplete; with nothing cleared yet it is the did-not-answer error.
asio::awaitable<base::Result<ClearedSiteData>> engine_clear_site_data(WebviewHandle webview,
                                                                      std::vector<SiteDataKind> kinds,
                                                                      std::string origin, std::string host,
                                                                      std::chrono::milliseconds limit = site_data_limit);

}  // namespace orvane::engine
