/*
 * Feeds small HTML strings to read_head_meta and checks what the lookups draw from the resulting
 * ParsedPage: meta values, title, canonical address and language. Parsing comes first, and the
 * lookups share that one page. A value that is missing, blank or refused comes back as
 * std::nullopt.
 */
#include <gtest/gtest.h>

#include "quarn/page.h"

namespace quarn {
namespace {

TEST(HeadMeta, IndexesPropertyAndNameWithCollapsedContent) {
    // The first tag has both name and property, so its content is found under either key. Keys are
    // trimmed but keep their case, which leaves Ann under author and Bob under Author.
    const std::string html = "<head><meta name=description property=og:description content='  A\n B'>"
                             "<meta name=' author ' content='Ann'><meta name=Author content='Bob'>"
                             "<meta name=x><meta name=y content='   '>"
                             "<meta property=og:title content=First><meta property=og:title content=Second></head>"
                             "<body><meta name=body content=here></body>";
    const ParsedPage page = read_head_meta(html);
    EXPECT_EQ(meta_first(page, "description"), "A B");
    EXPECT_EQ(meta_first(page, "og:description"), "A B");
    EXPECT_EQ(meta_first(page, "author"), "Ann");
    EXPECT_EQ(meta_first(page, "Author"), "Bob");
    // No content attribute and content that collapses to nothing both count as no value.
    EXPECT_EQ(meta_first(page, "x"), std::nullopt);
    EXPECT_EQ(meta_first(page, "y"), std::nullopt);
    EXPECT_EQ(meta_first(page, "og:title"), "First");
    EXPECT_EQ(meta_all(page, "og:title"), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(meta_first(page, "body"), "here");
}

TEST(HeadMeta, TitleTakesTheFirstTitleElementOnly) {
    EXPECT_EQ(page_title(read_head_meta("<title>  Hello\n  World </title>")), "Hello World");
    // An empty first title ends the search, so the title inside the svg does not stand in for it.
    EXPECT_EQ(page_title(read_head_meta("<title></title><body><svg><title>later</title></svg>")), std::nullopt);
    EXPECT_EQ(page_title(read_head_meta("<p>no title")), std::nullopt);
}

TEST(HeadMeta, CanonicalLinksMustBeAbsoluteHttp) {
    struct Case {
        const char* href;
        std::optional<std::string> expected;
    } const cases[] = {
        {"https://example.com/a", "https://example.com/a"},
        {"  https://example.com/a  ", "https://example.com/a"},
        {"/a", std::nullopt},
        {"//example.com/a", std::nullopt},
        {"HTTPS://example.com/a", std::nullopt},
        {"http://", "http://"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.href);
        const ParsedPage page = read_head_meta(std::string("<link rel=canonical href='") + c.href + "'>");
        EXPECT_EQ(canonical_url(page), c.expected);
    }
}

// Underscores become hyphens, and a two-letter region is put in capitals while a script stays
// lower case. A one-letter or seven-letter first subtag, an empty subtag or one of nine letters
// refuses the whole tag.
TEST(Language, TagsAreNormalisedOrRefused) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    } const cases[] = {
        {"EN_us", "en-US"}, {"zh-hant-tw", "zh-hant-TW"}, {"de-CH-1996", "de-CH-1996"}, {"es-419", "es-419"},
        {"en-", std::nullopt}, {"english", std::nullopt}, {"i-default", std::nullopt}, {"en-abcdefghi", std::nullopt},
        {"", std::nullopt}, {"   ", std::nullopt}, {"en--us", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(normalize_language_tag(c.text), c.expected);
    }
    EXPECT_EQ(page_language(read_head_meta("<html lang=' pt_br '>")), "pt-BR");
    EXPECT_EQ(page_language(read_head_meta("<html>")), std::nullopt);
}

}  // namespace
}  // namespace quarn
