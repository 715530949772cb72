// Storage and Network cookie methods of the WebKitGTK layer, over the view's website-data manager
// and its cookie manager.
#include <fmt/format.h>

#include <array>
#include <set>
#include <tuple>

#include "base/unicode.h"
#include "base/url.h"
#include "webkit_internal.h"

namespace orvane::engine::webkit {

namespace {

// Every cookie that WebKit's lists hand over is owned by a CookiePtr with this deleter, so the
// lists themselves are released with plain g_list_free, which frees the nodes and leaves the
// cookies alone.
struct CookieFree {
    void operator()(SoupCookie* c) const noexcept { soup_cookie_free(c); }
};
using CookiePtr = std::unique_ptr<SoupCookie, CookieFree>;

// Chromium's storage types and what WebKit keeps of each; 0 where WebKit has no such data.
constexpr std::array<std::pair<std::string_view, int>, 15> storage_types = {{
    {"all", WEBKIT_WEBSITE_DATA_ALL},
    {"cookies", WEBKIT_WEBSITE_DATA_COOKIES},
    {"local_storage", WEBKIT_WEBSITE_DATA_LOCAL_STORAGE},
    {"indexeddb", WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES},
    {"websql", WEBKIT_WEBSITE_DATA_WEBSQL_DATABASES},
    {"cache_storage", WEBKIT_WEBSITE_DATA_DOM_CACHE},
    {"service_workers", WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS},
    {"appcache", WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE},
    {"shader_cache", 0},
    {"file_systems", 0},
    {"interest_groups", 0},
    {"shared_storage", 0},
    {"storage_buckets", 0},
    {"other", 0},
    {"background_fetch", 0},
}};

// Returns a borrowed pointer that belongs to the view's data manager. Callers that start
// asynchronous work take their own reference with g_object_ref before they store it.
WebKitCookieManager* cookie_manager(WebKitWebView* view) {
    return webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view));
}

// Builds the protocol's cookie object. A cookie without an expiry date is a session cookie and
// goes out with expires -1 and session true; otherwise expires is in Unix seconds. The size counts
// the bytes of name and value without the equals sign: id=abc gives 2 + 3 = 5.
nlohmann::json cookie_json(SoupCookie* cookie) {
    const char* name = soup_cookie_get_name(cookie);
    const char* value = soup_cookie_get_value(cookie);
    GDateTime* expires = soup_cookie_get_expires(cookie);
    nlohmann::json out = {{"name", name},
                          {"value", value},
                          {"domain", soup_cookie_get_domain(cookie)},
                          {"path", soup_cookie_get_path(cookie)},
                          {"expires", expires != nullptr ? nlohmann::json(g_date_time_to_unix(expires)) : nlohmann::json(-1)},
                          {"size", std::string_view(name).size() + std::string_view(value).size()},
                          {"httpOnly", static_cast<bool>(soup_cookie_get_http_only(cookie))},
                          {"secure", static_cast<bool>(soup_cookie_get_secure(cookie))},
                          {"session", expires == nullptr}};
    // sameSite is added for Lax and Strict alone. With any other policy the key is left out, so
    // readers have to treat it as optional.
    switch (soup_cookie_get_same_site_policy(cookie)) {
    case SOUP_SAME_SITE_POLICY_LAX:
        out["sameSite"] = "Lax";
        break;
    case SOUP_SAME_SITE_POLICY_STRICT:
        out["sameSite"] = "Strict";
        break;
    default:
        break;
    }
    return out;
}

// --- Storage.clearDataForOrigin ---

struct Clearing {
    Slot slot;
    // An own reference, so that the manager outlives the wait between fetch and remove even if the
    // view drops it.
    ObjectPtr<WebKitWebsiteDataManager> manager;
    WebKitWebsiteDataTypes types;
    std::string origin;
    // The host is what records are matched against; the origin above is kept as the caller wrote
    // it, for the text of the note.
    std::string host;
    std::string site;  // the record that was cleared
};

