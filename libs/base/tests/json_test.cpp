/*
 * Covers the JSON reader at its three levels: whole texts parsed into a tree, the pull reader that
 * record readers drive step by step, and exact conversions of values already in memory. Small
 * record types and readers defined here stand in for real callers, so the tests follow the same
 * order of calls: open a container, step to an element or key, consume its value, then finish.
 * Error tests compare the full message with its line and column, which makes wording and position
 * part of the contract.
 */
#include "base/json.h"

#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_write.h"

namespace orvane::base {
namespace {

// ---- Whole texts: positions, duplicate keys, depth, integer width, BOM, trailing text ----

struct ParseCase {
    std::string_view name;
    std::string text;
    // On success: the value written back compactly. On failure: the kind, line, column and message.
    std::optional<std::string> value;
    // This and the fields below it are compared only when value is empty.
    JsonErrorKind kind = JsonErrorKind::Syntax;
    std::size_t line = 0, column = 0;
    std::string_view message = {};
};

ParseCase ok(std::string_view name, std::string text, std::string value) {
    // The remaining members keep their defaults, which a successful case does not look at.
    return {name, std::move(text), std::move(value)};
}

ParseCase bad(std::string_view name, std::string text, JsonErrorKind kind, std::size_t line, std::size_t column,
              std::string_view message) {
    // The values are matched to ParseCase by position, so the order here must follow the order of
    // its fields. The empty value is what marks the case as a refusal.
    return {name, std::move(text), std::nullopt, kind, line, column, message};
}

// A depth of 3 gives "[[[]]]". The opening bracket number n is also column n, which is why the
// 128-level case fails at column 128.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonReader, ParsesWholeTextsStrictly) {
    using K = JsonErrorKind;
    // An error at the end of the text points one place past the last character: "[1," fails at
    // column 4. Columns count characters, not bytes, so in the row with an accent and an emoji x
    // is at column 8 although it is the twelfth byte. Integers that fit neither 64-bit type turn
    // into doubles, while a double that overflows is refused.
    const ParseCase cases[] = {
        ok("object", R"({"b":[1,true,null],"a":"x"})", R"({"a":"x","b":[1,true,null]})"),
        ok("white space around", " \t\r\n{}\n\n", "{}"),
        ok("escapes", R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")", "\"\\\"\\\\/\\b\\f\\n\\r\\t\xC3\xA9\xF0\x9F\x98\x80\""),
        ok("raw non-ASCII", "\"\xE2\x82\xAC\"", "\"\xE2\x82\xAC\""),
        ok("repeated key keeps the last value", R"({"a":1,"a":2})", R"({"a":2})"),
        ok("u64 max", "18446744073709551615", "18446744073709551615"),
        ok("beyond u64 is a double", "18446744073709551616", "1.8446744073709552e19"),
        ok("i64 min", "-9223372036854775808", "-9223372036854775808"),
        ok("below i64 is a double", "-9223372036854775809", "-9.223372036854776e18"),
        ok("minus zero is a double", "-0", "-0.0"),
        ok("fraction stays a double", "2.0", "2.0"),
        ok("underflow reads as zero", "1e-400", "0.0"),
        ok("127 levels", nested_arrays(127), nested_arrays(127)),
        bad("empty", "", K::EndOfInput, 1, 1, "end of input while parsing a value at line 1 column 1"),
        bad("only white space", "  \n ", K::EndOfInput, 2, 2, "end of input while parsing a value at line 2 column 2"),
        bad("byte-order mark", "\xEF\xBB\xBF{}", K::Syntax, 1, 1, "expected value at line 1 column 1"),
        bad("trailing text", "{} x", K::Syntax, 1, 4, "trailing characters at line 1 column 4"),
        bad("second value", "1 2", K::Syntax, 1, 3, "trailing characters at line 1 column 3"),
        bad("trailing comma in array", "[1,]", K::Syntax, 1, 4, "trailing comma at line 1 column 4"),
        bad("trailing comma in object", R"({"a":1,})", K::Syntax, 1, 8, "trailing comma at line 1 column 8"),
        bad("missing colon", R"({"a" 1})", K::Syntax, 1, 6, "expected `:` at line 1 column 6"),
        bad("unquoted key", "{a:1}", K::Syntax, 1, 2, "key must be a string at line 1 column 2"),
        bad("missing comma", "[1 2]", K::Syntax, 1, 4, "expected `,` or `]` at line 1 column 4"),
        bad("bad literal on line 3", "{\n  \"a\": 1,\n  \"b\": tru\n}", K::Syntax, 3, 11, "expected value at line 3 column 11"),
        bad("columns count characters", "[\"\xC3\xA9\xF0\x9F\x98\x80\", x]", K::Syntax, 1, 8, "expected value at line 1 column 8"),
        bad("unclosed array", "[1,", K::EndOfInput, 1, 4, "end of input while parsing a list at line 1 column 4"),
        bad("unclosed object", R"({"a":1)", K::EndOfInput, 1, 7, "end of input while parsing an object at line 1 column 7"),
        bad("unclosed string", "\"abc", K::EndOfInput, 1, 5, "end of input while parsing a string at line 1 column 5"),
        bad("short literal", "nul", K::EndOfInput, 1, 4, "end of input while parsing a value at line 1 column 4"),
        bad("leading zero", "01", K::Syntax, 1, 2, "invalid number at line 1 column 2"),
        bad("lone minus", "-", K::EndOfInput, 1, 2, "end of input while parsing a number at line 1 column 2"),
        bad("point without digits", "1.e5", K::Syntax, 1, 3, "invalid number at line 1 column 3"),
        bad("plus sign", "+1", K::Syntax, 1, 1, "expected value at line 1 column 1"),
        bad("overflowing double", "[1e400]", K::OutOfRange, 1, 2, "number out of range at line 1 column 2"),
        bad("lone surrogate", R"("\ud800")", K::LoneSurrogate, 1, 2, "lone surrogate in hex escape at line 1 column 2"),
        bad("low surrogate first", R"("\udc00\ud800")", K::LoneSurrogate, 1, 2,
            "lone surrogate in hex escape at line 1 column 2"),
        bad("bad escape", R"("\x")", K::Syntax, 1, 3, "invalid escape at line 1 column 3"),
        bad("bad hex", R"("\u12g4")", K::Syntax, 1, 6, "invalid escape at line 1 column 6"),
        bad("control character", "\"a\tb\"", K::Syntax, 1, 3,
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"),
        bad("ill-formed UTF-8", "\"a\xC3\"", K::Syntax, 1, 3, "invalid UTF-8 in string at line 1 column 3"),
        bad("encoded surrogate", "\"\xED\xA0\x80\"", K::Syntax, 1, 2, "invalid UTF-8 in string at line 1 column 2"),
        bad("128 levels", nested_arrays(128), K::Syntax, 1, 128, "nesting deeper than 127 levels at line 1 column 128"),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_json(c.text);
        if (c.value) {
            ASSERT_TRUE(parsed) << parsed.error().message;
            // Writing the value back also checks the number kind, since a double keeps its ".0",
            // and the key order, since this tree sorts its keys.
            EXPECT_EQ(write_json(*parsed), *c.value);
            continue;
        }
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().kind, c.kind);
        EXPECT_EQ(parsed.error().line, c.line);
        EXPECT_EQ(parsed.error().column, c.column);
        EXPECT_EQ(parsed.error().message, c.message);
        // The general code is the same for every kind of refusal in the table, OutOfRange
        // included; kind is what tells them apart.
        EXPECT_EQ(parsed.error().code, ErrorCode::InvalidData);
    }
}

TEST(JsonReader, KeepsIntegerWidthAndKind) {
    const auto value = parse_json(R"([2, 2.0, -2, 18446744073709551615, -0, 1e2])");
    ASSERT_TRUE(value);
    const auto& a = *value;
    EXPECT_TRUE(a[0].is_number_unsigned());
    EXPECT_TRUE(a[1].is_number_float());
    // is_number_integer is also true for unsigned values, so the second condition is needed to
    // show that -2 is held as signed.
    EXPECT_TRUE(a[2].is_number_integer() && !a[2].is_number_unsigned());
    EXPECT_EQ(a[3].get<std::uint64_t>(), 18446744073709551615u);
    EXPECT_TRUE(a[4].is_number_float());
    // An integer cannot hold a negative zero. Reading -0 as a double keeps the sign, which an
    // ordinary comparison with 0 would not reveal.
    EXPECT_TRUE(std::signbit(a[4].get<double>()));
    EXPECT_TRUE(a[5].is_number_float());
}

TEST(JsonReader, DuplicateKeysAndOrderFollowTheOptions) {
    const JsonReadOptions reject{.duplicate_keys = DuplicateKeys::Reject};
    // The reported place is the opening quote of the repeated key, at column 12 of the second
    // line. The inner "b" and the outer "b" do not clash, because keys are compared within one
    // object.
    const auto refused = parse_json("{\"a\":{\"b\":1},\n \"b\":null, \"a\":{}}", reject);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, JsonErrorKind::DuplicateKey);
    EXPECT_EQ(refused.error().message, "duplicate field `a` at line 2 column 12");
    // Equal repeated values are still a repeat; the same key in different objects is not.
    EXPECT_FALSE(parse_json(R"({"a":null,"a":null})", reject));
    EXPECT_TRUE(parse_json(R"([{"a":1},{"a":1}])", reject));

