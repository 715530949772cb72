/*
 * Holds the fixed table of streaming services, turns service ids into surface labels and back, and
 * decides what happens to each navigation of a surface. A navigation is parsed and judged against
 * the service's host list. A page that may stay is remembered under the surface's label, and any
 * other is dropped or handed to the system browser. Pages and hand-off times share one
 * mutex-guarded record, keyed by label, that lasts until the surface is forgotten. The service
 * pointers and host spans given out refer to constant tables, so they stay valid for the whole
 * run.
 */
#include "streaming/services.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/logging.h"
#include "base/unicode.h"
#include "context/labels.h"

namespace orvane::streaming {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::logger("orvane_desktop::streaming"); }

// Every list ends with the sign-in providers: Google's account host, Apple's ID host, Facebook.
#define ORVANE_SIGN_IN "accounts.google.com", "appleid.apple.com", "facebook.com"
constexpr std::array<std::string_view, 3> sign_in_hosts{ORVANE_SIGN_IN};
// The declared size counts the three sign-in hosts as well: 1 + 3 here, 13 + 3 for the next list.
// Too small a size does not compile, but too large a one does and leaves empty entries at the end,
// so change it together with the list.
constexpr std::array<std::string_view, 4> netflix_hosts{"netflix.com", ORVANE_SIGN_IN};
// The service, then Amazon's stores: US, UK, DE, ES, FR, IT, CA, MX, BR, JP, IN, AU.
constexpr std::array<std::string_view, 16> prime_hosts{
    "primevideo.com", "amazon.com", "amazon.co.uk", "amazon.de",     "amazon.es",     "amazon.fr",
    "amazon.it",      "amazon.ca",  "amazon.com.mx", "amazon.com.br", "amazon.co.jp", "amazon.in",
    "amazon.com.au",  ORVANE_SIGN_IN};
// The service, its second domain, the parent company, two domains of its streaming back end.
constexpr std::array<std::string_view, 8> disney_hosts{"disneyplus.com", "disney-plus.net", "disney.com",
                                                       "bamgrid.com",    "dssott.com",      ORVANE_SIGN_IN};
// The current domain, the former one, the network's, the owner's delivery domain.
constexpr std::array<std::string_view, 7> max_hosts{"max.com", "hbomax.com", "hbo.com", "hbomaxcdn.com", ORVANE_SIGN_IN};
// Apple's main domain, its cloud accounts, two content-delivery domains.
constexpr std::array<std::string_view, 7> apple_hosts{"apple.com", "icloud.com", "cdn-apple.com", "mzstatic.com",
                                                      ORVANE_SIGN_IN};
// The service, its sign-on host, its content domain, its former sister service.
constexpr std::array<std::string_view, 7> crunchyroll_hosts{"crunchyroll.com", "sso.crunchyroll.com", "crunchyroll.net",
                                                            "vrv.co", ORVANE_SIGN_IN};
// The service, short links, the privacy-enhanced player, Google, its user content and static files.
constexpr std::array<std::string_view, 9> youtube_hosts{"youtube.com",           "youtu.be",   "youtube-nocookie.com",
                                                        "google.com",            "googleusercontent.com",
                                                        "gstatic.com",           ORVANE_SIGN_IN};
// The service, its video, CDN and back-end domains, and Amazon's US store (Prime sign-in).
constexpr std::array<std::string_view, 9> twitch_hosts{"twitch.tv",     "ttvnw.net",     "jtvnw.net",
                                                       "twitchcdn.net", "twitchsvc.net", "amazon.com",
                                                       ORVANE_SIGN_IN};
#undef ORVANE_SIGN_IN

// Lookups return pointers into this array and webview callbacks keep references to its entries, so
// it must keep static storage. Its order is also the order of the ids in error texts.
constexpr std::array<StreamingService, 8> apps{{
    {"netflix", "Netflix", "https://www.netflix.com", netflix_hosts},
    {"prime-video", "Prime Video", "https://www.primevideo.com", prime_hosts},
    {"disney-plus", "Disney+", "https://www.disneyplus.com", disney_hosts},
    {"hbo-max", "HBO Max", "https://www.max.com", max_hosts},
    {"apple-tv-plus", "Apple TV+", "https://tv.apple.com", apple_hosts},
    {"crunchyroll", "Crunchyroll", "https://www.crunchyroll.com", crunchyroll_hosts},
    {"youtube", "YouTube", "https://www.youtube.com", youtube_hosts},
    {"twitch", "Twitch", "https://www.twitch.tv", twitch_hosts},
}};

