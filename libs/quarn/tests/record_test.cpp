/*
 * Checks how page records are built and written as JSON, together with the helpers that supply
 * their labels, timestamps and signals. A record is made by new_record from an address, a time, a
 * label, an optional language, a typed body and a provenance mark, and record_to_json then
 * flattens body and envelope into one object. The JSON tests share the mark made by mark(), so
 * differences between their results come from the body and the envelope values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quarn/record.h"

namespace quarn {
namespace {

using nlohmann::json;

TEST(QuarnPage, AcceptsOnlyAbsoluteHttpUrls) {
    EXPECT_EQ(new_quarn_page("ftp://example.com/a", "", 0).error().message, "not an absolute http(s) URL: ftp://example.com/a");
    EXPECT_EQ(new_quarn_page("/just/a/path", "", 0).error().message, "not an absolute http(s) URL: /just/a/path");
    // The message quotes the address as it was given, which is why two spaces follow the colon
    // here. Trimming affects only what is parsed.
    EXPECT_EQ(new_quarn_page(" mailto:a@b ", "", 0).error().message, "not an absolute http(s) URL:  mailto:a@b ");
    auto page = new_quarn_page("  HTTPS://EXAMPLE.com/Path  ", "<p>", 7);
    ASSERT_TRUE(page);
    // Scheme and host come out in lower case, but the path keeps its capitals because case can
    // matter there.
    EXPECT_EQ(page->url.href(), "https://example.com/Path");
    EXPECT_EQ(page->html, "<p>");
    EXPECT_EQ(page->fetched_at, 7u);
}

TEST(Label, CollapsedAndCutAt120Characters) {
    // The ellipsis counts towards the limit: 121 characters become 119 plus the ellipsis, 120 in
    // all, while exactly 120 are left alone.
    EXPECT_EQ(make_label(std::string(121, 'a')), std::string(119, 'a') + "\u2026");
    EXPECT_EQ(make_label(std::string(120, 'a')), std::string(120, 'a'));
    // These 200 characters would be cut after the 119th, which is the space. It is dropped before
    // the ellipsis is added, so the label ends up 119 characters long.
    std::string spaced = std::string(118, 'a') + " " + std::string(81, 'b');
    EXPECT_EQ(make_label(spaced), std::string(118, 'a') + "\u2026");
    EXPECT_EQ(make_label(" a\t\n  b "), "a b");
    EXPECT_EQ(make_label(""), "");
    EXPECT_EQ(make_label(std::string(121, 'a') + "é"), std::string(119, 'a') + "\u2026");
}

// The source address has a fragment that the record's own address lacks, so a mix-up of the two
// would show in the JSON. The empty last list must leave no synthesized key behind.
ProvenanceMark mark() { return ProvenanceMark{MarkBy::Client, "https://e.example/a#f", MarkMethod::Declared, 5, {"html:title"}, {}}; }

TEST(RecordJson, WebPageHasExactlyItsKeys) {
    const auto record = new_record("https://e.example/a", 5, "T", std::nullopt, QuarnWebPage{"https://e.example/a", {}, {}, {}, {}, {}}, mark());
    const json j = record_to_json(record);
    // nlohmann::json iterates an object in key order, so the list can be compared as a whole and
    // an unexpected key fails the test as surely as a lost one. The absent language must give no
    // lang key, not a null.
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"derived", "ext", "id", "kivo_type", "kivo_version", "label", "links", "ts", "url"}));
    EXPECT_EQ(j["kivo_type"], "kivo:web_page");
    EXPECT_EQ(j["ext"], json::object());
    EXPECT_EQ(j["links"], json::parse(R"([{"rel":"canonical","href":"https://e.example/a"}])"));
    EXPECT_EQ(j["id"], j["links"][0]["href"]);
    EXPECT_EQ(j["derived"], json::parse(R"({"by":"client","engine":"quarn/0.2.1","from":"https://e.example/a#f","method":"declared",
        "signals":["html:title"],"ts":5})"));
}

TEST(RecordJson, ArticleKeysComeOutSorted) {
    QuarnArticle a{"T", "S", "B", QuarnPerson{"name:a", "A", {}, {}}, 1, 2, "Sec", {"t"}, 3, "https://i/", QuarnSite{"d", "D", "d"}};
    const json j = record_to_json(new_record("https://e/", -100, "T", "en", a, mark()));
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"author", "body_md", "derived", "ext", "id", "image_url", "kivo_type", "kivo_version",
                                              "label", "lang", "links", "published_ts", "read_time_s", "section", "source", "summary",
                                              "tags", "title", "ts", "updated_ts"}));
    // A negative time, before 1970, must pass through unchanged.
    EXPECT_EQ(j["ts"], -100);
}

TEST(RecordJson, ProductsAndMediaItems) {
    QuarnProduct p;
    p.title = "P";
    // JSON has no NaN or infinity. Both must already be null in the JSON value, since a stored NaN
    // would not compare equal to the parsed null.
    p.price = QuarnPrice{std::numeric_limits<double>::quiet_NaN(), "USD"};
    p.rating = HUGE_VAL;
    json j = record_to_json(new_record("https://e/", 0, "P", {}, p, mark()));
    EXPECT_EQ(j["price"], json::parse(R"({"currency":"USD","value":null})"));
    EXPECT_TRUE(j["rating"].is_null());
    EXPECT_FALSE(j.contains("images") || j.contains("variants") || j.contains("tags"));
    // Only an empty list is left out; a list holding one empty string has an element and is
    // written.
    p.tags = {""};
    EXPECT_EQ(record_to_json(new_record("https://e/", 0, "P", {}, p, mark()))["tags"], json::array({""}));

    QuarnMediaItem m;
    m.title = "M";
    j = record_to_json(new_record("https://e/", 0, "M", {}, m, mark()));
    // The type was never set on m, so this is the default of a new media item.
    EXPECT_EQ(j["type"], "video");
    EXPECT_FALSE(j.contains("embed_url"));
    ProvenanceMark synthesized = mark();
    synthesized.synthesized = {"$.embed_url", "$.ts"};
    EXPECT_EQ(build_provenance_mark(synthesized)["synthesized"], json::parse(R"(["$.embed_url","$.ts"])"));
}

// Text without a zone is read as UTC: 1714521600 is midnight, and ten hours add 36000 to give
// 1714557600. An offset of +02:00 takes 7200 off again, giving 1714550400. Fractions of a second
// are dropped. Seconds may be left out after a T but not after a space. Since -1 is a real time,
// failure has to be std::nullopt and not a special number.
TEST(Timestamps, ReadsTheDateForms) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    } const cases[] = {
        {"2024-05-01T10:00:00+02:00", 1714550400}, {"2024-05-01", 1714521600}, {"  2024-05-01  ", 1714521600},
        {"2024-05-01T10:00:00", 1714557600}, {"2024-05-01T10:00", 1714557600}, {"2024-05-01 10:00", std::nullopt},
        {"", std::nullopt}, {"   ", std::nullopt}, {"2024-05-01T10:00:00.750Z", 1714557600}, {"2024-05-01 10:00:00.5", 1714557600},
        {"2024-05-01t10:00:00z", 1714557600}, {"1969-12-31T23:59:59Z", -1}, {"2024-02-30", std::nullopt},
        {"2024-05-01T10:00:00+0200", std::nullopt}, {"yesterday", std::nullopt}, {"2024-05-01Tx", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_timestamp(c.text), c.seconds);
    }
}

TEST(Signals, FormedAndCollected) {
    EXPECT_EQ(format_signal("json-ld", "NewsArticle"), "json-ld:NewsArticle");
    // Spaces and punctuation are removed from the detail; when nothing is left, as in the next
    // case, unknown takes its place.
    EXPECT_EQ(format_signal("json-ld", "Recipe (v2)!"), "json-ld:Recipev2");
    EXPECT_EQ(format_signal("json-ld", "!!éé"), "json-ld:unknown");
    // The limit of 48 covers the whole signal: the prefix og: takes 3 and leaves 45, while
    // json-ld: takes 8 and leaves 40.
    EXPECT_EQ(format_signal("og", std::string(60, 'a')), "og:" + std::string(45, 'a'));
    EXPECT_EQ(format_signal("json-ld", std::string(60, 'a')).size(), 48u);
    std::vector<std::string> signals;
    for (int i = 0; i < 3; ++i) push_signal(signals, "json-ld", "Thing");
    EXPECT_EQ(signals.size(), 1u);
    // The list is capped at 24. One signal is already there, so 23 of these 40 distinct ones find
    // room.
    for (int i = 0; i < 40; ++i) push_signal(signals, "og", std::string("t").append(std::to_string(i)));
    EXPECT_EQ(signals.size(), 24u);
}

}  // namespace
}  // namespace quarn
