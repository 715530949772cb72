/*
 * Checks how manifest JSON becomes a KivoServiceEntry, and how service ids, base URLs and
 * summaries are derived. The manifest cases go through one helper that parses JSON text under a
 * fixed id and an external source, while the identity cases call their functions directly or fill
 * an entry by hand. A missing or badly typed field is expected to give a default or an empty value
 * for that field, not to fail the whole entry. The base URL case changes process-wide environment
 * variables and unsets them before it ends.
 */
#include "kivo/manifest.h"

#include <gtest/gtest.h>

#include "kivo/identity.h"

namespace kivo {
namespace {

using nlohmann::json;

// The default id shows up again as the first keyword in the cases below. Malformed JSON text
// throws from json::parse, so a typo in a literal ends the test with an exception.
KivoServiceEntry parse(std::string_view manifest, std::string_view id = "daily-news") {
    return parse_service_manifest(id, "https://a.example", json::parse(manifest), ServiceSource::External);
}

TEST(Manifest, EmptyObjectGivesDefaults) {
    const auto e = parse("{}", "X");
    EXPECT_EQ(e.name, "X");
    EXPECT_EQ(e.category, "generic");
    EXPECT_TRUE(e.endpoints.empty());
    EXPECT_FALSE(e.search || e.mark || e.publisher || e.auth_kind);
    // The id X is lower-cased, and the name, which fell back on the id, adds no second x.
    EXPECT_EQ(e.keywords, (std::vector<std::string>{"x", "generic"}));
    EXPECT_EQ(e.hints, json::parse(R"({"category":"generic","rendering":null,"key_concepts":null,"description":null})"));
}

TEST(Manifest, NameCategoryKeywords) {
    auto e = parse(R"({"name":"The Daily News","category":"news","search":{"endpoint":"/s","domain_tags":["Headlines","NEWS","ab"]}})");
    // The id stays whole while the name is split into words. The category news and the tag NEWS
    // repeat a word already present, so news appears once, and the two-letter tag ab is left out.
    EXPECT_EQ(e.keywords, (std::vector<std::string>{"daily-news", "the", "daily", "news", "headlines"}));
    e = parse(R"({"name":5,"service_name":"Alt","category":""})");
    EXPECT_EQ(e.name, "Alt");
    // An empty category string is kept as given; generic stands in for a missing one.
    EXPECT_EQ(e.category, "");
    EXPECT_EQ(e.keywords, (std::vector<std::string>{"daily-news", "alt"}));
}

TEST(Manifest, Endpoints) {
    const auto e = parse(R"({"endpoints":[
        {"path":"/news/search"},
        {"path":"/items","params":[{"name":"q"}],"method":"post"},
        {"path":"/items2","params":[{"name":"query"}],"auth_required":true},
        {"path":"/Search"},
        {"path":"items"},
        "not an object"]})");
    // Six items go in and four come out: "items" has no leading slash and the last one is not an
    // object. Search support comes from the path /news/search or a parameter named q; /Search and
    // query do not count.
    ASSERT_EQ(e.endpoints.size(), 4u);
    EXPECT_TRUE(e.endpoints[0].supports_search);
    EXPECT_EQ(e.endpoints[0].method, "GET");
    EXPECT_TRUE(e.endpoints[1].supports_search);
    EXPECT_EQ(e.endpoints[1].method, "post");
    EXPECT_FALSE(e.endpoints[2].supports_search);
    EXPECT_TRUE(e.endpoints[2].auth_required);
    EXPECT_FALSE(e.endpoints[3].supports_search);
}

TEST(Manifest, AuthPublisherMark) {
    EXPECT_EQ(parse(R"({"auth":{"type":" OAuth2 "}})").auth_kind, "oauth2");
    EXPECT_FALSE(parse(R"({"auth":{"type":"basic"}})").auth_kind);
    EXPECT_FALSE(parse(R"({"auth":{"type":3}})").auth_kind);
    for (const auto* p : {R"({"provider":{}})", R"({"provider":null})", R"({"provider":"   "})"}) EXPECT_FALSE(parse(p).publisher) << p;
    EXPECT_TRUE(parse(R"({"provider":[]})").publisher);

    // Builds the manifest by joining strings, so path must need no JSON escaping. The extra text
    // lands at the top level and must begin with a comma.
    const auto mark = [](const std::string& path, const std::string& extra) {
        return parse(R"({"ai_hints":{"hints_version":"h","rendering":{"theme":{"brand":{"mark":{"path":")" + path + R"("}}}}})" + extra + "}").mark;
    };
    EXPECT_FALSE(mark("12345", ""));
    EXPECT_FALSE(mark(std::string(513, 'a'), ""));
    EXPECT_EQ(mark("123456", "")->hints_version, "h");
    EXPECT_TRUE(mark(std::string(512, 'a'), ""));
    // versioning.hints_version wins over the one in ai_hints, and a value that is not a string
    // gives "0" instead of falling back on "h".
    EXPECT_EQ(mark("123456", R"(,"versioning":{"hints_version":3})")->hints_version, "0");
}

