/*
 * Queries services for data and has a gateway resolve their marks. For data, the manifest's search
 * endpoint is tried first and then the feed endpoints in order, until one returns items; the login
 * token goes along only where token_allowed agrees. For marks, a cache in KivoState is read first,
 * the gateway is asked on a miss, and the outcome is stored whether good or bad. The plural
 * functions build one coroutine per entry and hand them to when_all, so the single ones must
 * settle their own failures instead of passing them up.
 */
#include "kivo/query.h"

#include <algorithm>
#include <mutex>

#include "base/http_status.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "base/url.h"
#include "kivo/http.h"
#include "kivo/identity.h"
#include "when_all.h"

namespace kivo {
namespace {

using Json = nlohmann::json;

constexpr std::chrono::seconds service_timeout{5};
constexpr std::chrono::seconds mark_timeout{3};
// A gateway that could not answer is asked again after this, doubling per failure up to the cap.
constexpr std::chrono::seconds mark_retry_first{30};
constexpr std::chrono::seconds mark_retry_cap{30 * 60};

std::shared_ptr<spdlog::logger> log() { return base::log::logger(log_target); }

// Bytes above 126 fail whether char is signed or not: as signed values they are negative and miss
// the lower bound, as unsigned ones they exceed the upper.
bool visible_ascii(std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

// An auth kind of "none" does not settle it: an endpoint marked as requiring auth still makes the
// service count.
bool declares_auth(const KivoServiceEntry& e) {
    if (e.auth_kind && *e.auth_kind != "none") return true;
    return std::any_of(e.endpoints.begin(), e.endpoints.end(), [](const KivoEndpoint& ep) { return ep.auth_required; });
}

// The method must be exactly "GET", which is also what the parser fills in when none is declared.
// An excluded word rules the path out wherever it occurs in it.
bool is_feed(const KivoEndpoint& ep) {
    if (ep.method != "GET") return false;
    for (const auto word : feed_path_exclusions)
        if (ep.path.str().find(word) != std::string::npos) return false;
    return true;
}

std::optional<std::string> token_for(const KivoServiceEntry& entry, const std::string& url, const std::string& token) {
    // No login, no header: an empty bearer would still announce a session.
    if (token.empty() || !token_allowed(entry, url)) return std::nullopt;
    return token;
}

std::string trim_slashes(std::string_view v) {
    while (!v.empty() && v.back() == '/') v.remove_suffix(1);
    return std::string(v);
}

}  // namespace

// Takes the first listed key that holds a non-empty array; empty arrays are passed over. A
// returned count is therefore at least 1, and callers can treat nullopt as nothing to show.
std::optional<std::size_t> item_count(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    for (const auto key : item_array_keys) {
        const auto it = value.find(key);
        if (it != value.end() && it->is_array() && !it->empty()) return it->size();
    }
    return std::nullopt;
}

// The token goes out only for a Pelorin entry that declares auth, and only to the same scheme,
// host and port as the Kivo base. Parsed parts are compared because a shared text prefix does not
// prove the same host. An environment override of the base moves this boundary with it.
bool token_allowed(const KivoServiceEntry& entry, std::string_view url) {
    if (entry.source != ServiceSource::Pelorin || !declares_auth(entry)) return false;
    const auto target = base::Url::parse(url);
    const auto kivo = base::Url::parse(kivo_base_url(""));
    if (!target || !kivo) return false;
    return target->scheme() == kivo->scheme() && target->hostname() == kivo->hostname() && target->port() == kivo->port();
}

// Takes its arguments by value because a coroutine may still be suspended after the caller's own
// variables are gone. Nullopt covers both a failed send and a body that is not JSON; whether the
// JSON holds items is left to the caller.
asio::awaitable<std::optional<ServiceReply>> send_service_request(std::string url, std::optional<std::string> token,
                                                                  std::optional<LanguagePreferences> prefs, std::optional<std::vector<LangTag>> service_tags) {
    HttpRequest request;
    request.url = std::move(url);
    request.timeout = service_timeout;
    request.max_body_bytes = max_service_reply_bytes;
    request.bearer_token = std::move(token);
    request.headers.emplace_back("Accept", "*/*");
    if (prefs) request.headers.emplace_back("Accept-Language", accept_language_value(*prefs, service_tags));
    auto reply = co_await send(std::move(request));
    if (!reply) co_return std::nullopt;
    auto body = base::parse_json(reply->body);
    if (!body) co_return std::nullopt;
    std::optional<std::string> language;
    // An odd Content-Language costs only the language; the body is still returned.
    if (reply->content_language && visible_ascii(*reply->content_language)) language = reply->content_language;
    co_return ServiceReply{std::move(*body), std::move(language)};
}

asio::awaitable<ServiceAnswer> query_service(KivoServiceEntry entry, std::string query, std::string token, std::optional<LanguagePreferences> prefs) {
    std::optional<std::vector<LangTag>> tags = accept_language_tags(entry.languages);
    // Unset stands for no usable declared tags, and the header is then built from the preferences
    // alone.
    if (tags->empty()) tags.reset();
    bool search_tried = false;

    // The query "latest" is a keyword that goes straight to the feeds.
    if (query != "latest" && entry.search) {
        auto url = check_base_url(entry.base_url, entry.search->endpoint);
        if (!url) {
            log()->warn("[mind] {} search endpoint refused, not requested: {}", entry.id, endpoint_error_text(url.error()));
        } else {
            // Set once a request is really about to go out. If the search address was refused, a
            // later feed answer is not flagged as a fallback.
            search_tried = true;
            // Form encoding keeps a query containing "&" or "=" inside its one parameter.
            url->set_search(base::form_urlencoded_serialize({{entry.search->param, query}}));
            const std::string href = url->href();
            log()->debug("[mind] \u2192 {} search: {}", entry.id, href);
            // The token is decided against the exact address being requested, not against the
            // entry's base.
            auto reply = co_await send_service_request(href, token_for(entry, href, token), prefs, tags);
            if (reply) {
                if (const auto count = item_count(reply->body)) {
                    log()->debug("[mind] \u2192 {} \u2713 {} items via manifest search", entry.id, *count);
                    co_return ServiceAnswer{std::move(entry), std::move(reply->body), std::move(reply->content_language)};
                }
                log()->debug("[mind] \u2192 {} 0 results for '{}'", entry.id, query);
            }
        }
    }

    for (const auto& ep : entry.endpoints) {
        if (!is_feed(ep)) continue;
        auto url = check_base_url(entry.base_url, ep.path);
        if (!url) {
            log()->warn("[mind] {} feed endpoint refused, not requested: {}", entry.id, endpoint_error_text(url.error()));
            continue;
        }
        const std::string href = url->href();
        log()->debug("[mind] \u2192 {} feed: {}", entry.id, href);
        auto reply = co_await send_service_request(href, token_for(entry, href, token), prefs, tags);
        if (!reply) continue;
        const auto count = item_count(reply->body);
        if (!count) continue;
        log()->debug("[mind] \u2192 {} \u2713 {} items via feed endpoint", entry.id, *count);
        // Tells the consumer that these items are the latest ones and do not match the query.
        // item_count succeeds only on an object, so adding a key is valid here.
        if (search_tried) reply->body["_fallback_latest"] = true;
        // ep refers into entry.endpoints, so entry may be moved only here, on the way out of the
        // loop.
        co_return ServiceAnswer{std::move(entry), std::move(reply->body), std::move(reply->content_language)};
    }
    log()->debug("[mind] \u2192 {} no data found", entry.id);
    // Finding nothing is an ordinary answer with an empty object, so the caller still learns which
    // service it belongs to.
    co_return ServiceAnswer{std::move(entry), Json::object(), std::nullopt};
}

asio::awaitable<std::vector<ServiceAnswer>> query_services(std::vector<KivoServiceEntry> entries, std::string query, std::string token,
                                                           std::optional<LanguagePreferences> prefs) {
    std::vector<asio::awaitable<ServiceAnswer>> queries;
    queries.reserve(entries.size());
    // Each entry is moved into its own coroutine, while the query, token and preferences are
    // copied so that the coroutines share nothing.
    for (auto& e : entries) queries.push_back(query_service(std::move(e), query, token, prefs));
    co_return co_await detail::when_all(std::move(queries));
}

// ---- marks

std::optional<std::string> check_mark_url(std::string_view base, std::string_view candidate) {
    // Full http and https addresses are returned as they are. A path is joined to the base without
    // doubling the slash: "host/" and "/m.svg" give "host/m.svg". A leading "//" is refused
    // because it would name another host.
    const std::string_view trimmed = base::trim_white_space(candidate);
    if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) return std::string(trimmed);
    if (trimmed.starts_with('/') && !trimmed.starts_with("//")) return trim_slashes(base) + std::string(trimmed);
    return std::nullopt;
}

namespace {

// Both fields may be unset. When both are set, resolve_mark lets the refusal win.
struct MarkReply {
    std::optional<std::string> mark_url, refused;
};

base::JsonResult<MarkReply> read_mark_reply(std::string_view text) {
    base::JsonReader r(text);
    TRY(r.begin_object("struct MarkResolveResponse"));
    MarkReply out;
    bool seen_url = false, seen_refused = false;
    for (;;) {
        const auto key = TRY(r.next_key());
        if (!key) break;
        if (*key == "mark_url" || *key == "refused") {
            bool& seen = *key == "mark_url" ? seen_url : seen_refused;
            // The flag is separate from the value, so a repeated key is an error even if its first
            // value was null. Unknown keys are skipped, repeated or not.
            if (seen) return std::unexpected(r.duplicate_key(*key));
            seen = true;
            std::optional<std::string>& slot = *key == "mark_url" ? out.mark_url : out.refused;
            // A null leaves the slot unset, the same as a missing key.
            if (!TRY(r.consume_null())) slot = TRY(r.read_string());
        } else {
            TRY(r.skip_value());
        }
    }
    TRY(r.finish());
    return out;
}

// The entry must have a mark, as it is dereferenced unchecked. With failed set, the slot gets a
// retry time; without it, the result stands until the hints version changes, even when there is no
// URL.
void store_mark(KivoState& state, const KivoServiceEntry& entry, std::optional<std::string> url, bool failed) {
    const std::unique_lock lock(state.mark_mutex);
    CachedMark& slot = state.mark_cache[entry.id];
    // Must be worked out before the next line overwrites the stored version. Failures add up only
    // within one version: a new version that fails starts at 1, and any settled answer resets the
    // count to 0.
    const std::uint32_t failures = failed && slot.hints_version == entry.mark->hints_version ? slot.failures + 1 : (failed ? 1 : 0);
    slot.hints_version = entry.mark->hints_version;
    slot.mark_url = std::move(url);
    slot.failures = failures;
    slot.retry_at.reset();
    if (failed) {
        // Waits run 30, 60, 120 seconds and so on; the seventh failure would give 1920 and is held
        // at 1800. Capping the shift at 10 keeps the multiplication from overflowing however long
        // the failures go on.
        auto wait = mark_retry_first * (1u << std::min<std::uint32_t>(failures - 1, 10));
        slot.retry_at = std::chrono::steady_clock::now() + std::min<std::chrono::seconds>(wait, mark_retry_cap);
    }
}

}  // namespace

// The state is held by reference across suspensions, so it must outlive the coroutine. An empty
// result means no mark, whatever the reason.
asio::awaitable<MarkResult> resolve_mark(KivoState& state, KivoServiceEntry entry) {
    if (!entry.mark) co_return std::nullopt;
    {
        // The inner scope releases the lock before the network wait. Holding it across co_await
        // would block store_mark, which needs the same mutex exclusively, and the coroutine might
        // resume on another thread.
        const std::shared_lock lock(state.mark_mutex);
        const auto it = state.mark_cache.find(entry.id);
        // A cached slot counts if its version matches and no retry is due. A recent failure is
        // thus answered with no mark and no request until its waiting time is over.
        if (it != state.mark_cache.end() && it->second.hints_version == entry.mark->hints_version &&
            (!it->second.retry_at || std::chrono::steady_clock::now() < *it->second.retry_at)) {
            if (!it->second.mark_url) co_return std::nullopt;
            co_return std::pair(entry.id, *it->second.mark_url);
        }
    }
    // The gateway callbacks may be unset: the base and device id then become empty text, and the
    // signature header is left out.
    const std::string base = state.gateway.base_url ? state.gateway.base_url() : std::string();
    HttpRequest request;
    request.method = "POST";
    request.url = base + "/v1/mark/resolve";
    request.timeout = mark_timeout;
    request.max_body_bytes = max_mark_reply_bytes;
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("X-Orvane-Device-Id", state.gateway.device_id ? state.gateway.device_id() : std::string());
    if (state.gateway.signature)
        if (auto sig = state.gateway.signature()) request.headers.emplace_back("X-Gateway-Sig", *sig);
    request.body = Json{{"service_id", entry.id}, {"base_url", entry.base_url}, {"mark_path", entry.mark->path}, {"hints_version", entry.mark->hints_version}}
                       .dump();
    auto reply = co_await send(std::move(request));
    // An unreachable gateway, a status outside 200 to 299 and an unreadable body are all stored as
    // failures, to be tried again later.
    if (!reply) {
        log()->debug("[mark] {} \u2014 gateway unreachable, no mark: {}", entry.id, reply.error().message);
        store_mark(state, entry, std::nullopt, true);
        co_return std::nullopt;
    }
    if (reply->status < 200 || reply->status > 299) {
        const std::string_view reason = base::http_reason_phrase(reply->status);
        log()->debug("[mark] {} \u2014 gateway answered {} {}", entry.id, reply->status, reason.empty() ? "<unknown status code>" : reason);
        store_mark(state, entry, std::nullopt, true);
        co_return std::nullopt;
    }
    auto decoded = read_mark_reply(reply->body);
    if (!decoded) {
        log()->debug("[mark] {} \u2014 unreadable resolve body: {}", entry.id, decoded.error().message);
        store_mark(state, entry, std::nullopt, true);
        co_return std::nullopt;
    }
    // A refusal is a real answer, so it is stored as settled and not retried while the hints
    // version stays the same.
    if (decoded->refused) {
        log()->debug("[mark] {} \u2014 gateway refused the mark: {}", entry.id, *decoded->refused);
        store_mark(state, entry, std::nullopt, false);
        co_return std::nullopt;
    }
    // A missing mark_url becomes empty text, which check_mark_url rejects, so it shares the path
    // for unusable addresses. That outcome is settled as well.
    auto accepted = check_mark_url(base, decoded->mark_url.value_or(""));
    if (!accepted) {
        log()->debug("[mark] {} \u2014 resolve answered neither a URL nor a refusal", entry.id);
        store_mark(state, entry, std::nullopt, false);
        co_return std::nullopt;
    }
    // The address is copied into the cache and not moved, because the next line still returns it.
    store_mark(state, entry, accepted, false);
    co_return std::pair(entry.id, *accepted);
}

// The coroutines share one state, and its mutex guards their access to the mark cache. Entries
// without a mark also get a coroutine, which ends at once with an empty result.
asio::awaitable<std::vector<MarkResult>> resolve_marks(KivoState& state, std::vector<KivoServiceEntry> entries) {
    std::vector<asio::awaitable<MarkResult>> steps;
    steps.reserve(entries.size());
    for (auto& e : entries) steps.push_back(resolve_mark(state, std::move(e)));
    co_return co_await detail::when_all(std::move(steps));
}

}  // namespace kivo
