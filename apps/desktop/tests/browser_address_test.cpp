#include "browser/address.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::browser {
namespace {

struct AddressCase {
    std::string_view typed;
    std::string_view expected;  // the URL, or the error text's start
};

const std::string search = std::string(search_query_prefix);

TEST(NormalizeAddress, TypedTextBecomesAnAddressOrASearch) {
    const AddressCase cases[] = {
        {"", search_home},
        {"   \t ", search_home},
        {"  example.com  ", "https://example.com/"},
        {"http://localhost:3000", "http://localhost:3000/"},
        {"https://example.com/a?b#c", "https://example.com/a?b#c"},
        // Scheme letters in any case, local addresses and IP literals are addresses, never searches.
        {"HTTP://example.com", "http://example.com/"},
        {"HttpS://Example.com/x", "https://example.com/x"},
        {"localhost:3000", "http://localhost:3000/"},
        {"localhost", "http://localhost/"},
        {"127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
        {"[::1]:3000", "http://[::1]:3000/"},
        {"[::1]", "http://[::1]/"},
        // Everything else keeps the search rule.
        {"weather in st. louis", "weather%20in%20st.%20louis"},
        {"café", "caf%C3%A9"},
        {"a+b", "a%2Bb"},
        {"A-z_0~9", "A-z_0~9"},
        {"localhost:abc", "localhost%3Aabc"},
        {"foo:3000", "foo%3A3000"},
        {"what is 127.0.0.1", "what%20is%20127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed));
        const auto got = normalize_address(c.typed);
        ASSERT_TRUE(got) << got.error().message;
        const bool is_search = !c.expected.starts_with("http");
        EXPECT_EQ(*got, is_search ? search + std::string(c.expected) : std::string(c.expected));
    }
}

TEST(NormalizeAddress, UnparsableAddressesFailWithTheParserReason) {
    for (const std::string_view typed : {"http://", "https://exa mple.com", "http://[::1"}) {
        SCOPED_TRACE(std::string(typed));
        const auto got = normalize_address(typed);
        ASSERT_FALSE(got) << *got;
        EXPECT_TRUE(got.error().message.starts_with("Invalid URL: ")) << got.error().message;
    }
}

TEST(StreamingSurfaces, UrlBearingCommandsRefuseTheirTabIds) {
    const auto refusal = refuse_on_streaming_surface("streaming-app-crunchyroll", "browser_tab_open");
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->starts_with("browser_tab_open refused: streaming-app-crunchyroll is a mounted streaming "
                                     "service, and the URL of a"));
    EXPECT_NE(refusal->find("streaming_app_mount"), std::string::npos);
    EXPECT_TRUE(refuse_on_streaming_surface("streaming-app-", "browser_tab_navigate"));
    EXPECT_FALSE(refuse_on_streaming_surface("Streaming-app-x", "browser_tab_open"));
    EXPECT_FALSE(refuse_on_streaming_surface("streaming-ap", "browser_tab_open"));
}

TEST(Popups, OnlyWebPagesOpen) {
    EXPECT_TRUE(decide_popup("https://example.com/login"));
    EXPECT_TRUE(decide_popup("http://127.0.0.1:9/"));
    for (const std::string_view url : {"mailto:a@b.c", "about:blank", "orvane://localhost/index.html", "javascript:1", ""}) {
        SCOPED_TRACE(std::string(url));
        EXPECT_FALSE(decide_popup(url));
    }
}

}  // namespace
}  // namespace orvane::browser
