/*
 * Checks URL patterns in the stages they pass through: constructor text split into components,
 * components compiled by create, and compiled patterns run against URLs with test or exec. parse
 * goes from text to a compiled pattern in one call, and the match tables use it by way of
 * expect_matches, which compares one yes-or-no answer per row. groups_of covers exec and looks at
 * the captures of a single component. Refusals are expected as error results with a code. The
 * tests share no state, so each can run alone.
 */
#include "base/url_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::base {
namespace {

// Keeps nullptr apart from "": the first becomes an unset component, the second a component that
// is set and empty.
std::optional<std::string> opt(const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; }

// Components before the last one written are filled in, those after it stay unset. A host followed
// by "#frag" gets pathname "/" and search "", while a host alone leaves pathname, search and hash
// unset. A host without a port sets the port to "", which later means the default port and not any
// port.
TEST(UrlPattern, ParsesConstructorStringsIntoComponents) {
    struct Case {
        std::string_view text;
        const char *protocol, *username, *password, *hostname, *port, *pathname, *search, *hash;
    };
    const Case cases[] = {
        {"https://*.example.com", "https", nullptr, nullptr, "*.example.com", "", nullptr, nullptr, nullptr},
        {"https://example.com/", "https", nullptr, nullptr, "example.com", "", "/", nullptr, nullptr},
        {"https://example.com:8443/a?b#c", "https", nullptr, nullptr, "example.com", "8443", "/a", "b", "c"},
        {"https://user\\:pw@example.com", "https", "user", "pw", "example.com", "", nullptr, nullptr, nullptr},
        {"https://user:pw@example.com", "https", "user:pw", nullptr, "example.com", "", nullptr, nullptr, nullptr},  // ":pw" is a group
        {"https://example.com#frag", "https", nullptr, nullptr, "example.com", "", "/", "", "frag"},
        {"http://[::1]:80/x", "http", nullptr, nullptr, "[::1]", "80", "/x", nullptr, nullptr},
        {"mailto:*", "mailto", nullptr, nullptr, "", "", "*", nullptr, nullptr},
        {"x-apple.systempreferences:*", "x-apple.systempreferences", nullptr, nullptr, "", "", "*", nullptr, nullptr},
        {"http{s}?://example.com/:id", "http{s}?", nullptr, nullptr, "example.com", "", "/:id", nullptr, nullptr},
        {"https://example.com/books/:id?q", "https", nullptr, nullptr, "example.com", "", "/books/:id?q", nullptr, nullptr},
        {"https://example.com/books/*?q", "https", nullptr, nullptr, "example.com", "", "/books/*?q", nullptr, nullptr},  // "*?": optional
        {"https://example.com/books/*\\?q", "https", nullptr, nullptr, "example.com", "", "/books/*", "q", nullptr},
        {"/relative/*", nullptr, nullptr, nullptr, nullptr, nullptr, "/relative/*", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto init = UrlPattern::parse_constructor_string(c.text);
        ASSERT_TRUE(init) << init.error().message;
        // Positional initialization: these values must stand in the order in which UrlPatternInit
        // declares its members.
        const UrlPatternInit expected{opt(c.protocol), opt(c.username), opt(c.password), opt(c.hostname),
                                      opt(c.port),     opt(c.pathname), opt(c.search),   opt(c.hash)};
        EXPECT_EQ(init->protocol, expected.protocol);
        EXPECT_EQ(init->username, expected.username);
        EXPECT_EQ(init->password, expected.password);
        EXPECT_EQ(init->hostname, expected.hostname);
        EXPECT_EQ(init->port, expected.port);
        EXPECT_EQ(init->pathname, expected.pathname);
        EXPECT_EQ(init->search, expected.search);
        EXPECT_EQ(init->hash, expected.hash);
    }
}

struct MatchCase {
    std::string_view pattern;
    std::string_view url;
    bool matches;
};

// The options apply to each row of the table, so rows that need other options go into a call of
// their own.
void expect_matches(std::initializer_list<MatchCase> cases, UrlPatternOptions options = {}) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " against " + std::string(c.url));
        const auto pattern = UrlPattern::parse(c.pattern, options);
        // ASSERT_TRUE returns from this helper only. A pattern that does not compile ends its
        // table, but the calling test goes on with its next statement.
        ASSERT_TRUE(pattern) << pattern.error().message;
        EXPECT_EQ(pattern->test(c.url), c.matches);
    }
}