// Last step of a clear: takes the Clearing back into a unique_ptr, so it is freed on success and
// on error alike.
void after_remove(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Clearing> clearing(static_cast<Clearing*>(data));
    guarded("engine: site data removed", clearing->slot, [&] {
        GError* raw = nullptr;
        webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &raw);
        const ErrorPtr error(raw);
        if (error) {
            clearing->slot->error(server_error, error->message);
            return;
        }
        // WebKit keeps this data by site, not by origin: say what went beyond the origin.
        clearing->slot->ok({{"note", fmt::format("the web engine clears site data per site: this cleared it for every "
                                                 "origin of {}, not only {}",
                                                 clearing->site, clearing->origin)}});
    });
}

// Second step of a clear: picks the site's records out of the full listing and starts their
// removal. The unique_ptr is not const because ownership moves on to after_remove; on the early
// returns it frees the request here.
void after_fetch(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Clearing> clearing(static_cast<Clearing*>(data));
    guarded("engine: site data listed", clearing->slot, [&] {
        GError* raw = nullptr;
        GList* records = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &raw);
        const ErrorPtr error(raw);
        if (error) {
            clearing->slot->error(server_error, error->message);
            return;
        }
        // The record of the origin's site: its name is the host or a domain the host belongs to.
        GList* matching = nullptr;
        for (GList* r = records; r != nullptr; r = r->next) {
            auto* record = static_cast<WebKitWebsiteData*>(r->data);
            const std::string name = webkit_website_data_get_name(record);
            // The dot in front of the name keeps the match on a label boundary. Host
            // shop.example.com matches a record example.com because it ends with .example.com,
            // while host badexample.com does not.
            if (!name.empty() && (clearing->host == name || clearing->host.ends_with("." + name))) {
                // The extra reference keeps the record alive when the whole listing is released
                // after the loop.
                matching = g_list_prepend(matching, webkit_website_data_ref(record));
                clearing->site = name;
            }
        }
        g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
        // No record means the site has stored nothing of these kinds, which counts as success. The
        // answer has no note, since nothing beyond the origin was touched.
        if (matching == nullptr) {
            clearing->slot->ok(nlohmann::json::object());
            return;
        }
        // Both values are read before the call because release() empties the unique_ptr, and C++
        // does not fix the order in which arguments are evaluated. Reading them through clearing
        // inside the argument list could dereference null.
        WebKitWebsiteDataManager* manager = clearing->manager.get();
        const WebKitWebsiteDataTypes types = clearing->types;
        webkit_website_data_manager_remove(manager, types, matching, nullptr, after_remove, clearing.release());
        g_list_free_full(matching, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
    });
}

// --- Network.getCookies ---

struct CookieQuery {
    Slot slot;
    ObjectPtr<WebKitCookieManager> manager;
    std::vector<std::string> urls;
    std::size_t next = 0;
    nlohmann::json cookies = nlohmann::json::array();
    // Name, domain and path of the cookies already collected. A cookie for .example.com comes back
    // for both a.example.com and b.example.com but is listed once.
    std::set<std::tuple<std::string, std::string, std::string>> seen;
};

// Declared ahead because query_next and after_get_cookies call each other, one round per URL.
void query_next(std::unique_ptr<CookieQuery> query);

void after_get_cookies(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CookieQuery> query(static_cast<CookieQuery*>(data));
    guarded("engine: cookies read", query->slot, [&] {
        GError* raw = nullptr;
        GList* found = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &raw);
        const ErrorPtr error(raw);
        // One failed URL fails the whole request; cookies collected from earlier URLs are dropped
        // with the query.
        if (error) {
            query->slot->error(server_error, error->message);
            return;
        }
        for (GList* c = found; c != nullptr; c = c->next) {
            // Takes ownership of the cookie, so duplicates are freed as well as the ones that were
            // copied into the JSON.
            const CookiePtr cookie(static_cast<SoupCookie*>(c->data));
            auto key = std::tuple(std::string(soup_cookie_get_name(cookie.get())), std::string(soup_cookie_get_domain(cookie.get())),
                                  std::string(soup_cookie_get_path(cookie.get())));
            if (query->seen.insert(std::move(key)).second) query->cookies.push_back(cookie_json(cookie.get()));
        }
        g_list_free(found);
        query_next(std::move(query));
    });
}

