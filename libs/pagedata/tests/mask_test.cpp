#include <gtest/gtest.h>

#include <map>
#include <span>

#include "base/encoding.h"
#include "pagedata/mask.h"
#include "pagedata/page_text.h"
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

std::string base64(std::string_view bytes) {
    return base::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// A page's btoa of a longer value holds the secret at any of three byte offsets: the characters that
// carry any of its bits are masked (its padding with them), those that carry only the page's own bytes
// stay, in either alphabet, padded or not, and percent-encoded as an address holds it.
TEST(MaskTypedSecret, Base64AtEveryOffset) {
    const std::string secret = "Lc3!Hd6^ Jk>?~";  // its encodings hold "+" and "/"
    bool saw_plus = false, saw_slash = false;
    for (const std::string prefix : {"", "a", "ab", "abc", "abcd"}) {
        for (const std::string suffix : {"", "xyz", "q"}) {
            for (const bool url_safe : {false, true}) {
                for (const bool padded : {true, false}) {
                    std::string plain = prefix;
                    plain += secret;
                    plain += suffix;
                    std::string encoded = base64(plain);
                    saw_plus = saw_plus || encoded.find('+') != std::string::npos;
                    saw_slash = saw_slash || encoded.find('/') != std::string::npos;
                    if (url_safe) std::ranges::replace(encoded, '+', '-'), std::ranges::replace(encoded, '/', '_');
                    if (!padded) std::erase(encoded, '=');
                    const std::size_t first = prefix.size() * 8 / 6;
                    const std::size_t last = ((prefix.size() + secret.size()) * 8 - 1) / 6;
                    std::string kept_after = encoded.substr(last + 1);
                    if (suffix.empty()) kept_after.clear();  // only padding follows
                    std::string text = "t=" + encoded + "&";
                    SCOPED_TRACE(text);
                    EXPECT_TRUE(mask_typed_secret(text, secret));
                    std::string expected = "t=" + encoded.substr(0, first);
                    expected += bullets;
                    expected += kept_after;
                    expected += "&";
                    EXPECT_EQ(text, expected);
                }
            }
        }
    }
    EXPECT_TRUE(saw_plus && saw_slash);
    // As encodeURIComponent(btoa(value)) leaves it in an address.
    std::string address = "/echo?b=TGMzIUhkNl4gSms%2BP34%3D";
    EXPECT_TRUE(mask_typed_secret(address, secret));
    EXPECT_EQ(address, "/echo?b=" + bullets);
    // btoa takes one byte per character, an encoder of the page's own the UTF-8 bytes.
    const std::string accented = "Lc3!Hd6^Jk é&\"<";
    for (const std::string& encoded : {std::string("TGMzIUhkNl5KayDpJiI8"), base64(accented)}) {
        std::string text = encoded;
        EXPECT_TRUE(mask_typed_secret(text, accented)) << encoded;
        EXPECT_EQ(text, bullets);
    }
    // One bit off is another value; two bytes are too few to look for.
    std::string near = "TGMzIUhkNl4gSmt+P34=";
    EXPECT_FALSE(mask_typed_secret(near, secret));
    std::string short_text = base64("zq");
    EXPECT_FALSE(mask_typed_secret(short_text, "zq"));
}

// A page that separates the secret's characters with invisible ones shows it whole once its text is
// normalised; the separators are masked with it, in every form.
TEST(MaskTypedSecret, InvisibleCharactersBetweenItsCharacters) {
    const std::string secret = "Kx9#Tq2$Lm";
    const auto spread = [&](std::string_view between) {
        std::string out;
        for (const char c : secret) {
            if (!out.empty()) out += between;
            out += c;
        }
        return out;
    };
    const struct {
        std::string_view name;
        std::string text;
    } cases[] = {
        {"zero-width space", "pw " + spread("\u200b") + "."},
        {"zero-width non-joiner and joiner", "pw " + spread("\u200c\u200d") + "."},
        {"word joiner", "pw " + spread("\u2060") + "."},
        {"byte-order mark", "pw " + spread("\ufeff") + "."},
        {"direction mark and a control", "pw " + spread("\u200e\x01") + "."},
        {"JSON escapes", "pw " + spread("\\u200B") + "."},
        {"percent-encoded", "pw " + spread("%E2%80%8B") + "."},
        {"HTML references", "pw " + spread("&#8203;&#x2060;") + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        EXPECT_TRUE(mask_typed_secret(text, secret));
        EXPECT_EQ(text, "pw " + bullets + ".");
        EXPECT_EQ(sanitize_page_text(text, 1000, LineBreaks::drop).find("Kx9"), std::string::npos);
    }
    // Only between its characters: a visible one still breaks it.
    std::string broken = "K\u200bx9#-Tq2$Lm";
    EXPECT_FALSE(mask_typed_secret(broken, secret));
}

// A secret that extends a shorter one is masked whole, whichever was typed first.
TEST(MaskTypedSecrets, LongestFirst) {
    const std::vector<std::string> secrets{"Kx9#Tq2$Lm", "Kx9#Tq2$Lm89", "no"};
    std::string text = "a Kx9#Tq2$Lm89 b Kx9%23Tq2%24Lm c no";
    const SecretMask mask(secrets);
    mask.mask(text);
    EXPECT_EQ(text, "a " + bullets + " b " + bullets + " c no");
    nlohmann::ordered_json value = {{"u", "?pw=" + base64("Kx9#Tq2$Lm89")}, {"t", {"Kx9#Tq2$Lm89!"}}};
    mask.mask(value);
    EXPECT_EQ(value, (nlohmann::ordered_json{{"u", "?pw=" + bullets}, {"t", {bullets + "!"}}}));
}

TEST(MaskSecretsInValue, StringsAndKeysAtAnyDepth) {
    nlohmann::ordered_json value = {{"s3cret", {1, {"a", {"x s3cret y"}}}}, {"n", 5}, {"t", "s3cret"}};
    mask_secrets_in_value(value, "s3cret");
    EXPECT_EQ(value,
              (nlohmann::ordered_json{{bullets, {1, {"a", {"x " + bullets + " y"}}}}, {"n", 5}, {"t", bullets}}));
    nlohmann::ordered_json encoded = {{"url", "/login?pw=s3cr%65t"}};
    mask_secrets_in_value(encoded, "s3cret");
    EXPECT_EQ(encoded, (nlohmann::ordered_json{{"url", "/login?pw=" + bullets}}));
    nlohmann::ordered_json untouched = {{"k", "v"}};
    mask_secrets_in_value(untouched, "");
    EXPECT_EQ(untouched, (nlohmann::ordered_json{{"k", "v"}}));
}

// A tool's answer is often a JSON text: a short secret that reads like its structure (a key, a
// literal, its punctuation) leaves it JSON, while the same secret inside its strings and keys is masked.
TEST(MaskJsonText, SecretsLikeTheStructureLeaveItJson) {
    const std::string text = R"({
  "tabs": [
    {"id": "t1", "title": "true tabs, null \"quoted\"", "shared": true, "n": 12345678, "x": null},
    {"id": "t2", "title": "a:b, c", "shared": false, "pw": "Kx9\u0023Tq"}
  ]
})";
    const struct {
        std::string secret;
        std::string_view masked_title;  // the first tab's title as it comes out
    } cases[] = {
        {"true", "•••••• tabs, null \"quoted\""}, {"tabs", "true ••••••, null \"quoted\""},
        {"null", "true tabs, •••••• \"quoted\""}, {"false", "true tabs, null \"quoted\""},
        {"shared", "true tabs, null \"quoted\""}, {"\"quoted\"", "true tabs, null ••••••"},
        {"\": \"", "true tabs, null \"quoted\""}, {"}, {", "true tabs, null \"quoted\""},
        {"\n  ", "true tabs, null \"quoted\""},   {"345", "true tabs, null \"quoted\""},
        {"Kx9#Tq", "true tabs, null \"quoted\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secret);
        std::string masked = text;
        SecretMask({c.secret}).mask_json_text(masked);
        const auto value = nlohmann::ordered_json::parse(masked, nullptr, false);
        ASSERT_FALSE(value.is_discarded()) << masked;
        // A secret that is a key masks the key.
        const std::string tabs = c.secret == "tabs" ? bullets : "tabs",
                          shared = c.secret == "shared" ? bullets : "shared";
        EXPECT_EQ(value[tabs][0]["title"], c.masked_title);
        EXPECT_EQ(value[tabs][0][shared], true);
        EXPECT_EQ(value[tabs][1]["id"], "t2");
    }
    // A number that holds a secret becomes a string of the mask; an escaped one is masked as typed.
    std::string numbers = text;
    SecretMask({"345", "Kx9#Tq"}).mask_json_text(numbers);
    const auto value = nlohmann::ordered_json::parse(numbers);
    EXPECT_EQ(value["tabs"][0]["n"], "12" + bullets + "678");
    EXPECT_EQ(value["tabs"][1]["pw"], bullets);
    // Text that is not JSON is masked as text.
    std::string plain = "a true story: {\"x\": true}";
    SecretMask({"true"}).mask_json_text(plain);
    EXPECT_EQ(plain, "a " + bullets + " story: {\"x\": " + bullets + "}");
}

// A secret inside a key goes as it does inside a string, in a JSON text and in a value: keys equal to a
// short and to a long secret, or holding one; two keys that come out alike stay apart, and a key
// already spelt like the mask keeps its name. The text stays JSON, in the layout it came in.
TEST(MaskJsonText, SecretsInKeysAreMaskedAndKeysStayDistinct) {
    const std::string short_secret = "Kx9", long_secret = "Lc3!Hd6^Jk-and-then-some-more-of-it";
    const struct {
        std::string text;
        std::string masked;
    } cases[] = {
        {R"({"Kx9":"a","b":"Kx9"})", R"({")" + bullets + R"(":"a","b":")" + bullets + R"("})"},
        {R"({"Lc3!Hd6^Jk-and-then-some-more-of-it":1})", R"({")" + bullets + R"(":1})"},
        {R"({"id-Kx9\u0023":[{"Kx9":{"Kx9":true}}]})",
         R"({"id-)" + bullets + R"(#":[{")" + bullets + R"(":{")" + bullets + R"(":true}}]})"},
        {R"({"Kx9":1,"Lc3!Hd6^Jk-and-then-some-more-of-it":2,"x":3})",
         R"({")" + bullets + R"(":1,")" + bullets + " (2)\":2,\"x\":3}"},
        {R"({"Kx9":1,")" + bullets + R"(":0})", R"({")" + bullets + " (2)\":1,\"" + bullets + R"(":0})"},
        {"{\n  \"Kx9\": 1,\n  \"n\": 2\n}", "{\n  \"" + bullets + "\": 1,\n  \"n\": 2\n}"},
    };
    const SecretMask mask({short_secret, long_secret});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        mask.mask_json_text(text);
        EXPECT_EQ(text, c.masked);
        auto value = nlohmann::ordered_json::parse(c.text);
        mask.mask(value);
        EXPECT_EQ(value, nlohmann::ordered_json::parse(c.masked));
    }
}

