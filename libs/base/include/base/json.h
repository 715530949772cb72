#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace orvane::base {

// The one strict JSON reader of the program (RFC 8259 syntax, UTF-8 only). It never throws.
//
// Two ways in:
// - parse_json(): the whole text as one value tree, for messages and files read as generic values.
// - JsonReader: a pull reader for record readers that follow the strict record rules (their own
//   duplicate-key, missing-key and type errors, each with the line and column where reading stopped).
//
// The rule at the program's borders:
// - Every text from outside (page replies, fetched files, request bodies, model replies, files others
//   may have written) is read here, with the depth cap, before it becomes a tree. nlohmann's own
//   parse() has no cap, and its dump() and copies recurse: a value 100,000 levels deep overflows the
//   stack when it is written or copied.
// - What leaves the process (wire messages, files, events, tool outputs, RPC and command results) is
//   built as nlohmann::ordered_json, so a declared member order reaches the reader; plain json, whose
//   objects sort their keys, stays inside readers.
// - Two member orders are declared, and each value has one of them:
//   - field order: records, files and events keep the order their writer puts the fields in (the
//     record's one `*_json` writer; "report.json" and every event are written from it);
//   - byte order: tool results (and the command results that show them) list every object's members in
//     ascending byte order of their keys. A result is built from the same field-order writers and put in
//     byte order once, when it is finished, by sorted(); nothing builds a sorted twin of a record.
// - Between the two trees, convert with the constructor (nlohmann::json(ordered), ordered_json(plain)),
//   never by dumping and parsing again: that costs about 500 times as much on a large value and
//   re-sorts silently.
//
// Numbers keep their exact kind: an integer without fraction or exponent that fits 64 bits is held as
// an unsigned (0 and above) or signed (below 0) integer; every other number, "-0" included, is a
// double, so 2 and 2.0 stay different. A number beyond the double range fails to read.

// LoneSurrogate: a \u escape of U+D800 to U+DFFF that is not one half of a pair, which is no Unicode
// text (JsonReadOptions::lone_surrogates reads it as U+FFFD instead).
enum class JsonErrorKind {
    Syntax,
    EndOfInput,
    WrongType,
    OutOfRange,
    WrongLength,
    MissingKey,
    DuplicateKey,
    UnknownVariant,
    LoneSurrogate,
};

// One step down into a value: a member's name or an array's place.
using JsonStep = std::variant<std::string, std::size_t>;

// A read error. `message` is `detail` followed by " at line L column C" when the error comes from text;
// lines and columns count from 1 and columns count characters. A JsonError converts to a plain Error.
struct JsonError : Error {
    JsonErrorKind kind = JsonErrorKind::Syntax;
    std::string detail;
    std::size_t line = 0, column = 0;  // 0 when the value was not read from text
    // Where in the value a tree read (parse_json, read_value) stopped, from the top: {"params", "steps",
    // 2, "text"} for the member or element it was reading; an object's or array's own place when it
    // stopped in a key or between members; empty at the top.
    std::vector<JsonStep> place;
};

template <typename T>
using JsonResult = std::expected<T, JsonError>;

// Most arrays and objects that may be open at once; opening one more fails.
constexpr std::size_t json_max_depth = 127;

// What a value tree does with a key that repeats inside one object.
enum class DuplicateKeys { KeepLast, Reject };

// What a string does with a lone surrogate escape: refuse it (JsonErrorKind::LoneSurrogate), or read it
// as U+FFFD, for a reader that must still learn the rest of a message it refuses (its id).
enum class LoneSurrogates { Refuse, Replace };

struct JsonReadOptions {
    DuplicateKeys duplicate_keys = DuplicateKeys::KeepLast;
    std::size_t max_depth = json_max_depth;
    LoneSurrogates lone_surrogates = LoneSurrogates::Refuse;
};

// Exactly one value, optionally surrounded by JSON white space (space, tab, line feed, carriage return).
// A byte-order mark, trailing text or invalid UTF-8 inside a string fails. Object keys of the plain tree
// come out in ascending byte order; the ordered tree keeps the first position of each key.
JsonResult<nlohmann::json> parse_json(std::string_view text, JsonReadOptions = {});
JsonResult<nlohmann::ordered_json> parse_ordered_json(std::string_view text, JsonReadOptions = {});

