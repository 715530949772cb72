/*
 * Checks how the service registry's JSON is read and written, from single records up to the whole
 * registry file. Record tests put a JsonReader over a literal and call one reader, while registry
 * tests start from sample_entry(), turn it into JSON, damage a copy and read it back. Many checks
 * compare the exact error text, so rewording a reader's message breaks them. The registry tests
 * also fix how far a failure reaches: a bad entry is dropped with its reason, but a malformed file
 * fails as a whole.
 */
#include "kivo/records.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using nlohmann::json;


// Gives the error detail of a failed read, or an empty string when the read succeeds. A comparison
// with EXPECT_NE against "" therefore means that the text must be refused, whatever the message
// says.
template <typename T>
std::string error_of(std::string_view text, base::JsonResult<T> (*read)(base::JsonReader&)) {
    base::JsonReader r(text);
    auto v = read(r);
    return v ? std::string() : v.error().detail;
}

TEST(Records, EndpointForms) {
    base::JsonReader object(R"({"path":"/items","method":"GET","description":"","supports_search":false})");
    const auto ep = read_endpoint(object);
    ASSERT_TRUE(ep) << ep.error().message;
    EXPECT_FALSE(ep->auth_required);
    EXPECT_EQ(to_json(*ep).dump(), R"({"path":"/items","method":"GET","description":"","supports_search":false,"auth_required":false})");

    // The array form goes by position. The fifth element is auth_required and may be left out, in
    // which case it is false; the other four are needed, so the three-element array below is
    // refused.
    base::JsonReader four(R"(["/a","GET","d",true])");
    EXPECT_FALSE(read_endpoint(four)->auth_required);
    base::JsonReader five(R"(["/a","GET","d",true,true])");
    EXPECT_TRUE(read_endpoint(five)->auth_required);

    // A repeated field is an error even when both values are equal, as with the two "/a" paths in
    // the last case.
    const std::pair<std::string_view, std::string_view> bad[] = {
        {R"(["/a","GET","d"])", "invalid length 3, expected struct KivoEndpoint with 5 elements"},
        {R"({"path":"items","method":"GET","description":"","supports_search":false})",
         "endpoint \"items\" is not an absolute path on the service: does not start with '/', so it can name another host"},
        {R"({"path":"/a","method":"GET","description":""})", "missing field `supports_search`"},
        {R"({"path":"/a","path":"/a","method":"GET","description":"","supports_search":false})", "duplicate field `path`"},
    };
    for (const auto& [text, message] : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error_of<KivoEndpoint>(text, &read_endpoint), message);
    }
    // A bare string is neither the object nor the array form. Only part of the message is compared
    // here, so the rest of its wording is free to change.
    EXPECT_NE(error_of<KivoEndpoint>("\"x\"", &read_endpoint).find("expected struct KivoEndpoint"), std::string::npos);
}

TEST(Records, SearchPreviewAndMark) {
    // The unknown field "extra" holds nested values, so the reader has to skip a whole subtree and
    // not just one token. The weight is given as the integer 1 and must be accepted as a
    // floating-point value.
    base::JsonReader r(R"({"endpoint":"/search","param":"q","domain_tags":[],"relevance_weight":1,"extra":[[{}]]})");
    const auto s = read_search(r);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->relevance_weight, 1.0);
    // Optional parts that were absent on input are written as explicit nulls, the weight comes out
    // as 1.0, and the unknown field is not carried over.
    EXPECT_EQ(to_json(*s).dump(),
              R"({"endpoint":"/search","param":"q","domain_tags":[],"relevance_weight":1.0,"response_schema":null,"preview_fields":null})");
    // Values are not converted between JSON types: the string "1" is no weight, and a null in
    // place of domain_tags is no empty list.
    EXPECT_NE(error_of<KivoSearch>(R"({"endpoint":"/s","param":"q","domain_tags":[],"relevance_weight":"1"})", &read_search), "");
    EXPECT_EQ(error_of<KivoSearch>(R"({"endpoint":"/s","param":"q","domain_tags":[]})", &read_search), "missing field `relevance_weight`");
    EXPECT_NE(error_of<KivoSearch>(R"({"endpoint":"/s","param":"q","domain_tags":null,"relevance_weight":1})", &read_search), "");
    EXPECT_EQ(error_of<KivoPreviewFields>(R"({"title":"t","snippet":"s"})", &read_preview_fields), "missing field `meta`");
    base::JsonReader p(R"({"title":"t","snippet":"s","image":null,"meta":[]})");
    EXPECT_FALSE(read_preview_fields(p)->image);
    base::JsonReader m(R"({"path":"items","hints_version":""})");
    EXPECT_TRUE(read_declared_mark(m));  // mark paths are not endpoint paths
}

TEST(Records, LanguagesBlock) {
    // The positions are default tag, content tags and negotiation. The default is given as "ES"
    // and must come back as "es", so tags are brought to lower case on reading.
    const auto block = languages_from_json(json::parse(R"(["ES", ["es", "en"], "accept_language"])"));
    ASSERT_TRUE(block) << block.error().message;
    EXPECT_EQ(block->default_tag.str(), "es");
    EXPECT_EQ(languages_from_json(json::parse(R"(["es", ["es"], "accept_language", 1])")).error().message,
              "invalid length 4, expected fewer elements in array");
    // The content has to be a list even for a single language, and one malformed tag such as
    // "english" fails the whole block.
    EXPECT_FALSE(languages_from_json(json::parse(R"({"default":"es","content":"es","negotiation":"accept_language"})")));
    EXPECT_FALSE(languages_from_json(json::parse(R"({"default":"es","content":["es","english"],"negotiation":"accept_language"})")));
}

