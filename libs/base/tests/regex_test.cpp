/*
 * Pins down how the Regex wrapper behaves on UTF-8 text: compile errors, Unicode classes, groups,
 * repeated search, replacement, and limits on backtracking. Small helpers compile a pattern and
 * unwrap the result, reporting a failure through non-fatal expectations, so the tests can state
 * just pattern, text and outcome. Offsets are counted in bytes, not characters. Errors come back
 * as values beside the results, which is why many checks tell "no match" apart from "failed".
 */
#include "base/regex.h"

#include <thread>

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

Regex compiled(std::string_view pattern, RegexOptions options = {}) {
    auto regex = Regex::compile(pattern, options);
    EXPECT_TRUE(regex) << pattern << ": " << regex.error().message;
    return std::move(regex).value();
}

// An error is reported as a test failure and then counts as no match.
bool matches(std::string_view pattern, std::string_view text) {
    const auto found = compiled(pattern).is_match(text);
    EXPECT_TRUE(found) << found.error().message;
    return found.value_or(false);
}

std::vector<std::string> all_texts(const Regex& regex, std::string_view text) {
    std::vector<std::string> texts;
    const auto found = regex.find_all(text);
    EXPECT_TRUE(found);
    // The temporary vector made by value_or lives until the loop ends. Each text is copied into a
    // string of its own.
    for (const auto& m : found.value_or(std::vector<RegexMatch>{})) texts.emplace_back(m.text());
    return texts;
}

// Folds an error and a plain miss into one failed expectation, then returns an empty match so that
// the calling test can go on. The search starts at byte offset from, and the message shows at most
// 100 bytes of the text.
RegexMatch find_one(const Regex& regex, std::string_view text, std::size_t from = 0) {
    const std::optional<RegexMatch> found = regex.find(text, from).value_or(std::nullopt);
    EXPECT_TRUE(found.has_value()) << "no match in " << text.substr(from, 100);
    return found.value_or(RegexMatch{});
}

TEST(Regex, CompileErrorsNameTheOffset) {
    const auto bad = Regex::compile("ab(c");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, ErrorCode::InvalidData);
    // The pattern is four bytes long, so offset 4 is its end, where the open group is found to be
    // unclosed.
    EXPECT_EQ(bad.error().message, "regular expression does not compile at offset 4: missing closing parenthesis");
    EXPECT_FALSE(Regex::compile("a\\C"));  // could split a character
}