// The byte order of tool results: the same value with the members of every object, at every depth, in
// ascending byte order of their keys (arrays keep their order). Called once, on the finished result.
nlohmann::ordered_json sorted(const nlohmann::ordered_json&);

// The message of a library exception without its "[json.exception...] " prefix.
std::string json_exception_text(const nlohmann::json::exception&);

// Parses and converts with the type's from_json. Repeated keys are refused anywhere in the text, which is
// stricter than a record reader that only refuses its own keys; records that need the exact rule read
// through JsonReader. The only place that catches nlohmann's exceptions.
template <typename T>
Result<T> parse_json_as(std::string_view text, JsonReadOptions options = {.duplicate_keys = DuplicateKeys::Reject}) {
    auto value = parse_json(text, options);
    if (!value) return std::unexpected(Error(std::move(value).error()));
    try {
        return value->template get<T>();
    } catch (const nlohmann::json::exception& e) {
        return fail(ErrorCode::InvalidData, json_exception_text(e));
    }
}

// How read errors name a value that was found: "integer `5`", "floating point `2.0`", "string \"a\"",
// "boolean `true`", "null", "sequence", "map".
template <typename Json>
std::string describe_json_value(const Json&);

// Exact conversions of a value already in memory, with the reader's type and range errors (no position).
// Integers refuse fractions, exponents and -0 (they are doubles); a negative or too large integer is
// OutOfRange; json_f64 takes any number, an integer becoming the nearest double.
template <typename Json>
JsonResult<std::uint64_t> json_u64(const Json&);
template <typename Json>
JsonResult<std::uint32_t> json_u32(const Json&);
template <typename Json>
JsonResult<std::int64_t> json_i64(const Json&);
template <typename Json>
JsonResult<double> json_f64(const Json&);

// For from_json functions, whose failures travel as exceptions (the library's own get<std::uint32_t>()
// would wrap -1 and cut 2.5): the value, or the error thrown as the library's type_error, which
// parse_json_as turns back into an Error.  v.count = json_or_throw(json_u32(in.at("count")));
template <typename T>
T json_or_throw(JsonResult<T> result) {
    if (!result) throw nlohmann::json::type_error::create(302, result.error().message, nullptr);
    return *std::move(result);
}

enum class JsonKind { Null, Bool, Number, String, Array, Object };

// One row of a record's field table: the key, and whether the object form must hold it. A library's
// own row type may stand in for it (read_members and read_record use only `key` and `required`).
struct JsonField {
    std::string_view key;
    bool required = false;
};

// What a record's positional form, an array of its values in table order, accepts and how its errors
// read. The default: an array may end after the last required field; the texts are
// "invalid length 3, expected struct Point with 8 elements" and "invalid length, expected struct Point
// with 8 elements" for one that holds too many.
struct JsonPositions {
    bool accepted = true;  // false: the object form only
    // Fewest elements an array may hold; none: up to and including the last required field.
    std::optional<std::size_t> min_elements{};
    // A too-short array's error names the place of the first required field it lacks rather than its
    // length (records whose readers were written that way).
    bool short_names_missing_place = false;
    // The detail of the error for an array that holds too many; empty: the default text above.
    std::string_view too_long{};
};

// A pull reader over one text, for record readers: each read skips JSON white space, takes one token
// or value and leaves the reader just after it. The first error ends the read: a reader that has failed
// must not be used further. Errors carry the line and column of the offending character, of the value of
// the wrong type, or of the last token taken (for missing_key() and the other record errors).
// The text must outlive the reader. Not thread-safe; one reader belongs to one read.
//
//   if (TRY(r.begin_record("struct Point")) == JsonKind::Object)
//       for (;;) {
//           const std::optional<std::string> key = TRY(r.next_key());
//           if (!key) break;  // the closing brace: check the required keys now
//           if (*key == "x") p.x = TRY(r.read_f64()); else TRY(r.skip_value());
//       }
class JsonReader {
public:
    explicit JsonReader(std::string_view text, std::size_t max_depth = json_max_depth,
                        LoneSurrogates lone_surrogates = LoneSurrogates::Refuse);

