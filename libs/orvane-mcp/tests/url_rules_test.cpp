/*
 * Pins down which texts are accepted as URLs and in what form they come back. Tables of input go
 * through check_url_for_open, which answers either the serialised URL or a message, and both are
 * compared word for word. openable_url_member does the same for the "url" member of a JSON value
 * but answers nothing instead of a message, while env_from_url is stricter and adds no missing
 * scheme. The tests share no state.
 */
#include <string>

#include <gtest/gtest.h>

#include "devmcp/tools.h"

namespace orvane::devmcp {
namespace {

TEST(UrlRules, OpenableTextsAndTheirSerialisation) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"  example.com \t", "https://example.com/"},
        {"EXAMPLE.com/Path", "https://example.com/Path"},
        {"localhost:5173", "http://localhost:5173/"},
        {"LOCALHOST:3000", "http://localhost:3000/"},
        {"127.0.0.1:8080/app", "http://127.0.0.1:8080/app"},
        {"[::1]:3000", "http://[::1]:3000/"},
        {"HTTPS://Example.com:443/a", "https://example.com/a"},
        // Not this machine, whatever the text starts with.
        {"localhostfoo.com", "https://localhostfoo.com/"},
        {"\u00a0example.com\u3000", "https://example.com/"},
    };
    for (const Case& c : cases) {
        // Adds the input to any failure message, since all rows fail on the same source line.
        SCOPED_TRACE(c.input);
        const auto url = check_url_for_open(c.input);
        ASSERT_TRUE(url) << url.error();
        EXPECT_EQ(*url, c.expected);
    }
}

TEST(UrlRules, RefusalsSayWhy) {
    struct Case {
        std::string input;
        std::string message;
    };
    const Case cases[] = {
        {"", "empty URL"},
        {" \t\u2003", "empty URL"},
        {"exa mple.com", "URL contains whitespace or control characters"},
        {"example.com/\ta", "URL contains whitespace or control characters"},
        {"example.com/\u00a0a", "URL contains whitespace or control characters"},
        {"example.com/\u0085a", "URL contains whitespace or control characters"},
        {"example.com/\u0090a", "URL contains whitespace or control characters"},
        {"about:blank", "only http and https URLs can be opened"},
        {"data:text/html,x", "only http and https URLs can be opened"},
        {"JavaScript:alert(1)", "only http and https URLs can be opened"},
        {"view-source:https://example.com", "only http and https URLs can be opened"},
        {"ftp://example.com", "only http and https URLs can be opened, not ftp:"},
        {"file:///C:/x", "only http and https URLs can be opened, not file:"},
        {"http://", "not a URL: empty host"},
        {"http://example.com:99999/", "not a URL: port out of range"},
        {"https://user:pw@example.com/", "URLs with embedded credentials are refused"},
        {"user:pw@example.com", "URLs with embedded credentials are refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = check_url_for_open(c.input);
        ASSERT_FALSE(url) << *url;
        EXPECT_EQ(url.error(), c.message);
    }
}

TEST(UrlRules, LengthIsCountedInBytes) {
    const std::string head = "https://example.com/";
    // The head is 20 bytes, so 4076 letters bring the URL to exactly 4096, the longest accepted;
    // one more is refused.
    const std::string fits = head + std::string(4096 - head.size(), 'a');
    ASSERT_TRUE(check_url_for_open(fits));
    EXPECT_EQ(check_url_for_open(fits + "a").error(), "URL longer than 4096 characters");
    // 1366 three-byte characters: far fewer characters than the limit, more bytes.
    std::string wide = head;
    // 1366 times 3 is 4098 bytes, 4118 with the head, in only 1386 characters.
    for (int i = 0; i < 1366; ++i) wide += "\u20ac";
    EXPECT_EQ(check_url_for_open(wide).error(), "URL longer than 4096 characters");
}

TEST(UrlRules, UrlMemberAndUrlEnv) {
    EXPECT_EQ(openable_url_member({{"url", "localhost:3000/x"}}), "http://localhost:3000/x");
    // A refused scheme, a value that is not text, a missing member and values that are not objects
    // all give nothing rather than an exception.
    for (const nlohmann::json& refused :
         {nlohmann::json{{"url", "ftp://a.example"}}, nlohmann::json{{"url", 5}}, nlohmann::json{{"href", "a.example"}},
          nlohmann::json("a.example"), nlohmann::json::array({"a.example"})}) {
        EXPECT_EQ(openable_url_member(refused), std::nullopt) << refused.dump();
    }

    const auto env = env_from_url("https://staging.example.com");
    ASSERT_TRUE(env);
    EXPECT_EQ(env->name, "url");
    EXPECT_EQ(env->base_url.href(), "https://staging.example.com/");
    EXPECT_FALSE(env->is_protected);
    // Read as written: no scheme completion.
    for (const char* text : {"staging.example.com", "https://me@staging.example.com",
                             "ftp://staging.example.com", "staging"}) {
        // The first text lacks only its scheme, and the second has a user name without a password;
        // both are refused.
        EXPECT_EQ(env_from_url(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace orvane::devmcp
