#include <gtest/gtest.h>

#include "pagedata/mask.h"
#include "pagedata/secret_scope.h"

namespace orvane::pagedata {
namespace {

const std::string bullets(typed_secret_mask);

TEST(MaskDomText, TypedSecretsAndKnownTokens) {
    struct Case {
        std::string text;
        std::vector<std::string> secrets;
        std::string masked;
    };
    const Case cases[] = {
        {"pin 42 in 421", {"42"}, "pin 42 in 421"},                            // two characters stay
        {"abcabc and xabcx", {"abc"}, bullets + bullets + " and x" + bullets + "x"},  // three are masked everywhere
        {"say hunter2pass", {"pass", "hunter2pass"}, "say " + bullets},         // the longer secret first
        {"é€x in é€xy", {"é€x"}, bullets + " in " + bullets + "y"},             // characters, not bytes
        {"nothing typed", {}, "nothing typed"},
    };
    for (const Case& c : cases) EXPECT_EQ(mask_dom_text(c.text, c.secrets), c.masked) << c.text;
    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";
    EXPECT_NE(mask_dom_text("token " + jwt, {}).find("[redacted-jwt]"), std::string::npos);
}

// A page puts what was typed into addresses, form bodies, JSON and markup: each form is masked, and
// nothing that merely resembles one.
TEST(MaskTypedSecret, EveryEncodedForm) {
    const std::string secret = "Lc3!Hd6^Jk <\"é&'/";
    const struct {
        std::string_view name;
        std::string text;
        std::string masked;
    } cases[] = {
        {"as typed", "pw " + secret + ".", "pw " + bullets + "."},
        {"percent-encoded, %20", "?pw=Lc3%21Hd6%5EJk%20%3C%22%C3%A9%26%27%2F&x=1", "?pw=" + bullets + "&x=1"},
        {"form-encoded, + and lower-case hex", "pw=Lc3%21Hd6%5eJk+%3c%22%c3%a9%26%27%2f", "pw=" + bullets},
        {"as encodeURIComponent leaves it", "pw=Lc3!Hd6%5EJk%20%3C%22%C3%A9%26'%2F", "pw=" + bullets},
        {"JSON-escaped", R"({"pw":"Lc3!Hd6^Jk <\"\u00e9&'\/"})", R"({"pw":")" + bullets + R"("})"},
        {"JSON with escapes throughout", R"("\u004cc3!Hd6^Jk \u003c\"é\u0026\u0027/")", "\"" + bullets + "\""},
        {"HTML-escaped", "<b>Lc3!Hd6^Jk &lt;&quot;&#233;&amp;&#39;/</b>", "<b>" + bullets + "</b>"},
        {"HTML hex references", "Lc3&#x21;Hd6^Jk &#X3C;&quot;é&amp;&apos;&#x2f;", bullets},
        {"a near miss stays", "Lc3!Hd6^Jk <\"é&'", "Lc3!Hd6^Jk <\"é&'"},
        {"a bad escape stays", "Lc3%2!Hd6^Jk", "Lc3%2!Hd6^Jk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        EXPECT_EQ(mask_typed_secret(text, secret), c.masked != c.text);
        EXPECT_EQ(text, c.masked);
    }
    // A character outside the basic plane as a JSON surrogate pair; a space as "+" only for a space.
    std::string emoji = R"(x\ud83d\ude00yz)";
    EXPECT_TRUE(mask_typed_secret(emoji, "\U0001F600yz"));
    EXPECT_EQ(emoji, "x" + bullets);
    std::string plus = "a+b";
    EXPECT_FALSE(mask_typed_secret(plus, "a-b"));
    EXPECT_EQ(mask_dom_text("title: Kx9%23Tq2%24Lm", {"Kx9#Tq2$Lm"}), "title: " + bullets);
}

TEST(MaskSecretsInValue, StringsAtAnyDepthButNotKeys) {
    nlohmann::ordered_json value = {{"s3cret", {1, {"a", {"x s3cret y"}}}}, {"n", 5}, {"t", "s3cret"}};
    mask_secrets_in_value(value, "s3cret");
    EXPECT_EQ(value,
              (nlohmann::ordered_json{{"s3cret", {1, {"a", {"x " + bullets + " y"}}}}, {"n", 5}, {"t", bullets}}));
    nlohmann::ordered_json encoded = {{"url", "/login?pw=s3cr%65t"}};
    mask_secrets_in_value(encoded, "s3cret");
    EXPECT_EQ(encoded, (nlohmann::ordered_json{{"url", "/login?pw=" + bullets}}));
    nlohmann::ordered_json untouched = {{"k", "v"}};
    mask_secrets_in_value(untouched, "");
    EXPECT_EQ(untouched, (nlohmann::ordered_json{{"k", "v"}}));
}

TEST(IsSensitiveTarget, FirstRuleThatHolds) {
    using Outcome = std::expected<nlohmann::json, std::string>;
    const nlohmann::json plain_args = {{"text", "bob@example.com"}, {"locator", {{"role", "textbox"}, {"name", "E-mail"}}}};
    const Outcome typed = nlohmann::json{{"ok", true}, {"target", {{"role", "textbox"}, {"name", "E-mail"}}}};
    const struct {
        std::string_view name;
        nlohmann::json args;
        Outcome outcome;
        bool page_flagged;
        std::optional<std::string_view> described;
        bool sensitive;
    } cases[] = {
        {"plain field", plain_args, typed, false, "textbox \"E-mail\"", false},
        {"the page flagged the field", plain_args, typed, true, "textbox \"E-mail\"", true},
        {"the call asked for it", {{"secret", true}, {"text", "x"}}, typed, false, std::nullopt, true},
        {"\"secret\" must be a boolean", {{"secret", "true"}}, typed, false, std::nullopt, false},
        {"the call failed", plain_args, std::unexpected(std::string("element not found")), false, std::nullopt, true},
        {"the result says sensitive", plain_args, nlohmann::json{{"sensitive", true}}, false, std::nullopt, true},
        {"the result's target names a password field", plain_args,
         nlohmann::json{{"target", {{"name", "Contraseña"}, {"role", "textbox"}}}}, false, std::nullopt, true},
        {"the result's target as a string", plain_args, nlohmann::json{{"target", "PIN"}}, false, std::nullopt, true},
        {"the described target", plain_args, nlohmann::json::object(), false, "textbox \"Código de verificación\"", true},
        {"a described spinner counts too", plain_args, nlohmann::json::object(), false, "spinbutton \"spinner\"", true},
        {"no description, plain result", plain_args, nlohmann::json::object(), false, std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_sensitive_target(c.args, c.outcome, c.page_flagged, c.described), c.sensitive) << c.name;
}

// A run's scope masks answers about the tabs it typed into, and only while the run keeps it.
TEST(SecretScopes, LiveScopesByTab) {
    auto scope = open_secret_scope();
    scope->add("t1", "Kx9#Tq2$Lm");
    scope->add(std::nullopt, "any-tab-secret");
    scope->add("t1", "");
    auto other = open_secret_scope();
    other->add("t2", "Lc3!Hd6^Jk");
    const auto has = [](const std::vector<std::string>& list, std::string_view s) {
        return std::ranges::find(list, s) != list.end();
    };
    EXPECT_TRUE(has(typed_secrets_of_tab("t1"), "Kx9#Tq2$Lm"));
    EXPECT_TRUE(has(typed_secrets_of_tab("t1"), "any-tab-secret"));
    EXPECT_FALSE(has(typed_secrets_of_tab("t1"), "Lc3!Hd6^Jk"));
    EXPECT_TRUE(has(typed_secrets_of_tab(std::nullopt), "Lc3!Hd6^Jk"));
    EXPECT_EQ(scope->of_tab("t1").size(), 2u);
    other.reset();
    EXPECT_FALSE(has(typed_secrets_of_tab(std::nullopt), "Lc3!Hd6^Jk"));
    // An ended run's scope stays for its hold, then goes.
    retain_secret_scope(scope, std::chrono::hours(1));
    auto brief = open_secret_scope();
    brief->add("t3", "brief-secret");
    retain_secret_scope(brief, std::chrono::seconds(0));
    scope.reset();
    brief.reset();
    EXPECT_TRUE(has(typed_secrets_of_tab("t1"), "Kx9#Tq2$Lm"));
    EXPECT_FALSE(has(typed_secrets_of_tab("t3"), "brief-secret"));
}

}  // namespace
}  // namespace orvane::pagedata
