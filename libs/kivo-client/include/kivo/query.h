#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "kivo/language.h"
#include "kivo/state.h"

namespace kivo {
namespace asio = boost::asio;

// Member names under which a reply may hold its items, tried in this order.
inline constexpr std::array<std::string_view, 22> item_array_keys = {
    "items",  "posts",    "videos", "tracks",  "products", "transactions", "accounts", "emails",        "messages",      "articles",  "orders",
    "events", "rides",    "titles", "results", "data",     "content",      "feed",     "conversations", "notifications", "playlists", "artists"};
// Paths never used as feeds.
inline constexpr std::array<std::string_view, 5> feed_path_exclusions = {"auth", ":id", ":cat", "search", "stream"};

// The length of the first non-empty item array, or none when the value holds no items.
std::optional<std::size_t> item_count(const nlohmann::json&);

struct ServiceAnswer {
    KivoServiceEntry entry;
    nlohmann::json body = nlohmann::json::object();  // the reply with items, or {}
    std::optional<std::string> content_language;
};

// Whether a request to `url` for this service may carry the KIVO session token: only services of the KIVO
// service's own origin (the demo network) that declare authentication.
bool token_allowed(const KivoServiceEntry&, std::string_view url);

struct ServiceReply {
    nlohmann::json body;
    std::optional<std::string> content_language;
};
// One GET (5 s, at most 8 MiB) with Accept-Language from the preferences; the reply's status is not looked
// at, a body that is not JSON is no reply.
asio::awaitable<std::optional<ServiceReply>> send_service_request(std::string url, std::optional<std::string> token,
                                                                  std::optional<LanguagePreferences>, std::optional<std::vector<LangTag>> service_tags);

// Search first (unless the text is "latest"), then the plain GET feeds in order; never fails.
asio::awaitable<ServiceAnswer> query_service(KivoServiceEntry entry, std::string query, std::string token, std::optional<LanguagePreferences>);
// All at once, answers in the order given.
asio::awaitable<std::vector<ServiceAnswer>> query_services(std::vector<KivoServiceEntry> entries, std::string query, std::string token,
                                                           std::optional<LanguagePreferences>);

// ---- marks

// The accepted mark URL: an http(s) URL as given, or a gateway path joined to `base`.
std::optional<std::string> check_mark_url(std::string_view base, std::string_view candidate);
using MarkResult = std::optional<std::pair<std::string, std::string>>;  // (service id, mark URL)
asio::awaitable<MarkResult> resolve_mark(KivoState&, KivoServiceEntry entry);
asio::awaitable<std::vector<MarkResult>> resolve_marks(KivoState&, std::vector<KivoServiceEntry> entries);

}  // namespace kivo