// The holds have a bound: a new secret beyond it is refused before it is typed, with a code and a
// text that says why; one already held and one once room is back are not.
TEST(SecretScopes, HeldSecretsHaveABound) {
    auto full = open_secret_scope();
    for (std::size_t i = 0; held_typed_secrets().size() < most_held_secrets; ++i) {
        full->add("t-full", "bound-secret-" + std::to_string(i));
    }
    const auto refused = room_for_held_secret("one-more-secret");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code_name, std::string(errors::held_secrets_full.name));
    EXPECT_NE(refused.error().message.find(std::to_string(most_held_secrets)), std::string::npos)
        << refused.error().message;
    EXPECT_TRUE(room_for_held_secret("bound-secret-0").has_value());
    full.reset();
    EXPECT_TRUE(room_for_held_secret("one-more-secret").has_value());
    EXPECT_FALSE(room_for_held_secret(std::string(most_held_secret_bytes + 1, 'x')).has_value());
    // Each pair once, however often typed.
    auto again = open_secret_scope();
    for (int i = 0; i < 3; ++i) again->add("t-again", "again-secret");
    again->add(std::nullopt, "again-secret");
    EXPECT_EQ(again->all(), std::vector<std::string>{"again-secret"});
    EXPECT_EQ(std::ranges::count(held_typed_secrets(), "again-secret"), 1);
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

