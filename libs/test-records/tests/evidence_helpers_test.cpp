/*
 * Checks the small functions that turn loosely typed JSON into evidence for a report: assertions,
 * one-line descriptions of actions, ignored errors, text lines and elapsed time. Most inputs
 * include a value of the wrong type, since the functions are expected to skip or replace it and
 * not to throw. Limits are tested just past their edge, which shows what is dropped when one is
 * reached.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/time_text.h"
#include "test_records/evidence_helpers.h"

namespace orvane::test_records {
namespace {

using nlohmann::json;

TEST(AssertionFromArgs, CleansAndCapsEachText) {
    // An assertion needs a text kind: a missing one or a number gives no assertion at all, whereas
    // other bad members merely lose their value.
    EXPECT_FALSE(assertion_json(json{{"description", "x"}}));
    EXPECT_FALSE(assertion_json(json{{"kind", 3}}));
    // Taken before the call, as the assertion gets its time from the clock and can only be checked
    // against a lower bound.
    const std::int64_t before = base::now_unix_ms();
    // Forty letters are cut to thirty plus an ellipsis. Tabs and newlines are dropped from
    // description and expected, but the same text in actual keeps its newline. The numeric message
    // becomes absent.
    const auto a = assertion_json(json{{"kind", std::string(40, 'k')},
                                       {"description", "title\tis\nshown"},
                                       {"pass", "true"},
                                       {"expected", "two\nlines"},
                                       {"actual", "two\nlines"},
                                       {"message", 5}});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, std::string(30, 'k') + "\u2026");
    EXPECT_EQ(a->description, "titleisshown");
    EXPECT_FALSE(a->pass);  // only a boolean passes
    EXPECT_EQ(a->expected, "twolines");
    EXPECT_EQ(a->actual, "two\nlines");
    EXPECT_FALSE(a->message);
    EXPECT_GE(a->ts, before);
}

// The target depends on the last step: while it is running, assertions go to it; with no step or a
// closed one, they go to the run.
TEST(PushAssertion, OpenStepOrRunAndFiftyAtMost) {
    Report r;
    const Assertion a{"text", "x", true, std::nullopt, std::nullopt, std::nullopt, 1};
    push_assertion(r, a);
    EXPECT_EQ(r.assertions.size(), 1U);
    r.steps.push_back(Step{.index = 1, .status = Status::running});
    // Pushes 0 to 50, one more than fits. The last one kept is 49, so a full list refuses the
    // newcomer and does not drop its oldest entry.
    for (int i = 0; i < 51; ++i) {
        Assertion numbered = a;
        numbered.description = std::to_string(i);
        push_assertion(r, numbered);
    }
    ASSERT_EQ(r.steps[0].assertions.size(), 50U);
    EXPECT_EQ(r.steps[0].assertions.back().description, "49");
    r.steps[0].status = Status::passed;  // closed: the run's own list again
    push_assertion(r, a);
    EXPECT_EQ(r.assertions.size(), 2U);
}

TEST(DescribeAction, OneLinePerTool) {
    // For the target, a locator's name comes first, then its text if the name is not a string; a
    // ref also serves. Typed text is replaced by {text} so that it never reaches the line. Values
    // that are not strings are left out of a selection. An address loses its user part, and both
    // the token-like path part and the query value are redacted, the latter percent-encoded.
    const struct {
        std::string_view tool;
        json args;
        std::string line;
    } cases[] = {
        {"click", {{"locator", {{"role", "button"}, {"name", "Sign in"}}}}, "click «Sign in»"},
        {"click", {{"ref", "e12"}, {"doubleClick", true}}, "double-click «e12»"},
        {"click", {{"locator", {{"role", "link"}, {"name", 7}, {"text", "More"}}}}, "click «More»"},
        {"type", {{"ref", "e3"}, {"text", "hunter2"}}, "type «{text}» into «e3»"},
        {"select", {{"ref", "e4"}, {"values", {"a", "b", 2}}}, "select «a, b» in «e4»"},
        {"press_key", {{"key", "Enter"}}, "press «Enter»"},
        {"press_key", {{"key", "Enter"}, {"ref", "e9"}}, "press «Enter» in «e9»"},
        {"navigate",
         {{"url", "https://bob:pw@example.com/reset/ghp_abcdefghijklmnopqrstuvwxyz?token=abc"}},
         "go to https://example.com/reset/[redacted]?token=%5Bredacted%5D"},
        {"navigate", {{"url", 5}}, "go to "},
        {"back", json::object(), "back"},
        {"hard_reload", json::object(), "reload"},
        {"scroll", {{"ref", "e1"}}, "scroll"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_action(c.tool, c.args), c.line) << c.tool << " " << c.args.dump();
    // The limit of 60 applies to the name, not the whole line, so the closing quote remains after
    // the ellipsis.
    const std::string long_name(80, 'n');
    EXPECT_EQ(describe_action("click", {{"locator", {{"name", long_name}}}}), "click «" + std::string(60, 'n') + "\u2026»");
}

TEST(IsIgnoredError, StatusOrText) {
    const std::vector<std::uint16_t> codes = {404};
    const std::vector<std::string> texts = {"Favicon", ""};
    // A usable request status decides before any status in the message. 65940 is 65536 + 404, so
    // cutting it to 16 bits would wrongly match 404; it must be rejected instead. The empty text
    // occurs in every message and would hide all errors if it counted.
    const struct {
        std::string name;
        json entry;
        bool ignored;
    } cases[] = {
        {"status in the message", {{"message", "GET /x failed with status of 404 (Not Found)"}}, true},
        {"the request's status wins", {{"message", "status of 404"}, {"request", {{"status", 500}}}}, false},
        {"the request's status", {{"message", "failed"}, {"request", {{"status", 404}}}}, true},
        {"a negative request status falls back to the message", {{"message", "status of 404"}, {"request", {{"status", -1}}}}, true},
        {"a status too large for 16 bits", {{"message", "status of 65940"}}, false},
        {"no digits after the words", {{"message", "status of none"}}, false},
        {"an ignored text in any case", {{"message", "GET /FAVICON.ICO 500"}}, true},
        {"the empty text covers nothing", {{"message", "anything"}}, false},
        {"no message", {{"request", {{"status", 500}}}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_ignored_error(c.entry, codes, texts), c.ignored) << c.name;
}

TEST(SmallHelpers, TextLinesAndElapsed) {
    // The limit counts collected strings, not elements looked at: the number between a and b is
    // skipped and b still fits.
    EXPECT_EQ(collect_text_lines(json{"a", 1, "b", nullptr, "c"}, 2), (std::vector<std::string>{"a", "b"}));
    // These braces make an object with key a, not an array, so there is nothing to collect.
    EXPECT_TRUE(collect_text_lines(json{{"a", "b"}}, 5).empty());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(elapsed_ms(start), 5U);
    // A start in the future gives zero; an unsigned result would otherwise wrap to a huge number.
    EXPECT_EQ(elapsed_ms(std::chrono::steady_clock::now() + std::chrono::hours(1)), 0U);
}

}  // namespace
}  // namespace orvane::test_records
