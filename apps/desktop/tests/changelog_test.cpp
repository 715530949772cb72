/*
 * Checks the change notes from the compiled-in text to what the user is shown: parsing into
 * releases, sections and items, cleaning of inline markup, and the two queries that pick releases.
 * Several tests run the queries on the real notes, so adding a release to the text changes
 * expected counts and version lists here. The pending query weighs the running version against the
 * last seen one and the on/off setting, while the list query only cuts at a limit. Both give the
 * newest release first.
 */
#include "app_commands/changelog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvane::app {
namespace {

using Items = std::vector<std::string>;

// Reduces entries to their version strings, so one comparison covers both the choice of releases
// and their order.
std::vector<std::string> versions(const std::vector<ChangelogEntry>& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.push_back(e.version);
    return out;
}

TEST(Changelog, CompiledInNotesParseIntoThirteenReleases) {
    const std::string_view text = changelog_text();
    EXPECT_TRUE(text.starts_with("# Changelog\r\n"));
    EXPECT_EQ(std::ranges::count(text, '\n'), 262);
    EXPECT_EQ(std::ranges::count(text, '\n'), std::ranges::count(text, '\r')) << "every line ends in CRLF";

    struct Row {
        const char* version;
        const char* date;
        // Section title and number of items. Being a list, it pins the order of the sections too.
        std::vector<std::pair<std::string, std::size_t>> sections;
    };
    const std::vector<Row> expected = {
        {"0.2.1", "2026-11-09", {{"Added", 40}, {"Changed", 4}, {"Fixed", 6}}},
        {"0.2.0", "2026-11-09", {{"Added", 40}, {"Changed", 4}, {"Fixed", 5}}},
        {"0.1.10", "2026-10-21", {{"Added", 1}, {"Fixed", 2}}},
        {"0.1.9", "2026-10-20", {{"Added", 6}, {"Fixed", 2}}},
        {"0.1.8", "2026-10-09", {{"Added", 4}, {"Fixed", 1}}},
        {"0.1.7", "2026-10-08", {{"Fixed", 1}}},
        {"0.1.6", "2026-10-07", {{"Added", 2}, {"Fixed", 4}}},
        {"0.1.5", "2026-10-03", {{"Fixed", 3}}},
        {"0.1.4", "2026-10-03", {{"Added", 1}, {"Fixed", 2}}},
        {"0.1.3", "2026-10-02", {{"Fixed", 1}}},
        {"0.1.2", "2026-10-02", {{"Added", 4}, {"Fixed", 3}}},
        {"0.1.1", "2026-06-27", {{"Added", 1}, {"Changed", 1}}},
        {"0.1.0-alpha.1", "2026-05-09", {{"Added", 1}}},
    };
    const auto entries = parse_changelog(text);
    // Fatal, because the loop below indexes `expected` with the position in `entries`.
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].version);
        EXPECT_EQ(entries[i].version, expected[i].version);
        EXPECT_EQ(entries[i].date, expected[i].date);
        std::vector<std::pair<std::string, std::size_t>> shape;
        // Only titles and counts are compared, so rewording an item passes while a lost or split
        // bullet shows up.
        for (const auto& s : entries[i].sections) shape.emplace_back(s.title, s.items.size());
        EXPECT_EQ(shape, expected[i].sections);
    }
    // Both newest releases start with this same item. The search below also shows that backticks
    // survive in parsed items.
    const std::string summary = "A \"What's new\" summary after Orvane updates itself, which can be turned off in Settings.";
    EXPECT_EQ(entries[0].sections[0].items[0], summary);
    EXPECT_EQ(entries[1].sections[0].items[0], summary);
    EXPECT_NE(std::ranges::find(entries[1].sections[0].items, "The MCP `errors` and `error_detail` tools."),
              entries[1].sections[0].items.end());
}

