#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace kivo {
namespace asio = boost::asio;

// Largest bodies read from the outside, so that no service can make the client hold unbounded data.
inline constexpr std::size_t max_manifest_bytes = std::size_t{1} << 20;       // 1 MiB
inline constexpr std::size_t max_service_reply_bytes = std::size_t{8} << 20;  // 8 MiB
inline constexpr std::size_t max_mark_reply_bytes = std::size_t{64} << 10;    // 64 KiB
inline constexpr std::size_t max_redirects = 10;
inline constexpr std::chrono::seconds max_connect_time{10};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent as "Authorization: Bearer …" on the first hop and on redirects that stay on its origin; a hop to
    // another origin or from https to http drops it for the rest of the chain.
    std::optional<std::string> bearer_token;
    std::string body;
    std::chrono::milliseconds timeout{30000};  // the whole exchange, every hop included
    std::size_t max_body_bytes = max_service_reply_bytes;
};

struct HttpResponse {
    long status = 0;
    std::string url;  // the URL that answered, after redirects
    std::optional<std::string> content_language;  // the first header, as received
    std::string body;
};

struct HttpError {
    enum class Kind { InvalidUrl, Transport, TooLarge, Redirect } kind = Kind::Transport;
    std::string message;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

// One exchange through the program's HTTP client (net/http.h) with the system's CA store: http and https
// only, redirects followed hop by hop (at most 10, each parsed and checked again), the body capped while
// it is read. Blocks: never call it on a runtime worker; tasks use send().
HttpResult perform(const HttpRequest&);
// Tests only: "host:port:address" entries that pin names to loopback addresses, so that a name that
// passes the public-domain checks can reach a fixture server. Process-wide.
void set_resolve_overrides_for_tests(std::vector<std::string> entries);

// The same as a task on the shared runtime.
asio::awaitable<HttpResult> send(HttpRequest);

}  // namespace kivo
