#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"

// The streaming services the browser shows, the names of their surfaces, and the navigation guard
// that keeps each surface on its service's pages. The table is fixed; the guard's page memory is
// process-wide and thread-safe.
namespace orvane::streaming {

struct StreamingService {
    std::string_view id;    // ASCII lower case with "-"; used in labels and by the UI
    std::string_view name;  // display name
    std::string_view home;  // "https://" + a host of the service, no path
    std::span<const std::string_view> hosts;  // host suffixes a surface of the service may show
};

// The eight services, in the order error texts list them.
std::span<const StreamingService> streaming_apps();
const StreamingService* streaming_service_by_id(std::string_view id);

// The account sign-in hosts of Google and Apple and Facebook's domain: every service's list ends
// with them, and no media report is taken from them.
std::span<const std::string_view> shared_sign_in_hosts();

// Logs the refusal and gives the command's error text ("unknown streaming service: {}." and the ids).
// `surface` is "mount" or "app window".
std::string refuse_unknown_service(std::string_view id, std::string_view surface);

enum class SurfaceKind { Mounted, Window };
std::string_view surface_kind_text(SurfaceKind);  // "mounted", "window"

// "streaming-app-<id>", "orvane-tab-streaming-app-<id>", "orvane-app-<id>".
std::string surface_tab_id(std::string_view service_id);
std::string surface_tab_label(std::string_view service_id);
std::string app_window_label(std::string_view service_id);

struct SurfaceOf {
    const StreamingService* service = nullptr;
    SurfaceKind kind = SurfaceKind::Mounted;
};
// The service and kind a webview label names, byte for byte; nothing for any other label.
std::optional<SurfaceOf> surface_from_label(std::string_view label);

// The host as a guard compares it: trailing dots gone, ASCII letters lower-cased.
std::string comparable_host(std::string_view host);
// `host` equals `suffix` or ends with "." + suffix (both already comparable).
bool host_under(std::string_view host, std::string_view suffix);

// True when the page must leave the surface. Pages of other schemes, hostless pages, pages on the
// service's hosts and sign-in steps on unlisted hosts (logged) stay.
bool guard_streaming_navigation(const StreamingService& service, const base::Url& url);

// The last page each surface was allowed to show, by webview label; memory only.
void remember_surface_page(const std::string& label, const std::string& url);
std::string surface_return_url(const std::string& label, const StreamingService& service);
void forget_streaming_surface(const std::string& label);

// What a surface does with a top-frame navigation before it loads: true lets it load (and remembers
// it as the surface's page); false stops it. An off-list page the user asked for goes to the system
// browser through `open_external` (at most once a second per surface); one a script started is
// logged and dropped. Main thread.
struct NavigationAsk {
    std::string url;
    bool user_initiated = false;
    bool redirect = false;
};
bool on_streaming_navigation(const std::string& label, const StreamingService& service, const NavigationAsk& ask,
                             const std::function<bool(const std::string& url)>& open_external,
                             std::int64_t now_ms);

// The host whose site data the tab's page holds, or the error text for a page without one.
std::expected<std::string, std::string> site_data_host(const base::Url& url);

}  // namespace orvane::streaming
