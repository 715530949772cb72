/*
 * Pins the exact text the JSON writer produces and checks that the parser reads it back without
 * loss. Tables compare numbers and strings with expected bytes, a seeded random run covers doubles
 * the tables can't list, and the layout test fixes key order and indentation. Numbers go through
 * both `format_json_double` and `write_json`, so the two must agree. A change to the output format
 * shows up here as a text mismatch.
 */
#include "base/json_write.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "base/json.h"

namespace orvane::base {
namespace {

using nlohmann::ordered_json;

TEST(JsonWriter, NumberText) {
    struct Case {
        double value;
        std::string_view text;
    };
    // The switch points matter most: 1e15 is still written out in full with ".0", while 1e16 takes
    // an exponent. At the small end 0.00001 stays positional and 1e-6 does not. Digits are the
    // fewest that read back to the same double, so 0.1 stays short but 0.1 + 0.2 needs 17 digits.
    // Values JSON has no number for become null.
    const Case cases[] = {
        {1500, "1500.0"},
        {35, "35.0"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-2.5, "-2.5"},
        {123456.789, "123456.789"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {1e21, "1e21"},
        {1.2345678901234567e20, "1.2345678901234567e20"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000015, "0.000015"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_json_double(c.value), c.text);
        EXPECT_EQ(write_json(nlohmann::json(c.value)), c.text);
    }
    // Integers must not pass through double: 2^64 - 1 has more significant bits than a double
    // holds, so its last digits would change. The pair 2 and 2.0 shows that the stored type, not
    // the value, decides whether ".0" is written.
    EXPECT_EQ(write_json(nlohmann::json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(write_json(nlohmann::json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(write_json(nlohmann::json(2)), "2");
    EXPECT_EQ(write_json(nlohmann::json(2.0)), "2.0");
}

TEST(JsonWriter, DoublesReadBackExactly) {
    // The fixed seed makes every run test the same values, so a failure can be repeated.
    std::mt19937_64 random(20261217);
    for (int i = 0; i < 20000; ++i) {
        // Using raw bits as a double spreads the values over all exponents, subnormals included,
        // which a uniform range would hardly reach.
        const double value = std::bit_cast<double>(random());
        // NaN and the infinities are written as null and can't come back as numbers. They are
        // about 1 in 2048 of the patterns, so nearly all rounds still count.
        if (!std::isfinite(value)) continue;
        const std::string text = format_json_double(value);
        const auto back = parse_json(text);
        ASSERT_TRUE(back) << text;
        // A whole value such as 35 keeps its ".0" for this reason: without it the parser would
        // return an integer.
        ASSERT_TRUE(back->is_number_float()) << text;
        // Bits are compared because == treats 0.0 and -0.0 as equal and would hide a lost sign.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back->get<double>()), std::bit_cast<std::uint64_t>(value)) << text;
    }
}

TEST(JsonWriter, StringEscapes) {
    struct Case {
        std::string_view name;
        std::string text;
        std::string_view json;
    };
    // The control-character case passes a length of 3, since its first byte is NUL and would end a
    // C string. Literals are split before "b" because a hex escape would otherwise take that
    // letter as another digit. In the last case C3 opens a two-byte sequence that "b" can't
    // complete, so C3 alone is replaced and "b" is kept.
    const Case cases[] = {
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other controls in lower-case hex", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"slash and DEL stay", "a/b\x7f", "\"a/b\x7f\""},
        {"non-ASCII stays", "\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\""},
        {"ill-formed UTF-8 becomes U+FFFD", "a\xC3" "b\xFF", "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_json(nlohmann::json(c.text)), c.json);
    }
}

TEST(JsonWriter, KeyOrderAndLayout) {
    ordered_json record;
    record["last_seen_version"] = nullptr;
    record["whats_new_enabled"] = true;
    EXPECT_EQ(write_json_pretty(record), "{\n  \"last_seen_version\": null,\n  \"whats_new_enabled\": true\n}");
    EXPECT_EQ(write_json(record), R"({"last_seen_version":null,"whats_new_enabled":true})");

    ordered_json nested;
    // Arrays and objects are built by name because a bare braced list whose elements are all
    // string-keyed pairs would be taken for an object.
    nested["z"] = ordered_json::array({1, ordered_json::object({{"b", 1}, {"a", 2}}), ordered_json::array()});
    nested["a"] = ordered_json::object();
    nested["m"] = 1.0;
    EXPECT_EQ(write_json(nested), R"({"z":[1,{"b":1,"a":2},[]],"a":{},"m":1.0})");
    EXPECT_EQ(write_json_pretty(nested),
              "{\n"
              "  \"z\": [\n"
              "    1,\n"
              "    {\n"
              "      \"b\": 1,\n"
              "      \"a\": 2\n"
              "    },\n"
              "    []\n"
              "  ],\n"
              "  \"a\": {},\n"
              "  \"m\": 1.0\n"
              "}");
    // The second argument is the text for one indent level and replaces the default two spaces.
    EXPECT_EQ(write_json_pretty(ordered_json::object({{"k", ordered_json::array({1})}}), "\t"), "{\n\t\"k\": [\n\t\t1\n\t]\n}");
    EXPECT_EQ(write_json_pretty(ordered_json::array()), "[]");
    EXPECT_EQ(write_json_pretty(ordered_json("x")), "\"x\"");

    // A plain tree writes its keys in ascending byte order, whatever order they were set in.
    nlohmann::json generic;
    generic["b"] = 1;
    generic["\xC3\xA9"] = 2;
    generic["B"] = 3;
    generic["a"] = 4;
    // The first bytes are 0x42, 0x61, 0x62 and 0xC3, compared as unsigned; as signed values the
    // last key would come first.
    EXPECT_EQ(write_json(generic), "{\"B\":3,\"a\":4,\"b\":1,\"\xC3\xA9\":2}");
}

TEST(JsonWriter, ReadWriteRoundTrip) {
    // The input is already in the writer's own form, so reading and writing must give it back
    // unchanged: -0.0 keeps its sign, 1e21 stays a float and the largest unsigned integer stays an
    // integer.
    const std::string text = R"({"a":[1,-1,2.5,-0.0,1e21,18446744073709551615,"x\u0001/"],"b":{"c":null,"d":false}})";
    const auto value = parse_ordered_json(text);
    ASSERT_TRUE(value);
    EXPECT_EQ(write_json(*value), R"({"a":[1,-1,2.5,-0.0,1e21,18446744073709551615,"x\u0001/"],"b":{"c":null,"d":false}})");
}

}  // namespace
}  // namespace orvane::base
