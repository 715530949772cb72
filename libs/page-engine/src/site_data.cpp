/*
 * Clears what one site has stored, in up to three steps: engine storage by origin, then cookies by
 * host, then the page's session storage. The requested kinds decide which steps run, and the first
 * failing step ends the run. Every step adds to one shared ClearedSiteData after the engine has
 * replied. engine_clear_site_data keeps its own pointer to that record, so when the time limit
 * cuts the run short it can still report what was already cleared.
 */
#include "engine/site_data.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "base/race.h"
#include "engine/attach.h"
#include "engine/time_limit.h"

namespace orvane::engine {

namespace {

// Read in both directions: kind to name and name to kind. A new kind needs a row here, because
// site_data_kind_name answers "all" for a kind it does not find.
constexpr std::array<std::pair<SiteDataKind, std::string_view>, 7> kind_names = {{
    {SiteDataKind::Cookies, "cookies"},
    {SiteDataKind::LocalStorage, "localStorage"},
    {SiteDataKind::SessionStorage, "sessionStorage"},
    {SiteDataKind::IndexedDB, "indexedDB"},
    {SiteDataKind::Cache, "cache"},
    {SiteDataKind::ServiceWorkers, "serviceWorkers"},
    {SiteDataKind::All, "all"},
}};

bool has_kind(const std::vector<SiteDataKind>& kinds, SiteDataKind kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Keeps the order of first appearance; the search is linear.
void add_once(std::vector<std::string>& list, const std::string& text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// Deletes every cookie sent to the host over https or http, one call per cookie; adds the cookies'
// domains without leading dots, each once, to the cleared entries.
asio::awaitable<base::Result<void>> delete_host_cookies(WebviewHandle webview, std::string host,
                                                       std::shared_ptr<ClearedSiteData> progress) {
    // Both schemes are asked for because cookies marked Secure are not sent over http.
    nlohmann::json query = {{"urls", {"https://" + host + "/", "http://" + host + "/"}}};
    auto found = co_await engine_call(webview, "Network.getCookies", std::move(query));
    if (!found) co_return std::unexpected(std::move(found).error());
    // A reply without a cookie list counts as nothing to delete, not as a failure.
    if (!found->is_object() || !found->contains("cookies") || !(*found)["cookies"].is_array()) co_return base::Result<void>{};
    for (const auto& cookie : (*found)["cookies"]) {
        if (!cookie.is_object()) continue;
        const auto name = cookie.find("name");
        const auto domain = cookie.find("domain");
        // An entry without a textual name and domain cannot be addressed, so it is passed over and
        // the rest are still deleted.
        if (name == cookie.end() || !name->is_string() || domain == cookie.end() || !domain->is_string()) continue;
        const auto path = cookie.find("path");
        const std::string cookie_path =
            path != cookie.end() && path->is_string() ? path->get<std::string>() : std::string("/");
        // Name, domain and path together pick out one cookie. The domain goes back as the engine
        // gave it, leading dot included; only the reported text is stripped.
        nlohmann::json which = {{"name", *name}, {"domain", *domain}, {"path", cookie_path}};
        auto deleted = co_await engine_call(webview, "Network.deleteCookies", std::move(which));
        // Cookies deleted before the error stay deleted, and their domains stay in progress.
        if (!deleted) co_return std::unexpected(std::move(deleted).error());
        const auto& text = domain->get_ref<const std::string&>();
        // ".shop.example" is reported as "shop.example", so it shares one entry with a cookie
        // whose domain has no dot.
        const auto start = text.find_first_not_of('.');
        // Each domain counts as cleared as soon as one of its cookies is gone.
        add_once(progress->cleared, start == std::string::npos ? std::string() : text.substr(start));
    }
    co_return base::Result<void>{};
}

// One "Storage.clearDataForOrigin"; answers the engine's note when it cleared more than the origin.
asio::awaitable<base::Result<std::optional<std::string>>> clear_origin_storage(WebviewHandle webview, std::string origin,
                                                                                 std::vector<std::string> types) {
    auto call = clear_origin_params(std::move(origin), types);
    auto reply = co_await engine_call(webview, std::move(call.method), std::move(call.params));
    if (!reply) co_return std::unexpected(std::move(reply).error());
    std::optional<std::string> note;
    if (reply->is_object() && reply->contains("note") && (*reply)["note"].is_string()) {
        note = (*reply)["note"].get<std::string>();
    }
    co_return note;
}

// Errors inside the page (storage not available to it) are no failure.
asio::awaitable<base::Result<std::optional<std::string>>> clear_session_storage(CdpPage page) {
    // The script clears the storage of the document it runs in and takes no origin, so the origin
    // the caller reports has to be that document's. The isolated world shares the page's storage
    // but not its script variables.
    std::string body = "try { sessionStorage.clear(); } catch (_) {} return null;";
    std::vector<NamedArg> no_args;
    co_return co_await call_in_world(std::move(page), std::move(body), std::move(no_args), World::Isolated);
}

}  // namespace

std::string_view site_data_kind_name(SiteDataKind kind) {
    for (const auto& [k, name] : kind_names) {
        if (k == kind) return name;
    }
    return "all";
}

// The match is exact and case-sensitive: "localStorage" is found, "localstorage" gives nullopt.
std::optional<SiteDataKind> parse_site_data_kind(std::string_view name) {
    for (const auto& [k, text] : kind_names) {
        if (text == name) return k;
    }
    return std::nullopt;
}

// Translates kinds to the engine's storage type names, keeping order and repeats. [Cookies, Cache,
// IndexedDB] becomes [cache_storage, shader_cache, indexeddb]; kinds with their own steps add
// nothing, so the result may be empty.
std::vector<std::string> storage_kinds(const std::vector<SiteDataKind>& kinds) {
    std::vector<std::string> out;
    for (const auto kind : kinds) {
        switch (kind) {
        case SiteDataKind::Cookies:
        case SiteDataKind::SessionStorage:
            break;  // their own steps
        case SiteDataKind::LocalStorage:
            out.emplace_back("local_storage");
            break;
        case SiteDataKind::IndexedDB:
            out.emplace_back("indexeddb");
            break;
        case SiteDataKind::Cache:
            out.emplace_back("cache_storage");
            out.emplace_back("shader_cache");
            break;
        case SiteDataKind::ServiceWorkers:
            out.emplace_back("service_workers");
            break;
        case SiteDataKind::All:
            out.emplace_back("all");
            break;
        }
    }
    return out;
}

MethodCall clear_origin_params(std::string origin, const std::vector<std::string>& storage_types) {
    // The storage types travel as one comma-separated string, such as "local_storage,indexeddb",
    // not as a JSON array.
    return {"Storage.clearDataForOrigin", {{"origin", std::move(origin)}, {"storageTypes", join(storage_types, ",")}}};
}

// For callers that need no partial result: the progress record is created here and nobody else
// sees it.
asio::awaitable<base::Result<ClearedSiteData>> clear_site_data(WebviewHandle webview, std::vector<SiteDataKind> kinds,
                                                               std::string origin, std::string host) {
    co_return co_await clear_site_data(std::move(webview), std::move(kinds), std::move(origin), std::move(host),
                                       std::make_shared<ClearedSiteData>());
}

asio::awaitable<base::Result<ClearedSiteData>> clear_site_data(WebviewHandle webview, std::vector<SiteDataKind> kinds,
                                                               std::string origin, std::string host,
                                                               std::shared_ptr<ClearedSiteData> progress) {
    // Attaching comes first because the session storage step needs the attached page; if it fails,
    // nothing has been cleared.
    auto attached = co_await engine_attach(webview);
    if (!attached) co_return std::unexpected(std::move(attached).error());
    ClearedSiteData& result = *progress;
    // All turns on the cookie and session storage steps too, since the "all" storage type only
    // covers the call by origin.
    const bool all = has_kind(kinds, SiteDataKind::All);

    auto types = storage_kinds(kinds);
    // Only neighbours are compared: [local, cache, local] still sends local storage twice.
    types.erase(std::unique(types.begin(), types.end()), types.end());
    // With only Cookies or SessionStorage requested there are no types, and the call by origin is
    // left out.
    if (!types.empty()) {
        auto note = co_await clear_origin_storage(webview, origin, std::move(types));
        if (!note) co_return std::unexpected(std::move(note).error());
        result.note = std::move(*note);
        // A plain push is enough while this is the first entry of a fresh record; the session
        // storage step below may name the same origin again and so uses add_once.
        result.cleared.push_back(origin);
    }
    if (all || has_kind(kinds, SiteDataKind::Cookies)) {
        auto domains = co_await delete_host_cookies(webview, host, progress);
        if (!domains) co_return std::unexpected(std::move(domains).error());
    }
    if (all || has_kind(kinds, SiteDataKind::SessionStorage)) {
        auto cleared = co_await clear_session_storage(attached->page);
        if (!cleared) co_return std::unexpected(std::move(cleared).error());
        add_once(result.cleared, origin);
    }
    // result is a reference, so this copies the record and leaves the shared one intact for its
    // other holder.
    co_return result;
}

// Runs clear_site_data under a time limit. If the limit passes, the answer depends on progress:
// with no entry it is an error, otherwise a success marked incomplete. Cut off during the cookies
// after the origin's storage was cleared, it still returns the origin and any domains already
// listed.
asio::awaitable<base::Result<ClearedSiteData>> engine_clear_site_data(WebviewHandle webview,
                                                                      std::vector<SiteDataKind> kinds,
                                                                      std::string origin, std::string host,
                                                                      std::chrono::milliseconds limit) {
    auto progress = std::make_shared<ClearedSiteData>();
    auto operation = clear_site_data(std::move(webview), std::move(kinds), std::move(origin), std::move(host), progress);
    auto outcome = co_await base::within(limit, std::move(operation));
    // The operation has ended (finished or cancelled) here, so progress no longer changes.
    if (outcome) co_return std::move(*outcome);
    if (progress->cleared.empty()) co_return did_not_answer(limit);
    // Tells the caller that the listed entries are gone but later steps may not have run.
    progress->complete = false;
    co_return std::move(*progress);
}

}  // namespace orvane::engine