const auto has = [](std::string_view secret) {
    const auto held = held_typed_secrets();
    return std::ranges::find(held, secret) != held.end();
};

// A run's secrets mask answers about every tab while the run holds its scope, whichever tab they were
// typed into: another page of the site can show them.
TEST(SecretScopes, LiveScopesMaskEveryTab) {
    auto scope = open_secret_scope();
    scope->add("t1", "Kx9#Tq2$Lm");
    scope->add(std::nullopt, "any-tab-secret");
    scope->add("t1", "");
    scope->add("t1", "Kx9#Tq2$Lm");
    auto other = open_secret_scope();
    other->add("t2", "Lc3!Hd6^Jk");
    EXPECT_TRUE(has("Kx9#Tq2$Lm"));
    EXPECT_TRUE(has("any-tab-secret"));
    EXPECT_TRUE(has("Lc3!Hd6^Jk"));
    EXPECT_EQ(scope->all().size(), 2u);
    EXPECT_EQ(scope->tab_secrets(),
              (std::map<std::string, std::vector<std::string>, std::less<>>{{"t1", {"Kx9#Tq2$Lm"}}}));
    other.reset();
    EXPECT_FALSE(has("Lc3!Hd6^Jk"));
    // A running scope still holds a closed tab's secrets: its run is not over.
    forget_tab_secrets("t1");
    EXPECT_TRUE(has("Kx9#Tq2$Lm"));
    EXPECT_TRUE(scope->tab_secrets().empty());
}