TEST(Regex, UnicodeSemantics) {
    struct Case {
        std::string_view pattern, text;
        bool match;
    };
    // Some literals are split, as in "a\xC2\xA0" "b", because a hex escape takes in every hex
    // digit that follows; unsplit, the b would become part of the escape.
    const Case cases[] = {
        {R"(^\w+$)", "\xC3\xA9t\xC3\xA9_2", true},     // \w takes letters of every script
        {R"(^\d$)", "\xD9\xA3", true},                   // Arabic-Indic three
        {R"(\s)", "a\xC2\xA0" "b", true},                // no-break space
        {R"(\s)", "a\xE3\x80\x80" "b", true},            // ideographic space
        {R"(\s)", "a\xE2\x80\x8B" "b", false},           // zero-width space is not white space
        {R"(\bpin\b)", "\xC3\xA9pin", false},            // no word boundary between two letters
        {R"(\bpin\b)", "\xC2\xBFpin?", true},
        {R"(^.$)", "\xF0\x9F\x98\x80", true},            // one character, four bytes
        {R"(a.b)", "a\nb", false},                        // the dot stops at a line feed only
        {R"(a.b)", "a\rb", true},
        {R"(a$)", "a\n", false},                          // "$" is the very end
        {R"((?m)a$)", "a\nb", true},
        {R"((?i)\x{C9}T\x{C9})", "\xC3\xA9t\xC3\xA9", true},
        {"(?i)\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", true},
        {R"((?i)\b0x[0-9a-f]+\b)", "at 0XDEADbeef.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(matches(c.pattern, c.text), c.match);
    }
    // The fallback is the opposite of the expected answer here and in the next check, so an error
    // cannot pass for a result.
    EXPECT_TRUE(compiled("bearer", {.case_insensitive = true}).is_match("BEARER").value_or(false));
    EXPECT_FALSE(compiled("bearer").is_match("BEARER").value_or(true));
}

TEST(Regex, FindGivesGroups) {
    // Each kind of quote has a group of its own, so at most one of the three takes part in a
    // match.
    const Regex regex = compiled(R"re(credential\s*[:(]\s*(?:'([^'\n]{1,80})'|"([^"\n]{1,80})"|`([^`\n$]{1,80})`))re");
    const std::string text = "x credential('otp') credential: \"api key\"";
    const RegexMatch first = find_one(regex, text);
    EXPECT_EQ(first.start(), 2u);
    EXPECT_EQ(first.group(1), "otp");
    EXPECT_EQ(first.group(2), std::nullopt);  // took no part
    EXPECT_EQ(first.group(9), std::nullopt);  // no such group
    // The match counts the whole match as group 0, hence 4, while the regex counts just its three
    // bracketed groups.
    EXPECT_EQ(first.group_count(), 4u);
    EXPECT_EQ(regex.group_count(), 3u);

    // Continues from the end of the first match, byte 18, which is the closing parenthesis after
    // 'otp'.
    const RegexMatch second = find_one(regex, text, first.end());
    EXPECT_EQ(second.group(2), "api key");
    EXPECT_EQ(regex.find(text, second.end()), std::nullopt);
    // A start beyond the end of the text is a miss, not an error.
    EXPECT_EQ(regex.find(text, text.size() + 5), std::nullopt);
}

TEST(Regex, FindAllIsLeftmostFirstAndNonOverlapping) {
    // In "4.5.6" the first match takes "4.5"; the search goes on at ".6", where the dot cannot
    // start a number, and finds "6".
    EXPECT_EQ(all_texts(compiled(R"(\d+(?:\.\d+)?)"), "v1.25 of 3 at 4.5.6"),
              (std::vector<std::string>{"1.25", "3", "4.5", "6"}));
    // At byte 0 "ab" fails and "a" is taken; at byte 1 the first alternative fits, so "ab" is
    // preferred.
    EXPECT_EQ(all_texts(compiled("ab|a"), "aab"), (std::vector<std::string>{"a", "ab"}));
    EXPECT_EQ(all_texts(compiled("aa"), "aaaaa"), (std::vector<std::string>{"aa", "aa"}));
    // An empty match right after the previous match is skipped; elsewhere it counts.
    const auto empties = compiled("a*").find_all("baaa\xC3\xA9");
    ASSERT_TRUE(empties);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const auto& m : *empties) spans.emplace_back(m.start(), m.end());
    // The text is b, three a's and a two-byte letter. The empty match at 4 directly follows the
    // match 1 to 4 and is dropped, and the next possible position is 6, since 5 lies inside the
    // letter.
    EXPECT_EQ(spans, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {1, 4}, {6, 6}}));
}

TEST(Regex, ReplaceAllWithGroups) {
    const Regex auth = compiled(R"((?i)\b(bearer|basic|token)(\s+)([A-Za-z0-9._~+/=-]{8,}))");
    const auto redacted = auth.replace_all("Authorization: Bearer  abcdefgh123 and token xy",
                                           [](const RegexMatch& m) {
                                               // Groups 1 and 2 are part of every match of this
                                               // pattern, so both can be dereferenced. Group 2 puts
                                               // the original spacing back, here two spaces.
                                               return std::string(*m.group(1)) + std::string(*m.group(2)) + "[redacted]";
                                           });
    ASSERT_TRUE(redacted);
    // "token xy" stays as it is, because the third group needs at least eight characters.
    EXPECT_EQ(*redacted, "Authorization: Bearer  [redacted] and token xy");

    const Regex spaces = compiled(R"(\s+)");
    EXPECT_EQ(spaces.replace_all("a \t b\n\nc", " "), "a b c");
    EXPECT_EQ(spaces.replace_all("abc", " "), "abc");
}

TEST(Regex, IllFormedTextNeverMatchesAndNeverFails) {
    const Regex dots = compiled(R"(a.c)");
    // The byte FF cannot occur in UTF-8, so the dot does not accept it as a character. In the next
    // check it merely stands before a match and does not hinder it.
    EXPECT_EQ(dots.is_match("a\xFF" "c"), false);
    EXPECT_EQ(dots.is_match("\xFF" "abc"), true);
    // A lone lead byte ends the word instead of joining it, which leaves two matches.
    EXPECT_EQ(all_texts(compiled(R"(\w+)"), "ab\xC3" "cd"), (std::vector<std::string>{"ab", "cd"}));
}

TEST(Regex, RunawayBacktrackingIsAnErrorValue) {
    // The nested repetition can divide 40 letters into groups in 2^39 ways, and the final "!"
    // makes each of them fail.
    const Regex nested = compiled(R"(^(a+)+$)");
    const std::string text = std::string(40, 'a') + "!";
    const auto found = nested.is_match(text);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().code, ErrorCode::InvalidData);
    EXPECT_NE(found.error().message.find("limit"), std::string::npos) << found.error().message;
    // The same regex still works afterwards, and on a text it can decide.
    EXPECT_EQ(nested.is_match("aaaa"), true);
}

TEST(Regex, LongSubjectsWithGroupRepetition) {
    // One backtracking frame per character: the search must not run out of stack on a long body.
    const Regex quoted = compiled(R"x("(?:[^"\\]|\\.)*"?)x");
    const std::string text = "\"" + std::string(std::size_t{256} * 1024, 'x') + "\"";
    EXPECT_EQ(find_one(quoted, text).text().size(), text.size());
}

TEST(Regex, SharedBetweenThreads) {
    const Regex number = compiled(R"(\d+)");
    std::vector<std::thread> threads;
    // Each thread adds to its own element and the totals are read after the joins, so the counters
    // need no lock; the regex is the one object they share. 200 rounds of 4 matches give 800.
    std::vector<std::size_t> counts(4);
    for (std::size_t t = 0; t < counts.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) counts[t] += number.find_all("1 22 333 4444").value().size();
        });
    for (auto& thread : threads) thread.join();
    for (const std::size_t count : counts) EXPECT_EQ(count, 800u);
}

}  // namespace
}  // namespace orvane::base
