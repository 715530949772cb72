/*
 * Runs HTTP and HTTPS requests as coroutines over libcurl and follows redirects itself, so that
 * each hop gets its own URL check, address check, headers and easy handle. fetch loops over the
 * hops: it configures a transfer, awaits it, then returns the response or moves on to the Location
 * target. The libcurl callbacks report back through one Hop per transfer, and transfer_error turns
 * what they recorded, plus the CURLcode, into a single Error. When a timeout is set, one deadline
 * covers the whole chain. fetch_blocking drives the same coroutine for callers on a plain thread.
 */
#include "net/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "base/ip_address.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "base/url.h"
#include "multi.h"
#include "net/errors.h"

namespace orvane::net {
namespace asio = boost::asio;
namespace {

// Frees every node, not just the head, so a List owns all the lines appended to it.
struct ListFree {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using List = std::unique_ptr<curl_slist, ListFree>;

// libcurl copies the line, so a temporary may be passed. Ownership is given up for the call
// because the returned head is what must be owned afterwards; for an empty list that is the new
// node.
void append(List& list, const std::string& line) { list.reset(curl_slist_append(list.release(), line.c_str())); }

// Leaves the other Error fields at their defaults; fetch adds the hop number when the failure
// arises inside its loop.
std::unexpected<Error> failure(ErrorKind kind, std::string message) { return std::unexpected(Error{kind, std::move(message)}); }

std::unexpected<Error> unresolved(std::string message) { return failure(ErrorKind::Unresolved, std::move(message)); }

// Other 3xx codes are final answers, so a 300 or 304 goes back to the caller even when redirects
// are followed.
bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

bool same_origin(const base::Url& a, const base::Url& b) {
    return a.scheme() == b.scheme() && a.hostname() == b.hostname() && a.port() == b.port();
}

// Header names are case-insensitive, so "Authorization" and "AUTHORIZATION" both match. fetch
// leaves the matching headers out once send_credentials is off.
bool is_credential_header(std::string_view name) {
    const std::string lower = base::to_ascii_lower(std::string(name));
    return lower == "authorization" || lower == "cookie" || lower == "proxy-authorization";
}

// May run on whichever thread requests the stop; cancel() only posts to the engine's strand, so
// that is fine. The shared_ptr keeps the transfer alive for as long as the stop callback can fire.
struct CancelOnStop {
    std::shared_ptr<detail::Transfer> transfer;
    void operator()() const { transfer->cancel(); }
};

// Header lines arrive with their line ending, so CR and LF go from the back too: "\r\n" becomes
// empty, which on_header takes as the end of the block. The result points into the caller's buffer
// and must not outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// What the callbacks of one hop share with the request. Lives in the request's coroutine frame for the
// whole transfer.
struct Hop {
    // Points at the request in fetch's coroutine frame, which outlives the hop.
    const Request* request = nullptr;
    bool following = false;  // a 3xx is a hop, not the answer: its body is not kept
    // Taken from the latest status line; 0 until one has arrived.
    long status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Counts bytes as libcurl delivers them, streamed or stored, so with decompression the limits
    // apply to the unpacked size.
    std::size_t received = 0;
    // Shared by on_head and on_error_head, so at most one of them is called, once, per hop.
    bool head_told = false;
    bool too_large = false;
    bool sink_refused = false;
    // The CURLcode alone would not tell this apart from an ordinary failure to connect.
    bool refused_connect = false;
    std::optional<std::string> callback_error;
    std::vector<base::IpAddress> allowed;  // empty: any address
};

// libcurl is C: nothing may unwind through it. Every callback runs its body here; an exception ends the
// transfer (through the callback's own failure value) and is reported as the request's error.
template <typename R, typename F>
R guarded(Hop& hop, R failure_value, F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        // Only the first message is kept, so a later failure in another callback cannot hide the
        // original cause.
        if (!hop.callback_error) hop.callback_error = e.what();
    } catch (...) {
        if (!hop.callback_error) hop.callback_error = "unknown exception";
    }
    // This must be a value libcurl takes as failure for that callback: 0 for a header line,
    // CURL_WRITEFUNC_ERROR for body data, CURL_SOCKET_BAD for a socket.
    return failure_value;
}

// libcurl calls this once per complete header line, including the status line and the blank line
// after the last header. Returning anything but the full length aborts the transfer, so ignored
// lines still return it.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::size_t length = size * count;
    return guarded(hop, std::size_t{0}, [&]() -> std::size_t {
        const std::string_view line = trim(std::string_view(data, length));
        if (line.empty()) {
            // The end of a header block: a streaming caller hears of the final 2xx head at once,
            // not only once the first body bytes arrive.
            const bool final_2xx = hop.status >= 200 && hop.status <= 299 && !(hop.following && is_redirect(hop.status));
            if (final_2xx && hop.request->sink && hop.request->on_head && !hop.head_told) {
                hop.head_told = true;
                // The URL and body stay empty here. The headers are copied, not moved, because
                // fetch still needs them for the final Response.
                hop.request->on_head(Response{hop.status, hop.reason, {}, hop.headers, {}});
            }
            // A 404 counts, and so does a 302 when redirects are off; a 100 or a 302 that may be
            // followed does not. Unlike on_head, on_error_head needs no sink.
            const bool final_other = !final_2xx && hop.status >= 200 && !(hop.following && is_redirect(hop.status));
            if (final_other && hop.request->on_error_head && !hop.head_told) {
                hop.head_told = true;
                hop.request->on_error_head(Response{hop.status, hop.reason, {}, hop.headers, {}});
            }
            return length;
        }
        if (line.starts_with("HTTP/")) {
            // A new status line starts a new header block (an interim 1xx, for one).
            hop.headers.clear();
            hop.reason.clear();
            const std::size_t space = line.find(' ');
            // In "HTTP/1.1 404 Not Found" the space is at 8, so the status is read from 9 to 11
            // and the reason from 13. "HTTP/2 200" is 10 long, not more than 6 + 5, so its reason
            // stays empty.
            hop.status = space == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
            if (space != std::string_view::npos && line.size() > space + 5) hop.reason = trim(line.substr(space + 5));
        } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
            // Splitting at the first colon keeps later colons in the value. Repeated names stay as
            // separate entries in order of arrival, and a line without a colon is ignored.
            hop.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
        }
        return length;
    });
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::size_t length = size * count;
    return guarded(hop, std::size_t{CURL_WRITEFUNC_ERROR}, [&]() -> std::size_t {
        // Redirect bodies are swallowed before the counting, so they use up neither limit below;
        // returning the length lets the transfer go on.
        if (hop.following && is_redirect(hop.status)) return length;
        hop.received += length;
        const bool is_2xx = hop.status >= 200 && hop.status <= 299;
        // Checked before the chunk is stored or passed on, so neither the buffer nor the sink goes
        // past a limit. A non-2xx reply must fit both: with limits of 1000 and 100 bytes, a 404
        // fails at 150 bytes while a 200 goes on.
        if (hop.received > hop.request->max_body_bytes ||
            (!is_2xx && hop.received > hop.request->max_error_body_bytes)) {
            hop.too_large = true;
            return CURL_WRITEFUNC_ERROR;
        }
        // An error reply is not streamed even when there is a sink; it is collected so the caller
        // can read it from the Response.
        if (hop.request->sink && is_2xx) {
            // The head must reach the caller before any bytes do. When on_header has already told
            // it, head_told makes this a no-op.
            if (hop.request->on_head && !hop.head_told) {
                hop.head_told = true;
                hop.request->on_head(Response{hop.status, hop.reason, {}, hop.headers, {}});
            }
            if (!hop.request->sink(std::string_view(data, length))) {
                // Lets transfer_error report a cancelled request instead of the generic write
                // error libcurl will return.
                hop.sink_refused = true;
                return CURL_WRITEFUNC_ERROR;
            }
            return length;
        }
        hop.body.append(data, length);
        return length;
    });
}

