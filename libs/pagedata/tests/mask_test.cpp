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

}  // namespace
}  // namespace orvane::pagedata
