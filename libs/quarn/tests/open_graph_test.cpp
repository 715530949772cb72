#include <gtest/gtest.h>

#include "quarn/builders.h"
#include "quarn/derive.h"

namespace quarn {
namespace {

using nlohmann::json;

OgMeta og_of(const std::string& head) { return read_og_meta(read_head_meta(head)); }

std::string meta(const std::string& key, const std::string& value) { return "<meta property=\"" + key + "\" content=\"" + value + "\">"; }

json derive(const std::string& html) {
    auto page = new_quarn_page("https://og.example/p", html, 1000);
    return record_to_json(derive_record(*page, MarkBy::Client));
}

TEST(OpenGraph, Durations) {
    struct Case {
        std::string head;
        std::optional<std::uint64_t> seconds;
    } const cases[] = {
        {meta("og:video:duration", "330"), 330},      {meta("og:video:duration", "+330"), 330},
        {meta("og:video:duration", "PT5M30S"), 330},  {meta("og:video:duration", "PT1H"), 3600},
        {meta("og:video:duration", "P1DT12H"), 129600}, {meta("og:video:duration", "PT0.5S"), 1},
        {meta("og:video:duration", "PT1.5M"), 90},    {meta("og:video:duration", "P1W"), 604800},
        {meta("og:video:duration", "5:30"), std::nullopt}, {meta("og:video:duration", "P1Y"), std::nullopt},
        {meta("og:video:duration", "pt5m"), std::nullopt}, {meta("og:video:duration", "P"), std::nullopt},
        {meta("og:video:duration", "PT"), std::nullopt},   {meta("og:video:duration", "PT1.2.3S"), std::nullopt},
        {meta("og:video:duration", "-5"), std::nullopt},
        {meta("og:video:duration", "5:30") + meta("video:duration", "330"), std::nullopt},
        {meta("video:duration", "330"), 330},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        EXPECT_EQ(og_of(c.head).duration_s, c.seconds);
    }
}

TEST(OpenGraph, PricesAndTheirSignal) {
    EXPECT_EQ(og_of(meta("product:price:amount", "1,299.00") + meta("product:price:currency", "usd")).price, (QuarnPrice{1299, "USD"}));
    EXPECT_EQ(og_of(meta("product:price:amount", "19,99") + meta("product:price:currency", "EUR")).price, (QuarnPrice{19.99, "EUR"}));
    EXPECT_EQ(og_of(meta("product:price:amount", "$19.99") + meta("product:price:currency", "USD")).price, std::nullopt);
    EXPECT_EQ(og_of(meta("product:price:amount", "19.99")).price, std::nullopt);
    // The first key present decides, even when its value does not parse.
    EXPECT_EQ(og_of(meta("product:price:amount", "n/a") + meta("og:price:amount", "5") + meta("og:price:currency", "USD")).price, std::nullopt);
    const json no_currency = derive(meta("product:price:amount", "5"));
    for (const auto& s : no_currency["derived"]["signals"]) EXPECT_NE(s, "og:price");
}

TEST(OpenGraph, FieldsAndTags) {
    const OgMeta og = og_of(meta("og:url", "/relative") + meta("og:locale", "en_US") + meta("og:image", "a.png") +
                            meta("og:image:secure_url", "https://b.png") + meta("og:video", "v1") + meta("og:video:secure_url", "v2") +
                            meta("article:tag", "News, World") + meta("article:tag", "news") + meta("article:tag", "Politics") +
                            meta("og:type", "Article"));
    EXPECT_EQ(og.url, std::nullopt);
    EXPECT_EQ(og.locale, "en-US");
    EXPECT_EQ(og.image, "a.png");
    EXPECT_EQ(og.video_url, "v2");
    EXPECT_EQ(og.og_type, "article");
    EXPECT_EQ(dedup_tags(og.tags, 20), (std::vector<std::string>{"News", "World", "Politics"}));
    EXPECT_EQ(og_of(meta("og:locale", "english")).locale, std::nullopt);
    std::vector<std::string> many;
    many.reserve(30);
    for (int i = 0; i < 30; ++i) many.push_back(std::string("t").append(std::to_string(i)));
    EXPECT_EQ(dedup_tags(many, 20).size(), 20u);
}

TEST(OpenGraph, TypeDecidesTheRecordKind) {
    struct Case {
        std::string type;
        std::string kind;
    } const cases[] = {
        {"Article", "kivo:article"}, {"video.movie", "kivo:media_item"}, {"video.episode", "kivo:media_item"},
        {"product.item", "kivo:product"}, {"website", "kivo:web_page"}, {"profile", "kivo:web_page"}, {"book", "kivo:web_page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(derive(meta("og:type", c.type) + meta("og:title", "T"))["kivo_type"], c.kind);
    }
    EXPECT_EQ(derive(meta("og:type", "article"))["kivo_type"], "kivo:web_page");  // no title anywhere
    EXPECT_EQ(derive(meta("og:type", "article") + "<h1>Heading</h1>")["title"], "Heading");
}

TEST(OpenGraph, ArticleAuthorsAndProductLabels) {
    const json linked = derive(meta("og:type", "article") + meta("og:title", "T") + meta("article:author", "https://p.example/ann") +
                               "<article><p>x</p><a rel=author>Ann Lee</a></article>");
    EXPECT_EQ(linked["author"], json::parse(R"({"id":"https://p.example/ann","display_name":"Ann Lee"})"));
    const json link_only = derive(meta("og:type", "article") + meta("og:title", "T") + meta("article:author", "https://p.example/ann"));
    EXPECT_FALSE(link_only.contains("author"));

    struct Case {
        std::string amount;
        std::string label;
    } const cases[] = {{"20", "Lamp \u2014 20 EUR"}, {"19.5", "Lamp \u2014 19.50 EUR"}, {"19.99", "Lamp \u2014 19.99 EUR"}};
    for (const auto& c : cases) {
        const json p = derive(meta("og:type", "product") + meta("og:title", "Lamp") + meta("product:price:amount", c.amount) +
                              meta("product:price:currency", "eur"));
        EXPECT_EQ(p["label"], c.label);
        EXPECT_EQ(p["title"], "Lamp");
    }
    EXPECT_EQ(product_label("Desk", QuarnPrice{0.999, "USD"}), "Desk \u2014 1.00 USD");
}

TEST(OpenGraph, ProductAvailability) {
    struct Case {
        const char* text;
        std::optional<bool> in_stock;
    } const cases[] = {{"In Stock", true}, {"in_stock", true}, {"InStock", true}, {"out of stock", false}, {"limited availability", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const json p = derive(meta("og:type", "product") + meta("og:title", "Lamp") + meta("product:availability", c.text));
        if (c.in_stock) EXPECT_EQ(p["in_stock"], *c.in_stock);
        else EXPECT_FALSE(p.contains("in_stock"));
    }
}

}  // namespace
}  // namespace quarn