// With an address rule, every socket libcurl opens is checked against the addresses the rule passed,
// so nothing its resolver cache, a happy-eyeballs fallback or a literal host adds is connected to.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto& hop = *static_cast<Hop*>(user);
    return guarded(hop, CURL_SOCKET_BAD, [&]() -> curl_socket_t {
        // Any purpose other than an ordinary IP connection is turned down, with or without an
        // address rule.
        if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
        if (!hop.allowed.empty()) {
            base::IpAddress peer;
            // IPv4 fills 4 bytes and leaves the default family in place; IPv6 sets the family and
            // fills 16. The address is copied out of the raw sockaddr so it can be compared with
            // the parsed ones.
            if (address->family == AF_INET) {
                std::memcpy(peer.bytes.data(), &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr, 4);
            } else if (address->family == AF_INET6) {
                peer.family = base::IpAddress::Family::V6;
                std::memcpy(peer.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr, 16);
            } else {
                // An address of another family cannot be compared with the list, so it is refused,
                // not let through.
                hop.refused_connect = true;
                return CURL_SOCKET_BAD;
            }
            if (std::find(hop.allowed.begin(), hop.allowed.end(), peer) == hop.allowed.end()) {
                hop.refused_connect = true;
                return CURL_SOCKET_BAD;
            }
        }
        // SOCK_CLOEXEC is set at creation, leaving no moment in which a process started by another
        // thread could inherit the socket. A failed call returns -1, which is CURL_SOCKET_BAD
        // here.
        return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    });
}

