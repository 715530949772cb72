/*
 * Checks the URL first, then sends one bounded request through net::fetch and turns each outcome
 * into either the body or a short error text.
 */
#include "devtools/source_map_fetch.h"

#include <fmt/format.h>

#include "base/http_status.h"
#include "capture/sourcemaps.h"
#include "net/http.h"

namespace orvane::devtools {

boost::asio::awaitable<std::expected<std::string, std::string>> fetch_source_map(base::Url url, std::uint64_t limit) {
    if (!capture::is_local_http_url(url)) co_return std::unexpected(std::string("not a local URL"));
    net::Request request;
    request.url = url.href();
    request.timeout = std::chrono::milliseconds(2000);
    request.max_body_bytes = limit;
    // The check above is given only the URL; this hands the loopback limit to the client that
    // connects as well.
    request.address_rule = net::AddressRule::LoopbackOnly;
    request.decompress = false;
    auto reply = co_await net::fetch(std::move(request));
    if (!reply) {
        if (reply.error().kind == net::ErrorKind::TooLarge) co_return std::unexpected(std::string("too large"));
        co_return std::unexpected(std::move(reply.error().message));
    }
    // A redirect status such as 302 lands here too and is reported as an error.
    if (reply->status < 200 || reply->status > 299) {
        const std::string_view reason = base::http_reason_phrase(reply->status);
        co_return std::unexpected(fmt::format("HTTP {} {}", reply->status, reason.empty() ? "<unknown status code>" : reason));
    }
    co_return std::move(reply->body);
}

}  // namespace orvane::devtools
