/*
 * Checks glob_match over a table of patterns in which * stands for any run of characters,
 * including an empty one, and the pattern must cover the whole text.
 */
#include "base/glob.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

TEST(GlobMatch, StarMatchesAnyRunAndEverythingElseItself) {
    struct Case {
        std::string_view pattern, text;
        bool match;
    };
    // A star also crosses slashes and dots, and letter case counts. For "a*b*c" the text "aXbYbZc"
    // matches because the second star takes "YbZ"; without the final c it fails. "*.example.com"
    // needs the dot, so the bare domain does not match.
    const Case cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "Main", false},
        {"orvane-app-*", "orvane-app-netflix", true},
        {"orvane-app-*", "orvane-app-", true},
        {"orvane-app-*", "orvane-tab-x", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"orvane-tab-streaming-app-*", "orvane-tab-streaming-app-max", true},
        {"https://*", "https://example.com/a", true},
        {"https://*", "http://example.com/", false},
        {"mailto:*", "mailto:someone@example.com", true},
        {"*.example.com", "a.b.example.com", true},
        {"*.example.com", "example.com", false},
        {"**a", "bba", true},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace orvane::base
