/*
 * Translates provider requests into the form of the program's HTTP client and its results back
 * into this library's types. The blocking and the awaitable call both go through to_net and
 * from_net, so they share the same limits and the same error mapping. A reply is passed on
 * whatever its status, which leaves the check for 2xx to the caller.
 */
#include "llm/http_client.h"

#include <utility>

#include "net/http.h"

namespace llm {
namespace {

// Whole seconds are shortened: 10000 ms gives "10 s", but 1500 ms stays "1500 ms".
std::string seconds_text(std::chrono::milliseconds ms) {
    if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
    return std::to_string(ms.count()) + " ms";
}

orvane::net::Request to_net(const HttpOptions& options, const HttpRequest& request) {
    orvane::net::Request out;
    out.method = request.post ? "POST" : "GET";
    out.url = request.url;
    out.headers = request.headers;
    if (request.post) out.body = request.body;
    out.timeout = options.total_timeout;
    out.connect_timeout = options.connect_timeout;
    out.max_body_bytes = options.max_body_bytes;
    out.decompress = false;
    // Provider traffic has always gone through the proxy the user's environment names.
    out.use_environment_proxy = true;
    return out;
}

HttpResult from_net(const HttpOptions& options, orvane::net::Result result) {
    using orvane::net::ErrorKind;
    if (result) {
        auto content_type = result->header("content-type");
        return HttpResponse{result->status, content_type.value_or(""), std::move(result->body)};
    }
    auto& error = result.error();
    const long status = error.status;
    switch (error.kind) {
    case ErrorKind::TooLarge:
        return std::unexpected(HttpError{HttpErrorKind::TooLarge, std::move(error.message), status});
    case ErrorKind::Cancelled:
        return std::unexpected(HttpError{HttpErrorKind::Cancelled, std::move(error.message), status});
    case ErrorKind::Timeout:
        // A time-out while connecting names the connect limit and leaves the status at 0, as no
        // reply had begun. Later time-outs name the total limit and keep the status if one had
        // arrived.
        if (error.connecting)
            return std::unexpected(HttpError{HttpErrorKind::Timeout, "no connection within " + seconds_text(options.connect_timeout)});
        return std::unexpected(HttpError{HttpErrorKind::Timeout,
                                         "no complete answer within " + seconds_text(options.total_timeout), status});
    case ErrorKind::Connect:
    case ErrorKind::Unresolved: return std::unexpected(HttpError{HttpErrorKind::Connect, std::move(error.message)});
    default: return std::unexpected(HttpError{HttpErrorKind::Transport, std::move(error.message), status});
    }
}

}  // namespace

HttpClient::HttpClient(HttpOptions options) : m_options(options) {}

HttpResult HttpClient::send(const HttpRequest& request, const BodySink& sink, std::stop_token stop) const {
    auto net_request = to_net(m_options, request);
    // The sink and the stop token are set here and not in to_net, because the awaitable form
    // shares that function and has neither.
    net_request.sink = sink;
    net_request.stop = std::move(stop);
    return from_net(m_options, orvane::net::fetch_blocking(std::move(net_request)));
}

// The request is taken by value so that it lives in the coroutine frame. The client itself is not
// kept alive: m_options is read again after the wait, so the client must outlive the task.
boost::asio::awaitable<HttpResult> HttpClient::request(HttpRequest request) const {
    auto reply = co_await orvane::net::fetch(to_net(m_options, request));
    co_return from_net(m_options, std::move(reply));
}

}  // namespace llm
