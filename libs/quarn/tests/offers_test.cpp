#include <gtest/gtest.h>

#include <cmath>

#include "quarn/offers.h"

namespace quarn {
namespace {

using nlohmann::json;

std::optional<QuarnPrice> price(const char* offer) { return price_of(json::parse(offer)); }

TEST(Prices, ReadsPricesInTheirShapes) {
    EXPECT_EQ(price(R"({"price":"1,299.00","priceCurrency":"usd"})"), (QuarnPrice{1299, "USD"}));
    EXPECT_EQ(price(R"({"price":"$19.99","lowPrice":10,"priceCurrency":"USD"})"), std::nullopt);
    EXPECT_EQ(price(R"({"price":"$19.99","lowPrice":10,"priceCurrency":"USD","priceSpecification":{"price":5}})"), (QuarnPrice{5, "USD"}));
    EXPECT_EQ(price(R"({"lowPrice":10,"priceCurrency":"eur"})"), (QuarnPrice{10, "EUR"}));
    EXPECT_EQ(price(R"({"price":3,"priceSpecification":{"priceCurrency":"gbp"}})"), (QuarnPrice{3, "GBP"}));
    EXPECT_EQ(price(R"({"priceSpecification":[{"price":3,"priceCurrency":"gbp"}]})"), std::nullopt);
    EXPECT_EQ(price(R"({"price":0,"priceCurrency":"USD"})"), (QuarnPrice{0, "USD"}));
    EXPECT_EQ(price(R"({"price":-2.5,"priceCurrency":"USD"})"), (QuarnPrice{-2.5, "USD"}));
    EXPECT_EQ(price(R"({"price":5})"), std::nullopt);
}

TEST(Prices, DecimalCommaWhereTheTextShowsIt) {
    struct Case {
        const char* text;
        std::optional<double> value;
    } const cases[] = {
        {"19,99", 19.99}, {"19,99 €", 19.99}, {"1.299,00", 1299.0}, {"1,299.00", 1299.0}, {"1,299", 1299.0},
        {"1,234,567", 1234567.0}, {"12", 12.0}, {" +1e3 ", 1000.0}, {".5", 0.5}, {"5.", 5.0}, {"$19.99", std::nullopt},
        {"19.99 USD", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"1.2.3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = number_of(&static_cast<const json&>(json(c.text)));
        ASSERT_EQ(got.has_value(), c.value.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.value);
        }
    }
    EXPECT_TRUE(std::isinf(*parse_amount_text("-Infinity")));
    EXPECT_TRUE(std::isnan(*parse_amount_text("NaN")));
}

TEST(Counts, WholeNonNegativeNumbersOnly) {
    const json cases = json::parse(R"([12, "12", 12.0, "1,234", 12.5, -3, "word", null, 1e30])");
    const std::optional<std::uint64_t> expected[] = {12, 12, 12, 1234, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                     std::numeric_limits<std::uint64_t>::max()};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].dump());
        EXPECT_EQ(count_of(&cases[i]), expected[i]);
    }
}

TEST(Availability, SchemaNamesAndLinks) {
    const json cases = json::parse(R"(["https://schema.org/InStock", "http://schema.org/OutOfStock", "PreOrder", "schema:InStock",
        "instock", "https://schema.org/", ["https://schema.org/SoldOut"], {"x":1}])");
    const std::optional<bool> expected[] = {true, false, true, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].dump());
        EXPECT_EQ(availability_of(&cases[i]), expected[i]);
    }
}

TEST(People, NamesLinksAndHandles) {
    const json v = json::parse(R"({"s":"Ann  Lee","o":{"name":"Bo","url":"https://b.example/bo"},"frag":{"name":"Cy","@id":"#cy"},
        "noname":{"url":"https://x/"},"arr":[{"url":"https://x/"},"Di Ek"],
        "h":{"name":"Hu","alternateName":"@hu","identifier":"id1","image":{"url":"https://img/hu.png"}},"hid":{"name":"Hi","identifier":"id2"}})");
    EXPECT_EQ(person_of(member(v, "s"), true), (QuarnPerson{"name:ann-lee", "Ann Lee", std::nullopt, std::nullopt}));
    EXPECT_EQ(person_of(member(v, "o"), false)->id, "https://b.example/bo");
    EXPECT_EQ(person_of(member(v, "frag"), false)->id, "name:cy");
    EXPECT_EQ(person_of(member(v, "noname"), false), std::nullopt);
    EXPECT_EQ(person_of(member(v, "arr"), false)->display_name, "Di Ek");
    EXPECT_EQ(person_of(member(v, "h"), true), (QuarnPerson{"name:hu", "Hu", "@hu", "https://img/hu.png"}));
    EXPECT_EQ(person_of(member(v, "h"), false)->handle, std::nullopt);
    EXPECT_EQ(person_of(member(v, "hid"), true)->handle, "id2");
    EXPECT_EQ(name_slug_id("!!! ..."), "name:unknown");
    EXPECT_EQ(name_slug_id("  Élodie DÜRR-Smith! "), "name:élodie-dürr-smith");
}

}  // namespace
}  // namespace quarn
