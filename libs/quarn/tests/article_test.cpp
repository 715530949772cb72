/*
 * Feeds small HTML strings through the head parser and the article reader, then checks the chosen
 * container, the Markdown body, the paragraph counts, and the heading, date and author. outline()
 * is the one path from text to result and parses afresh on each call, so the tests share no state
 * and can run in any order. The reading-time test stands apart and works on plain text.
 */
#include <gtest/gtest.h>

#include <string>

#include "quarn/article.h"

namespace quarn {
namespace {

ArticleMarkup outline(const std::string& html) { return read_article_markup(read_head_meta(html)); }

// Only the x's count as paragraph text, so the expected totals are count times chars_each:
// paragraphs_of(3, 10) holds 30 characters.
std::string paragraphs_of(std::size_t count, std::size_t chars_each) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += "<p>" + std::string(chars_each, 'x') + "</p>";
    return out;
}

TEST(ArticleMarkup, WritesTheContainerAsMarkdown) {
    const auto a = outline("<article><h2>Intro</h2><p>Hello world</p><ul><li>a</li><li>b</li></ul><hr></article>");
    EXPECT_EQ(a.container, "article");
    // Blocks are joined by one blank line and list items by a single newline, with no newline
    // after the last block.
    EXPECT_EQ(a.body_md, "## Intro\n\nHello world\n\n- a\n- b\n\n---");
    EXPECT_EQ(a.paragraphs, 1u);
    EXPECT_EQ(a.paragraph_chars, 11u);
}

TEST(ArticleMarkup, WritesCodeQuotesAndNestedBlocks) {
    // The newline right after the pre tag is dropped by HTML parsing. The blank pre and the empty
    // ol must leave no block and no extra blank line, and the loose text after the quoted
    // paragraph joins it on one line.
    const auto a = outline("<article><p>x</p><pre>\ncode\n</pre><pre>   </pre><blockquote><p>said</p> it</blockquote>"
                           "<ul><li><p>item</p></li></ul><div><section><p>deep</p></section></div><ol></ol></article>");
    EXPECT_EQ(a.body_md, "x\n\n```\ncode\n```\n\n> said it\n\n- item\n\ndeep");
    EXPECT_EQ(a.paragraphs, 2u);  // the p in the quote and the item do not count
}

TEST(ArticleMarkup, SkipsHiddenChildrenButNotTheContainer) {
    const std::string hidden[] = {
        "<table><tr><td><p>t</p></td></tr></table>", "<aside><p>t</p></aside>", "<figure><p>t</p></figure>",
        "<header><p>t</p></header>", "<footer><p>t</p></footer>", "<nav><p>t</p></nav>", "<div hidden><p>t</p></div>",
        "<div aria-hidden=true><p>t</p></div>", "<div role=navigation><p>t</p></div>",
    };
    for (const auto& part : hidden) {
        SCOPED_TRACE(part);
        // The article itself is hidden in each round, so "kept" shows that hiding is judged on
        // what lies inside the container, not on the container.
        const auto a = outline("<article hidden><p>kept</p>" + part + "</article>");
        EXPECT_EQ(a.body_md, "kept");
        EXPECT_EQ(a.paragraphs, 1u);
    }
    // The attribute values are matched with their case: TRUE and Navigation hide nothing, so both
    // paragraphs count.
    const auto shown = outline("<article><div aria-hidden=TRUE><p>a</p></div><div role=Navigation><p>b</p></div></article>");
    EXPECT_EQ(shown.paragraphs, 2u);
}

TEST(ArticleMarkup, ChoosesTheArticleWithMostParagraphText) {
    // An article with 30 characters of paragraph text still beats a main with 1000.
    EXPECT_EQ(outline("<article>" + paragraphs_of(3, 10) + "</article><main>" + paragraphs_of(10, 100) + "</main>").container,
              "article");
    const auto longer = outline("<article>" + paragraphs_of(1, 800) + "</article><article><h1>B</h1>" + paragraphs_of(1, 1200) + "</article>");
    EXPECT_EQ(longer.paragraph_chars, 1200u);
    EXPECT_EQ(longer.h1, "B");
    // On equal text, 800 against 800, the first article in document order stays chosen.
    const auto tie = outline("<article><h1>A</h1>" + paragraphs_of(1, 800) + "</article><article><h1>B</h1>" + paragraphs_of(1, 800) + "</article>");
    EXPECT_EQ(tie.h1, "A");
    // Text that is not in a paragraph gives an article no weight, so the main with four characters
    // wins.
    const auto divs = outline("<article><div>text only</div></article><main><p>para</p></main>");
    EXPECT_EQ(divs.container, "main");
    EXPECT_EQ(divs.body_md, "para");
}

// Pages whose prose stands outside any article or main: the body comes from the element that holds
// the most paragraph text net of link text, and no container is claimed for it.
TEST(ArticleMarkup, WithoutAContainerTheDensestProseIsTheBody) {
    const std::string story = "<p>" + std::string(300, 's') + "</p><p>" + std::string(200, 't') + "</p>";
    struct Case {
        std::string name, html;
        // nullopt means the record has no body, which is not the same as an empty one.
        std::optional<std::string> body;
    };
    // All 904 characters here are link text, so the net count is 0 and the 500 characters of the
    // story win.
    const std::string menu = "<div class=menu><p><a href=/a>" + std::string(900, 'm') + "</a></p><p><a href=/b>more</a></p></div>";
    const Case cases[] = {
        {"prose in divs beats a longer list of links", menu + "<div id=story><h2>Sub</h2>" + story + "</div>",
         "## Sub\n\n" + std::string(300, 's') + "\n\n" + std::string(200, 't')},
        {"hidden prose is not counted", "<aside><p>" + std::string(2000, 'h') + "</p></aside><div>" + story + "</div>",
         std::string(300, 's') + "\n\n" + std::string(200, 't')},
        {"the paragraphs' own parent wins over a wrapper", "<div class=wrap><div class=text>" + story + "</div><p>x</p></div>",
         std::string(300, 's') + "\n\n" + std::string(200, 't')},
        {"a page of links only has no body", "<div><p><a href=/x>links</a></p></div>", std::nullopt},
        {"a main that holds a paragraph stays the container", "<main><p>short</p></main><div>" + story + "</div>", "short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = outline("<body><h1>Head</h1>" + c.html + "</body>");
        EXPECT_EQ(a.body_md, c.body);
        EXPECT_EQ(a.h1, "Head");
    }
    const auto a = outline("<div>" + story + "</div>");
    EXPECT_FALSE(a.container);
    EXPECT_EQ(a.paragraphs, 2u);
    EXPECT_EQ(a.paragraph_chars, 500u);
}

TEST(ArticleMarkup, HeadingDateAndAuthorWithFallbacks) {
    // The article has no h1, so the one in the page header is used. For the date, the time inside
    // the article wins over the earlier one outside it. Outer spaces are trimmed and inner runs
    // become one space.
    const auto a = outline("<header><h1>Site heading</h1></header><time datetime='2020-01-01'></time>"
                           "<article><p>x</p><time datetime=' 2024-05-01 '></time><a rel=author>Ann  Lee</a></article>");
    EXPECT_EQ(a.h1, "Site heading");
    EXPECT_EQ(a.published, "2024-05-01");
    EXPECT_EQ(a.author, "Ann Lee");
    EXPECT_TRUE(a.has_time && a.has_article && a.has_h1 && !a.has_main);

    // The author link holds an image and no text, so the name comes from the meta element, not
    // from the itemprop span that follows.
    const auto image_byline = outline("<meta name=author content='Meta Author'><article><p>x</p><a rel=author><img src=a.png></a>"
                                      "<span itemprop=author>Later</span></article>");
    EXPECT_EQ(image_byline.author, "Meta Author");

    const auto outside = outline("<time datetime='2020-01-01'></time><meta itemprop=datePublished content='2021-02-03'><article><p>x</p></article>");
    EXPECT_EQ(outside.published, "2021-02-03");

    // The nested name is taken by itself, without the "extra" beside it.
    const auto itemprop = outline("<article><p>x</p><div itemprop=author><span itemprop=name>Bo</span> extra</div></article>");
    EXPECT_EQ(itemprop.author, "Bo");

    // Without a container the body comes from the densest prose, but no container is claimed.
    const auto none = outline("<div><p>x</p></div>");
    EXPECT_FALSE(none.container);
    EXPECT_EQ(none.body_md, "x");
    EXPECT_EQ(none.paragraphs, 1u);
}

TEST(ArticleMarkup, DeepNestingIsWrittenWithoutRecursion) {
    std::string html = "<article>";
    // The spans are never closed, so the paragraph sits 200,000 levels down. A walk with one stack
    // frame per level would risk running out of stack here.
    for (int i = 0; i < 200000; ++i) html += "<span>";
    html += "<p>deep paragraph</p>";
    const auto a = outline(html);
    EXPECT_EQ(a.body_md, "deep paragraph");
}

TEST(ReadingTime, TwoHundredThirtyWordsAMinuteRoundedUp) {
    auto words = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += "w ";
        return out;
    };
    // Seconds are words * 60 / 230, rounded up: 23 words give exactly 6, 24 give 6.26 and so 7,
    // 231 give 60.26 and so 61.
    EXPECT_EQ(reading_time_seconds(words(1)), 1u);
    EXPECT_EQ(reading_time_seconds(words(23)), 6u);
    EXPECT_EQ(reading_time_seconds(words(24)), 7u);
    EXPECT_EQ(reading_time_seconds(words(230)), 60u);
    EXPECT_EQ(reading_time_seconds(words(231)), 61u);
    // Text without words has no reading time, rather than a time of 0.
    EXPECT_EQ(reading_time_seconds(""), std::nullopt);
    EXPECT_EQ(reading_time_seconds(" \n "), std::nullopt);
}

}  // namespace
}  // namespace quarn