// Plain substrings, looked for in the lower-cased path and query but not in the host. They must be
// written in lower case here, or they could not match.
constexpr std::array<std::string_view, 15> sign_in_markers{
    "oauth", "openid", "/auth", "authorize", "login",    "signin", "sign-in", "sign_in",
    "/sso",  "saml",   "redirect_uri", "callback", "idp", "two-factor", "mfa"};

// Both maps use the webview label as key. A label may be in one and not the other: a page is
// stored when a navigation is allowed, a time when one is handed off.
struct SurfacePages {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> pages;
    std::map<std::string, std::int64_t, std::less<>> last_handoff_ms;
};
// Page-load hooks run on the main thread and the tab close command on workers, without a handle
// they share: the memory is process-wide.
SurfacePages& surface_pages() {
    // Initialising a function-local static is thread-safe in C++, so the first caller may be on
    // any thread.
    static SurfacePages pages;
    return pages;
}

constexpr std::int64_t handoff_interval_ms = 1000;

}  // namespace

std::span<const StreamingService> streaming_apps() { return apps; }

// Ids are compared exactly, so "Netflix" finds nothing where "netflix" does. The result is null
// for an unknown id, and callers must check it.
const StreamingService* streaming_service_by_id(std::string_view id) {
    const auto it = std::ranges::find(apps, id, &StreamingService::id);
    return it == apps.end() ? nullptr : &*it;
}

std::span<const std::string_view> shared_sign_in_hosts() { return sign_in_hosts; }

// Refusing has two effects: a warning in the log and the text for the caller to return. The ids
// are read from the table, so a new service shows up in the text by itself.
std::string refuse_unknown_service(std::string_view id, std::string_view surface) {
    log()->warn("refused a streaming surface for an unknown service id{}",
                base::log::fields({{"service_id", std::string(id)}, {"surface", std::string(surface)}}));
    std::vector<std::string_view> ids;
    ids.reserve(apps.size());
    for (const auto& s : apps) ids.push_back(s.id);
    return fmt::format("unknown streaming service: {}. The known services are: {}.", id, fmt::join(ids, ", "));
}

std::string_view surface_kind_text(SurfaceKind kind) { return kind == SurfaceKind::Mounted ? "mounted" : "window"; }

std::string surface_tab_id(std::string_view service_id) {
    return std::string(context::streaming_tab_id_prefix) + std::string(service_id);
}
std::string surface_tab_label(std::string_view service_id) {
    return std::string(context::streaming_tab_label_prefix) + std::string(service_id);
}
std::string app_window_label(std::string_view service_id) {
    return std::string(context::app_window_label_prefix) + std::string(service_id);
}

// Undoes `surface_tab_label` and `app_window_label`: "orvane-tab-streaming-app-netflix" gives
// Netflix, mounted, and "orvane-app-netflix" gives Netflix, window. The rest after the prefix must
// be a known id, so a right prefix with an unknown id still gives nothing.
std::optional<SurfaceOf> surface_from_label(std::string_view label) {
    if (label.starts_with(context::streaming_tab_label_prefix)) {
        const auto* service = streaming_service_by_id(label.substr(context::streaming_tab_label_prefix.size()));
        if (service == nullptr) return std::nullopt;
        return SurfaceOf{service, SurfaceKind::Mounted};
    }
    if (label.starts_with(context::app_window_label_prefix)) {
        const auto* service = streaming_service_by_id(label.substr(context::app_window_label_prefix.size()));
        if (service == nullptr) return std::nullopt;
        return SurfaceOf{service, SurfaceKind::Window};
    }
    return std::nullopt;
}

std::string comparable_host(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    return base::to_ascii_lower(host);
}

bool host_under(std::string_view host, std::string_view suffix) {
    if (host == suffix) return true;
    return host.size() > suffix.size() && host.ends_with(suffix) && host[host.size() - suffix.size() - 1] == '.';
}

