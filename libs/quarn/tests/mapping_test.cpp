#include <gtest/gtest.h>

#include "quarn/derive.h"
#include "quarn/mapping.h"

namespace quarn {
namespace {

using nlohmann::json;

json derive_ld(const json& entity, const std::string& extra = "") {
    auto page = new_quarn_page("https://m.example/p", "<script type=\"application/ld+json\">" + entity.dump() + "</script>" + extra, 1000);
    return record_to_json(derive_record(*page, MarkBy::Client));
}

TEST(ProductMapping, OffersVariantsImagesAndStock) {
    json p = {{"@type", "Product"}, {"name", "Desk"}};
    p["offers"] = json::parse(R"(["nope", {"price":12.5,"priceCurrency":"eur","availability":"OutOfStock","seller":"Acme"}, {"price":1,"priceCurrency":"USD"}])");
    p["hasVariant"] = json::parse(R"([{"offers":{"availability":"InStock"}}])");
    json r = derive_ld(p);
    EXPECT_EQ(r["label"], "Desk \u2014 12.50 EUR");
    EXPECT_EQ(r["in_stock"], false);
    EXPECT_EQ(r["seller"], json::parse(R"({"id":"name:acme","name":"Acme"})"));

    p.erase("offers");
    p["hasVariant"] = json::array();
    for (int i = 0; i < 60; ++i) p["hasVariant"].push_back({{"sku", std::to_string(i)}});
    p["image"] = json::array();
    for (int i = 0; i < 12; ++i) p["image"].push_back("https://img/" + std::to_string(i));
    r = derive_ld(p);
    EXPECT_EQ(r["variants"].size(), 50u);
    EXPECT_EQ(r["images"].size(), 10u);
    EXPECT_EQ(r["label"], "Desk");
    EXPECT_FALSE(r.contains("in_stock"));
    EXPECT_FALSE(r.contains("seller"));

    p["hasVariant"] = json::parse(R"([{"offers":{"availability":"OutOfStock"}},{"offers":{"price":7,"priceCurrency":"USD","availability":"InStock"}}])");
    r = derive_ld(p);
    EXPECT_EQ(r["in_stock"], true);
    EXPECT_EQ(r["price"], json::parse(R"({"value":7.0,"currency":"USD"})"));

    p["hasVariant"] = json::parse(R"(["a","b"])");
    EXPECT_FALSE(derive_ld(p).contains("variants"));
    p["hasVariant"] = json::parse(R"({"name":"only"})");
    EXPECT_EQ(derive_ld(p)["variants"].size(), 1u);

    p.erase("image");
    EXPECT_EQ(derive_ld(p, "<meta property=og:image content='https://og/img'>")["images"], json::array({"https://og/img"}));
    p["keywords"] = "shoes, running";
    p["category"] = "Shoes";
    EXPECT_EQ(derive_ld(p)["tags"], json::parse(R"(["shoes","running"])"));
}

TEST(ProductMapping, RatingsFromAnyEntity) {
    json entities = json::array({{{"@type", "Product"}, {"name", "Desk"}},
                                 {{"@type", "WebPage"}, {"aggregateRating", {{"ratingValue", "4.5"}, {"reviewCount", 12.5}, {"ratingCount", 9}}}}});
    json r = derive_ld(entities);
    EXPECT_EQ(r["rating"], 4.5);
    EXPECT_FALSE(r.contains("review_count"));
    entities[1]["aggregateRating"].erase("reviewCount");
    entities[1]["aggregateRating"]["ratingCount"] = "1,234";
    EXPECT_EQ(derive_ld(entities)["review_count"], 1234);
}

TEST(PostMapping, BodiesAndInteractionStatistics) {
    EXPECT_EQ(post_body_text("<div><b>bold</b>  text</div>"), "bold text");
    EXPECT_EQ(post_body_text("line one\nline two"), "line one\n\nline two");
    EXPECT_EQ(post_body_text("<p></p>"), std::nullopt);

    json post = {{"@type", "SocialMediaPosting"}, {"articleBody", "Hi"}, {"commentCount", 4}};
    post["interactionStatistic"] = json::parse(R"([{"interactionType":"CommentAction","userInteractionCount":2.5},
        {"interactionType":"DislikeAction","userInteractionCount":9},
        {"interactionType":"LikeAction","userInteractionCount":3},{"interactionType":"schema:LikeAction","userInteractionCount":"x"}])");
    const json r = derive_ld(post);
    EXPECT_EQ(r["body"], "Hi");
    EXPECT_EQ(r["replies_count"], 4);
    EXPECT_FALSE(r.contains("likes"));
    EXPECT_EQ(r["label"], "Hi");
    EXPECT_EQ(derive_ld({{"@type", "SocialMediaPosting"}, {"text", "<p></p>"}})["kivo_type"], "kivo:web_page");
}

TEST(ArticleAndMediaMapping, SourcesInOrder) {
    json a = {{"@type", "Article"}, {"headline", "H"}, {"datePublished", "yesterday"}, {"keywords", json::parse(R"(["a", 3, {"name":"b"}])")}};
    json r = derive_ld(a, "<meta property=article:published_time content='2024-05-01'><meta property=og:updated_time content='2024-06-01'>");
    EXPECT_EQ(r["published_ts"], 1714521600);
    EXPECT_FALSE(r.contains("updated_ts"));
    EXPECT_EQ(r["tags"], json::parse(R"(["a","b"])"));
    EXPECT_EQ(r["source"]["name"], "m.example");

    json m = {{"@type", "VideoObject"}, {"uploadDate", "not a date"}, {"datePublished", "2024-05-01"}, {"duration", "90"},
              {"aggregateRating", json::array({{{"ratingValue", 5}}})}};
    r = derive_ld(m, "<meta property=og:title content='From OG'><meta property=og:video:duration content=45>");
    EXPECT_EQ(r["title"], "From OG");
    EXPECT_FALSE(r.contains("release_ts"));
    EXPECT_EQ(r["duration_s"], 45);
    EXPECT_FALSE(r.contains("rating"));
    EXPECT_EQ(r["derived"]["synthesized"], json::parse(R"(["$.ts"])"));
    EXPECT_EQ(derive_ld({{"@type", "VideoObject"}})["kivo_type"], "kivo:web_page");
}

}  // namespace
}  // namespace quarn
