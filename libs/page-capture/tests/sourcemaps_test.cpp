/*
 * Checks how a position in a bundled script is traced back to its source, first on a parsed map
 * alone, then through the cache and the error inbox. In the second part an event is grouped into
 * the inbox, resolve_group_sources fetches the script and its map through a fake web, and the
 * result is read back from the group. The cache and the hit counts carry over from step to step
 * there, so the order of those steps matters.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "base/encoding.h"
#include "capture/errors.h"
#include "capture/sourcemaps.h"

namespace orvane::capture {
namespace {

namespace asio = boost::asio;

// "a.js" line 1: "function f(){throw new Error('x')}" mapped from src/a.ts lines 2 and 3.
constexpr std::string_view map_json =
    R"({"version":3,"sources":["src/a.ts"],"sourcesContent":["// a\nfunction f() {\n\tthrow new Error('x');\n}\n"],)"
    R"("names":[],"mappings":"AACA,aACC"})";

// Serves bodies by full URL and counts requests, including those answered with 404. The fetcher's
// fetch holds a pointer to this object, which must therefore outlive it.
struct FakeWeb {
    std::map<std::string, std::string> bodies;
    std::map<std::string, int> hits;
    SourceFetcher fetcher(const std::string& page) {
        SourceFetcher out;
        // Captures live in the lambda object, not in the coroutine, so the SourceFetcher has to
        // stay alive until the awaitable has finished.
        out.page_url = [page]() -> asio::awaitable<std::expected<std::string, std::string>> { co_return page; };
        out.fetch = [this](base::Url url, std::uint64_t) -> asio::awaitable<std::expected<std::string, std::string>> {
            ++hits[url.href()];
            const auto it = bodies.find(url.href());
            if (it == bodies.end()) co_return std::unexpected(std::string("HTTP 404 Not Found"));
            co_return it->second;
        };
        return out;
    }
};

template <typename T>
T run(asio::awaitable<T> task) {
    asio::io_context io;
    auto done = asio::co_spawn(io, std::move(task), asio::use_future);
    // Must come before get(): the task runs on this thread, and waiting for the future first would
    // block forever. get() then hands over the value or rethrows the task's exception.
    io.run();
    return done.get();
}

TEST(SourceMaps, LookupSnippetAndComments) {
    // The line put in front of the JSON has to be skipped, or the parse would fail.
    const auto map = SourceMap::parse(std::string(")]}'\n") + std::string(map_json));
    ASSERT_TRUE(map) << map.error();
    EXPECT_FALSE(resolve_error_location(*map, 0, 1)) << "line 0 is no position";
    const auto at = resolve_error_location(*map, 1, 15);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->file, "src/a.ts");
    EXPECT_EQ(at->line, 3u);
    EXPECT_EQ(at->col, 2u);
    EXPECT_EQ(at->snippet_start, 2u);
    EXPECT_EQ(*at->snippet, (std::vector<std::string>{"function f() {", "throw new Error('x');", "}"})) << "tabs dropped";
    EXPECT_EQ(resolve_error_location(*map, 1, 0)->line, 2u) << "column 0 is looked up at 0";
    EXPECT_FALSE(SourceMap::parse(R"({"version":2,"sources":[],"mappings":""})"));
    // The text before the brackets is 17 characters long, so the 127th bracket, the first one too
    // deep, is at 17 + 127 = 144.
    const auto deep = SourceMap::parse(R"({"version":3,"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}");
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "the source map is not valid JSON (nesting deeper than 127 levels at line 1 column 144)");
    EXPECT_FALSE(SourceMap::parse(R"({"version":3,"sources":["a"],"mappings":"AAAA,ACAA"})")) << "a source index past the list";

    EXPECT_EQ(find_source_mapping_url("x\n//# sourceMappingURL=a.map\n//@ sourceMappingURL=b.map\n"), "b.map");
    EXPECT_EQ(find_source_mapping_url("/*# sourceMappingURL=c.map */"), "c.map");
    EXPECT_EQ(find_source_mapping_url("/*# sourceMappingURL=d.map*/"), "d.map");
    // The last comment decides even when its URL is blank; the earlier a.map is not used instead.
    EXPECT_FALSE(find_source_mapping_url("//# sourceMappingURL=a.map\n//# sourceMappingURL= "));
    EXPECT_FALSE(find_source_mapping_url("//# sourceMappingURL=a.map\n" + std::string(70000, ';')));
    const std::string json = R"({"a":1})";
    const std::string b64 = base::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    EXPECT_EQ(decode_inline_source_map("data:application/json;charset=utf-8;base64," + b64), json);
    // Without base64 the data is percent-decoded, a plus becomes a space, and reading stops at the
    // ampersand.
    EXPECT_EQ(decode_inline_source_map("data:application/json,a+b%21&c"), "a b!");
    EXPECT_FALSE(decode_inline_source_map("data:application/json;base64"));
    EXPECT_FALSE(decode_inline_source_map("data:;base64,eyJh\nIjox"));
}

