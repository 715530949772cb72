/*
 * Runs quarn_shareable over a table of addresses and compares the whole variant: either the
 * cleaned address or a refusal with its kind and the parameter to blame.
 */
#include <gtest/gtest.h>

#include "quarn/shareable.h"

namespace quarn {
namespace {

using Kind = ShareRefusal::Kind;

TEST(Shareable, CleansOrRefusesAddresses) {
    struct Case {
        const char* url;
        // Fragments and tracking parameters go. A query that loses nothing keeps its spelling, %20
        // included; one that loses a parameter is written anew, so its space becomes a plus.
        // Parameter names match in any case but are reported as written.
        std::variant<std::string, ShareRefusal> expected;
    } const cases[] = {
        {"https://a.example/p?utm_source=x&fbclid=y#frag", std::string("https://a.example/p")},
        {"https://a.example/p?b=%20x&a=1#f", std::string("https://a.example/p?b=%20x&a=1")},
        {"https://a.example/p?q=a b&gclid=1", std::string("https://a.example/p?q=a+b")},
        {"https://user:pw@a.example/", ShareRefusal{Kind::HasCredentials, {}}},
        {"ftp://a.example/", ShareRefusal{Kind::NotWebUrl, {}}},
        {"not a url", ShareRefusal{Kind::NotWebUrl, {}}},
        {"https://a.example/?Access_Token=1", ShareRefusal{Kind::SensitiveParameter, "Access_Token"}},
        {"https://a.example/?code=1", ShareRefusal{Kind::SensitiveParameter, "code"}},
        {"https://a.example/?x=eyJhbGciOi.eyJzdWIi.sig", ShareRefusal{Kind::SecretLikeValue, "x"}},
        {"https://a.example/?x=abcd1234efgh5678ijkl9012mnop3456qrst7890uv", ShareRefusal{Kind::SecretLikeValue, "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(quarn_shareable(c.url), c.expected);
    }
}

}  // namespace
}  // namespace quarn