// A host wildcard spans dots, so "*" can take "a.b", but the dot written after it must be there,
// which keeps out both the bare domain and a longer name with the same ending. Path, query and
// fragment match anything when the text stops at the host; a port left out matches the default
// port alone.
TEST(UrlPattern, HostWildcardsAndDefaultPorts) {
    expect_matches({
        {"https://*.example.com", "https://a.example.com/", true},
        {"https://*.example.com", "https://a.b.example.com/watch?v=1#t", true},
        {"https://*.example.com", "https://A.Example.COM:443/x", true},       // canonical form, default port
        {"https://*.example.com", "https://example.com/", false},             // not the domain itself
        {"https://*.example.com", "https://a.example.com.evil.test/", false},
        {"https://*.example.com", "https://evilexample.com/", false},
        {"https://*.example.com", "http://a.example.com/", false},
        {"https://*.example.com", "https://a.example.com:8443/", false},      // no port given: default only
        {"https://example.com", "https://example.com/any/path?q#f", true},
        {"https://example.com", "https://www.example.com/", false},
        {"https://example.com:443", "https://example.com/", true},            // the default port is the empty port
        {"http://example.com:8080", "http://example.com:8080/", true},
        {"http://example.com:8080", "http://example.com/", false},
        {"https://:sub.example.com", "https://a.example.com/", true},        // a named group spans one label
        {"https://:sub.example.com", "https://a.b.example.com/", false},
        {"https://m\xC3\xBCnchen.example", "https://xn--mnchen-3ya.example/", true},
        {"http://[\\:\\:1]/*", "http://[0:0::1]/x", true},              // IPv6 colons are escaped in patterns
        {"http://*", "http://localhost/", true},
        {"http://*", "http://localhost:1420/", false},
        {"https://*", "http://example.com/", false},
    });
}

// These URLs have no host, so the text after the colon is the pathname. The query "?Privacy" still
// matches because the pattern leaves its search unset. The file URL is turned away by its
// protocol.
TEST(UrlPattern, NonSpecialSchemes) {
    expect_matches({
        {"mailto:*", "mailto:someone@example.com", true},
        {"tel:*", "tel:+1-555-0100", true},
        {"x-apple.systempreferences:*", "x-apple.systempreferences:com.apple.preference.security?Privacy", true},
        {"mailto:*", "https://example.com/", false},
        {"tel:*", "file:///etc/passwd", false},
    });
}

// The "/" before a named group belongs to the group. With ":id?" it disappears together with the
// name, so "/books" matches and "/books/" does not; with ":path+" it repeats, so "a/b/c" is three
// rounds. Braces add no such prefix: "{s}?" makes just the letter optional, and at most once.
TEST(UrlPattern, PathnameSyntax) {
    expect_matches({
        {"https://e.com/books/:id", "https://e.com/books/42", true},
        {"https://e.com/books/:id", "https://e.com/books/42/x", false},       // a segment stops at "/"
        {"https://e.com/books/:id", "https://e.com/books/", false},
        {"https://e.com/books/:id?", "https://e.com/books", true},            // "/" is the implicit prefix
        {"https://e.com/books/:id?", "https://e.com/books/", false},
        {"https://e.com/files/:path+", "https://e.com/files/a/b/c", true},
        {"https://e.com/files/:path+", "https://e.com/files", false},
        {"https://e.com/files/:path*", "https://e.com/files", true},
        {"https://e.com/product{s}?", "https://e.com/product", true},
        {"https://e.com/product{s}?", "https://e.com/products", true},
        {"https://e.com/product{s}?", "https://e.com/productss", false},
        {"https://e.com/*.png", "https://e.com/img/a.png", true},
        {"https://e.com/*.png", "https://e.com/img/a.jpg", false},
        {"https://e.com/(.*)/end", "https://e.com/a/b/end", true},           // this regexp group is the wildcard
        {"https://e.com/caf\xC3\xA9", "https://e.com/caf%C3%A9", true},      // fixed text is canonicalized
        {"https://e.com/a%20b", "https://e.com/a b", true},
        {"https://e.com/Case", "https://e.com/case", false},
        {"https://e.com/\\:literal", "https://e.com/:literal", true},
    });
    // The option covers pathname and query alike. Without it the path comparison is
    // case-sensitive, as the "/Case" row above shows.
    expect_matches({{"https://e.com/Case/*", "https://e.com/CASE/x", true},
                    {"https://e.com/x?Q=1", "https://e.com/x?q=1", true}},
                   UrlPatternOptions{.ignore_case = true});
}

