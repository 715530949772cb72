/*
 * Turns whole pages into JSON records and checks which record type wins and which source filled
 * each field. derive() runs the plain path: build the page, derive the record, convert it to JSON.
 * In the result, derived.signals lists the evidence found, with the deciding source first, and
 * derived.synthesized names fields the page did not state itself. The later tests call
 * refract_page and refract_page_for_reader, which put limits on size, address and nesting in front
 * of that path and answer with errors.
 */
#include <gtest/gtest.h>

#include "quarn/derive.h"
#include "quarn/refract.h"
#include "test_pages.h"

namespace quarn {
namespace {

using nlohmann::json;

// Fetch time handed to each page. A record whose ts equals this value took it from the fetch and
// not from a date in the page.
constexpr std::uint64_t fetched = 1700000000;

// The url must be one that new_quarn_page accepts, because the page is dereferenced right after
// the check. Tests of refused addresses go through refract_page instead.
json derive(const std::string& url, std::string html) {
    auto page = new_quarn_page(url, std::move(html), fetched);
    EXPECT_TRUE(page) << url;
    return record_to_json(derive_record(*page, MarkBy::Client));
}

TEST(Derive, ProductWithOffersVariantsAndAnotherEntitysRating) {
    const std::string html = test::fixture_page("product.html");
    // An empty fixture would fail nearly each check below, so the test stops here with one clear
    // failure.
    ASSERT_FALSE(html.empty());
    const json r = derive("https://shop.example/desk?ref=1#top", html);
    EXPECT_EQ(r["kivo_type"], "kivo:product");
    EXPECT_EQ(r["title"], "Oak Desk");
    // The label joins title and price, and prints the value 1299.0 without its decimal part.
    EXPECT_EQ(r["label"], "Oak Desk \u2014 1299 EUR");
    EXPECT_EQ(r["price"], json::parse(R"({"value":1299.0,"currency":"EUR"})"));
    EXPECT_EQ(r["in_stock"], true);
    EXPECT_EQ(r["seller"], json::parse(R"({"id":"https://shop.example/","name":"Example Shop"})"));
    EXPECT_EQ(r["images"].size(), 2u);
    EXPECT_EQ(r["tags"], json::parse(R"(["desk","oak"])"));
    // A variant carries its own price and stock state: this one is sold out at 999 while the
    // product is in stock at 1299.
    EXPECT_EQ(r["variants"], json::parse(R"([{"name":"Small","sku":"D-S","price":{"value":999.0,"currency":"EUR"},"in_stock":false}])"));
    EXPECT_EQ(r["rating"], 4.5);
    EXPECT_EQ(r["review_count"], 1234);
    EXPECT_EQ(r["lang"], "en-GB");
    // The id comes from the canonical link, which is why link:canonical is among the signals. The
    // address that was fetched, with its query and fragment, is kept in derived.from.
    EXPECT_EQ(r["id"], "https://shop.example/desk");
    EXPECT_EQ(r["ts"], fetched);
    EXPECT_EQ(r["derived"]["signals"], json::parse(R"(["json-ld:Product","json-ld:WebSite","og:product","html:h1","html:lang","link:canonical"])"));
    EXPECT_EQ(r["derived"]["from"], "https://shop.example/desk?ref=1#top");
    // A product's ts is the fetch time and is not marked as synthesized, unlike that of the video
    // and the undated article below.
    EXPECT_FALSE(r["derived"].contains("synthesized"));
}

TEST(Derive, UnmappedStructuredDataWinsOverOpenGraph) {
    const json r = derive("https://cook.example/tarte", test::fixture_page("recipe.html"));
    // A recipe has no record type of its own, so the page becomes a web page. The method is still
    // "declared", because structured data made the choice.
    EXPECT_EQ(r["kivo_type"], "kivo:web_page");
    EXPECT_EQ(r["derived"]["signals"][0], "json-ld:Recipe");
    EXPECT_EQ(r["derived"]["method"], "declared");
    EXPECT_EQ(r["description"], "Une tarte simple.");
    EXPECT_EQ(r["lang"], "fr");
}

TEST(Derive, OpenGraphVideo) {
    const json r = derive("https://video.example/watch/123", test::fixture_page("video.html"));
    EXPECT_EQ(r["kivo_type"], "kivo:media_item");
    EXPECT_EQ(r["type"], "video");
    EXPECT_EQ(r["title"], "Rocket launch, full replay");
    EXPECT_EQ(r["duration_s"], 330);
    EXPECT_EQ(r["embed_url"], "https://video.example/embed/123");
    EXPECT_EQ(r["thumbnail_url"], "https://video.example/thumb.jpg");
    EXPECT_EQ(r["lang"], "en-US");
    // The page gives no date, so ts is filled in from the fetch and listed here.
    EXPECT_EQ(r["derived"]["synthesized"], json::parse(R"(["$.ts"])"));
    EXPECT_EQ(r["derived"]["signals"], json::parse(R"(["og:video.other","og:video","html:main"])"));
}

TEST(Derive, VideoPageAddressGivesEmbedUrlAndSignal) {
    const std::string html =
        R"(<html><head><title>Launch</title><meta property="og:type" content="video.other">)"
        R"(<meta property="og:title" content="Launch"></head><body></body></html>)";
    // The id is read from the v parameter, and the t=9 beside it must not reach the embed address.
    const json r = derive("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=9", html);
    EXPECT_EQ(r["kivo_type"], "kivo:media_item");
    EXPECT_EQ(r["embed_url"], "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ");
    // Here the embed address is built from the page's own address, so it is listed as synthesized.
    // The video fixture above has one that is not.
    EXPECT_EQ(r["derived"]["synthesized"], json::parse(R"(["$.embed_url","$.ts"])"));
    EXPECT_EQ(r["derived"]["signals"], json::parse(R"(["og:video.other","url:youtube"])"));

    // A page the providers do not name keeps no embed address and gets no signal.
    const json other = derive("https://video.example/watch?v=dQw4w9WgXcQ", html);
    // The same v parameter on another host gives nothing: the host has to be a known provider.
    EXPECT_FALSE(other.contains("embed_url"));
    EXPECT_EQ(other["derived"]["signals"], json::parse(R"(["og:video.other"])"));
}

TEST(Derive, ForumPostFromStructuredData) {
    const json r = derive("https://forum.example/t/1", test::fixture_page("forum.html"));
    EXPECT_EQ(r["kivo_type"], "kivo:post");
    // A post keeps the line breaks of its text, whereas a newline in an article's articleBody
    // becomes a space (see StructuredDataMappingRules).
    EXPECT_EQ(r["body"], "Looking for a quiet kettle.\n\nAny ideas?");
    EXPECT_EQ(r["author"], json::parse(R"({"id":"https://forum.example/u/kim","display_name":"Kim Park","handle":"@kim"})"));
    EXPECT_EQ(r["likes"], 10);
    EXPECT_EQ(r["reposts"], 3);
    EXPECT_EQ(r["replies_count"], 7);
    EXPECT_EQ(r["tags"], json::parse(R"(["kettles","quiet"])"));
    EXPECT_EQ(r["image_url"], "https://forum.example/logo.png");
    // This differs from the fetch time, so it was read from the page.
    EXPECT_EQ(r["ts"], 1709368200);
    EXPECT_EQ(r["derived"]["signals"][0], "json-ld:DiscussionForumPosting");
}

TEST(Derive, PlainPagesFallBackToAWebPage) {
    json r = derive("https://www.www.Example.com/a#frag", "<title>Hello</title>");
    EXPECT_EQ(r["kivo_type"], "kivo:web_page");
    EXPECT_EQ(r["derived"]["signals"], json::parse(R"(["html:title"])"));
    EXPECT_EQ(r["domain"], "example.com");
    EXPECT_EQ(r["label"], "Hello");
    EXPECT_EQ(r["id"], "https://www.www.example.com/a");
    EXPECT_EQ(r["url"], "https://www.www.example.com/a#frag");
    EXPECT_EQ(r["derived"]["from"], "https://www.www.example.com/a#frag");

    r = derive("https://a.wwwb.example/", "");
    EXPECT_EQ(r["domain"], "a.wwwb.example");
    EXPECT_EQ(r["label"], "a.wwwb.example");
    EXPECT_FALSE(r.contains("title"));
}

TEST(Derive, AmbientStructuredDataLeavesTheChoiceToOtherSources) {
    // These three types describe the site around the page, so they are recorded but do not decide,
    // and OpenGraph makes it an article. The broken script block becomes a signal of its own and
    // does not stop the derivation.
    const json r = derive("https://n.example/", R"(<meta property="og:type" content="article"><meta property="og:title" content="T">
        <script type="application/ld+json">[{"@type":"WebSite"},{"@type":"Organization"},{"@type":"BreadcrumbList"}]</script>
        <script type="application/ld+json">{oops</script>)");
    EXPECT_EQ(r["kivo_type"], "kivo:article");
    EXPECT_EQ(r["derived"]["signals"], json::parse(R"(["og:article","json-ld:WebSite","json-ld:Organization","json-ld:BreadcrumbList","json-ld:unparseable"])"));
    EXPECT_EQ(r["derived"]["synthesized"], json::parse(R"(["$.ts"])"));
    EXPECT_EQ(r["ts"], fetched);
}

TEST(Derive, MarkupArticleIsRecognisedByStructure) {
    std::string paragraphs;
    // Three paragraphs of 170 characters make 510 in all, enough to be recognised from structure
    // alone.
    for (int i = 0; i < 3; ++i) paragraphs += "<p>" + std::string(170, 'w') + "</p>";
    const json r = derive("https://blog.example/p", "<article><h1>Post</h1><time datetime='2024-05-01'></time>" + paragraphs + "</article>");
    EXPECT_EQ(r["kivo_type"], "kivo:article");
    EXPECT_EQ(r["derived"]["method"], "structure");
    EXPECT_EQ(r["derived"]["signals"][0], "html:article");
    // A date without a time is read as midnight UTC, and ts then follows the published date
    // instead of the fetch time.
    EXPECT_EQ(r["published_ts"], 1714521600);
    EXPECT_EQ(r["ts"], 1714521600);
    // Without a site name the domain serves as id, name and domain of the source.
    EXPECT_EQ(r["source"], json::parse(R"({"id":"blog.example","name":"blog.example","domain":"blog.example"})"));

    // These two paragraphs hold 500 characters in total, which does not make an article.
    const json short_one = derive("https://blog.example/p", "<article><h1>Post</h1><p>" + std::string(499, 'w') + "</p><p>a</p></article>");
    EXPECT_EQ(short_one["kivo_type"], "kivo:web_page");
}

// An article declared by OpenGraph or structured data whose text stands outside article and main
// still gets its body; the same markup without a declaration stays a web page.
TEST(Derive, DeclaredArticlesTakeTheirBodyFromTheDensestProse) {
    const std::string prose = "<div class=story><p>" + std::string(300, 'w') + "</p><p>second</p></div>";
    const std::string declarations[] = {
        R"(<meta property="og:type" content="article"><meta property="og:title" content="T">)",
        R"(<script type="application/ld+json">{"@type":"NewsArticle","headline":"T"}</script>)",
    };
    for (const auto& head : declarations) {
        SCOPED_TRACE(head);
        std::string html = head;
        // The nav has 900 characters against 306 in the story, so the body would be wrong if
        // navigation were counted.
        html += "<nav><p>" + std::string(900, 'n') + "</p></nav>";
        html += prose;
        const json r = derive("https://n.example/a", html);
        EXPECT_EQ(r["kivo_type"], "kivo:article");
        EXPECT_EQ(r["body_md"], std::string(300, 'w') + "\n\nsecond");
        EXPECT_TRUE(r.contains("read_time_s"));
    }
    // There are 600 characters in three paragraphs here, more than the 510 that sufficed inside an
    // article element. Without that element or a declaration, the amount of text is not enough.
    std::string long_prose = "<h1>Post</h1><div>";
    for (int i = 0; i < 3; ++i) long_prose += "<p>" + std::string(200, 'w') + "</p>";
    EXPECT_EQ(derive("https://n.example/a", long_prose + "</div>")["kivo_type"], "kivo:web_page");
}

TEST(Derive, RecordUrlFromTheCanonicalLinkOnTheSameHost) {
    struct Case {
        std::string head;
        std::string record_url;
    } const cases[] = {
        {"<link rel=canonical href=' https://ex.example/Canon?q=1#F '>", "https://ex.example/Canon?q=1#F"},
        {"<link rel=canonical href='https://www.ex.example/canon'>", "https://ex.example/page"},
        {"<meta property=og:url content='https://ex.example/og'>", "https://ex.example/og"},
        {"<meta property=og:url content='/relative'>", "https://ex.example/page"},
    };
    // A canonical link on the same host is taken with its outer spaces trimmed and its query and
    // fragment kept. The www form counts as another host and is ignored. An absolute og:url also
    // serves, but a relative one does not, and the fallback is the page's address without its
    // fragment.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        const json r = derive("https://ex.example/page#x", c.head);
        EXPECT_EQ(r["id"], c.record_url);
        // The first link must carry the same address as the id, so both have to follow any change
        // in how it is chosen.
        EXPECT_EQ(r["links"][0]["href"], c.record_url);
    }
}

TEST(Derive, StructuredDataMappingRules) {
    // WebPage comes first in this list and in the one below, yet here it is the signal and there
    // NewsArticle is. The position in the list alone does not decide.
    const json chosen_unmappable = derive("https://s.example/", R"(<script type="application/ld+json">{"@type":["WebPage","Product"]}</script>)");
    EXPECT_EQ(chosen_unmappable["kivo_type"], "kivo:web_page");
    EXPECT_EQ(chosen_unmappable["derived"]["signals"][0], "json-ld:WebPage");

    const json news = derive("https://s.example/n", R"(<html lang=de><meta property="og:site_name" content="Site">
        <script type="application/ld+json">{"@type":["WebPage","NewsArticle"],"name":"N","datePublished":"2024-05-01",
        "articleBody":"one\ntwo","keywords":"a, b,,B","inLanguage":"en"}</script><meta property="article:tag" content="c"><meta property="article:tag" content="A">)");
    EXPECT_EQ(news["kivo_type"], "kivo:article");
    EXPECT_EQ(news["derived"]["signals"][0], "json-ld:NewsArticle");
    EXPECT_EQ(news["title"], "N");
    // The newline in articleBody is collapsed to a space.
    EXPECT_EQ(news["body_md"], "one two");
    // Keywords are split at commas and empty ones dropped. Duplicates are found without regard to
    // case and the first spelling stays: "a, b,,B" gives a and b, then the tag c is added and A is
    // dropped.
    EXPECT_EQ(news["tags"], json::parse(R"(["a","b","c"])"));
    // The language in the structured data wins over the "de" on the html element.
    EXPECT_EQ(news["lang"], "en");
    EXPECT_EQ(news["source"]["name"], "Site");
    EXPECT_EQ(news["ts"], 1714521600);

    // The product has no name of its own and does not borrow the OpenGraph title. The page falls
    // back to a web page, but the signal still names the product.
    const json no_name = derive("https://s.example/", R"(<meta property="og:title" content="OG"><script type="application/ld+json">
        {"@type":"Product","offers":{"price":1,"priceCurrency":"USD"}}</script>)");
    EXPECT_EQ(no_name["kivo_type"], "kivo:web_page");
    EXPECT_EQ(no_name["derived"]["signals"][0], "json-ld:Product");
}

TEST(RefractPage, SizeLimitAndUrlErrors) {
    // The limit is inclusive: a page of exactly this many bytes passes and one more byte is
    // refused.
    std::string html(max_refract_html_bytes, ' ');
    EXPECT_TRUE(refract_page("https://e.example/", html));
    html.push_back(' ');
    // Both the address and the size are bad here, and the size is what gets reported, so it is
    // checked first.
    EXPECT_EQ(refract_page("not a url", html).error().message, "Page too large to refract: over 5 MB");
    EXPECT_EQ(refract_page("ftp://e.example/", "").error().message, "not an absolute http(s) URL: ftp://e.example/");
    const auto reader = refract_page_for_reader("https://e.example/", "");
    ASSERT_TRUE(reader);
    // typed is false when the result is only the web page fallback, but a record is still
    // delivered.
    EXPECT_FALSE(reader->typed);
    EXPECT_EQ(reader->record["kivo_type"], "kivo:web_page");
    const auto typed = refract_page_for_reader("https://forum.example/t/1", test::fixture_page("forum.html"));
    ASSERT_TRUE(typed);
    EXPECT_TRUE(typed->typed);
}

TEST(RefractPage, DeepPagesDeriveOrFailClearly) {
    // Spans nest cheaply: the deriver walks 200,000 levels without recursion.
    std::string spans = "<title>Deep</title><body>";
    for (int i = 0; i < 200000; ++i) spans += "<span>";
    spans += "<p>bottom</p>";
    // This goes through derive() and not refract_page, so it speaks for the deriver without the
    // driver's nesting check.
    const json r = derive("https://deep.example/", spans);
    EXPECT_EQ(r["kivo_type"], "kivo:web_page");
    EXPECT_EQ(r["title"], "Deep");

    // Nested blocks make the tree builder quadratic; the drivers refuse them before parsing.
    std::string divs;
    for (int i = 0; i < 200000; ++i) divs += "<div>";
    const auto refused = refract_page("https://deep.example/", divs);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Page nested too deeply to refract: over 1024 levels of elements");
    // Both entry points must refuse such a page.
    EXPECT_FALSE(refract_page_for_reader("https://deep.example/", divs));
}

TEST(SplitHashParts, KeepsOrderInBothLists) {
    // Only a leading # sends a part to the second list. The empty string goes to the first, so no
    // part is lost: five in, three and two out.
    const auto [plain, hashed] = split_hash_parts({"a=1", "#t=5", "b=2", "#x", ""});
    EXPECT_EQ(plain, (std::vector<std::string>{"a=1", "b=2", ""}));
    EXPECT_EQ(hashed, (std::vector<std::string>{"#t=5", "#x"}));
}

}  // namespace
}  // namespace quarn
