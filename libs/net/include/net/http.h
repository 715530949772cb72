// The program's one HTTP client (libcurl underneath). Requests are awaitables on the shared runtime:
// transfers run in libcurl's multi interface, driven by the runtime's sockets and timers, so no thread
// waits on a stream. A task that is cancelled (asio cancellation, `||` with a timer, a stop token) ends
// its request at once with ErrorKind::Cancelled.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error_codes.h"
#include "base/result.h"

namespace orvane::net {

// Which addresses a request may connect to. With a rule, every hop's host is resolved once, each
// address checked, and the connection pinned to the checked addresses (nothing else is connected to).
enum class AddressRule {
    Any,
    LoopbackOnly,  // "localhost" and loopback addresses
    PublicOnly,    // no local names, no address whose class is not public (see base/ip_address.h)
};

// Resolves a host name to textual addresses (no brackets). Blocking; run on the blocking pool.
using Resolver = std::function<base::Result<std::vector<std::string>>(const std::string& host)>;
Resolver system_resolver();

// Receives a 2xx body piece by piece as it arrives, on the client's own strand: it must not block.
// Returning false ends the request as Cancelled.
using BodySink = std::function<bool(std::string_view)>;

struct Response;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent for every method but GET and HEAD

    std::chrono::milliseconds timeout{30'000};  // the whole exchange, every hop included; 0: none
    std::chrono::milliseconds connect_timeout{10'000};
    std::size_t max_body_bytes = std::size_t{8} << 20;  // checked while reading
    // A reply outside 2xx is cut off at this many bytes while it is read (TooLarge with its status),
    // so a refusal cannot take what a streamed body may. The smaller of the two caps applies.
    std::size_t max_error_body_bytes = std::numeric_limits<std::size_t>::max();

    // 0: a 3xx is the answer. Otherwise at most this many hops are followed, each parsed, checked
    // against the address rule and pinned again; a 303 (and a 301/302 to a POST) continues as a GET,
    // and Authorization and Cookie headers are dropped once a hop leaves the first origin or TLS.
    std::size_t max_redirects = 0;

    AddressRule address_rule = AddressRule::Any;
    Resolver resolver;  // for the rule; empty: the system's
    // Tests only: PublicOnly also lets loopback addresses through, so a fixture server can stand in.
    bool public_rule_allows_loopback_for_tests = false;

    bool use_environment_proxy = false;  // off: never a proxy from http_proxy and friends
    bool decompress = true;              // advertise and decode the encodings libcurl knows
    // Tests only: "host:port:address" entries, as libcurl's resolve list, for AddressRule::Any.
    std::vector<std::string> resolve_overrides;

    BodySink sink;      // set: a 2xx body goes here and not into the response
    // Called on the client's strand with the final 2xx response's status and headers (no body yet),
    // before the sink sees its first piece.
    std::function<void(const Response&)> on_head;
    // Called on the client's strand with a final reply's status and headers when it is not 2xx, before
    // its body is read: a caller that waits for a head hears of a refusal whose body is slow.
    std::function<void(const Response&)> on_error_head;
    std::stop_token stop;  // a second way to cancel, for blocking callers
};

struct Response {
    long status = 0;
    std::string reason;  // the status line's text after the code, as the server wrote it
    std::string url;  // the URL that answered, after redirects
    std::vector<std::pair<std::string, std::string>> headers;  // of the final response, as received
    std::string body;  // empty when a sink took it

    // The first header of that name (any case), or none.
    std::optional<std::string> header(std::string_view name) const;
};

// Unresolved: the host's name, or the proxy's, resolves to no address, so nothing was reached; Connect:
// an address was tried and no connection came of it.
enum class ErrorKind { InvalidUrl, Refused, Connect, Unresolved, Timeout, TooLarge, Redirect, Cancelled, Transport };

struct Error {
    ErrorKind kind = ErrorKind::Transport;
    std::string message;  // a sentence without the kind in it, for the caller to wrap
    std::size_t hop = 0;  // redirects followed before it: a Refused with hop > 0 refused a redirect
    long status = 0;      // the status of the reply it broke off, 0 before one
    bool body_started = false;
    bool connecting = false;  // a Timeout before any connection was made
    std::optional<std::string> code_name{};  // a word of net/errors.h, where the kind does not say enough
};

// Whether the error carries that entry of net/errors.h.
inline bool has_code(const Error& error, base::CodeName code) { return error.code_name == code.name; }

using Result = std::expected<Response, Error>;

// One exchange. Completes on the awaiting coroutine's executor.
boost::asio::awaitable<Result> fetch(Request request);

// The same for a thread that may block (never a runtime worker: it would wait on itself).
Result fetch_blocking(Request request);

std::string_view error_kind_name(ErrorKind);

}  // namespace orvane::net
