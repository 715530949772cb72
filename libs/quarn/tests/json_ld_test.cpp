#include <gtest/gtest.h>

#include <string>

#include "quarn/json_ld.h"

namespace quarn {
namespace {

using nlohmann::json;

JsonLdBlocks blocks_of(const std::vector<std::string>& texts) {
    std::string html;
    for (const auto& t : texts) html += "<script type=\"application/ld+json\">" + t + "</script>";
    return read_json_ld(read_head_meta(html));
}

std::vector<std::vector<std::string>> types_of(const JsonLdBlocks& b) {
    std::vector<std::vector<std::string>> out;
    out.reserve(b.entities.size());
    for (const auto& e : b.entities) out.push_back(e.types);
    return out;
}

TEST(JsonLd, CleansCommentAndCdataWrappers) {
    struct Case {
        std::string text;
        std::uint64_t unparseable;
        std::size_t entities;
    } const cases[] = {
        {R"(<!--{"@type":"A"}-->)", 0, 1},
        {R"(//<![CDATA[{"@type":"A"}//]]>)", 0, 1},
        {R"(  <!--//<![CDATA[{"@type":"A"}//]]>-->  )", 0, 1},
        {"<!--\n//<![CDATA[{\"@type\":\"A\"}//]]>-->", 1, 0},
        {"   \n ", 0, 0},
        {R"({"a":1,})", 1, 0},
        {R"({"a":1} // note)", 1, 0},
        {R"({"a":1}{"b":2})", 1, 0},
        {R"([{"@type":"A"},{"@type":"B"}])", 0, 2},
        {R"("just a string")", 0, 0},
        {R"({})", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto b = blocks_of({c.text});
        EXPECT_EQ(b.unparseable, c.unparseable);
        EXPECT_EQ(b.entities.size(), c.entities);
    }
    const auto mixed = blocks_of({R"({"@type":"A"})", "{broken", R"({"@type":"B"})"});
    EXPECT_EQ(mixed.unparseable, 1u);
    EXPECT_EQ(types_of(mixed), (std::vector<std::vector<std::string>>{{"A"}, {"B"}}));
}

TEST(JsonLd, DepthLimitOf127Levels) {
    auto nested = [](int levels) { return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']'); };
    EXPECT_EQ(blocks_of({nested(127)}).unparseable, 0u);
    EXPECT_EQ(blocks_of({nested(128)}).unparseable, 1u);
}

TEST(JsonLd, FlattensGraphsAndMainEntities) {
    const auto graph = blocks_of({R"({"@context":"https://schema.org","@graph":[{"@type":"WebSite"},{"@type":"NewsArticle"}]})"});
    ASSERT_EQ(graph.entities.size(), 3u);
    EXPECT_TRUE(graph.entities[0].types.empty());
    EXPECT_EQ(graph.entities[0].properties, json({{"@context", "https://schema.org"}}));
    EXPECT_EQ(types_of(graph)[2], std::vector<std::string>{"NewsArticle"});

    EXPECT_EQ(blocks_of({R"({"@graph":[{"@type":"A"}]})"}).entities.size(), 1u);

    const auto chain = blocks_of({R"({"@type":"T0","mainEntity":{"@type":"T1","mainEntity":{"@type":"T2","mainEntity":{"@type":"T3"}}}})"});
    EXPECT_EQ(types_of(chain), (std::vector<std::vector<std::string>>{{"T0"}, {"T1"}, {"T2"}}));
    EXPECT_TRUE(chain.entities[0].properties.contains("mainEntity"));

    const auto in_graph = blocks_of({R"({"@graph":[{"@type":"P","mainEntity":{"@type":"C"}},{"@type":"Q"}]})"});
    EXPECT_EQ(types_of(in_graph), (std::vector<std::vector<std::string>>{{"P"}, {"C"}, {"Q"}}));
}

TEST(JsonLd, TypeNamesAndFamilies) {
    EXPECT_EQ(normalize_type_name(" https://schema.org/NewsArticle"), "NewsArticle");
    EXPECT_EQ(normalize_type_name("schema:Product"), "Product");
    EXPECT_EQ(normalize_type_name("newsarticle"), "newsarticle");
    EXPECT_EQ(normalize_type_name("https://schema.org/"), std::nullopt);
    const auto arr = blocks_of({R"({"@type":[3,"","Product","http://schema.org/Car"]})"});
    EXPECT_EQ(arr.entities[0].types, (std::vector<std::string>{"Product", "Car"}));

    EXPECT_EQ(type_family({"VideoObject", "NewsArticle"}), JsonLdFamily::Article);
    EXPECT_EQ(type_family({"newsarticle"}), std::nullopt);
    EXPECT_EQ(type_family({}), std::nullopt);
    EXPECT_EQ(type_family({"WebPage"}), std::nullopt);
    EXPECT_EQ(type_family({"DiscussionForumPosting"}), JsonLdFamily::Post);
}

TEST(JsonLd, MainEntityPrefersTheOneNamingThePage) {
    const auto b = blocks_of({R"([{"@type":"NewsArticle","url":"https://other.example/"},
                                  {"@type":"Product","url":"HTTPS://Shop.example/item/#top"}])"});
    auto chosen = choose_main_entity(b.entities, "https://shop.example/item///#x");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->second, JsonLdFamily::Product);

    const auto by_page = blocks_of({R"([{"@type":"Product"},{"@type":"VideoObject","mainEntityOfPage":{"@id":"https://a.example/v"}}])"});
    EXPECT_EQ(choose_main_entity(by_page.entities, "https://a.example/v")->second, JsonLdFamily::Media);

    const auto order = blocks_of({R"([{"@type":"SocialMediaPosting"},{"@type":"Product"},{"@type":"Article","n":1},{"@type":"Article","n":2}])"});
    const auto first_article = choose_main_entity(order.entities, "https://x.example/");
    ASSERT_TRUE(first_article);
    EXPECT_EQ(first_article->first->properties.at("n"), 1);
    EXPECT_FALSE(choose_main_entity(blocks_of({R"({"@type":"WebSite"})"}).entities, "https://x.example/"));
}

TEST(JsonLd, PropertyReaders) {
    const json v = json::parse(R"({"b":true,"arr":["", "word"],"i":20,"f":20.0,"s":" a \n b ","n":{"name":"N"},
        "rel":"/path","obj":{"url":"","@id":"https://x.example/id"},"list":["https://a/", "b", {"url":"https://c/"}]})");
    EXPECT_EQ(json_ld_text(member(v, "b")), std::nullopt);
    EXPECT_EQ(json_ld_text(member(v, "arr")), "word");
    EXPECT_EQ(json_ld_text(member(v, "i")), "20");
    EXPECT_EQ(json_ld_text(member(v, "f")), "20.0");
    EXPECT_EQ(json_ld_text(member(v, "s")), "a b");
    EXPECT_EQ(json_ld_text(member(v, "n")), std::nullopt);
    EXPECT_EQ(json_ld_text(member(v, "missing")), std::nullopt);
    EXPECT_EQ(json_ld_name(member(v, "n")), "N");
    EXPECT_EQ(json_ld_name(member(v, "i")), std::nullopt);
    EXPECT_EQ(json_ld_item_name(member(v, "arr")), std::nullopt);
    EXPECT_EQ(json_ld_url(member(v, "rel")), std::nullopt);
    EXPECT_EQ(json_ld_url(member(v, "obj")), "https://x.example/id");
    EXPECT_EQ(json_ld_urls(member(v, "list")), (std::vector<std::string>{"https://a/", "https://c/"}));
    EXPECT_EQ(json_ld_names(json::parse(R"(["a", 3, {"name":"b"}, {"x":1}])")), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace quarn