TEST(Changelog, ParsesHeadingsSectionsBulletsAndContinuations) {
    // Seven release headings go in and three come out. "Unreleased", the two-number 1.1 and the
    // doubled v are not versions, and everything under them is lost, while 0.9.0 is dropped
    // because it has no items. A single leading v is stripped. "- **" and "- __" clean to nothing,
    // so they give no item and the section "Empty" disappears. Link definitions are ignored, even
    // when indented after a bullet.
    const std::string text =
        "# Changelog\r\n"
        "Preamble text.\r\n"
        "- a bullet before any release is ignored\r\n"
        "## [Unreleased]\r\n"
        "- unreleased bullets are ignored\r\n"
        "## [v1.2.0] \u2013 2026-01-02\r\n"
        "A free paragraph is ignored.\r\n"
        "- filed under Changed\r\n"
        "### Added\r\n"
        "- [the docs](https://example.com/docs) and **bold**\r\n"
        "  continues on the next line\r\n"
        "\tand once more with a tab\r\n"
        "* star bullet with `a*b` and ``x ` y``\r\n"
        "- **\r\n"
        "  [1.2.0]: https://example.com/compare\r\n"
        "### Empty\r\n"
        "- __\r\n"
        "## [1.1] - 2025-12-01\r\n"
        "### Fixed\r\n"
        "- lost with its two-number heading\r\n"
        "## [vv1.1.0] - 2025-12-02\r\n"
        "### Fixed\r\n"
        "- lost with its doubled v\r\n"
        "## [1.0.0]\r\n"
        "### Fixed\r\n"
        "- no date\r\n"
        "## [0.9.0] - 2025-01-01\r\n"
        "### Added\r\n"
        "## [0.8.0] \u2014-\u2013 2024-01-01   \r\n"
        "    indented continuation without an item is ignored\r\n"
        "-   padded bullet   \r\n"
        "[1.0.0]: https://example.com/v1\r\n";
    // Bullets ahead of any section heading go under "Changed". Continuation lines, indented by
    // spaces or a tab, join their bullet with one space. The date may follow a hyphen, an en dash
    // or a run of dashes, and may be missing altogether.
    const std::vector<ChangelogEntry> expected = {
        {"1.2.0",
         "2026-01-02",
         {{"Changed", {"filed under Changed"}},
          {"Added",
           {"the docs and bold continues on the next line and once more with a tab",
            "star bullet with `a*b` and ``x ` y``"}}}},
        {"1.0.0", std::nullopt, {{"Fixed", {"no date"}}}},
        {"0.8.0", "2024-01-01", {{"Changed", {"padded bullet"}}}},
    };
    EXPECT_EQ(parse_changelog(text), expected);
    // Line feeds alone work the same.
    std::string lf = text;
    // Removes every carriage return, so the same expectations must hold for plain line feeds.
    std::erase(lf, '\r');
    EXPECT_EQ(parse_changelog(lf), expected);
}

TEST(Changelog, CleansInlineMarkupAndKeepsCodeSpans) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // A code span closes only at a backtick run of the same length: in "``a `` b`` **c**" the span
    // ends at the second pair, the third pair stays as text and the stars around c go. With no
    // closing run, as in "``` unclosed **x**", the markup after it is cleaned. A backslash goes
    // only before a mark it escapes, so "back\slash" and a final backslash stay. Link brackets
    // without a complete target are kept, and so are HTML tags, while address brackets and
    // "mailto:" are dropped.
    const Case cases[] = {
        {"see [the [nested] docs](https://x.test/a) now", "see the [nested] docs now"},
        {"![logo](logo.png) and [ref][1]", "logo and ref"},
        {"[unclosed link and [text] alone", "[unclosed link and [text] alone"},
        {"[text](no closing paren", "[text](no closing paren"},
        {"<https://orvane.test/x> <mailto:a@b.test> <b>bold</b>", "https://orvane.test/x a@b.test <b>bold</b>"},
        {"**strong** *em* __under__ snake_case ~~gone~~ a~b", "strong em under snake_case gone a~b"},
        {"___three", "_three"},
        {"\\*kept\\* \\_x\\_ back\\slash \\", "*kept* _x_ back\\slash \\"},
        {"wow! really!", "wow! really!"},
        {"`**code**` and **text**", "`**code**` and text"},
        {"``a `` b`` **c**", "``a `` b`` c"},
        {"```x`` y``` z", "```x`` y``` z"},
        {"``` unclosed **x**", "``` unclosed x"},
        {"  **  ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(clean_changelog_item(c.input), c.expected);
    }
}

// Parses anew on every call and returns by value, so no test can alter another's entries.
std::vector<ChangelogEntry> notes() { return parse_changelog(changelog_text()); }

