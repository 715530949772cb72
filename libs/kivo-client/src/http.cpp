#include "kivo/http.h"

#include <mutex>

#include "base/url.h"
#include "net/http.h"

namespace kivo {
namespace base = orvane::base;
namespace net = orvane::net;
namespace {

std::mutex& overrides_mutex() {
    static std::mutex m;
    return m;
}
std::vector<std::string>& overrides() {
    static std::vector<std::string> v;
    return v;
}

HttpError error(HttpError::Kind kind, std::string message) { return HttpError{kind, std::move(message)}; }

std::expected<net::Request, HttpError> to_net(const HttpRequest& request) {
    auto url = base::Url::parse(request.url);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->hostname().empty())
        return std::unexpected(error(HttpError::Kind::InvalidUrl, "not an http or https URL: " + request.url));
    if (url->includes_credentials()) return std::unexpected(error(HttpError::Kind::InvalidUrl, "URL carries user info"));
    net::Request out;
    out.method = request.method;
    out.url = url->href();
    out.headers = request.headers;
    // The token goes out as a credential header, which the client drops once a hop leaves the origin.
    if (request.bearer_token) out.headers.emplace_back("Authorization", "Bearer " + *request.bearer_token);
    out.body = request.body;
    out.timeout = request.timeout;
    out.connect_timeout = max_connect_time;
    out.max_body_bytes = request.max_body_bytes;
    out.max_redirects = max_redirects;
    // KIVO services have always been reached through the proxy the user's environment names.
    out.use_environment_proxy = true;
    {
        const std::lock_guard lock(overrides_mutex());
        out.resolve_overrides = overrides();
    }
    return out;
}

HttpResult from_net(const HttpRequest& request, net::Result result) {
    if (result) {
        auto language = result->header("content-language");
        return HttpResponse{result->status, std::move(result->url), std::move(language), std::move(result->body)};
    }
    auto& e = result.error();
    switch (e.kind) {
    case net::ErrorKind::InvalidUrl: return std::unexpected(error(HttpError::Kind::InvalidUrl, std::move(e.message)));
    case net::ErrorKind::TooLarge:
        return std::unexpected(error(HttpError::Kind::TooLarge, "reply larger than " + std::to_string(request.max_body_bytes) + " bytes"));
    case net::ErrorKind::Redirect: return std::unexpected(error(HttpError::Kind::Redirect, std::move(e.message)));
    default: return std::unexpected(error(HttpError::Kind::Transport, std::move(e.message)));
    }
}

}  // namespace

HttpResult perform(const HttpRequest& request) {
    auto net_request = to_net(request);
    if (!net_request) return std::unexpected(std::move(net_request).error());
    return from_net(request, net::fetch_blocking(std::move(*net_request)));
}

void set_resolve_overrides_for_tests(std::vector<std::string> entries) {
    const std::lock_guard lock(overrides_mutex());
    overrides() = std::move(entries);
}

asio::awaitable<HttpResult> send(HttpRequest request) {
    auto net_request = to_net(request);
    if (!net_request) co_return std::unexpected(std::move(net_request).error());
    auto reply = co_await net::fetch(std::move(*net_request));
    co_return from_net(request, std::move(reply));
}

}  // namespace kivo
