#include "pagedata/redact.h"

#include <gtest/gtest.h>

namespace orvane::pagedata {
namespace {

struct RedactCase {
    std::string_view input;
    std::string_view expected;
};

TEST(Redact, FreeText) {
    const RedactCase cases[] = {
        {"nothing secret here: count=3", "nothing secret here: count=3"},
        {R"("password": "hunter2")", R"("password": "[redacted]")"},
        {"password=hunter2&user=bob", "password=[redacted]&user=bob"},
        {"max_tokens=4096", "max_tokens=4096"},
        {R"("max_tokens": "4096")", R"("max_tokens": "[redacted]")"},
        {"key=short", "key=short"},
        {"key=a1b2c3d4e5f6g7h8i9", "key=[redacted]"},
        {"code=2024-05-01", "code=2024-05-01"},
        {"token 12345678", "token 12345678"},
        {"token abcdefghij", "token abcdefghij"},
        {"Token abc123def456", "Token [redacted]"},
        {"basic  something", "basic  [redacted]"},
        {"Authorization: Bearer abc.def.ghi", "Authorization: [redacted] [redacted]"},
        {"see xeyJhbGciOi.eyJzdWIiOi.sig", "see x[redacted-jwt]"},
        {"id AKIAABCDEFGHIJKLMNOPQR", "id [redacted]QR"},
        {R"("env": {"GITHUB_TOKEN": "ghp_abcdefghijklmnopqrstuvwxyz"})", R"("env": {"GITHUB_TOKEN": "[redacted]"})"},
        {"use sk-proj-abcdefghijklmnopqrstuvwxyz now", "use [redacted] now"},
    };
    for (const RedactCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(redact_text(c.input), c.expected);
    }
}

TEST(Redact, KeyClasses) {
    EXPECT_EQ(is_sensitive_key("X-Api-Key"), KeyClass::Listed);
    EXPECT_EQ(is_sensitive_key("x_api_key"), KeyClass::Listed);
    EXPECT_EQ(is_sensitive_key("github_token_path"), KeyClass::Fragment);
    EXPECT_EQ(is_sensitive_key("Sig"), KeyClass::Ambiguous);
    EXPECT_EQ(is_sensitive_key("command"), KeyClass::NotSensitive);
    EXPECT_EQ(is_sensitive_key("--"), KeyClass::NotSensitive);
    EXPECT_FALSE(looks_like_secret("plain-words.only"));
    EXPECT_TRUE(looks_like_secret("  abc123DEF456ghi789  "));
}

}  // namespace
}  // namespace orvane::pagedata