bool guard_streaming_navigation(const StreamingService& service, const base::Url& url) {
    // Schemes such as about: or blob: have no host to compare with the list, so they stay in the
    // surface.
    if (url.scheme() != "https" && url.scheme() != "http") return false;
    const std::string raw_host = url.hostname();
    if (raw_host.empty()) return false;
    const std::string h = comparable_host(raw_host);
    for (const auto suffix : service.hosts) {
        if (host_under(h, base::to_ascii_lower(suffix))) return false;
    }
    // Reached for hosts that are not on the list. "/Account/Login" is lower-cased first, so it
    // matches the "login" marker and the page stays.
    std::string q = base::to_ascii_lower(url.pathname());
    if (url.query()) q += "?" + base::to_ascii_lower(*url.query());
    if (std::ranges::any_of(sign_in_markers, [&](std::string_view m) { return q.find(m) != std::string::npos; })) {
        log()->warn(
            "a sign-in step landed on a host that is not on {}'s allow-list. It was allowed through because bouncing "
            "a login to the system browser is worse than loading an unlisted page — but this host belongs in "
            "`STREAMING_APPS`, and this line is the evidence for adding it{}",
            service.id, base::log::fields({{"service", std::string(service.id)}, {"host", raw_host}}));
        return false;
    }
    return true;
}

void remember_surface_page(const std::string& label, const std::string& url) {
    auto& memory = surface_pages();
    const std::lock_guard lock(memory.mutex);
    memory.pages[label] = url;
}

// Returns a copy, because another thread may replace or erase the stored page once the lock is
// released. A surface with no remembered page goes to the service's home.
std::string surface_return_url(const std::string& label, const StreamingService& service) {
    auto& memory = surface_pages();
    const std::lock_guard lock(memory.mutex);
    const auto it = memory.pages.find(label);
    return it != memory.pages.end() ? it->second : std::string(service.home);
}

// The hand-off time goes too, so a surface opened later under the same label does not inherit the
// old one's waiting interval.
void forget_streaming_surface(const std::string& label) {
    auto& memory = surface_pages();
    const std::lock_guard lock(memory.mutex);
    memory.pages.erase(label);
    memory.last_handoff_ms.erase(label);
}

bool on_streaming_navigation(const std::string& label, const StreamingService& service, const NavigationAsk& ask,
                             const std::function<bool(const std::string& url)>& open_external, std::int64_t now_ms) {
    const auto url = base::Url::parse(ask.url);
    // What the parser cannot read is no web page of another site: the engine decides about it.
    if (!url || !guard_streaming_navigation(service, *url)) {
        // The page is stored when it is allowed, before it loads, so a load that fails afterwards
        // still leaves its address here. The raw text is kept because the address may not have
        // parsed.
        remember_surface_page(label, ask.url);
        return true;
    }
    const std::string host = url->hostname().empty() ? "?" : url->hostname();
    // Tested before the interval below, so a navigation started by a script does not use up the
    // user's next hand-off.
    if (!ask.user_initiated) {
        log()->info("dropped an off-list page the page itself asked for; the surface stays{}",
                    base::log::fields({{"service", std::string(service.id)}, {"label", label}, {"host", host},
                                       {"redirect", ask.redirect ? "true" : "false", false}}));
        return false;
    }
    bool hand_off = true;
    {
        // The lock covers the time check and its update as one step, and is released before
        // `open_external` runs.
        auto& memory = surface_pages();
        const std::lock_guard lock(memory.mutex);
        const auto last = memory.last_handoff_ms.find(label);
        // With the last hand-off at 5000 ms, an ask at 5400 is dropped and one at 6000 goes out.
        // An ask at 4900, after the clock was set back, goes out as well, or the surface could be
        // blocked for a long time. A dropped ask does not move the stored time.
        if (last != memory.last_handoff_ms.end() && now_ms - last->second < handoff_interval_ms && now_ms >= last->second) {
            hand_off = false;
        } else {
            memory.last_handoff_ms[label] = now_ms;
        }
    }
    if (!hand_off) {
        log()->info("dropped an off-list page: one went to the system browser less than a second ago{}",
                    base::log::fields({{"service", std::string(service.id)}, {"label", label}, {"host", host}}));
        return false;
    }
    log()->info("off-list page handed to the system browser; the surface stays{}",
                base::log::fields({{"service", std::string(service.id)}, {"label", label}, {"host", host}}));
    // The hand-off reports its own failure; the surface stays either way.
    (void)open_external(ask.url);
    return false;
}

// The host is returned as the parser gives it, without `comparable_host`. A page of another scheme
// gets an error naming that scheme, and a web address without a host gets its own text.
std::expected<std::string, std::string> site_data_host(const base::Url& url) {
    if (url.scheme() == "https" || url.scheme() == "http") {
        std::string host = url.hostname();
        if (host.empty()) return std::unexpected(std::string("this tab's page has no host"));
        return host;
    }
    return std::unexpected(
        fmt::format("this tab is not on a web page ({}:), so it has no site data to clear", url.scheme()));
}

}  // namespace orvane::streaming
