// Every exchange with a plugin process: loopback only (127.0.0.1 on the plugin's registered port),
// no redirects, no proxy, a 2 s connect limit, 10 s per request and a byte cap on every reply body.
// Failures come back as PluginError; nothing here retries, logs or touches broker state. Awaitables
// on the shared runtime; any number may run at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "net/http.h"
#include "plugins/error.h"

namespace orvane::plugins {

inline constexpr std::string_view plugin_user_agent = "Orvane/0.2.1 orvane-plugin/1";
inline constexpr std::size_t error_reply_cap = 16384;
inline constexpr std::size_t manifest_reply_cap = 262144;
inline constexpr std::size_t pairing_reply_cap = 16384;
inline constexpr std::size_t json_reply_cap = 4194304;

// What one call needs to reach one plugin.
struct PluginHandle {
    std::string id;
    std::uint16_t port = 0;
};

// "http://127.0.0.1:<port>" joined with the path; the path must stay on that origin.
PluginResult<std::string> plugin_url(const PluginHandle&, std::string_view path);

// Control characters dropped, at most 300 characters kept, white space trimmed.
std::string sanitize_plugin_text(std::string_view text);

// The error a non-2xx reply stands for: token_invalid for a bare 401, else the plugin's own code
// ("http_<status>" when it gave none) and message.
PluginError plugin_error_from_reply(const PluginHandle&, const net::Response&);

// unreachable with "timed out", "connection refused" or "request failed".
PluginError classify_request_error(const PluginHandle&, const net::Error&);

// The port must be a 127.0.0.1 listener of this user before a pairing code or a token goes to it:
// another user's ("port N is held by another user") or one on every interface is a contract error, no
// listener at all is unreachable with "connection refused".
PluginResult<void> check_plugin_peer(const PluginHandle&);

// The loopback policy and the fixed headers on a request to the plugin (GET unless told otherwise).
net::Request plugin_request(std::string url, std::string method = "GET");

// Sends with the 10 s limit; a 2xx reply with its body under `cap`, or the error.
boost::asio::awaitable<PluginResult<net::Response>> plugin_send(PluginHandle handle, net::Request request, std::size_t cap);

// GET "/.well-known/kivo.json": the raw body for the manifest check.
boost::asio::awaitable<PluginResult<std::string>> fetch_plugin_manifest(PluginHandle handle);

// POST "/kivo/v1/pair": the 2xx body.
boost::asio::awaitable<PluginResult<std::string>> pair_begin_request(PluginHandle handle, std::string client_version,
                                                                    std::vector<std::string> scopes);

// POST "/kivo/v1/pair/<pairing id>" with {"code"}: the reply whatever its status (the pairing reads
// it), its body capped; only transport failures and a refused peer are errors.
struct PairCompleteReply {
    long status = 0;
    std::string body;
    bool body_too_large = false;
};
boost::asio::awaitable<PluginResult<PairCompleteReply>> pair_complete_request(PluginHandle handle, std::string pairing_id,
                                                                              std::string code);

// DELETE "/kivo/v1/pair" with the token; any 2xx is success.
boost::asio::awaitable<PluginResult<void>> unpair_request(PluginHandle handle, std::string token);

// GET or POST with the token; an empty body reads as null.
boost::asio::awaitable<PluginResult<nlohmann::json>> plugin_request_json(PluginHandle handle, std::string path, bool post,
                                                                         std::vector<std::pair<std::string, std::string>> query,
                                                                         std::optional<nlohmann::json> body, std::string token);

// GET a cover on the plugin's server with the token: "data:<type>;base64,<bytes>". The reply must name
// an image type and its bytes must begin as that type does ("{id}: cover is not an image"), at most
// cover_body_cap bytes.
boost::asio::awaitable<PluginResult<std::string>> fetch_plugin_image(PluginHandle handle, std::string path, std::string token);

}  // namespace orvane::plugins
