#include "plugins/client.h"

#include <chrono>

#include "base/encoding.h"
#include "base/json.h"
#include "base/json_write.h"
#include "base/unicode.h"
#include "base/url.h"
#include "kivo/endpoint.h"
#include "plugins/covers.h"
#include "plugins/registry.h"
#include "plugins/wire.h"

namespace orvane::plugins {
namespace {

namespace asio = boost::asio;

// Set by plugin_request and written again by plugin_send, so a different timeout put on a request
// does not survive plugin_send.
constexpr std::chrono::milliseconds request_timeout{10'000};
constexpr std::chrono::milliseconds connect_timeout{2'000};

bool is_2xx(long status) { return status >= 200 && status <= 299; }

PluginError too_large(const PluginHandle& h, std::size_t cap) {
    return PluginError::contract(h.id + ": response larger than " + std::to_string(cap) + " bytes");
}

// Encodes one query name or value as form data: "a b&c" becomes "a+b%26c". Bytes outside ASCII are
// escaped one at a time, so a two-byte UTF-8 character gives two %XX groups.
std::string form_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: a negative char shifted right by 4 would index outside the hex
    // table.
    for (const unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

PluginResult<std::string> plugin_url(const PluginHandle& h, std::string_view path) {
    const std::string base = "http://127.0.0.1:" + std::to_string(h.port);
    auto joined = kivo::join_endpoint_url(base, path);
    if (!joined) return std::unexpected(PluginError::contract(kivo::endpoint_error_text(joined.error())));
    // Checked on the joined URL, not on the path text, because joining may resolve the path in
    // ways the raw string does not show. Host and port must both still be those of the handle.
    if (joined->hostname() != "127.0.0.1" || joined->port_number() != h.port)
        return std::unexpected(PluginError::contract(std::string(path) + " does not stay on loopback"));
    return joined->href();
}

// Makes text from a plugin fit to show: control characters are dropped, and at most 300 decoded
// characters, not bytes, are kept. Dropped characters do not count towards the 300. Trimming comes
// last, so the result can be shorter or empty, and callers must handle empty.
std::string sanitize_plugin_text(std::string_view text) {
    std::string kept;
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < text.size() && chars < 300;) {
        const auto c = base::decode_utf8_at(text, pos);
        if (!base::is_control(c.code)) {
            base::append_utf8(kept, c.code);
            ++chars;
        }
        pos += c.length;
    }
    return std::string(base::trim_white_space(kept));
}

// Builds the error for a refused request from its status and, where readable, its error body. A
// 503 with no usable body gets "http_503" as both code and message, so neither is ever empty.
PluginError plugin_error_from_reply(const PluginHandle& h, const net::Response& reply) {
    ErrorWire wire;
    if (auto read = read_error_wire(reply.body)) wire = std::move(*read);
    // A 401 means a bad token only if the body names no error or names token_invalid. A 401 with
    // another error code goes on as an ordinary plugin reply and keeps that code.
    if (reply.status == 401 && (wire.error.empty() || wire.error == "token_invalid")) return PluginError::token_invalid(h.id);
    PluginReply out;
    std::string code = wire.error.empty() ? std::string() : sanitize_plugin_text(wire.error);
    // Tested after sanitizing, since a code made only of control characters or spaces is empty by
    // then.
    out.code = code.empty() ? "http_" + std::to_string(reply.status) : std::move(code);
    std::string message = wire.message ? sanitize_plugin_text(*wire.message) : std::string();
    out.message = message.empty() ? out.code : std::move(message);
    out.needed = std::move(wire.needed);
    out.attempts_left = wire.attempts_left;
    out.retry_after_ms = wire.retry_after_ms;
    out.status = static_cast<std::uint16_t>(reply.status);
    return PluginError::plugin_reply(std::move(out));
}

// Handles failures that brought no usable reply. All of them count as unreachable; only the reason
// text differs, and an unresolved name reads the same as a refused connection.
PluginError classify_request_error(const PluginHandle& h, const net::Error& e) {
    switch (e.kind) {
    case net::ErrorKind::Timeout: return PluginError::unreachable(h.id, "timed out");
    case net::ErrorKind::Connect:
    case net::ErrorKind::Unresolved: return PluginError::unreachable(h.id, "connection refused");
    default: return PluginError::unreachable(h.id, "request failed");
    }
}

// Succeeds only when the port's listener is reported as Ours. A port with no listener is reported
// as unreachable, like a refused connection, while a listener of the wrong kind is a contract
// error.
PluginResult<void> check_plugin_peer(const PluginHandle& h) {
    switch (loopback_listener_owner(h.port)) {
    case ListenerOwner::Ours: return {};
    case ListenerOwner::AnotherUser:
        return std::unexpected(PluginError::contract("port " + std::to_string(h.port) + " is held by another user"));
    case ListenerOwner::AllInterfaces:
        return std::unexpected(PluginError::contract(h.id + " listens on port " + std::to_string(h.port) +
                                                     " of every network interface, not on 127.0.0.1 alone; Orvane only "
                                                     "talks to a plugin that other computers cannot reach"));
    case ListenerOwner::Nobody: break;
    }
    return std::unexpected(PluginError::unreachable(h.id, "connection refused"));
}

net::Request plugin_request(std::string url, std::string method) {
    net::Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.headers = {{"User-Agent", std::string(plugin_user_agent)}};
    r.timeout = request_timeout;
    r.connect_timeout = connect_timeout;
    // With redirects off, a 3xx reply comes back as it is and plugin_send turns it into an error,
    // so headers such as Authorization are not carried on to another address.
    r.max_redirects = 0;
    r.address_rule = net::AddressRule::LoopbackOnly;
    // A proxy taken from the environment would route a request meant for this machine through
    // another server.
    r.use_environment_proxy = false;
    r.decompress = false;
    return r;
}

// Sends a prepared request and returns the reply only for a 2xx status. Handle and request are
// taken by value because the coroutine frame must own them across the suspension; references could
// dangle by the time fetch finishes.
asio::awaitable<PluginResult<net::Response>> plugin_send(PluginHandle handle, net::Request request, std::size_t cap) {
    // Header names are case-insensitive, so "accept" from a caller also counts and no second
    // Accept header is added.
    const bool has_accept = std::ranges::any_of(request.headers, [](const auto& kv) { return base::to_ascii_lower(kv.first) == "accept"; });
    if (!has_accept) request.headers.emplace_back("Accept", "*/*");
    request.timeout = request_timeout;
    request.max_body_bytes = cap;
    request.max_error_body_bytes = error_reply_cap;
    auto reply = co_await net::fetch(std::move(request));
    if (!reply) {
        // The status decides what an oversized body means. With 2xx the plugin broke the size
        // limit; a 401 ends as token_invalid, because the empty body names no error.
        if (reply.error().kind == net::ErrorKind::TooLarge) {
            if (is_2xx(reply.error().status)) co_return std::unexpected(too_large(handle, cap));
            // A refusal too long to read is read as one without a body: its status still decides.
            co_return std::unexpected(
                plugin_error_from_reply(handle, net::Response{reply.error().status, {}, {}, {}, {}}));
        }
        co_return std::unexpected(classify_request_error(handle, reply.error()));
    }
    if (!is_2xx(reply->status)) co_return std::unexpected(plugin_error_from_reply(handle, *reply));
    // Holds the cap for the returned body as well, whatever fetch let through.
    if (reply->body.size() > cap) co_return std::unexpected(too_large(handle, cap));
    co_return std::move(*reply);
}

// Returns the manifest as raw text; parsing it is up to the caller. The request carries no token.
asio::awaitable<PluginResult<std::string>> fetch_plugin_manifest(PluginHandle handle) {
    auto url = plugin_url(handle, "/.well-known/kivo.json");
    if (!url) co_return std::unexpected(url.error());
    net::Request request = plugin_request(std::move(*url));
    auto reply = co_await plugin_send(std::move(handle), std::move(request), manifest_reply_cap);
    if (!reply) co_return std::unexpected(reply.error());
    co_return std::move(reply->body);
}

// Starts pairing and returns the plugin's reply body unparsed. The requested scopes are sent in
// the order given.
asio::awaitable<PluginResult<std::string>> pair_begin_request(PluginHandle handle, std::string client_version,
                                                             std::vector<std::string> scopes) {
    auto url = plugin_url(handle, "/kivo/v1/pair");
    if (!url) co_return std::unexpected(url.error());
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["client"] = "orvane";
    body["client_version"] = client_version;
    body["scopes"] = scopes;
    net::Request request = plugin_request(std::move(*url), "POST");
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = base::write_json(body);
    auto reply = co_await plugin_send(std::move(handle), std::move(request), pairing_reply_cap);
    if (!reply) co_return std::unexpected(reply.error());
    co_return std::move(reply->body);
}

// Calls fetch directly instead of plugin_send, so a refusal such as a 403 arrives as a
// PairCompleteReply with status and body, not as an error. The caller must therefore look at the
// status; an unexpected result here means a bad URL, a failed peer check or a failed transfer.
asio::awaitable<PluginResult<PairCompleteReply>> pair_complete_request(PluginHandle handle, std::string pairing_id, std::string code) {
    auto url = plugin_url(handle, "/kivo/v1/pair/" + pairing_id);
    if (!url) co_return std::unexpected(url.error());
    if (auto peer = check_plugin_peer(handle); !peer) co_return std::unexpected(peer.error());
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["code"] = code;
    net::Request request = plugin_request(std::move(*url), "POST");
    // plugin_send would add this header, but this request does not pass through it.
    request.headers.emplace_back("Accept", "*/*");
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = base::write_json(body);
    request.max_body_bytes = pairing_reply_cap;
    auto reply = co_await net::fetch(std::move(request));
    if (!reply) {
        // An oversized reply still counts as an answer: the status is kept, the body is left empty
        // and the last field is set to true.
        if (reply.error().kind == net::ErrorKind::TooLarge) co_return PairCompleteReply{reply.error().status, {}, true};
        co_return std::unexpected(classify_request_error(handle, reply.error()));
    }
    co_return PairCompleteReply{reply->status, std::move(reply->body), false};
}

// Uses the same path as pair_begin_request; the DELETE method and the token set it apart. A
// success body is read and dropped.
asio::awaitable<PluginResult<void>> unpair_request(PluginHandle handle, std::string token) {
    auto url = plugin_url(handle, "/kivo/v1/pair");
    if (!url) co_return std::unexpected(url.error());
    if (auto peer = check_plugin_peer(handle); !peer) co_return std::unexpected(peer.error());
    net::Request request = plugin_request(std::move(*url), "DELETE");
    request.headers.emplace_back("Authorization", "Bearer " + token);
    auto reply = co_await plugin_send(std::move(handle), std::move(request), error_reply_cap);
    if (!reply) co_return std::unexpected(reply.error());
    co_return PluginResult<void>{};
}

// Calls a plugin action and parses the JSON reply. The body argument is used only for POST; with
// GET it is ignored.
asio::awaitable<PluginResult<nlohmann::json>> plugin_request_json(PluginHandle handle, std::string path, bool post,
                                                                  std::vector<std::pair<std::string, std::string>> query,
                                                                  std::optional<nlohmann::json> body, std::string token) {
    auto url = plugin_url(handle, path);
    if (!url) co_return std::unexpected(url.error());
    if (auto peer = check_plugin_peer(handle); !peer) co_return std::unexpected(peer.error());
    std::string target = std::move(*url);
    // Pairs keep their order and duplicates are kept: q = "a b" and limit = "5" append
    // "?q=a+b&limit=5".
    for (std::size_t i = 0; i < query.size(); ++i) {
        target.push_back(i == 0 ? '?' : '&');
        target.append(form_encode(query[i].first));
        target.push_back('=');
        target.append(form_encode(query[i].second));
    }
    net::Request request = plugin_request(std::move(target), post ? "POST" : "GET");
    request.headers.emplace_back("Authorization", "Bearer " + token);
    if (post) {
        request.headers.emplace_back("Content-Type", "application/json");
        // A POST without a body still sends an empty object, so the payload matches the JSON
        // content type.
        request.body = body ? base::write_json(*body) : std::string("{}");
    }
    // Copied first because the handle is moved into plugin_send, while the error text below still
    // needs the id.
    const std::string id = handle.id;
    auto reply = co_await plugin_send(std::move(handle), std::move(request), json_reply_cap);
    if (!reply) co_return std::unexpected(reply.error());
    // A blank success reply is a valid answer and becomes JSON null; the parser would reject it.
    if (base::trim_ascii_white_space(reply->body).empty()) co_return nlohmann::json(nullptr);
    auto parsed = base::parse_json(reply->body);
    if (!parsed) co_return std::unexpected(PluginError::contract(id + ": response is not JSON"));
    co_return std::move(*parsed);
}

// Fetches a cover and returns it as a data URL. The cap applies to the raw bytes; base64 turns 3
// bytes into 4 characters, so the returned string is about a third longer.
asio::awaitable<PluginResult<std::string>> fetch_plugin_image(PluginHandle handle, std::string path, std::string token) {
    auto url = plugin_url(handle, path);
    if (!url) co_return std::unexpected(url.error());
    if (auto peer = check_plugin_peer(handle); !peer) co_return std::unexpected(peer.error());
    net::Request request = plugin_request(std::move(*url));
    request.headers.emplace_back("Accept", "image/*");
    request.headers.emplace_back("Authorization", "Bearer " + token);
    const std::string id = handle.id;
    auto reply = co_await plugin_send(std::move(handle), std::move(request), cover_body_cap);
    if (!reply) co_return std::unexpected(reply.error());
    const auto header = reply->header("Content-Type");
    const auto type = header ? image_media_type(*header) : std::nullopt;
    // The declared type and the bytes themselves must agree. The type is tested first, which makes
    // the dereference valid; a missing header, an unaccepted type and mismatched bytes all give
    // the same error.
    if (!type || !image_bytes_match(*type, reply->body)) co_return std::unexpected(PluginError::contract(id + ": cover is not an image"));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(reply->body.data());
    co_return "data:" + *type + ";base64," + base::base64_encode(std::span(bytes, reply->body.size()));
}

}  // namespace orvane::plugins
