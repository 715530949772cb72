#include <gtest/gtest.h>

#include <string>

#include "quarn/html.h"
#include "quarn/page.h"

namespace quarn {
namespace {

std::vector<std::string> matched_ids(const std::string& html, const char* selector_text) {
    const HtmlDocument doc = HtmlDocument::parse(html);
    const auto compiled = Selector::compile(selector_text);
    EXPECT_TRUE(compiled.has_value()) << selector_text;
    std::vector<std::string> ids;
    for (const Node* node : select_all(*doc.root(), *compiled)) ids.emplace_back(attribute(*node, "id").value_or("?"));
    return ids;
}

TEST(Selector, MatchesTheFormsThePageReadersUse) {
    const std::string html = R"(<html><head><title id="t1">A</title></head><body>
        <link id="c1" rel="Canonical"><link id="c2" rel="canonical">
        <div id="d1" itemprop="author"><span id="n1" itemprop="name">Ann</span></div>
        <span id="n2" itemprop="name">Not an author</span>
        <a id="a1" rel="nofollow author">x</a><a id="a2" rel="authors">y</a>
        <svg><title id="t2">icon</title></svg>
        <dialog id="g1"></dialog><time id="m1" datetime="x"></time><time id="m2"></time>
        </body></html>)";
    EXPECT_EQ(matched_ids(html, R"(link[rel="canonical"])"), std::vector<std::string>{"c2"});
    EXPECT_EQ(matched_ids(html, R"([itemprop="author"] [itemprop="name"])"), std::vector<std::string>{"n1"});
    EXPECT_EQ(matched_ids(html, R"([rel~="author"])"), std::vector<std::string>{"a1"});
    EXPECT_EQ(matched_ids(html, "head > title, title"), (std::vector<std::string>{"t1", "t2"}));
    EXPECT_EQ(matched_ids(html, "head > title"), std::vector<std::string>{"t1"});
    EXPECT_EQ(matched_ids(html, "time[datetime]"), std::vector<std::string>{"m1"});
    EXPECT_EQ(matched_ids(html, "dialog"), std::vector<std::string>{"g1"});  // a tag the parser does not know
}

TEST(CollapseWhitespace, UnicodeWhiteSpaceBecomesOneSpace) {
    EXPECT_EQ(collapse_whitespace("\u00A0a\u2003\u2003b\n"), "a b");
    EXPECT_EQ(collapse_whitespace(""), "");
    EXPECT_EQ(collapse_whitespace(" \t\r\n\u3000"), "");
    EXPECT_EQ(collapse_whitespace("a\u200Bb"), "a\u200Bb");  // zero-width space is not white space
    EXPECT_EQ(collapse_whitespace("  A\n B  "), "A B");
}

TEST(ElementText, JoinsAllTextBelowInDocumentOrder) {
    const HtmlDocument doc = HtmlDocument::parse("<p id=x>Hello <b>big</b><script>s()</script> world</p>");
    const Node* p = select_first(*doc.root(), selector("p"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(raw_text(*p), "Hello bigs() world");
    const HtmlDocument empty = HtmlDocument::parse("<p> \n </p>");
    EXPECT_EQ(element_text(*select_first(*empty.root(), selector("p"))), std::nullopt);
}

TEST(HtmlDocument, FragmentsParseAsDivChildren) {
    const HtmlDocument doc = HtmlDocument::parse_fragment("<p>One</p><p>Two</p>");
    EXPECT_EQ(select_all(*doc.root(), selector("p")).size(), 2u);
}

TEST(TreeWalker, WalksAVeryDeepTreeWithoutRecursion) {
    // Spans nest without the tree builder's quadratic scope checks, so this stays fast.
    std::string html = "<body>";
    for (int i = 0; i < 200000; ++i) html += "<span>";
    html += "deep";
    const HtmlDocument doc = HtmlDocument::parse(html);
    EXPECT_EQ(raw_text(*doc.root()), "deep");
    EXPECT_EQ(select_all(*doc.root(), selector("span")).size(), 200000u);
}

TEST(NestingEstimate, FollowsEndTagsAndSkipsWhatNeverNests) {
    struct Case {
        std::string html;
        std::size_t depth;
    } const cases[] = {
        {"<div><div><p>x</div></div>", 3},
        {"<div><span></div><div><span></div><div><span></div>", 2},  // unclosed spans close with their div
        {"<ul><li>a<li>b<li>c</ul>", 2},
        {"<br><img><meta><hr><input>", 0},
        {"<script><div><div><div></script><p>", 1},
        {"<!-- <div><div> --><p>", 1},
        {"<div title='a>b'><span>", 2},
        {"<DIV><Div></div></DIV>", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(estimate_nesting_depth(c.html), c.depth);
    }
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<div/>";
    EXPECT_GT(estimate_nesting_depth(deep), max_nesting_depth);  // "/>" does not close an HTML element
}

}  // namespace
}  // namespace quarn