// The addresses a hop to `url` may use under the request's rule, or why it may not be made.
asio::awaitable<std::expected<std::vector<base::IpAddress>, Error>> check_address(const Request& request, const base::Url& url) {
    // Case and trailing dots are removed so "LOCALHOST." is judged like "localhost". The resolver
    // below still gets the host name as the URL has it.
    std::string host = base::to_ascii_lower(url.hostname());
    while (host.ends_with('.')) host.pop_back();
    const bool loopback_only = request.address_rule == AddressRule::LoopbackOnly;
    // This looks at the name alone and comes before the lookup, so such a host is refused whatever
    // it would resolve to. public_rule_allows_loopback_for_tests does not lift it.
    if (!loopback_only && base::is_local_name(host)) co_return failure(ErrorKind::Refused, "local address: " + host);

    std::vector<base::IpAddress> addresses;
    // A literal skips the lookup but not the rule: it goes through the same loop below.
    if (const auto literal = base::IpAddress::parse(host)) {
        addresses.push_back(*literal);
    } else if (loopback_only && base::is_loopback_host(host, base::LocalhostSubdomains::Included)) {
        // Localhost names are loopback by definition; no resolver is asked what they mean.
        addresses = {*base::IpAddress::parse("127.0.0.1"), *base::IpAddress::parse("::1")};
    } else {
        Resolver resolver = request.resolver ? request.resolver : system_resolver();
        // Resolving may block, so it is handed to run_blocking. The lambda holds the resolver and
        // the name by value and needs nothing else from this frame.
        auto lookup = [resolver = std::move(resolver), name = url.hostname()] { return resolver(name); };
        auto resolved = co_await base::run_blocking(std::move(lookup));
        if (!resolved) co_return unresolved(resolved.error().message);
        for (const auto& text : *resolved) {
            const auto address = base::IpAddress::parse(text);
            // One unreadable entry fails the whole lookup; skipping it would hide an answer that
            // was never checked.
            if (!address) co_return failure(ErrorKind::Refused, fmt::format("unusable address for {}: {}", host, text));
            addresses.push_back(*address);
        }
        // An empty list must not get out of here, because in Hop::allowed it means that any
        // address may be used.
        if (addresses.empty()) co_return unresolved("could not resolve host " + host);
    }
    // Every address has to pass. A name with one public and one private address is refused as a
    // whole, since libcurl could pick either.
    for (const auto& address : addresses) {
        if (loopback_only) {
            if (!base::is_loopback_address(address)) co_return failure(ErrorKind::Refused, "not a loopback address: " + host);
            continue;
        }
        const auto kind = base::classify_address(address);
        const bool allowed = kind == base::AddressClass::Public ||
                             (request.public_rule_allows_loopback_for_tests && kind == base::AddressClass::Loopback);
        if (!allowed) co_return failure(ErrorKind::Refused, "private address: " + host);
    }
    co_return addresses;
}

// Without a CA store no TLS certificate can be verified, and libcurl's own text ("error setting
// certificate file") does not say why or what to do. The first such failure is also logged, once.
std::string missing_ca_store_message(CURL* h) {
    // The string belongs to libcurl and must not be freed. It may stay null, in which case the
    // message names the system's store in general.
    char* ca_file = nullptr;
    curl_easy_getinfo(h, CURLINFO_CAINFO, &ca_file);
    std::string message = fmt::format(
        "no trusted certificate authorities: the CA store {} is missing or unreadable, so no TLS certificate can be "
        "verified (install the ca-certificates package)",
        ca_file != nullptr ? std::string(ca_file) : std::string("of this system"));
    static std::once_flag logged;
    std::call_once(logged, [&] { base::log::logger("orvane_net")->warn("{}", message); });
    return message;
}

