/*
 * Pins the text of the opening exchange in both directions. The parser tests pair each line with
 * the value it must yield, nullopt meaning refused, while the writer tests compare whole strings,
 * so key order, spacing and escaping all count.
 */
#include "devmcp/protocol/hello.h"

#include <gtest/gtest.h>

namespace orvane::devmcp {
namespace {

TEST(ParseHello, AcceptsBothFormsAndRefusesEverythingElse) {
    struct Case {
        std::string_view line;
        std::optional<Hello> expected;
    };
    // Object keys may come in either order and unknown ones are ignored, but a repeated key is
    // refused; the array form needs exactly two elements. 4294967296 is 2^32, one past the
    // unsigned 32-bit range, so it must be refused, not wrapped to 0.
    const Case cases[] = {
        {R"({"orvane_dev_mcp":1,"token":"abc"})", Hello{1, "abc"}},
        {R"({"token":"abc","orvane_dev_mcp":1,"extra":[1,{"x":null}]})", Hello{1, "abc"}},
        {R"( {"orvane_dev_mcp":2,"token":""} )", Hello{2, ""}},
        {"{\"orvane_dev_mcp\":1,\"token\":\"abc\"}\r", Hello{1, "abc"}},
        {R"([1,"abc"])", Hello{1, "abc"}},
        {R"({"orvane_dev_mcp":1,"orvane_dev_mcp":1,"token":"abc"})", std::nullopt},
        {R"({"orvane_dev_mcp":1.0,"token":"abc"})", std::nullopt},
        {R"({"orvane_dev_mcp":"1","token":"abc"})", std::nullopt},
        {R"({"orvane_dev_mcp":-1,"token":"abc"})", std::nullopt},
        {R"({"orvane_dev_mcp":4294967296,"token":"abc"})", std::nullopt},
        {R"({"orvane_dev_mcp":1})", std::nullopt},
        {R"({"orvane_dev_mcp":1,"token":"abc"} x)", std::nullopt},
        {R"([1,"abc",3])", std::nullopt},
        {R"([1])", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto hello = parse_hello(c.line);
        // Ends the test on a mismatch, so the dereference of c.expected below never meets an empty
        // optional.
        ASSERT_EQ(hello.has_value(), c.expected.has_value());
        if (hello) {
            EXPECT_EQ(*hello, *c.expected);
        }
    }
}

TEST(HelloReplyLine, IsCompactWithOkFirst) {
    EXPECT_EQ(hello_reply_line({true, std::nullopt}), R"({"ok":true})");
    // The backslashes in the raw string are literal: quotes in the reason must leave escaped.
    EXPECT_EQ(hello_reply_line({false, "bad \"token\""}), R"({"ok":false,"error":"bad \"token\""})");
    EXPECT_EQ(hello_line("t\"k"), R"({"orvane_dev_mcp":1,"token":"t\"k"})");
}

TEST(ParseHelloReply, FollowsTheBridgeRules) {
    struct Case {
        std::string_view line;
        std::optional<HelloReply> expected;
    };
    // ok is required and must be a boolean; a null error reads the same as an absent one, but a
    // number is refused.
    const Case cases[] = {
        {R"({"ok":true})", HelloReply{true, std::nullopt}},
        {R"({"ok":true,"more":[1]})", HelloReply{true, std::nullopt}},
        {R"({"error":"no","ok":false})", HelloReply{false, "no"}},
        {R"({"ok":false,"error":null})", HelloReply{false, std::nullopt}},
        {R"({"ok":true} trailing)", std::nullopt},
        {R"({"error":"no"})", std::nullopt},
        {R"({"ok":"true"})", std::nullopt},
        {R"({"ok":true,"ok":true})", std::nullopt},
        {R"({"ok":false,"error":5})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto reply = parse_hello_reply(c.line);
        ASSERT_EQ(reply.has_value(), c.expected.has_value());
        if (reply) {
            EXPECT_EQ(*reply, *c.expected);
        }
    }
    // A refusal without a reason still yields printable text.
    EXPECT_EQ(hello_refusal_reason({false, std::nullopt}), "refused");
}

TEST(ConstantTimeEq, NeedsEqualNonEmptyStrings) {
    EXPECT_TRUE(constant_time_eq("abc", "abc"));
    EXPECT_FALSE(constant_time_eq("abc", "abd"));
    EXPECT_FALSE(constant_time_eq("abc", "abcd"));
    // Equal but empty strings must not match, so an empty token never passes against an empty
    // expected one.
    EXPECT_FALSE(constant_time_eq("", ""));
}

}  // namespace
}  // namespace orvane::devmcp