    // The kind of the next value, without taking it.
    JsonResult<JsonKind> peek();

    JsonResult<void> read_null();
    // Takes a null and answers true, or answers false and takes nothing.
    JsonResult<bool> consume_null();
    JsonResult<bool> read_bool();
    JsonResult<std::uint64_t> read_u64();
    JsonResult<std::uint32_t> read_u32();
    JsonResult<std::int64_t> read_i64();
    JsonResult<double> read_f64();
    JsonResult<std::string> read_string();

    // Opens an object or array (one nesting level) or fails with a wrong-type error naming `expected`
    // ("struct Point", "a sequence").
    JsonResult<void> begin_object(std::string_view expected);
    JsonResult<void> begin_array(std::string_view expected);
    // Opens an object or an array, whichever comes, for records that accept both forms.
    JsonResult<JsonKind> begin_record(std::string_view expected);
    // Inside an object: the next key (its value is read next), or none once the closing brace is taken.
    JsonResult<std::optional<std::string>> next_key();
    // Inside an array: true when an element follows (read it next), false once the bracket is taken.
    JsonResult<bool> next_element();

    // Any well-formed value, dropped; it takes no nesting level, so its depth is not limited.
    JsonResult<void> skip_value();
    // Any well-formed value as its exact source text, from its first to its last character (a view into
    // the reader's text), for editors that must copy what they do not change byte for byte. Like
    // skip_value() it takes no nesting level.
    JsonResult<std::string_view> read_raw_value();
    // Any value as a tree, counting its levels against the limit.
    JsonResult<nlohmann::json> read_value(DuplicateKeys = DuplicateKeys::KeepLast);
    JsonResult<nlohmann::ordered_json> read_ordered_value(DuplicateKeys = DuplicateKeys::KeepLast);

    // Only white space may remain.
    JsonResult<void> finish();

    // Records by a field table (`fields`: an std::array of JsonField or of rows with the same two
    // members). `read(i)` reads the value of fields[i], the reader standing just before it.
    //
    // The members of an object already begun: keys in any order, other keys skipped whatever they
    // hold, a listed key given twice refused, the required keys looked for in table order once the
    // object has ended.
    template <typename Fields, typename Read>
    JsonResult<void> read_members(const Fields& fields, Read&& read);
    // A record in object form (as read_members) or, as `positions` allow, in positional form. `name`
    // words the wrong-type error and the length errors ("struct Point").
    template <typename Fields, typename Read>
    JsonResult<void> read_record(std::string_view name, const Fields& fields, const JsonPositions& positions,
                                 Read&& read);
    template <typename Fields, typename Read>
    JsonResult<void> read_record(std::string_view name, const Fields& fields, Read&& read) {
        return read_record(name, fields, JsonPositions{}, read);
    }

    // The small member readers the record readers share. A null reads as none.
    JsonResult<std::optional<std::string>> read_optional_string();
    JsonResult<std::optional<std::int64_t>> read_optional_i64();
    JsonResult<std::optional<double>> read_optional_f64();
    JsonResult<std::optional<nlohmann::json>> read_optional_value();
    // Arrays ("a sequence" in the wrong-type error).
    JsonResult<std::vector<std::string>> read_strings();
    JsonResult<std::vector<nlohmann::json>> read_values();
    // `read(reader)` answers one value (JsonResult<T>): a null, or that value; an array of them.
    template <typename Read>
    auto read_optional(Read&& read)
        -> JsonResult<std::optional<typename std::invoke_result_t<Read&, JsonReader&>::value_type>>;
    template <typename Read>
    auto read_list(Read&& read)
        -> JsonResult<std::vector<typename std::invoke_result_t<Read&, JsonReader&>::value_type>>;