// What the callbacks recorded is tested before most codes, because an abort from a callback
// reaches us only as a generic failure. The order decides which cause is reported when several
// apply. h must still be alive, as timings and the CA path are read from it.
Error transfer_error(CURLcode code, const Hop& hop, const char* error_text, const Request& request, CURL* h) {
    // libcurl's buffer text is more specific but can be left empty, in which case the general text
    // for the code is used.
    const std::string why = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
    Error error{ErrorKind::Transport, why};
    error.status = hop.status;
    // received is raised before the limits are tested, so this is also true when the very first
    // chunk broke a limit.
    error.body_started = hop.received > 0;
    if (hop.callback_error) {
        error.message = "internal error while reading the reply: " + *hop.callback_error;
    } else if (hop.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        // CURLE_FILESIZE_EXCEEDED comes from libcurl's own check of the announced length, so it
        // can occur before on_body has seen a byte.
        error.kind = ErrorKind::TooLarge;
        const bool is_2xx = hop.status >= 200 && hop.status <= 299;
        error.message = fmt::format("the reply body is larger than {} bytes",
                                    is_2xx ? request.max_body_bytes
                                           : std::min(request.max_body_bytes, request.max_error_body_bytes));
    } else if (hop.sink_refused || code == CURLE_ABORTED_BY_CALLBACK) {
        // CURLE_ABORTED_BY_CALLBACK is also the code the engine completes a cancelled transfer
        // with.
        error.kind = ErrorKind::Cancelled;
        error.message = "the request was cancelled";
    } else if (hop.refused_connect) {
        error.kind = ErrorKind::Refused;
        error.code_name = errors::unchecked_address.name;
        error.message = "connection to an unchecked address refused";
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        error.kind = ErrorKind::Timeout;
        // No request went out: the time ran out while the name, the connection or its TLS was made.
        curl_off_t pretransfer_us = 0;
        curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us);
        // The pretransfer time stays 0 until the connection is ready to send. A timeout in the TLS
        // handshake gives true; one while waiting for the reply gives false, although the status
        // is still 0.
        error.connecting = hop.status == 0 && hop.received == 0 && pretransfer_us == 0;
    } else if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) {
        error.kind = ErrorKind::Unresolved;
    } else if (code == CURLE_COULDNT_CONNECT) {
        error.kind = ErrorKind::Connect;
    } else if (code == CURLE_SSL_CACERT_BADFILE) {
        error.message = missing_ca_store_message(h);
    }
    return error;
}

// libcurl keeps only a pointer to the body, so the string must stay unchanged until the transfer
// ends; fetch holds it in its frame. GET and HEAD ignore the body.
void set_method(CURL* h, const std::string& method, const std::string& body) {
    if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        // Sent as a custom method instead, HEAD would leave libcurl waiting for a body that never
        // comes.
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        // Other methods such as PUT take the POST path with the name replaced. The explicit size
        // lets a body contain null bytes.
        if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    }
}

}  // namespace

// Ignores case and returns a copy of the first match. A header that is present but empty gives an
// empty string, not nullopt.
std::optional<std::string> Response::header(std::string_view name) const {
    const std::string wanted = base::to_ascii_lower(std::string(name));
    for (const auto& [key, value] : headers)
        if (base::to_ascii_lower(key) == wanted) return value;
    return std::nullopt;
}

std::string_view error_kind_name(ErrorKind kind) {
    // With no default label the compiler can warn about a kind that has no name; the return after
    // the switch covers values outside the enum.
    switch (kind) {
    case ErrorKind::InvalidUrl: return "invalid_url";
    case ErrorKind::Refused: return "refused";
    case ErrorKind::Connect: return "connect";
    case ErrorKind::Unresolved: return "unresolved";
    case ErrorKind::Timeout: return "timeout";
    case ErrorKind::TooLarge: return "too_large";
    case ErrorKind::Redirect: return "redirect";
    case ErrorKind::Cancelled: return "cancelled";
    case ErrorKind::Transport: return "transport";
    }
    return "transport";
}

