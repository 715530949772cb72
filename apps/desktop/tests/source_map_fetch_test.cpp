// The capture feed's fetch of scripts and source maps: loopback only, no redirects, a byte cap and a
// time limit, against the loopback fixture server.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.h"
#include "devtools/source_map_fetch.h"
#include "testing/fixture_server.h"

namespace orvane::devtools {
namespace {

std::expected<std::string, std::string> fetch(const std::string& url, std::uint64_t limit) {
    const auto parsed = base::Url::parse(url);
    EXPECT_TRUE(parsed) << url;
    return boost::asio::co_spawn(base::shared_runtime().executor(), fetch_source_map(*parsed, limit),
                                 boost::asio::use_future)
        .get();
}

TEST(SourceMapFetch, LoopbackOnlyNoRedirectsCappedAndTimed) {
    testing::FixtureServer server;
    server.set("/app.js.map", {.body = "0123456789", .content_type = "application/json"});
    server.set("/chunked.map", {.body = "0123456789A", .framing = testing::FixtureServer::Framing::Chunked});
    server.set("/moved", {.status = 302, .headers = {{"Location", "/app.js.map"}}});
    server.set("/gone", {.status = 404});
    server.set("/stalled", testing::stalled_reply());

    EXPECT_EQ(fetch(server.url("/app.js.map"), 10), "0123456789") << "a body of exactly the limit";
    EXPECT_EQ(fetch(server.url("/app.js.map"), 9).error(), "too large") << "the declared length is over";
    EXPECT_EQ(fetch(server.url("/chunked.map"), 10).error(), "too large") << "the body grows past the limit";
    EXPECT_EQ(fetch(server.url("/moved"), 100).error(), "HTTP 302 Found");
    EXPECT_EQ(server.hits("/app.js.map"), 2u) << "the redirect was not followed";
    EXPECT_EQ(fetch(server.url("/gone"), 100).error(), "HTTP 404 Not Found");
    for (const char* outside : {"http://printer.local/a.map", "https://cdn.example.com/a.map", "ws://localhost/a"}) {
        EXPECT_EQ(fetch(outside, 100).error(), "not a local URL") << outside;
    }
    // The server never answers; the request's own time limit ends it.
    EXPECT_FALSE(fetch(server.url("/stalled"), 100));
}

}  // namespace
}  // namespace orvane::devtools