// An ended run's secrets stay for its hold; those typed into a tab stay past it while the tab is open,
// and for what is left of the hold once it closes.
TEST(SecretScopes, RetainedForTheHoldAndTheTabsLife) {
    auto ended = open_secret_scope();
    ended->add("held-1", "held-secret-1");
    ended->add("held-2", "held-secret-2");
    ended->add(std::nullopt, "untabbed-secret");
    retain_secret_scope(ended, std::chrono::seconds(0));
    ended.reset();
    auto hour = open_secret_scope();
    hour->add("held-3", "hour-secret");
    hour->add(std::nullopt, "hour-untabbed");
    retain_secret_scope(hour, std::chrono::hours(1));
    hour.reset();
    EXPECT_TRUE(has("held-secret-1"));
    EXPECT_TRUE(has("held-secret-2"));
    EXPECT_FALSE(has("untabbed-secret"));
    EXPECT_TRUE(has("hour-untabbed"));
    forget_tab_secrets("held-1");
    forget_tab_secrets("held-3");
    EXPECT_FALSE(has("held-secret-1"));  // its hold was over
    EXPECT_TRUE(has("held-secret-2"));
    EXPECT_TRUE(has("hour-secret"));  // for the hour of its hold
    forget_tab_secrets("held-2");
    EXPECT_FALSE(has("held-secret-2"));
    // The hold: 30 minutes unless the environment sets it.
    EXPECT_GT(ended_run_secrets_hold(), std::chrono::milliseconds(0));
}

}  // namespace
}  // namespace orvane::pagedata