TEST(Changelog, PendingShowsReleasesSinceTheLastSeenOne) {
    struct Case {
        const char* what;
        const char* stored;  // nullptr: none recorded
        bool enabled;
        const char* previous;  // nullptr: null
        std::vector<std::string> versions;  // empty: nothing pending
    };
    // The running version is 0.2.1 in every row. With 0.2.0 stored, only 0.2.1 is newer. A missing
    // or unreadable stored version gives 0.2.1 and 0.2.0 with no previous version. "0.1.0-alpha"
    // sorts below "0.1.0-alpha.1", since a shorter prerelease comes first, so all thirteen
    // releases are newer, but the answer stops at five.
    const std::vector<Case> cases = {
        {"seen 0.2.0", "0.2.0", true, "0.2.0", {"0.2.1"}},
        {"seen v0.2.0", "v0.2.0", true, "0.2.0", {"0.2.1"}},
        {"nothing recorded", nullptr, true, nullptr, {"0.2.1", "0.2.0"}},
        {"not a version", "latest", true, nullptr, {"0.2.1", "0.2.0"}},
        {"fresh install", "0.2.1", true, nullptr, {}},
        {"seen a newer one", "0.3.0", true, nullptr, {}},
        {"switched off", "0.2.0", false, nullptr, {}},
        {"long ago: five newest", "0.1.0-alpha.1", true, "0.1.0-alpha.1", {"0.2.1", "0.2.0", "0.1.10", "0.1.9", "0.1.8"}},
        {"before every release", "0.1.0-alpha", true, "0.1.0-alpha", {"0.2.1", "0.2.0", "0.1.10", "0.1.9", "0.1.8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WhatsNewSettings settings;
        // Assigned only when there is a string, because building a std::string from a null pointer
        // is undefined.
        if (c.stored) settings.last_seen_version = c.stored;
        settings.whats_new_enabled = c.enabled;
        const auto pending = pending_whats_new(settings, "0.2.1", notes());
        // An empty list in the table stands for no result at all, not for a result without
        // entries.
        if (c.versions.empty()) {
            EXPECT_FALSE(pending);
            continue;
        }
        // Reports and moves on instead of asserting, so the remaining rows still run and the empty
        // optional is not dereferenced.
        if (!pending) {
            ADD_FAILURE() << "nothing pending";
            continue;
        }
        EXPECT_EQ(pending->current_version, "0.2.1");
        EXPECT_EQ(pending->previous_version, c.previous ? std::optional<std::string>(c.previous) : std::nullopt);
        EXPECT_EQ(versions(pending->entries), c.versions);
    }
    // An unreadable running version yields nothing, unlike an unreadable stored one, which only
    // counts as none recorded.
    EXPECT_FALSE(pending_whats_new({std::nullopt, true}, "not-a-version", notes()));
}

TEST(Changelog, ListGivesTheNewestUpToTheLimit) {
    EXPECT_EQ(versions(list_whats_new("0.2.1", notes(), 5).entries),
              (std::vector<std::string>{"0.2.1", "0.2.0", "0.1.10", "0.1.9", "0.1.8"}));
    EXPECT_TRUE(list_whats_new("0.2.1", notes(), 0).entries.empty());
    // The limit is an upper bound: asking for 1000 gives the 13 there are.
    const auto all = list_whats_new("0.2.1", notes(), 1000);
    EXPECT_EQ(all.entries.size(), 13u);
    EXPECT_EQ(all.previous_version, std::nullopt);

    // ordered_json keeps insertion order, so the text prefix also pins the order of the keys. A
    // missing previous version is written as null, not left out.
    const auto json = nlohmann::ordered_json(to_json(list_whats_new("0.2.1", notes(), 1)));
    EXPECT_TRUE(json.dump().starts_with(
        R"({"currentVersion":"0.2.1","previousVersion":null,"entries":[{"version":"0.2.1","date":"2026-11-09","sections":[{"title":"Added","items":[)"))
        << json.dump();
    // Takes the items from the parsed notes, so the wording is not repeated here.
    EXPECT_EQ(json["entries"][0]["sections"][1], (nlohmann::ordered_json{{"title", "Changed"},
                                                                          {"items", notes()[0].sections[1].items}}));
}

TEST(Changelog, ReleasesOrderBySemanticVersionPrecedence) {
    // The precedence example of the Semantic Versioning 2.0.0 text, lowest first, then the build
    // metadata tie-break and a numeric patch compare.
    const std::vector<std::string> ascending = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                                "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                                                "1.0.0+build.1", "1.0.2",        "1.0.10"};
    // A fixed shuffle that uses each of the eleven positions once, so a sort that merely keeps the
    // input order cannot pass and a failure repeats exactly.
    std::vector<std::string> shuffled = {ascending[5], ascending[0], ascending[9], ascending[7], ascending[2], ascending[10],
                                         ascending[4], ascending[1], ascending[8], ascending[6], ascending[3]};
    std::string text;
    // Each heading gets a bullet because the parser drops releases without items.
    for (const auto& v : shuffled) text += "## [" + v + "]\n- item\n";
    // Numeric parts compare as numbers: 1.0.10 comes before 1.0.2 in this newest-first list, and
    // beta.11 before beta.2.
    std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
    EXPECT_EQ(versions(list_whats_new("1.0.10", parse_changelog(text), 100).entries), descending);
}

}  // namespace
}  // namespace orvane::app