TEST(Manifest, SearchAndLanguages) {
    EXPECT_FALSE(parse(R"({"search":{"endpoint":"/search?q="}})").search);
    auto e = parse(R"({"search":{"endpoint":"/search","relevance_weight":2,"response_schema":{"result_keys":[],"result_types":["a"]}}})");
    ASSERT_TRUE(e.search);
    EXPECT_EQ(e.search->param, "q");
    EXPECT_EQ(e.search->relevance_weight, 2.0);
    // An empty result_keys drops the response schema but leaves the rest of the search block in
    // place.
    EXPECT_FALSE(e.search->response_schema);
    EXPECT_EQ(parse(R"({"search":{"endpoint":"/s"}})").search->relevance_weight, 0.5);

    EXPECT_EQ(parse(R"({"languages":{"default":"es","content":["ES","pt_br"],"negotiation":"accept_language"}})").languages,
              (std::vector<std::string>{"es", "pt-BR"}));
    EXPECT_TRUE(parse(R"({"languages":{"default":"es","content":["es"],"negotiation":"Accept_Language"}})").languages.empty());
    EXPECT_TRUE(parse(R"({"languages":{"default":"fr","content":["es"],"negotiation":"accept_language"}})").languages.empty());
    // One bad content tag voids the whole block, whereas accept_language_tags skips such a tag.
    EXPECT_TRUE(parse(R"({"languages":{"default":"es","content":["es","xyz1"],"negotiation":"accept_language"}})").languages.empty());
    // nlohmann::json keeps object keys sorted, hence a before z.
    EXPECT_EQ(parse(R"({"intents":{"z":1,"a":2}})").intents, (std::vector<std::string>{"a", "z"}));
    EXPECT_EQ(parse(R"({"content_taxonomy":["a",1,"b"]})").content_taxonomy, (std::vector<std::string>{"a", "b"}));
}

TEST(Identity, NormalizeDomain) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"example.com", "example-com"}, {"https://API.Example.com:8443/", "api-example-com-8443"}, {"example.com/shop/", "example-com-shop"},
        {"  Example.COM  ", "example-com"}, {"https://https://a.example", "a-example"}, {"http://https://a.example", "https---a-example"},
        {"a.example///", "a-example"}, {"host:8080", "host-8080"}, {"", ""}, {"https://", ""}};
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_domain(in), out) << in;
}

TEST(Identity, AcceptServiceId) {
    EXPECT_EQ(accept_service_id(json::object(), "d"), "d");
    EXPECT_EQ(accept_service_id(json{{"service_id", 3}}, "d"), "d");
    EXPECT_EQ(accept_service_id(json{{"service_id", " My_Service "}}, "d"), "my_service");
    for (const std::string& bad : std::vector<std::string>{"-abc", "a.b", std::string(65, 'a'), std::string(demo_services[0])})
        EXPECT_EQ(accept_service_id(json{{"service_id", bad}}, "d"), "d") << bad;
    EXPECT_EQ(accept_service_id(json{{"service_id", std::string(64, 'a')}}, "d"), std::string(64, 'a'));
}

// A readable data_fidelity decides by itself, whatever the source. When it is blank or not a
// string, a Pelorin entry still gets a fidelity value.
TEST(Identity, Fidelity) {
    KivoServiceEntry e;
    e.source = ServiceSource::External;
    EXPECT_FALSE(service_fidelity(e));
    e.quality = json{{"data_fidelity", "SYNTHETIC"}};
    EXPECT_TRUE(service_fidelity(e));
    e.source = ServiceSource::Pelorin;
    e.quality = json{{"data_fidelity", " Live "}};
    EXPECT_FALSE(service_fidelity(e));
    e.quality = json{{"data_fidelity", "  "}};
    EXPECT_TRUE(service_fidelity(e));
    e.quality = json{{"data_fidelity", 1}};
    EXPECT_TRUE(service_fidelity(e));
}

TEST(Identity, BaseUrls) {
    ::setenv("KIVO_BASE_URL", " https://k.test/// ", 1);
    EXPECT_EQ(kivo_base_url("x"), "https://k.test/x");
    ::setenv("KIVO_BASE_URL", "/", 1);
    // Taken while the variable is still "/", which trims down to nothing, so that it can be
    // compared with the result for an unset variable.
    const std::string fallback = kivo_base_url("x");
    ::unsetenv("KIVO_BASE_URL");
    EXPECT_EQ(fallback, kivo_base_url("x"));
    EXPECT_TRUE(fallback.starts_with("https://"));
    ::setenv("ORVANE_LANDING_URL", "  https://land.test//  ", 1);
    EXPECT_EQ(landing_base_url(), std::vector<std::string>{"https://land.test"});
    ::unsetenv("ORVANE_LANDING_URL");
}

TEST(Identity, Summary) {
    KivoServiceEntry e;
    e.id = "a";
    e.source = ServiceSource::Pelorin;
    const auto s = to_json(service_summary(e));
    // Comparing the dumped text also pins the key order, which is not alphabetical.
    EXPECT_EQ(s.dump(), R"({"id":"a","name":"","baseUrl":"","category":"","publisher":null,"source":"pelorin","needsAuth":false,"authKind":null,"demoOnly":true,"endpoints":[]})");
    EXPECT_TRUE(summarize_services({}).empty());
}

}  // namespace
}  // namespace kivo
