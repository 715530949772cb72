#include <gtest/gtest.h>

#include "pagedata/mask.h"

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

TEST(MaskSecretsInValue, StringsAtAnyDepthButNotKeys) {
    nlohmann::json value = {{"s3cret", {1, {"a", {"x s3cret y"}}}}, {"n", 5}, {"t", "s3cret"}};
    mask_secrets_in_value(value, "s3cret");
    EXPECT_EQ(value, (nlohmann::json{{"s3cret", {1, {"a", {"x " + bullets + " y"}}}}, {"n", 5}, {"t", bullets}}));
    nlohmann::json untouched = {{"k", "v"}};
    mask_secrets_in_value(untouched, "");
    EXPECT_EQ(untouched, (nlohmann::json{{"k", "v"}}));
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

}  // namespace
}  // namespace orvane::pagedata