TEST(SourceMaps, LocalOnlySameOriginAndCached) {
    struct Host {
        const char* url;
        bool local;
    };
    // Loopback addresses, localhost and names under it count as local, in upper case too, but with
    // http or https only. 127.example.net shows that a leading 127 is not enough.
    const Host hosts[] = {{"http://localhost:3000/a.js", true},   {"https://app.localhost/a.js", true},
                          {"http://127.0.0.2/a.js", true},        {"http://[::1]:8080/a.js", true},
                          {"HTTP://LOCALHOST/a.js", true},        {"http://printer.local/a.js", false},
                          {"ws://localhost/a.js", false},         {"file:///tmp/a.js", false},
                          {"https://cdn.example.com/a.js", false}, {"http://127.example.net/a.js", false}};
    for (const Host& h : hosts) EXPECT_EQ(is_local_http_url_text(h.url), h.local) << h.url;

    FakeWeb web;
    const std::string origin = "http://127.0.0.1:5000";
    web.bodies[origin + "/app.js"] = "f();\n//# sourceMappingURL=app.js.map";
    web.bodies[origin + "/app.js.map"] = std::string(map_json);
    web.bodies[origin + "/other.js"] = "//# sourceMappingURL=http://127.0.0.1:5001/other.js.map";
    SourceMapCache cache;
    ErrorInbox inbox;
    // The column goes into the message as a letter, 15 as p and 16 as q, so that events from one
    // script differ in their message and form separate groups. Columns 26 apart would share a
    // letter.
    const auto group = [&](const std::string& script, std::uint32_t col) {
        ErrorEvent e;
        e.kind = ErrorKind::exception;
        e.message = "boom " + script + " " + std::string(1, static_cast<char>('a' + col % 26));
        e.source = SourcePosition{script, 1, col, std::nullopt};
        return inbox.group_into_inbox("t", {e});
    };
    run(resolve_group_sources(cache, inbox, web.fetcher(origin + "/page"), "t", group(origin + "/app.js", 15)));
    const auto resolved = inbox.list_error_groups("t", 0).groups[0];
    ASSERT_TRUE(resolved.source->resolved);
    EXPECT_EQ(resolved.source->resolved->line, 3u);
    EXPECT_NE(error_group_line(resolved).find(" | at src/a.ts:3:2"), std::string::npos);

    // Another port is another origin; a page on a public host resolves nothing and fetches nothing.
    run(resolve_group_sources(cache, inbox, web.fetcher("http://127.0.0.1:5001/page"), "t", group(origin + "/app.js", 16)));
    run(resolve_group_sources(cache, inbox, web.fetcher("https://shop.example.com/"), "t", group(origin + "/app.js", 17)));
    for (const auto& g : inbox.list_error_groups("t", 0).groups) EXPECT_EQ(g.source->resolved.has_value(), g.source->col == 15);
    EXPECT_EQ(web.hits[origin + "/app.js"], 1) << "the map stays cached; the other pages cost no fetch";

    run(resolve_group_sources(cache, inbox, web.fetcher(origin + "/page"), "t", group(origin + "/other.js", 1)));
    run(resolve_group_sources(cache, inbox, web.fetcher(origin + "/page"), "t", group(origin + "/other.js", 2)));
    EXPECT_EQ(web.hits[origin + "/other.js"], 1) << "a map on another origin is a known absence for 60 s";
    EXPECT_EQ(web.hits["http://127.0.0.1:5001/other.js.map"], 0);
    // The time is passed in, so expiry is tested without waiting. An absence lasts less than 60 s,
    // and checking at 59 s leaves a second for the test's own running time. A found map is already
    // stale after 30 s.
    EXPECT_FALSE(cache.lookup(origin + "/other.js", SourceMapCache::Clock::now() + std::chrono::seconds(60)).fresh);
    EXPECT_TRUE(cache.lookup(origin + "/other.js", SourceMapCache::Clock::now() + std::chrono::seconds(59)).fresh);
    EXPECT_FALSE(cache.lookup(origin + "/app.js", SourceMapCache::Clock::now() + std::chrono::seconds(30)).fresh);

    const auto start = SourceMapCache::Clock::now();
    // With the two scripts stored earlier this makes 67 entries for 64 places, so those two and k0
    // go. Looking k0 up at its own store time rules out age as the reason it is missing.
    for (int i = 0; i < 65; ++i) cache.store("k" + std::to_string(i), nullptr, start + std::chrono::milliseconds(i));
    EXPECT_EQ(cache.size(), 64u);
    EXPECT_FALSE(cache.lookup("k0", start).fresh) << "the entry stored longest ago went";
}

}  // namespace
}  // namespace orvane::capture