using Groups = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The groups of one component when `url` matches the pattern; nullopt when it does not.
std::optional<Groups> groups_of(const UrlPattern& pattern, std::string_view url,
                                UrlPatternComponentResult UrlPatternResult::*component) {
    // Text that is no URL gives the same nullopt as a mismatch, so a test that expects nullopt
    // needs a URL known to parse.
    const auto parsed = Url::parse(url);
    if (!parsed) return std::nullopt;
    const auto result = pattern.exec(*parsed);
    if (!result) return std::nullopt;
    // The pointer to member picks the component, so one helper reads the groups of the hostname,
    // the pathname or another part.
    return ((*result).*component).groups;
}

TEST(UrlPattern, ExecCapturesGroupsAsTheStandardDoes) {
    const auto pattern = UrlPattern::parse("https://:sub.example.com/:section/*/{:page}?");
    ASSERT_TRUE(pattern);
    // Captures are kept per component: the hostname lists "sub" alone, although the pathname of
    // the same match has groups too.
    EXPECT_EQ(groups_of(*pattern, "https://news.example.com/world/2024/05", &UrlPatternResult::hostname),
              (Groups{{"sub", "news"}}));
    // The "/" before the optional group is fixed text, so the greedy "*" gives back "/05".
    EXPECT_EQ(groups_of(*pattern, "https://news.example.com/world/2024/05", &UrlPatternResult::pathname),
              (Groups{{"section", "world"}, {"0", "2024"}, {"page", "05"}}));
    // An optional group that took no part is still listed, with nullopt and not "", so the number
    // and order of groups do not depend on the URL.
    EXPECT_EQ(groups_of(*pattern, "https://news.example.com/world/2024/", &UrlPatternResult::pathname),
              (Groups{{"section", "world"}, {"0", "2024"}, {"page", std::nullopt}}));

    const auto repeated = UrlPattern::parse("https://e.com/tags{/:tag}+/end");
    ASSERT_TRUE(repeated);
    // A repeated group gives one value for the whole run: the three rounds "/a", "/b", "/c" are
    // captured as "a/b/c", without the first "/" and not as the last round alone.
    EXPECT_EQ(groups_of(*repeated, "https://e.com/tags/a/b/c/end", &UrlPatternResult::pathname), (Groups{{"tag", "a/b/c"}}));
    // "+" asks for at least one round, so the path without a tag does not match at all.
    EXPECT_EQ(groups_of(*repeated, "https://e.com/tags/end", &UrlPatternResult::pathname), std::nullopt);
}