    const auto ordered = parse_ordered_json(R"({"z":1,"a":2,"z":3})");
    ASSERT_TRUE(ordered);
    // The repeated z keeps its first position but takes its last value.
    EXPECT_EQ(write_json(*ordered), R"({"z":3,"a":2})");
    const auto sorted = parse_json(R"({"z":1,"é":2,"B":3,"a":4})");
    ASSERT_TRUE(sorted);
    // Keys are ordered by their bytes: B is 42, a is 61, z is 7A and é begins with C3, all in hex.
    EXPECT_EQ(write_json(*sorted), R"({"B":3,"a":4,"z":1,"é":2})");
}

// A refused value says where in the tree reading stopped, so that a message that fails on a lone
// surrogate can be answered about its place; with the option, the rest of it still reads.
TEST(JsonReader, ErrorsNameTheirPlaceInTheTree) {
    using K = JsonErrorKind;
    const struct {
        std::string_view text;
        K kind;
        // The path from the root to the value that failed: a string step for an object key, an
        // unsigned step for an array index. In the first case the fault is in "params", then
        // "steps", then the element at index 1, then "text". It is empty when the root itself
        // fails.
        std::vector<JsonStep> place;
    } cases[] = {
        {R"({"params":{"steps":[{},{"text":"x\udc00\ud83d\ude00"}]},"id":1})",
         K::LoneSurrogate,
         {"params", "steps", 1U, "text"}},
        {R"([0,[1,"\ud800\u0041"]])", K::LoneSurrogate, {1U, 1U}},
        // In a key: the object's own place.
        {R"({"a":{"\udbff":1}})", K::LoneSurrogate, {"a"}},
        {R"("\ud800")", K::LoneSurrogate, {}},
        {R"({"a":[1,tru]})", K::Syntax, {"a", 1U}},
        {R"({"a":[1 2]})", K::Syntax, {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto json = parse_json(c.text);
        ASSERT_FALSE(json);
        EXPECT_EQ(json.error().kind, c.kind);
        EXPECT_EQ(json.error().place, c.place);
        // The ordered reader must report the same place, so callers can switch trees without
        // changing how they handle errors.
        const auto ordered = parse_ordered_json(c.text);
        ASSERT_FALSE(ordered);
        EXPECT_EQ(ordered.error().place, c.place);
    }

    const JsonReadOptions replace{.lone_surrogates = LoneSurrogates::Replace};
    const auto read = parse_json(R"({"id":7,"m":"a\ud800b\udc00\ud83d\ude00\ud800\u0041\ud800\\","k\udfff":1})",
                                 replace);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, (nlohmann::json{{"id", 7}, {"m", "a\uFFFDb\uFFFD\U0001F600\uFFFDA\uFFFD\\"}, {"k\uFFFD", 1}}));
    // Other faults are still refused where they are.
    const auto bad_escape = parse_json(R"({"m":"\ud800\u12g4"})", replace);
    ASSERT_FALSE(bad_escape);
    EXPECT_EQ(bad_escape.error().message, "invalid escape at line 1 column 17");
}

TEST(JsonReader, DepthLimitIsAnOption) {
    // The limit is inclusive: three levels pass with max_depth 3 and four do not. Objects count in
    // the same way as arrays.
    EXPECT_TRUE(parse_json(nested_arrays(3), {.max_depth = 3}));
    EXPECT_FALSE(parse_json(nested_arrays(4), {.max_depth = 3}));
    EXPECT_FALSE(parse_json(R"({"a":{"b":{"c":{}}}})", {.max_depth = 3}));
    // A deep text fails at the limit instead of exhausting the stack.
    EXPECT_FALSE(parse_json(nested_arrays(200'000)));
}

// ---- The pull reader, used the way record readers use it ----

struct Point {
    double x = 0, y = 0;
    // Empty when the field is absent and also when it is null; read_point treats the two alike.
    std::optional<double> bw;
    // Needed to compare whole vectors of points in the tests.
    bool operator==(const Point&) const = default;
};

// Object form with required x and y, or positional form [x, y, bw?].
JsonResult<Point> read_point(JsonReader& r) {
    Point p;
    // Opens whichever form is present and says which one it was; any other value is refused with
    // "expected struct Point". TRY returns a failure to the caller at once, so below it the reader
    // has succeeded so far.
    const JsonKind form = TRY(r.begin_record("struct Point"));
    if (form == JsonKind::Array) {
        // n is the number of elements already read, so "[[1]]" is reported as length 1.
        const auto too_short = [&](std::size_t n) { return std::unexpected(r.wrong_length(n, "struct Point with 3 elements")); };
        if (!TRY(r.next_element())) return too_short(0);
        p.x = TRY(r.read_f64());
        if (!TRY(r.next_element())) return too_short(1);
        p.y = TRY(r.read_f64());
        // The third element may be left out, so an array that ends here is a complete point with
        // no bw.
        if (!TRY(r.next_element())) return p;
        // consume_null takes a null and answers true. For anything else it leaves the value in
        // place, and read_f64 then reads it.
        if (!TRY(r.consume_null())) p.bw = TRY(r.read_f64());
        // This extra step is needed even after three good values: it moves past the closing
        // bracket, or else finds a fourth element. That error points at the extra element, while
        // one for a short array points at the closing bracket.
        if (TRY(r.next_element())) return std::unexpected(r.wrong_length(4, "struct Point with 3 elements"));
        return p;
    }
    // Kept apart from the values because bw may be null: with "bw": null followed by "bw": 2, p.bw
    // is still empty when the repeat arrives, and only the flag shows it.
    bool seen[3] = {};
    for (;;) {
        const std::optional<std::string> key = TRY(r.next_key());
        // An empty key is the normal end of the object; a broken one has already left through TRY.
        if (!key) break;
        const int field = *key == "x" ? 0 : *key == "y" ? 1 : *key == "bw" ? 2 : -1;
        if (field < 0) {
            // The reader now stands before the value of the unknown key. It has to be passed over
            // before next_key can be called again.
            TRY(r.skip_value());
            continue;
        }
        // Checked before the value is read, so that the error points at the repeated key and not
        // at something after it.
        if (seen[field]) return std::unexpected(r.duplicate_key(*key));
        seen[field] = true;
        if (field == 0) p.x = TRY(r.read_f64());
        if (field == 1) p.y = TRY(r.read_f64());
        if (field == 2 && !TRY(r.consume_null())) p.bw = TRY(r.read_f64());
    }
    // Required keys can be judged only once the object has closed, so the position is that of its
    // closing brace. x is tested first, and an empty object therefore reports x and not y.
    if (!seen[0]) return std::unexpected(r.missing_key("x"));
    if (!seen[1]) return std::unexpected(r.missing_key("y"));
    return p;
}

JsonResult<std::vector<Point>> read_points(std::string_view text) {
    JsonReader r(text);
    std::vector<Point> points;
    TRY(r.begin_array("a sequence"));
    while (TRY(r.next_element())) points.push_back(TRY(read_point(r)));
    // Refuses text after the closing bracket. Without this call, "[{\"x\": 1, \"y\": 2}] []" would
    // read as a success.
    TRY(r.finish());
    return points;
}

TEST(JsonPullReader, ReadsRecordsInBothForms) {
    // The rows cover keys out of order, a missing third element, a null one, a given one, and bw
    // in the object form.
    const auto points = read_points(R"([{"y": 2, "x": 1}, [3, 4], [5, 6, null], [7, 8, 9], {"x": 0, "y": 0, "bw": 1.5}])");
    ASSERT_TRUE(points) << points.error().message;
    EXPECT_EQ(*points, (std::vector<Point>{{1, 2, {}}, {3, 4, {}}, {5, 6, {}}, {7, 8, 9}, {0, 0, 1.5}}));
}

TEST(JsonPullReader, RecordErrorsNameTheKeyAndThePlace) {
    struct Case {
        std::string_view text;
        JsonErrorKind kind;
        std::string_view message;
    };
    // Reading stops at the first fault, so in the fourth row the empty object is reported and the
    // second record, which lacks y, is not reached. A wrong type is placed at the start of the
    // value. The row with "other" shows that a skipped value must still be well formed.
    const Case cases[] = {
        {"[{\"x\": 1,\n \"x\": 2, \"y\": 3}]", JsonErrorKind::DuplicateKey, "duplicate field `x` at line 2 column 2"},
        {"[{\"x\": null, \"y\": 1}]", JsonErrorKind::WrongType, "invalid type: null, expected f64 at line 1 column 8"},
        {"[{\"bw\": null, \"y\": 1, \"bw\": 2}]", JsonErrorKind::DuplicateKey, "duplicate field `bw` at line 1 column 23"},
        {"[{}, {\"x\": 1}]", JsonErrorKind::MissingKey, "missing field `x` at line 1 column 3"},
        {"[{\"x\": 1,\n  \"y\": 2}, {\"x\": 1\n}]", JsonErrorKind::MissingKey, "missing field `y` at line 3 column 1"},
        {"[[1]]", JsonErrorKind::WrongLength, "invalid length 1, expected struct Point with 3 elements at line 1 column 4"},
        {"[[1, 2, 3, 4]]", JsonErrorKind::WrongLength, "invalid length 4, expected struct Point with 3 elements at line 1 column 12"},
        {"[\"p\"]", JsonErrorKind::WrongType, "invalid type: string \"p\", expected struct Point at line 1 column 2"},
        {"[null]", JsonErrorKind::WrongType, "invalid type: null, expected struct Point at line 1 column 2"},
        {"[{\"x\": \"1\", \"y\": 2}]", JsonErrorKind::WrongType, "invalid type: string \"1\", expected f64 at line 1 column 8"},
        {"[{\"x\": 1, \"y\": 2, \"other\": [1, }]", JsonErrorKind::Syntax, "expected value at line 1 column 32"},
        {"[{\"x\": 1, \"y\": 2}] []", JsonErrorKind::Syntax, "trailing characters at line 1 column 20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto points = read_points(c.text);
        ASSERT_FALSE(points);
        EXPECT_EQ(points.error().kind, c.kind);
        EXPECT_EQ(points.error().message, c.message);
    }
}

TEST(JsonPullReader, SkippedValuesHaveNoDepthLimit) {
    // "deep" is not a field of Point, so read_point passes it to skip_value. Its 10,000 levels go
    // through there, while parse_json stops at the 128th by default.
    const std::string deep = "[{\"x\": 1, \"y\": 2, \"deep\": " + nested_arrays(10'000) + "}]";
    EXPECT_TRUE(read_points(deep));
    // A record's own levels do count: the points sit at levels 2 and 3 below.
    JsonReader shallow("[[1, 2]]", 1);
    ASSERT_TRUE(shallow.begin_array("a sequence"));
    ASSERT_TRUE(shallow.next_element());
    const auto refused = read_point(shallow);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "nesting deeper than 1 levels at line 1 column 2");
}

TEST(JsonPullReader, RawValuesAreTheirExactSourceText) {
    const std::string text = "{ \"a\" :\t1e3 , \"b\": {\n\t\"x\": \"\\u00e9\" } ,\"c\":[ 1,2 ]}";
    JsonReader r(text);
    ASSERT_TRUE(r.begin_object("a map"));
    std::vector<std::pair<std::string, std::string>> members;
    while (auto key = r.next_key()) {
        // key is a result that holds an optional. A read error ends the loop through the while
        // condition, whereas the end of the object is a success with nothing in it and needs this
        // second test.
        if (!*key) break;
        auto raw = r.read_raw_value();
        ASSERT_TRUE(raw) << raw.error().message;
        members.emplace_back(**key, std::string(*raw));
    }
    ASSERT_TRUE(r.finish());
    const std::vector<std::pair<std::string, std::string>> expected{
        {"a", "1e3"}, {"b", "{\n\t\"x\": \"\\u00e9\" }"}, {"c", "[ 1,2 ]"}};
    EXPECT_EQ(members, expected);

    JsonReader broken("[1, }");
    // Taking a value as raw text still checks its syntax, so a mismatched bracket is found here
    // and not by a later user of the text.
    const auto failed = broken.read_raw_value();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "expected value at line 1 column 5");
}

TEST(JsonPullReader, IntegerReadsAreExact) {
    struct Case {
        std::string_view text;
        std::string_view u64, i64, u32;  // value written back, or the error message
    };
    // The rows sit on the edges of the three types: 4294967295 is the last u32 and 4294967296 the
    // first refusal. An integer that does not fit is an "invalid value". Anything written with a
    // point or an exponent is an "invalid type", even when it is whole, as 2.0 and 1e3 are. -0 and
    // 18446744073709551616 read as doubles, so they fall in that second group.
    const Case cases[] = {
        {"0", "0", "0", "0"},
        {"18446744073709551615", "18446744073709551615",
         "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 1",
         "invalid value: integer `18446744073709551615`, expected u32 at line 1 column 1"},
        {"9223372036854775807", "9223372036854775807", "9223372036854775807",
         "invalid value: integer `9223372036854775807`, expected u32 at line 1 column 1"},
        {"9223372036854775808", "9223372036854775808",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 1",
         "invalid value: integer `9223372036854775808`, expected u32 at line 1 column 1"},
        {"4294967295", "4294967295", "4294967295", "4294967295"},
        {"4294967296", "4294967296", "4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 1"},
        {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 1", "-1",
         "invalid value: integer `-1`, expected u32 at line 1 column 1"},
        {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 1",
         "-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u32 at line 1 column 1"},
        {"2.0", "invalid type: floating point `2.0`, expected u64 at line 1 column 1",
         "invalid type: floating point `2.0`, expected i64 at line 1 column 1",
         "invalid type: floating point `2.0`, expected u32 at line 1 column 1"},
        {"1e3", "invalid type: floating point `1000.0`, expected u64 at line 1 column 1",
         "invalid type: floating point `1000.0`, expected i64 at line 1 column 1",
         "invalid type: floating point `1000.0`, expected u32 at line 1 column 1"},
        {"-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 1",
         "invalid type: floating point `-0.0`, expected i64 at line 1 column 1",
         "invalid type: floating point `-0.0`, expected u32 at line 1 column 1"},
        {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 1",
         "invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 1",
         "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 1"},
        {"\"5\"", "invalid type: string \"5\", expected u64 at line 1 column 1",
         "invalid type: string \"5\", expected i64 at line 1 column 1",
         "invalid type: string \"5\", expected u32 at line 1 column 1"},
        {"true", "invalid type: boolean `true`, expected u64 at line 1 column 1",
         "invalid type: boolean `true`, expected i64 at line 1 column 1",
         "invalid type: boolean `true`, expected u32 at line 1 column 1"},
    };
    // Turns a result into one string, number or message, so that a single column in the table can
    // hold either outcome.
    const auto text_of = [](const auto& result) {
        return result ? std::to_string(*result) : result.error().message;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A read moves its reader forward, so each of the three types needs a reader of its own
        // over the same text.
        JsonReader a(c.text), b(c.text), d(c.text);
        EXPECT_EQ(text_of(a.read_u64()), c.u64);
        EXPECT_EQ(text_of(b.read_i64()), c.i64);
        EXPECT_EQ(text_of(d.read_u32()), c.u32);
    }
}

TEST(JsonPullReader, OtherScalarReads) {
    JsonReader r(R"([1, 2.5, true, "a\u00e9", null, {"k": [1]}, 1e400])");
    ASSERT_TRUE(r.begin_array("a sequence"));
    ASSERT_TRUE(r.next_element());
    // read_f64 takes an integer as well, unlike the integer reads, which refuse 2.0.
    EXPECT_EQ(r.read_f64(), 1.0);
    ASSERT_TRUE(r.next_element());
    EXPECT_EQ(r.read_f64(), 2.5);
    ASSERT_TRUE(r.next_element());
    EXPECT_EQ(r.read_bool(), true);
    ASSERT_TRUE(r.next_element());
    EXPECT_EQ(r.read_string(), "a\xC3\xA9");
    ASSERT_TRUE(r.next_element());
    EXPECT_EQ(r.peek(), JsonKind::Null);
    // peek has only looked at the null; it is still there to be consumed.
    EXPECT_EQ(r.consume_null(), true);
    ASSERT_TRUE(r.next_element());
    // Builds a tree for one element in the middle of pull reading, after which stepping through
    // the outer array goes on as before.
    const auto free_value = r.read_value();
    ASSERT_TRUE(free_value);
    EXPECT_EQ(write_json(*free_value), R"({"k":[1]})");
    ASSERT_TRUE(r.next_element());
    const auto huge = r.read_f64();
    ASSERT_FALSE(huge);
    // A number too large for a double is an error and does not turn into infinity.
    EXPECT_EQ(huge.error().kind, JsonErrorKind::OutOfRange);

    JsonReader flags("[1, \"true\"]");
    ASSERT_TRUE(flags.begin_array("a sequence"));
    ASSERT_TRUE(flags.next_element());
    // There is no conversion from 1 to true.
    EXPECT_EQ(flags.read_bool().error().message, "invalid type: integer `1`, expected a boolean at line 1 column 2");
}

TEST(JsonPullReader, UnknownVariantListsTheNames) {
    JsonReader r("\"Passed\"");
    // The value is read before it is judged, as a record reader would do. The error then carries
    // the place where that string began, column 1, and not the place after it.
    ASSERT_TRUE(r.read_string());
    const std::string_view three[] = {"running", "passed", "failed"};
    const std::string_view two[] = {"Pelorin", "External"};
    EXPECT_EQ(r.unknown_variant("Passed", three).message,
              "unknown variant `Passed`, expected one of `running`, `passed`, `failed` at line 1 column 1");
    // Two names are joined with "or", three are listed after "one of". detail is the same wording
    // as message without the line and column.
    EXPECT_EQ(r.unknown_variant("x", two).detail, "unknown variant `x`, expected `Pelorin` or `External`");
    EXPECT_EQ(r.unknown_variant("x", two).kind, JsonErrorKind::UnknownVariant);
}

// ---- Values in memory ----

TEST(JsonValues, ExactConversionsOfATree) {
    // The indexes below refer to this list. It holds unsigned, signed and floating numbers side by
    // side, because the conversions look at the stored kind as well as the value. 4294967296 is
    // one more than a u32 can hold.
    const nlohmann::json values = {5u, -5, 2.0, "5", nullptr, 4294967296u, std::int64_t{7}};
    EXPECT_EQ(json_u64(values[0]), 5u);
    // A value in memory has no source position, so these messages end without a line and column.
    EXPECT_EQ(json_u64(values[1]).error().message, "invalid value: integer `-5`, expected u64");
    EXPECT_EQ(json_u64(values[1]).error().kind, JsonErrorKind::OutOfRange);
    EXPECT_EQ(json_u64(values[2]).error().message, "invalid type: floating point `2.0`, expected u64");
    EXPECT_EQ(json_u64(values[3]).error().message, "invalid type: string \"5\", expected u64");
    EXPECT_EQ(json_u64(values[4]).error().message, "invalid type: null, expected u64");
    // The stored kind is signed, but the value is not negative, so it is accepted. Code that
    // builds a tree from ordinary signed integers depends on this.
    EXPECT_EQ(json_u64(values[6]), 7u);  // a non-negative signed integer built in code
    EXPECT_EQ(json_u32(values[5]).error().message, "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(json_i64(values[1]), -5);
    // One step beyond what the other sign allows: the largest u64 has no i64 form, and it is
    // refused instead of wrapping round to -1.
    EXPECT_EQ(json_i64(nlohmann::json(18446744073709551615u)).error().kind, JsonErrorKind::OutOfRange);
    EXPECT_EQ(json_f64(values[0]), 5.0);
    EXPECT_EQ(json_f64(values[2]), 2.0);
    EXPECT_FALSE(json_f64(values[3]));
    EXPECT_EQ(describe_json_value(nlohmann::ordered_json::array()), "sequence");
    EXPECT_EQ(describe_json_value(nlohmann::json::object()), "map");
}

struct Visit {
    std::string url;
    std::int64_t visited_at_ms = 0;
};

// The JSON library finds this function by its name and argument types and expects it to throw on
// failure, since it returns nothing. parse_json_as turns such exceptions back into an error
// result.
void from_json(const nlohmann::json& in, Visit& v) {
    // at throws when the key is missing, and get_to throws when the value is not a string, so url
    // is required.
    in.at("url").get_to(v.url);
    // An absent time becomes 0. A present one goes through json_i64, because the library's own
    // conversion would cut 2.5 down to 2; json_or_throw passes the refusal on as an exception.
    v.visited_at_ms = in.contains("visited_at_ms") ? json_or_throw(json_i64(in["visited_at_ms"])) : 0;
}

TEST(JsonValues, ParseAsConvertsAndCatches) {
    const auto visit = parse_json_as<Visit>(R"({"url": "https://a.example/", "visited_at_ms": 12})");
    ASSERT_TRUE(visit);
    EXPECT_EQ(visit->url, "https://a.example/");
    EXPECT_EQ(visit->visited_at_ms, 12);

    const auto wrong = parse_json_as<Visit>(R"({"url": 5})");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code, ErrorCode::InvalidData);
    // The library's exception text begins with a bracketed identifier, which is not part of the
    // message here.
    EXPECT_EQ(wrong.error().message, "type must be string, but is number");

    const auto repeated = parse_json_as<Visit>(R"({"url": "a", "url": "b"})");
    ASSERT_FALSE(repeated);
    // Repeated keys are refused on this route, although parse_json without options keeps the last
    // value.
    EXPECT_EQ(repeated.error().message, "duplicate field `url` at line 1 column 14");

    // The text as a whole is checked before conversion. The first object also lacks url, but the
    // trailing characters are what gets reported.
    EXPECT_EQ(parse_json_as<Visit>("{} {}").error().message, "trailing characters at line 1 column 4");
    EXPECT_EQ(parse_json_as<Visit>(R"({"url": "a", "visited_at_ms": 2.5})").error().message,
              "invalid type: floating point `2.5`, expected i64");
    EXPECT_EQ(parse_json_as<Visit>(R"({"url": "a", "visited_at_ms": 9223372036854775808})").error().message,
              "invalid value: integer `9223372036854775808`, expected i64");
}

// ---- Record tables: the one field-table reader the record libraries share ----

struct Entry {
    std::string id;
    std::optional<std::string> note;
    std::int64_t at = 0;
    std::vector<std::string> tags;
};

// The position in this table is both the place in the positional form and the index handed to the
// callback in read_entry, so reordering it means reordering that switch. true marks a required
// field: id and at here.
constexpr std::array<JsonField, 4> entry_fields{{{"id", true}, {"note"}, {"at", true}, {"tags"}}};

JsonResult<Entry> read_entry(std::string_view text, const JsonPositions& positions) {
    JsonReader r(text);
    Entry e;
    // read_record deals with the container, unknown and repeated keys and missing fields. The
    // callback's part is to consume exactly one value for field i and store it; an error it
    // returns ends the read.
    TRY(r.read_record("struct Entry", entry_fields, positions, [&](std::size_t i) -> JsonResult<void> {
        switch (i) {
        case 0: e.id = TRY(r.read_string()); break;
        // A null leaves note empty, as does a missing key.
        case 1: e.note = TRY(r.read_optional_string()); break;
        case 2: e.at = TRY(r.read_i64()); break;
        // Index 3, the tags. A fifth field would also land here unless it is given a case of its
        // own.
        default: e.tags = TRY(r.read_strings()); break;
        }
        return {};
    }));
    TRY(r.finish());
    return e;
}

TEST(JsonRecordTable, ReadsBothFormsAndWordsEachPositionalRule) {
    // With the defaults an array may stop once the required fields are covered: ["e", null, 5]
    // reads without tags, but ["e"] does not, because at is in the third place.
    const JsonPositions by_default{};
    // Changes just the number in the message. For ["e"] the default says length 1, the elements
    // present, while this says 2, the place of the first missing element.
    const JsonPositions missing_place{.short_names_missing_place = true};
    // Here the optional tail is compulsory, so ["e", null, 5] fails with length 3. too_long
    // replaces the wording for a fifth element.
    const JsonPositions all_needed{.min_elements = 4, .too_long = "trailing characters: fewer elements in array"};
    // Refuses the array form outright, so the error is a wrong type at the opening bracket and not
    // a wrong length.
    const JsonPositions object_only{.accepted = false};
    struct Case {
        std::string_view text;
        // Points at one of the four settings above, so the same text can appear in several rows
        // under different rules.
        const JsonPositions* positions;
        std::string_view error;  // empty: reads
    };
    const Case cases[] = {
        {R"({"tags": ["a"], "at": 5, "other": {"x": [1]}, "id": "e", "note": null})", &by_default, ""},
        {R"(["e", null, 5])", &by_default, ""},
        {R"(["e", "n", 5, ["a"]])", &all_needed, ""},
        {R"({"id": "e", "at": 1, "id": "f"})", &by_default, "duplicate field `id` at line 1 column 22"},
        {R"({"at": 1})", &by_default, "missing field `id` at line 1 column 9"},
        {R"({"id": "e"})", &by_default, "missing field `at` at line 1 column 11"},
        {R"(["e"])", &by_default, "invalid length 1, expected struct Entry with 4 elements at line 1 column 5"},
        {R"(["e"])", &missing_place, "invalid length 2, expected struct Entry with 4 elements at line 1 column 5"},
        {R"(["e", null, 5])", &all_needed,
         "invalid length 3, expected struct Entry with 4 elements at line 1 column 14"},
        {R"(["e", null, 5, [], 6])", &by_default,
         "invalid length, expected struct Entry with 4 elements at line 1 column 20"},
        {R"(["e", null, 5, [], 6])", &all_needed, "trailing characters: fewer elements in array at line 1 column 20"},
        {R"(["e", null, 5])", &object_only, "invalid type: sequence, expected struct Entry at line 1 column 1"},
        {R"({"id": "e", "at": 1, "tags": "a"})", &by_default,
         "invalid type: string \"a\", expected a sequence at line 1 column 30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto entry = read_entry(c.text, *c.positions);
        if (c.error.empty()) {
            ASSERT_TRUE(entry) << entry.error().message;
            // The accepted rows share this id. Their other fields differ, so those are checked on
            // the full entry after the loop.
            EXPECT_EQ(entry->id, "e");
        } else {
            ASSERT_FALSE(entry);
            EXPECT_EQ(entry.error().message, c.error);
        }
    }
    const auto full = read_entry(R"(["e", "n", 5, ["a", "b"]])", by_default);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->note, "n");
    EXPECT_EQ(full->at, 5);
    EXPECT_EQ(full->tags, (std::vector<std::string>{"a", "b"}));
}

TEST(JsonRecordTable, OptionalAndListReadersTakeAnyReadFunction) {
    JsonReader r(R"([null, 3, [1, 2], null, {"k": [true]}])");
    ASSERT_TRUE(r.begin_array("a sequence"));
    // Any callable that takes the reader and returns a result will do; the same one serves for a
    // single optional value and for a list.
    const auto read_u = [](JsonReader& reader) { return reader.read_u32(); };
    // The star reads the answer itself, that there is another element. Testing the result without
    // it would show merely that no error occurred.
    ASSERT_TRUE(*r.next_element());
    EXPECT_EQ(*r.read_optional(read_u), std::nullopt);
    ASSERT_TRUE(*r.next_element());
    EXPECT_EQ(*r.read_optional(read_u), 3u);
    ASSERT_TRUE(*r.next_element());
    // read_list consumes the whole inner array with its closing bracket, so the next step is back
    // in the outer one.
    EXPECT_EQ(*r.read_list(read_u), (std::vector<std::uint32_t>{1, 2}));
    ASSERT_TRUE(*r.next_element());
    EXPECT_EQ(*r.read_optional_value(), std::nullopt);
    ASSERT_TRUE(*r.next_element());
    // Two stars, because the result holds an optional and the optional holds the tree.
    EXPECT_EQ(write_json(**r.read_optional_value()), R"({"k":[true]})");
    // The closing bracket has been reached, which is a successful answer of false and not an
    // error.
    EXPECT_FALSE(*r.next_element());
}

// A tool result is built in field order and put in byte order once: every object at every depth,
// non-ASCII keys by their bytes, arrays and number kinds untouched.
TEST(JsonValues, SortedPutsEveryObjectInByteOrder) {
    // An ordered_json keeps the order of insertion, so adding z, é and B in this order makes sure
    // the result is not in order by accident.
    nlohmann::ordered_json inner = nlohmann::ordered_json::object();
    inner["z"] = 2.0;
    inner["\xC3\xA9"] = 1;
    inner["B"] = nullptr;
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    // Puts the unsorted object inside an array, where its keys must be sorted while 3, the object
    // and "a" keep their places.
    value["steps"] = nlohmann::ordered_json::array({3, inner, "a"});
    value["id"] = "r1";
    value["evidence"] = inner;
    // é comes after z because its first byte is C3 and z is 7A. The 2.0 still prints with its
    // fraction, so sorting has not changed the number kind.
    EXPECT_EQ(write_json(sorted(value)),
              "{\"evidence\":{\"B\":null,\"z\":2.0,\"\xC3\xA9\":1},\"id\":\"r1\","
              "\"steps\":[3,{\"B\":null,\"z\":2.0,\"\xC3\xA9\":1},\"a\"]}");
    // Sorting must agree with the library's own sorted tree, so output is the same whichever of
    // the two a caller builds. An array at the root is handled as well.
    EXPECT_EQ(write_json(sorted(nlohmann::ordered_json::array({inner}))), write_json(nlohmann::json::array({inner})));
}

}  // namespace
}  // namespace orvane::base
