#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/url.h"

namespace orvane::devtools {

// GET of a script or source map for the capture feed: only http(s) on this machine (localhost,
// *.localhost, 127.x, ::1), no proxy, no redirects, 2 s for the whole request, and at most `limit`
// body bytes. Answers the body or a one-line reason ("not a local URL", "HTTP 404 Not Found",
// "too large", or the HTTP client's own text). Runs on the blocking pool; safe from any thread.
boost::asio::awaitable<std::expected<std::string, std::string>> fetch_source_map(base::Url url, std::uint64_t limit);

}  // namespace orvane::devtools