// The returned function blocks in getaddrinfo, so call it off the event loop, as check_address
// does.
Resolver system_resolver() {
    return [](const std::string& host) -> base::Result<std::vector<std::string>> {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type getaddrinfo would list each address once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
        if (rc != 0) return base::fail(base::ErrorCode::Unavailable, fmt::format("could not resolve host {}: {}", host, gai_strerror(rc)));
        // Taken only after success, when found is valid; it frees the list on every way out.
        const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
        std::vector<std::string> out;
        for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
            std::array<char, INET6_ADDRSTRLEN> text{};
            const void* raw = nullptr;
            if (ai->ai_family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
            else if (ai->ai_family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
            // Entries of other families are skipped. Duplicates are dropped in place, so the
            // system's order of preference is kept.
            if (raw != nullptr && inet_ntop(ai->ai_family, raw, text.data(), text.size()) != nullptr)
                if (std::find(out.begin(), out.end(), text.data()) == out.end()) out.emplace_back(text.data());
        }
        if (out.empty()) return base::fail(base::ErrorCode::Unavailable, fmt::format("could not resolve host {}", host));
        return out;
    };
}

// Takes the request by value because the coroutine can outlive the caller's arguments, and the
// callbacks hold a pointer to this copy.
asio::awaitable<Result> fetch(Request request) {
    auto url = base::Url::parse(request.url);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->hostname().empty())
        co_return failure(ErrorKind::InvalidUrl, "not an http or https URL: " + request.url);

    // A timeout of zero or less means no overall limit; then only the connect timeout applies.
    const bool timed = request.timeout.count() > 0;
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    const base::Url first = *url;
    // Method and body are copied because a redirect may change them for the hops that follow.
    std::string method = request.method;
    std::string body = request.body;
    bool send_credentials = true;
    List overrides;
    for (const auto& entry : request.resolve_overrides) append(overrides, entry);

    for (std::size_t hops = 0;; ++hops) {
        // Hop 0 is the original request and hop 1 the first redirect target.
        const auto stamp = [hops](Error e) {
            e.hop = hops;
            return std::unexpected(std::move(e));
        };
        // A fresh Hop each time keeps headers, status and byte counts of one reply out of the
        // next, so the size limits apply per hop.
        Hop hop;
        hop.request = &request;
        hop.following = request.max_redirects > 0;
        List pins;
        // Done again for every hop, so a redirect cannot lead to an address that the first URL
        // would have been refused.
        if (request.address_rule != AddressRule::Any) {
            auto allowed = co_await check_address(request, *url);
            if (!allowed) co_return stamp(std::move(allowed).error());
            hop.allowed = std::move(*allowed);
            // A literal host needs no pin, as there is no name for libcurl to resolve.
            if (!base::IpAddress::parse(url->hostname())) {
                // Builds a CURLOPT_RESOLVE entry: host, port, then the checked addresses joined by
                // commas. An https URL without a port starts it as "example.com:443:". IPv6
                // addresses go in brackets because of their colons.
                std::string entry = fmt::format("{}:{}:", url->hostname(), url->port_number().value_or(url->scheme() == "https" ? 443 : 80));
                for (std::size_t i = 0; i < hop.allowed.size(); ++i) {
                    const auto& a = hop.allowed[i];
                    if (i > 0) entry += ',';
                    entry += a.family == base::IpAddress::Family::V6 ? "[" + a.to_string() + "]" : a.to_string();
                }
                append(pins, entry);
            }
        }

        // With a 10 s timeout and 7 s spent on earlier hops, the next one gets 3000 ms.
        const auto left = timed ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                                : request.connect_timeout;
        // Less than a millisecond truncates to 0, which libcurl would read as no time limit, so
        // the hop must not start.
        if (left.count() <= 0) co_return stamp(Error{ErrorKind::Timeout, "operation timed out"});

        // libcurl does not copy this list or the pins; both stay in this frame until the transfer
        // is over.
        List headers;
        for (const auto& [name, value] : request.headers) {
            if (!send_credentials && is_credential_header(name)) continue;
            append(headers, fmt::format("{}: {}", name, value));
        }
        // libcurl's own "Expect: 100-continue" only delays small bodies.
        append(headers, "Expect:");

        // A handle per hop; connections are kept by the shared multi handle, not by the easy one.
        const auto transfer = std::make_shared<detail::Transfer>();
        CURL* h = transfer->easy();
        if (h == nullptr) co_return stamp(Error{ErrorKind::Transport, "the HTTP client could not be started"});
        // Named first: g++ 12 destroys a capturing temporary in a coroutine twice.
        CancelOnStop cancel_on_stop{transfer};
        // If a stop was already requested, the callback runs right here, before run(); the engine
        // remembers that and ends the transfer without starting it.
        const std::stop_callback on_stop(request.stop, std::move(cancel_on_stop));
        const std::string target = url->href();
        // Must live as long as the transfer, since libcurl writes into it. Zero-filled so
        // transfer_error can tell when nothing was written.
        std::array<char, CURL_ERROR_SIZE> error_text{};
        curl_easy_setopt(h, CURLOPT_URL, target.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are left to this loop; libcurl would follow them without the checks made here.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for its timeouts, which would not suit a program with
        // several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        if (request.decompress) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        if (!request.use_environment_proxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
        if (timed) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(left, request.connect_timeout).count()));
        // A larger limit would turn negative in the cast. It then goes unset, and on_body alone
        // enforces the maximum.
        if (request.max_body_bytes <= static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max()))
            curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &hop);
        // Pins make libcurl use the checked addresses instead of resolving again, when the answer
        // could differ. The request's own overrides count only when there is no address rule.
        if (pins) curl_easy_setopt(h, CURLOPT_RESOLVE, pins.get());
        else if (overrides && request.address_rule == AddressRule::Any) curl_easy_setopt(h, CURLOPT_RESOLVE, overrides.get());
        set_method(h, method, body);

        // The callbacks fill hop on the engine's strand while this coroutine is suspended, so hop
        // needs no lock. Afterwards the engine has let go of the handle.
        const CURLcode code = co_await transfer->run();
        // libcurl can succeed although a callback threw, for instance when a second address
        // connects after the socket callback failed on the first.
        if (code != CURLE_OK || hop.callback_error)
            co_return stamp(transfer_error(code, hop, error_text.data(), request, h));
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

        Response response{status, std::move(hop.reason), target, std::move(hop.headers), std::move(hop.body)};
        const auto location = response.header("location");
        // A redirect status without a usable Location is handed back as the answer.
        if (request.max_redirects == 0 || !is_redirect(status) || !location || location->empty()) co_return response;

        // With a maximum of 2, hops 0 and 1 may redirect and a redirect from hop 2 fails, so at
        // most three requests go out.
        if (hops >= request.max_redirects)
            co_return stamp(Error{ErrorKind::Redirect, fmt::format("too many redirects (more than {})", request.max_redirects)});
        // A relative Location is resolved against the current hop's URL, not the first one.
        auto next = base::Url::parse(*location, &*url);
        if (!next || (next->scheme() != "http" && next->scheme() != "https") || next->hostname().empty())
            co_return stamp(Error{ErrorKind::Redirect, "redirect to an unusable URL: " + *location});
        // libcurl would send user info found in the URL as credentials, here ones picked by the
        // redirecting server.
        if (next->includes_credentials()) co_return stamp(Error{ErrorKind::Redirect, "redirect to a URL with user info"});
        // Credentials belong to the origin they were meant for; once a hop leaves it (or drops TLS),
        // they are never sent again in this chain.
        if (!same_origin(*next, first) || (url->scheme() == "https" && next->scheme() == "http")) send_credentials = false;
        // 303 turns any method into GET, while 301 and 302 do so only for POST. A PUT answered
        // with 302, and anything answered with 307 or 308, is repeated with its method and body.
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            body.clear();
        }
        url = std::move(next);
    }
}

// Blocks the calling thread while the shared runtime does the work, so it must not be called from
// a thread the transfer needs to make progress.
Result fetch_blocking(Request request) {
    auto task = fetch(std::move(request));
    base::Runtime& runtime = base::shared_runtime();
    auto future = asio::co_spawn(runtime.executor(), std::move(task), asio::use_future);
    // At exit the runtime stops before the transfer can end, and its shutdown waits for the blocking
    // job this call may be running on: give up instead of waiting forever.
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        // This future does not wait when destroyed, so the return is immediate. The coroutine owns
        // its request and needs nothing from this frame.
        if (runtime.stopping()) return std::unexpected(Error{ErrorKind::Cancelled, "the program is closing"});
    }
    // Rethrows an exception that escaped the coroutine.
    return future.get();
}

}  // namespace orvane::net