// Either starts the read for the next URL or, when none are left, answers. An empty URL list
// therefore answers at once with an empty array and without asking WebKit.
void query_next(std::unique_ptr<CookieQuery> query) {
    if (query->next == query->urls.size()) {
        query->slot->ok({{"cookies", std::move(query->cookies)}});
        return;
    }
    // The index moves on before the call, so the callback finds the following URL. URL and manager
    // are taken out of the query first, since release() in the argument list empties it.
    const std::string url = query->urls[query->next++];
    WebKitCookieManager* manager = query->manager.get();
    webkit_cookie_manager_get_cookies(manager, url.c_str(), nullptr, after_get_cookies, query.release());
}

// --- Network.deleteCookies ---

struct CookieDeletion {
    Slot slot;
    ObjectPtr<WebKitCookieManager> manager;
    std::string name;
    // Filters that narrow the match; an unset one lets every cookie through. The host comes from
    // the request's url parameter.
    std::optional<std::string> domain, path, host;
    std::vector<CookiePtr> doomed;
    std::size_t next = 0;
};

void delete_next(std::unique_ptr<CookieDeletion> deletion);

void after_delete(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CookieDeletion> deletion(static_cast<CookieDeletion*>(data));
    guarded("engine: cookie deleted", deletion->slot, [&] {
        GError* raw = nullptr;
        webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &raw);
        const ErrorPtr error(raw);
        // The first failure ends the chain: cookies deleted before it stay deleted, and the
        // remaining ones are not tried.
        if (error) {
            deletion->slot->error(server_error, error->message);
            return;
        }
        delete_next(std::move(deletion));
    });
}

// Deletes the next doomed cookie or answers when the list is done. With no match at all it answers
// success straight away, so deleting a cookie that does not exist is not an error.
void delete_next(std::unique_ptr<CookieDeletion> deletion) {
    if (deletion->next == deletion->doomed.size()) {
        deletion->slot->ok(nlohmann::json::object());
        return;
    }
    // The pointer stays owned by doomed, which travels with the deletion into after_delete, so the
    // cookie is alive for the whole call.
    SoupCookie* cookie = deletion->doomed[deletion->next++].get();
    WebKitCookieManager* manager = deletion->manager.get();
    webkit_cookie_manager_delete_cookie(manager, cookie, nullptr, after_delete, deletion.release());
}

// Filters the full cookie list down to the ones to delete, then starts the chain in delete_next.
void after_all_cookies(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CookieDeletion> deletion(static_cast<CookieDeletion*>(data));
    guarded("engine: cookies listed", deletion->slot, [&] {
        GError* raw = nullptr;
        GList* all = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &raw);
        const ErrorPtr error(raw);
        if (error) {
            deletion->slot->error(server_error, error->message);
            return;
        }
        for (GList* c = all; c != nullptr; c = c->next) {
            // Owning the cookie from the start means each continue below frees it; only a full
            // match is moved into doomed.
            CookiePtr cookie(static_cast<SoupCookie*>(c->data));
            if (deletion->name != soup_cookie_get_name(cookie.get())) continue;
            // As in Chromium: a domain or path, when given, must match exactly; a URL must be one the
            // cookie would be sent to.
            if (deletion->domain && *deletion->domain != soup_cookie_get_domain(cookie.get())) continue;
            if (deletion->path && *deletion->path != soup_cookie_get_path(cookie.get())) continue;
            if (deletion->host && !soup_cookie_domain_matches(cookie.get(), deletion->host->c_str())) continue;
            deletion->doomed.push_back(std::move(cookie));
        }
        g_list_free(all);
        delete_next(std::move(deletion));
    });
}

}  // namespace