TEST(UrlPattern, RefusesWhatItCannotCompile) {
    for (const std::string_view text : {
             "https://e.com/(\\d+)",        // regular expressions beyond the wildcards
             "https://e.com/:id/:id",       // duplicate group name
             "https://e.com/{abc",          // unclosed group
             "https://e.com/:",             // a colon with no name
             "/no/protocol",                // no base URL to take one from
             "https://exa mple.com",        // not a host
             "https://e.com:99999",         // port out of range
             "http://[::1]",                // unescaped colons start (empty) group names
         }) {
        SCOPED_TRACE(text);
        const auto pattern = UrlPattern::parse(text);
        ASSERT_FALSE(pattern);
        // Unsupported regular expressions, malformed syntax, bad hosts and bad ports share one
        // code; a caller cannot tell them apart by it.
        EXPECT_EQ(pattern.error().code, ErrorCode::InvalidData);
    }
}

// A pathname piece that does not start with "/" is canonicalized on its own; ".." segments that would
// climb above the piece's start cannot be resolved there, and are refused instead of cut at random.
TEST(UrlPattern, DotSegmentsInPathnamePieces) {
    for (const std::string_view pathname : {"../..", "a/..", "a/../b", "x/./../.."}) {
        SCOPED_TRACE(pathname);
        // Filling the struct by hand lets the pathname start without "/", which text with a host
        // in front cannot produce.
        UrlPatternInit init;
        init.pathname = pathname;
        const auto pattern = UrlPattern::create(init);
        ASSERT_FALSE(pattern);
        EXPECT_EQ(pattern.error().code, ErrorCode::InvalidData);
    }
    // A name ends at the first character that cannot belong to it, so ":x../.." is the group x
    // followed by the fixed piece "../..". After the wildcard, "a/.." is such a piece too. Neither
    // starts with "/", so both fall under the rule above.
    for (const std::string_view text : {"https://h/:x../..", "https://h/{:x../..}", "https://h/*a/.."}) {
        SCOPED_TRACE(text);
        const auto pattern = UrlPattern::parse(text);
        ASSERT_FALSE(pattern);
        EXPECT_EQ(pattern.error().code, ErrorCode::InvalidData);
    }
    // Dot segments that stay inside the piece, or follow a "/", resolve as in a URL.
    expect_matches({
        {"https://h/:x../a", "https://h/q../a", true},
        {"https://h/:x/../a", "https://h/q/a", true},
        {"https://h/p/:x/b/../c", "https://h/p/q/c", true},
        {"https://h/:x./y", "https://h/q./y", true},
    });
}

// Remote origins are compiled with wildcards where the text gives no path (or only "/"), no query or
// no fragment; the URL pattern API has to let its caller do that between parsing and creating.
TEST(UrlPattern, CallersCanDefaultComponentsBeforeCreating) {
    auto init = UrlPattern::parse_constructor_string("https://example.com/");
    ASSERT_TRUE(init);
    // value_or treats an unset pathname like "/", so both become "*"; any other path the caller
    // wrote is left alone.
    if (init->pathname.value_or("/") == "/") init->pathname = "*";
    if (init->search.value_or("").empty()) init->search = "*";
    if (init->hash.value_or("").empty()) init->hash = "*";
    const auto pattern = UrlPattern::create(*init);
    ASSERT_TRUE(pattern);
    EXPECT_TRUE(pattern->test("https://example.com/deep/page?x=1#top"));
    // The same text without the defaulting keeps pathname "/" and so refuses a deeper path.
    EXPECT_FALSE(UrlPattern::parse("https://example.com/")->test("https://example.com/deep/page"));
}

TEST(UrlPattern, ManyWildcardsStayTractable) {
    const auto pattern = UrlPattern::parse("https://e.com/*a*a*a*a*a*a*a*a*b");
    ASSERT_TRUE(pattern);
    // A path of 1000 letters with no final "b" is the costly case: plain backtracking would try a
    // huge number of ways to share the letters among the wildcards before giving up. No time limit
    // is asserted, so exponential matching would show as a hang.
    EXPECT_FALSE(pattern->test("https://e.com/" + std::string(1000, 'a')));
    EXPECT_TRUE(pattern->test("https://e.com/" + std::string(1000, 'a') + "b"));
}

}  // namespace
}  // namespace orvane::base