// An entry with nearly every part filled, so that a round trip exercises nested records as well as
// plain strings. The other tests look up its JSON by field name and change it, so a field removed
// here can break them. The results of check_endpoint_path are dereferenced unchecked, which
// requires paths that start with '/'.
KivoServiceEntry sample_entry() {
    KivoServiceEntry e;
    e.id = "news";
    e.name = "Daily News";
    e.base_url = "https://k.test/news";
    e.category = "news";
    e.endpoints.push_back({*check_endpoint_path("/latest"), "GET", "latest", false, true});
    e.hints = json::parse(R"({"b":1,"a":2})");
    e.keywords = {"news", "daily"};
    e.source = ServiceSource::Pelorin;
    e.search = KivoSearch{*check_endpoint_path("/search"), "q", {"headlines"}, 0.5, KivoResponseSchema{{"items"}, {}}, std::nullopt};
    e.languages = {"en", "es"};
    e.mark = DeclaredMark{"/mark.svg", "3"};
    e.featured = {json(1), json::object()};
    e.quality = json{{"data_fidelity", "synthetic"}};
    return e;
}

TEST(Registry, RoundTripsAndWritesTheFileForm) {
    PersistedRegistry reg;
    reg.services["news"] = sample_entry();
    reg.cached_at = 1700000000;
    const std::string text = write_persisted_registry(reg);
    // Record fields keep a fixed order: "id" comes first, where sorting by key would put
    // "base_url" ahead of it. The indent is two spaces, and the text ends without a newline.
    EXPECT_TRUE(text.starts_with("{\n  \"services\": {\n    \"news\": {\n      \"id\": \"news\""));
    EXPECT_LT(text.find("\"services\""), text.find("\"cached_at\": 1700000000"));
    EXPECT_NE(text.back(), '\n');
    EXPECT_LT(text.find("\"a\": 2"), text.find("\"b\": 1"));  // free objects in key order
    const auto back = read_persisted_registry(text);
    ASSERT_TRUE(back) << back.error().message;
    // A damaged entry would not make the read itself fail, so the dropped list has to be checked
    // separately.
    EXPECT_TRUE(back->dropped.empty());
    EXPECT_EQ(back->registry.cached_at, 1700000000u);
    EXPECT_EQ(back->registry.services.at("news"), reg.services["news"]);
}

TEST(Registry, OneBadEntryCostsOnlyItself) {
    // Going through ordered_json keeps the written field order in this text. It is spliced in
    // below under the keys "a" and "e" although the entry's own id is "news", so a key that
    // differs from the id is no reason to drop an entry.
    const std::string good = nlohmann::ordered_json(to_json(sample_entry())).dump();
    json bad_path = json::parse(good);
    bad_path["endpoints"][0]["path"] = "items";
    json no_keywords = json::parse(good);
    no_keywords.erase("keywords");
    json lower_source = json::parse(good);
    lower_source["source"] = "external";
    // Five entries, of which b, c and d are damaged in one place each. The null cached_at must
    // read as no time at all, and the unknown member "other" must be ignored.
    const std::string text = R"({"services":{"a":)" + good + R"(,"b":)" + bad_path.dump() + R"(,"c":)" + no_keywords.dump() +
                             R"(,"d":)" + lower_source.dump() + R"(,"e":)" + good + R"(},"cached_at":null,"other":[1]})";
    const auto read = read_persisted_registry(text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->registry.services.size(), 2u);
    EXPECT_TRUE(read->registry.services.contains("a"));
    EXPECT_TRUE(read->registry.services.contains("e"));
    EXPECT_FALSE(read->registry.cached_at);
    // Dropped entries are listed in file order: index 0 is b, 1 is c and 2 is d. The second part
    // of each pair holds the reason.
    ASSERT_EQ(read->dropped.size(), 3u);
    EXPECT_NE(read->dropped[1].second.find("missing field `keywords`"), std::string::npos);
    EXPECT_NE(read->dropped[2].second.find("unknown variant `external`, expected `Pelorin` or `External`"), std::string::npos);
}

TEST(Registry, WholeFileFailures) {
    // The cases are empty text, an unclosed object, trailing text, a missing services member, a
    // fractional time, a negative time and a second document after the first. Trailing white
    // space, checked after the loop, is allowed.
    for (const std::string_view text : {"", "{\"services\":{}", "{\"services\":{}} x", "{\"cached_at\":1}", "{\"services\":{},\"cached_at\":1.5}",
                                        "{\"services\":{},\"cached_at\":-1}", "{\"services\":{}} {}"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_persisted_registry(text));
    }
    EXPECT_TRUE(read_persisted_registry("{\"services\":{}}\n \t")->registry.services.empty());
}

TEST(Registry, EntryRules) {
    json e = nlohmann::json::parse(nlohmann::ordered_json(to_json(sample_entry())).dump());
    // A missing languages member means an empty list, whereas an explicit null, tried further
    // down, is an error. For search and publisher a null reads as unset, and null hints stay a
    // JSON null.
    e.erase("languages");
    e["hints"] = nullptr;
    e["search"] = nullptr;
    e["publisher"] = nullptr;
    auto read = parse_service_entry(e.dump());
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(read->languages.empty());
    EXPECT_TRUE(read->hints.is_null());
    EXPECT_FALSE(read->search);
    EXPECT_FALSE(read->publisher);
    e["languages"] = nullptr;
    EXPECT_FALSE(parse_service_entry(e.dump()));
    // The null has to go first, or the entry would still fail for that reason and hide the one
    // tested next. Field names are case-sensitive: "ID" counts as an unknown member, so "id" is
    // reported missing.
    e.erase("languages");
    e["ID"] = e["id"];
    e.erase("id");
    EXPECT_EQ(parse_service_entry(e.dump()).error().detail, "missing field `id`");
}

}  // namespace
}  // namespace kivo