    // Record errors, placed at the last token taken.
    JsonError error(JsonErrorKind, std::string detail) const;
    JsonError missing_key(std::string_view key) const;
    JsonError duplicate_key(std::string_view key) const;
    // "invalid length 3, expected struct Point with 8 elements"
    JsonError wrong_length(std::size_t length, std::string_view expected) const;
    // "unknown variant `x`, expected one of `a`, `b`, `c`"
    JsonError unknown_variant(std::string_view found, std::span<const std::string_view> names) const;

    std::size_t depth() const { return m_open.size(); }

private:
    struct Number;
    template <typename Json>
    JsonResult<Json> read_tree(DuplicateKeys);
    JsonResult<JsonKind> peek_kind();
    JsonResult<void> open(char bracket, JsonKind kind, std::string_view expected);
    JsonResult<Number> read_number();
    JsonResult<void> read_string_into(std::string& out);
    JsonResult<void> read_literal(std::string_view word);
    JsonError wrong_type(std::string_view expected);
    JsonError fail_at(std::size_t offset, JsonErrorKind, std::string detail) const;
    void skip_white_space();

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::size_t m_last = 0;  // start of the last token taken
    std::size_t m_max_depth;
    LoneSurrogates m_lone_surrogates;
    // One entry per open container: '{' or '[' while empty, '}' or ']' once it has a member.
    std::vector<char> m_open;
};

template <typename Fields, typename Read>
JsonResult<void> JsonReader::read_members(const Fields& fields, Read&& read) {
    constexpr std::size_t n = std::tuple_size_v<Fields>;
    std::array<bool, n> seen{};
    for (;;) {
        const std::optional<std::string> key = TRY(next_key());
        if (!key) break;
        std::size_t i = 0;
        while (i < n && fields[i].key != *key) ++i;
        if (i == n) {
            TRY(skip_value());
            continue;
        }
        if (seen[i]) return std::unexpected(duplicate_key(*key));
        seen[i] = true;
        TRY(read(i));
    }
    for (std::size_t i = 0; i < n; ++i)
        if (fields[i].required && !seen[i]) return std::unexpected(missing_key(fields[i].key));
    return {};
}

template <typename Fields, typename Read>
JsonResult<void> JsonReader::read_record(std::string_view name, const Fields& fields, const JsonPositions& positions,
                                         Read&& read) {
    constexpr std::size_t n = std::tuple_size_v<Fields>;
    if (!positions.accepted) {
        TRY(begin_object(name));
        return read_members(fields, read);
    }
    if (TRY(begin_record(name)) == JsonKind::Object) return read_members(fields, read);
    std::size_t min = 0;
    if (positions.min_elements) {
        min = *positions.min_elements;
    } else {
        for (std::size_t i = 0; i < n; ++i)
            if (fields[i].required) min = i + 1;
    }
    const std::string expected = std::string(name) + " with " + std::to_string(n) + " elements";
    for (std::size_t i = 0; i < n; ++i) {
        if (!TRY(next_element())) {
            if (i >= min) return {};
            std::size_t place = i;
            if (positions.short_names_missing_place)
                while (!fields[place].required) ++place;
            return std::unexpected(wrong_length(place, expected));
        }
        TRY(read(i));
    }
    if (TRY(next_element())) {
        return std::unexpected(error(JsonErrorKind::WrongLength, positions.too_long.empty()
                                                                     ? "invalid length, expected " + expected
                                                                     : std::string(positions.too_long)));
    }
    return {};
}

template <typename Read>
auto JsonReader::read_optional(Read&& read)
    -> JsonResult<std::optional<typename std::invoke_result_t<Read&, JsonReader&>::value_type>> {
    using T = typename std::invoke_result_t<Read&, JsonReader&>::value_type;
    if (TRY(consume_null())) return std::optional<T>();
    return std::optional<T>(TRY(read(*this)));
}

template <typename Read>
auto JsonReader::read_list(Read&& read)
    -> JsonResult<std::vector<typename std::invoke_result_t<Read&, JsonReader&>::value_type>> {
    std::vector<typename std::invoke_result_t<Read&, JsonReader&>::value_type> out;
    TRY(begin_array("a sequence"));
    while (TRY(next_element())) out.push_back(TRY(read(*this)));
    return out;
}

}  // namespace orvane::base
