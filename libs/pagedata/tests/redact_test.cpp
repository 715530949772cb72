#include "pagedata/redact.h"

#include <gtest/gtest.h>

#include "base/url.h"

namespace orvane::pagedata {
namespace {

struct RedactCase {
    std::string input;
    std::string expected;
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
        // The scheme words ignore case by Unicode rules: the Kelvin sign and the long s count.
        {"TOKEN abc123def456", "TOKEN [redacted]"},
        {"to\u212Aen abc123def456", "to\u212Aen [redacted]"},
        {"ba\u017Fic abcdefgh", "ba\u017Fic [redacted]"},
        {"key ASIAABCDEFGHIJKLMNOP", "key [redacted]"},
        {"AIzaSyA1234567890abcdefghijklmnopqrstuv", "[redacted]"},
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

namespace orvane::pagedata {
namespace {

TEST(Redact, SensitiveLabels) {
    const struct {
        std::string_view label;
        bool sensitive;
    } cases[] = {
        {"Contraseña", true},
        {"CONTRASEÑAS", true},
        {"CÓDIGO DE VERIFICACIÓN", true},
        {"Código de verificación", true},
        {"spinner", true},  // substrings count
        {"Card Number", true},
        {"One-Time code", true},
        {"Clave de acceso", true},
        {"E-mail", false},
        {"Nombre de usuario", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_sensitive_label(c.label), c.sensitive) << c.label;
}

TEST(Redact, ShortenForDetail) {
    EXPECT_EQ(shorten_for_detail("go to\nhttps://example.com/\tx"), "go tohttps://example.com/x");
    const std::string long_text(150, 'a');
    const std::string shortened = shorten_for_detail(long_text);
    EXPECT_EQ(shortened, std::string(100, 'a') + "\u2026");  // the cleaner marks the cut after its 100 characters
    EXPECT_EQ(shorten_for_detail(std::string(100, 'b')), std::string(100, 'b'));
}

TEST(Redact, JsonValues) {
    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N";
    const struct {
        std::string_view name;
        nlohmann::json input;
        nlohmann::json expected;
    } cases[] = {
        {"listed scalars of any type", {{"password", "x"}, {"pin", 1234}, {"otp", true}, {"token", nullptr}},
         {{"password", "[redacted]"}, {"pin", "[redacted]"}, {"otp", "[redacted]"}, {"token", nullptr}}},
        {"fragment keys mask strings only", {{"max_tokens", 4096}, {"has_secret", false}, {"token_text", "abc"}},
         {{"max_tokens", 4096}, {"has_secret", false}, {"token_text", "[redacted]"}}},
        {"listed objects are walked", {{"auth", {{"user", "bob"}, {"password", "hunter2"}}}},
         {{"auth", {{"user", "bob"}, {"password", "[redacted]"}}}}},
        {"ambiguous names need a secret-looking value", {{"key", "short"}, {"code", "a1b2c3d4e5f6g7h8i9"}},
         {{"key", "short"}, {"code", "[redacted]"}}},
        {"other strings get the token passes", {{"note", "see " + jwt}, {"list", {"Bearer abcdefgh123", 5}}},
         {{"note", "see [redacted-jwt]"}, {"list", {"Bearer [redacted]", 5}}}},
        {"keys never change", {{"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.x", 1}},
         {{"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.x", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::ordered_json value(c.input);
        redact_json_value(value);
        EXPECT_EQ(nlohmann::json(value), c.expected);
    }
}

TEST(Redact, JsonDepthLimit) {
    // Arrays 66 deep: the string at depth 66 is past the cap and stays; one at depth 64 is redacted.
    const auto nest = [](nlohmann::ordered_json inner, int levels) {
        for (int i = 0; i < levels; ++i) inner = nlohmann::ordered_json::array({std::move(inner)});
        return inner;
    };
    const std::string token = "Bearer abcdefgh123";
    nlohmann::ordered_json deep = nest(token, 66);
    redact_json_value(deep);
    EXPECT_EQ(deep, nest(token, 66));
    nlohmann::ordered_json shallow = nest(token, 64);
    redact_json_value(shallow);
    EXPECT_EQ(shallow, nest("Bearer [redacted]", 64));
    // An object at the cap still judges its own members.
    nlohmann::ordered_json at_cap = nest({{"password", 1}}, 64);
    redact_json_value(at_cap);
    EXPECT_EQ(at_cap, nest({{"password", "[redacted]"}}, 64));
}

TEST(Redact, Urls) {
    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N";
    const RedactCase cases[] = {
        {"https://example.com/a%20b/c?q=1#top", "https://example.com/a%20b/c?q=1#top"},
        {"https://bob:pw@example.com/", "https://example.com/"},
        {"https://example.com/?password=hunter2&x=1", "https://example.com/?password=%5Bredacted%5D&x=1"},
        {"https://example.com/cb#access_token=abc", "https://example.com/cb#[redacted]"},
        // Tokens in path segments (magic links), each segment on its own, the rest byte for byte.
        {"https://example.com/auth/magic/" + jwt + "/next?lang=es",
         "https://example.com/auth/magic/[redacted-jwt]/next?lang=es"},
        {"https://example.com/verify/ghp_abcdefghijklmnopqrstuvwxyz", "https://example.com/verify/[redacted]"},
        {"https://example.com/k/%67hp_abcdefghijklmnopqrstuvwxyz/%7Euser", "https://example.com/k/[redacted]/%7Euser"},
        {"https://example.com/login/Bearer%20abcdefgh123", "https://example.com/login/Bearer%20[redacted]"},
        {"https://example.com/x/AKIAABCDEFGHIJKLMNOP%2F%3Fq", "https://example.com/x/[redacted]%2F%3Fq"},
        {"data:text/plain,hello", "data:text/plain,hello"},
        {"not a url", "not a url"},
    };
    for (const RedactCase& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string redacted = redact_url(c.input);
        EXPECT_EQ(redacted, c.expected);
        if (c.input.starts_with("https:")) {
            // Still one valid URL, which reads back as itself.
            const auto parsed = base::Url::parse(redacted);
            ASSERT_TRUE(parsed);
            EXPECT_EQ(parsed->href(), redacted);
        }
    }
}

// Each carrier on the cases that decide its rules, and on the leaks found from outside: a signed URL's
// signature, a token under an ordinary form name, a JSON body cut at the page's limit, white space
// that is not ASCII.
TEST(Redact, CarriersByTheirRules) {
    enum class Carrier { text, url, body };
    const std::string jwt = "eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiJjbGllbnQtMSJ9.c2lnbmF0dXJlLXBhcnQ";
    const std::string cut_json = R"({"user":"ann","password":"hunter2","blob":")" + std::string(200, 'q') + "=";
    const struct {
        Carrier carrier;
        std::string input;
        std::string expected;
    } cases[] = {
        // Free text.
        {Carrier::text, "password=hunter2 and \"pwd\" : \"x y\"", "password=[redacted] and \"pwd\" : \"[redacted]\""},
        {Carrier::text, "password" + std::string(60, 'a') + "=hunter2", "password" + std::string(60, 'a') + "=hunter2"},
        {Carrier::text, "Bearer abc", "Bearer abc"},
        {Carrier::text, "a basic knowledge", "a basic [redacted]"},
        // URLs: no user information, the query in form-urlencoded form, the marker percent-encoded.
        {Carrier::url, "https://bob:pw@example.com/p", "https://example.com/p"},
        {Carrier::url, "https://example.com/?flag&b=1&&c=", "https://example.com/?flag=&b=1&c="},
        {Carrier::url, "https://example.com/?q=a%20b+c&t=~!&password=x",
         "https://example.com/?q=a+b+c&t=%7E%21&password=%5Bredacted%5D"},
        {Carrier::url, "https://example.com/?", "https://example.com/"},
        {Carrier::url, "https://example.com/?key=short&sig=x&code=123456&page=2",
         "https://example.com/?key=%5Bredacted%5D&sig=%5Bredacted%5D&code=%5Bredacted%5D&page=2"},
        {Carrier::url, "https://example.com/cb#state=1", "https://example.com/cb#[redacted]"},
        {Carrier::url, "https://example.com/cb#Token", "https://example.com/cb#Token"},
        {Carrier::url,
         "https://bucket.s3.test/o.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20240101"
         "%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Signature=9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b",
         "https://bucket.s3.test/o.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=%5Bredacted%5D"
         "&X-Amz-Signature=%5Bredacted%5D"},
        {Carrier::url, "data:text/plain," + std::string(80, 'a'), "data:text/plain," + std::string(48, 'a') + "\u2026"},
        {Carrier::url, "Data:text/plain," + std::string(80, 'a'), "data:text/plain," + std::string(80, 'a')},
        // Bodies: JSON compact and sorted; form data re-encoded, ordinary values through the token passes.
        {Carrier::body, R"( {"z":1,"password":true,"pin":7,"max_tokens":5,"a":{"token":{"x":"y"}}})",
         R"({"a":{"token":{"x":"y"}},"max_tokens":5,"password":"[redacted]","pin":"[redacted]","z":1})"},
        {Carrier::body, R"({"a":1,"a":2})", R"({"a":2})"},
        {Carrier::body, "user=ann&password=x1&code=123", "user=ann&password=%5Bredacted%5D&code=123"},
        {Carrier::body, "user=ann&password=x1\n", "user=ann&password=[redacted]\n"},
        {Carrier::body, "grant_type=client_credentials&client_assertion=" + jwt,
         "grant_type=client_credentials&client_assertion=%5Bredacted-jwt%5D"},
        {Carrier::body, "note=ghp_abcdefghijklmnopqrstuvwxyz&x=a+b", "note=%5Bredacted%5D&x=a+b"},
        {Carrier::body, cut_json, R"({"user":"ann","password":"[redacted]","blob":")" + std::string(200, 'q') + "="},
        {Carrier::body, "[1,password=hunter2", "[1,password=[redacted]"},
        {Carrier::body, "a=1\u00A0password=hunter2", "a=1\u00A0password=[redacted]"},
        {Carrier::body, "<x>password=hunter2</x>", "<x>password=[redacted]"},
        {Carrier::body, "  ", "  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 120));
        switch (c.carrier) {
        case Carrier::text: EXPECT_EQ(redact_text(c.input), c.expected); break;
        case Carrier::url: EXPECT_EQ(redact_url(c.input), c.expected); break;
        case Carrier::body: {
            const RedactedBody body = redact_body(c.input);
            EXPECT_EQ(body.text, c.expected);
            EXPECT_FALSE(body.truncated);
            break;
        }
        }
    }
    const RedactedBody long_body = redact_body(std::string(65535, 'a') + "\u00e9");
    EXPECT_TRUE(long_body.truncated);
    EXPECT_EQ(long_body.text, std::string(65535, 'a'));
}

TEST(Redact, QueryNames) {
    for (const std::string_view name : {"X-Amz-Signature", "signatureVersion", "X-Amz-Credential", "api_key", "key",
                                        "Sig", "code", "access_token", "SESSIONID"}) {
        EXPECT_TRUE(is_sensitive_query_name(name)) << name;
    }
    for (const std::string_view name : {"X-Amz-Algorithm", "page", "keys", "sign", "", "--"}) {
        EXPECT_FALSE(is_sensitive_query_name(name)) << name;
    }
}

}  // namespace
}  // namespace orvane::pagedata