// Checks the request in full before any WebKit call, then starts the fetch, remove and answer
// chain.
void storage_clear_data_for_origin(ViewState& state, const nlohmann::json& params, const Slot& slot) {
    const auto origin = string_param(params, "origin", slot);
    if (!origin) return;
    const auto types = string_param(params, "storageTypes", slot);
    if (!types) return;
    // Two results are kept apart: mask holds WebKit's bits, known says whether any name was
    // recognised. "cookies, shader_cache" gives the cookie bit; "shader_cache" alone gives mask 0
    // with known true and succeeds without work; a list of unknown names leaves known false and is
    // refused. Unknown names beside a known one are ignored.
    int mask = 0;
    bool known = false;
    std::string_view rest = *types;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto name = base::trim_ascii_white_space(rest.substr(0, comma));
        // Without a comma the name above took the whole rest, so an empty rest ends the loop;
        // otherwise it continues after the comma.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        for (const auto& [type, bits] : storage_types) {
            if (type == name) {
                mask |= bits;
                known = true;
            }
        }
    }
    if (!known) {
        slot->error(server_error, "No valid storage type specified");
        return;
    }
    const auto url = base::Url::parse(*origin);
    if (!url || url->hostname().empty()) {
        slot->error(server_error, "Invalid origin");
        return;
    }
    if (mask == 0) {
        slot->ok(nlohmann::json::object());  // only kinds of data WebKit does not keep
        return;
    }
    WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(state.view);
    // The values follow the field order of Clearing, with site empty until after_fetch finds a
    // record. The raw pointer is owned by after_fetch from the next call on.
    auto* clearing = new Clearing{slot, ObjectPtr<WebKitWebsiteDataManager>(WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(manager))),
                                  static_cast<WebKitWebsiteDataTypes>(mask), *origin, url->hostname(), {}};
    webkit_website_data_manager_fetch(manager, clearing->types, nullptr, after_fetch, clearing);
}

// With a urls array, even an empty one, exactly those URLs are read. Otherwise the view's current
// address is used, and a view without an address yields an empty list of cookies.
void network_get_cookies(ViewState& state, const nlohmann::json& params, const Slot& slot) {
    std::vector<std::string> urls;
    const auto given = params.find("urls");
    if (given != params.end() && given->is_array()) {
        for (const auto& url : *given) {
            if (!url.is_string()) {
                slot->error(invalid_params, "Invalid parameters: urls: string values expected");
                return;
            }
            urls.push_back(url.get<std::string>());
        }
    } else if (const gchar* uri = webkit_web_view_get_uri(state.view)) {
        urls.emplace_back(uri);
    }
    WebKitCookieManager* manager = cookie_manager(state.view);
    auto query = std::make_unique<CookieQuery>();
    query->slot = slot;
    query->manager.reset(WEBKIT_COOKIE_MANAGER(g_object_ref(manager)));
    query->urls = std::move(urls);
    query_next(std::move(query));
}

// Needs a name and at least a domain or a url; a path only narrows the match further. Domain, path
// and url values that are not strings are treated as absent.
void network_delete_cookies(ViewState& state, const nlohmann::json& params, const Slot& slot) {
    const auto name = string_param(params, "name", slot);
    if (!name) return;
    auto deletion = std::make_unique<CookieDeletion>();
    deletion->name = *name;
    // Pairs each key with a pointer to its field, so the loop writes straight into the deletion
    // and leaves a missing key as nullopt.
    for (auto [key, field] : {std::pair{"domain", &deletion->domain}, std::pair{"path", &deletion->path}}) {
        const auto it = params.find(key);
        if (it != params.end() && it->is_string()) *field = it->get<std::string>();
    }
    if (const auto url = params.find("url"); url != params.end() && url->is_string()) {
        const auto parsed = base::Url::parse(url->get<std::string>());
        if (!parsed || parsed->hostname().empty()) {
            slot->error(invalid_params, "Invalid parameters: url: not a URL with a host");
            return;
        }
        deletion->host = parsed->hostname();
    }
    // A name alone, or a name with a path, would match cookies of unrelated sites, so the request
    // is refused before the cookies are listed.
    if (!deletion->domain && !deletion->host) {
        slot->error(invalid_params, "At least one of the url and domain needs to be specified");
        return;
    }
    WebKitCookieManager* manager = cookie_manager(state.view);
    deletion->slot = slot;
    deletion->manager.reset(WEBKIT_COOKIE_MANAGER(g_object_ref(manager)));
    webkit_cookie_manager_get_all_cookies(manager, nullptr, after_all_cookies, deletion.release());
}

}  // namespace orvane::engine::webkit
