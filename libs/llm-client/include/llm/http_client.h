#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace llm {

// Limits every request of one client carries. Nothing may wait for ever: a server that accepts the
// connection and then stalls ends in a Timeout once `total_timeout` has passed.
struct HttpOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{120'000};
    std::size_t max_body_bytes = std::size_t{8} << 20;
};

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent as the POST body; an empty body with no JSON header makes a GET
    bool post = true;
};

struct HttpResponse {
    long status = 0;
    std::string content_type;  // the Content-Type header as received, empty when absent
    std::string body;          // empty when the caller consumed the body through on_data
};

enum class HttpErrorKind { Connect, Timeout, TooLarge, Cancelled, Transport };

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::Transport;
    std::string message;
    long status = 0;  // the status of the reply it broke off, 0 when none came back
};

using HttpResult = std::expected<HttpResponse, HttpError>;

// Receives the body as it arrives when the caller streams it; returning false aborts the transfer
// (the request ends as Cancelled).
using BodySink = std::function<bool(std::string_view)>;

// The provider calls' limits over the program's one HTTP client (net/http.h). TLS verifies peers against
// the system's CA store (Debian's ca-certificates), never a compiled-in set. Connections are kept and
// reused between requests. Safe from any thread; shared by reference between tasks.
class HttpClient {
public:
    explicit HttpClient(HttpOptions options = {});
    ~HttpClient() = default;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const HttpOptions& options() const { return m_options; }

    // One request, blocking the calling thread (never a runtime worker) until the reply is complete, a
    // limit is hit or `stop` is requested. With a sink, the body goes to it (and not into the response)
    // once the status is 2xx; other statuses are collected whole so the caller can report them. The
    // sink runs on the client's strand while this call waits.
    HttpResult send(const HttpRequest& request, const BodySink& sink = {}, std::stop_token stop = {}) const;

    // The same as a task on the shared runtime, without a sink.
    boost::asio::awaitable<HttpResult> request(HttpRequest request) const;

private:
    HttpOptions m_options;
};

}  // namespace llm
