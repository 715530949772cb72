/*
 * Reads JSON text as a pull parser and checks integers and doubles held in nlohmann trees. A
 * JsonReader moves m_pos through the text: peek_kind skips white space and classifies the next
 * value by its first byte, and a typed read, begin_object, begin_array or skip_value then consumes
 * it. Containers are walked with next_key or next_element until they report the end, with m_open
 * remembering what is open. m_last keeps the start of a recent token, so a caller can refuse a
 * value it has already read. parse_json and parse_ordered_json build a whole tree and finish with
 * a check for leftover text.
 */
#include "base/json.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "base/json_write.h"
#include "base/unicode.h"

namespace orvane::base {

// One parsed number in the narrowest form that holds it exactly, or a double. Of u, i and f, just
// the one named by kind carries the value. Signed is used for negative integers alone, so 5 is
// Unsigned and -5 is Signed.
struct JsonReader::Number {
    enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    // Offset of the first character, sign included. The typed reads need it because m_pos is
    // already past the number when they find that it does not fit.
    std::size_t start = 0;
};

namespace {

// Kept unsigned so that it compares with a uint64_t without sign conversion, and so that i64_max +
// 1, the magnitude of the smallest int64_t, can be computed without overflow.
constexpr std::uint64_t i64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// These four characters are all the white space JSON allows. A form feed or a no-break space is a
// syntax error between tokens.
bool is_json_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Returns 0 to 15, or -1 for a character that is not a hex digit, so callers must test the sign
// before using the result.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string json_quoted(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

std::string describe_integer(std::uint64_t u) {
    return fmt::format("integer `{}`", u);
}

std::string describe_integer(std::int64_t i) {
    return fmt::format("integer `{}`", i);
}

std::string describe_float(double f) {
    return fmt::format("floating point `{}`", format_json_double(f));
}

// Builds an error with no line or column, for values that are in memory and have no source text.
// Here message and detail are equal; fail_at later replaces message with one that names the
// position and leaves detail bare.
JsonError plain_error(JsonErrorKind kind, std::string detail) {
    JsonError e;
    e.code = ErrorCode::InvalidData;
    // This copy must come before detail is moved from below.
    e.message = detail;
    e.kind = kind;
    e.detail = std::move(detail);
    return e;
}

JsonError invalid_type(std::string_view found, std::string_view expected) {
    return plain_error(JsonErrorKind::WrongType, fmt::format("invalid type: {}, expected {}", found, expected));
}

// For a value of the right type that does not fit, such as -1 where a u64 is expected. A value of
// another type goes through invalid_type, and the two differ in kind as well as in wording.
JsonError invalid_value(std::string_view found, std::string_view expected) {
    return plain_error(JsonErrorKind::OutOfRange, fmt::format("invalid value: {}, expected {}", found, expected));
}

// An error from inside a member or element, placed under it.
JsonError below(JsonStep step, JsonError error) {
    // Inserting at the front makes the path read from the outside in, since errors pass the
    // innermost container first. A fault in element 1 of member "a" gets step 1, then "a" before
    // it, giving "a", 1.
    error.place.insert(error.place.begin(), std::move(step));
    return error;
}

// A number whose exact conversion is out of the double range: true when it is too large, false when it is
// so small that it reads as zero.
bool magnitude_overflows(std::string_view text) {
    // The sign has no bearing on the size. The rest relies on read_number having already checked
    // the grammar, so what follows the exponent sign is digits alone.
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    long long place = 0;  // decimal exponent of the first non-zero digit, before the written exponent
    bool found = false, after_point = false;
    long long int_digits = 0, leading_fraction_zeros = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        const char c = text[i];
        if (c == '.') {
            after_point = true;
            continue;
        }
        if (!after_point) {
            // Leading zeros before the point are not counted, but zeros after the first non-zero
            // digit are: 100 counts three digits.
            if (found || c != '0') ++int_digits;
            if (c != '0') found = true;
        } else if (!found) {
            if (c != '0') found = true;
            else ++leading_fraction_zeros;
        }
    }
    // Gives the power of ten of the leading digit: 123.4 has three integer digits and gives 2,
    // while 0.001 has two zeros after the point and gives -3.
    place = int_digits > 0 ? int_digits - 1 : -(leading_fraction_zeros + 1);
    long long exponent = 0;
    if (i < text.size()) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        // The exponent stops growing once it reaches a billion, so it stays below ten billion and
        // cannot overflow a long long however many digits are written.
        for (; i < text.size(); ++i)
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
        if (negative) exponent = -exponent;
    }
    // The caller already knows that the number is outside the double range, so the sign of the
    // full exponent is enough to tell the two ends apart: 1e400 gives 0 + 400 and is too large,
    // 0.001e-400 gives -3 - 400 and is too small.
    return place + exponent >= 0;
}

}  // namespace

// Returns a copy whose objects are in key order at every depth; arrays keep their order.
// {"b":1,"a":2} comes back as {"a":2,"b":1}.
nlohmann::ordered_json sorted(const nlohmann::ordered_json& value) {
    // The plain tree keeps its objects in std::map order, which compares keys byte by byte.
    return nlohmann::ordered_json(nlohmann::json(value));
}

std::string json_exception_text(const nlohmann::json::exception& e) {
    std::string_view text = e.what();
    // "[json.exception.type_error.302] type must be string, but is number"
    if (text.starts_with("[json.exception.")) {
        // Cuts the bracketed tag, so the example above becomes "type must be string, but is
        // number". A text without that prefix or without the closing "] " is returned whole.
        const std::size_t close = text.find("] ");
        if (close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    return std::string(text);
}

// ---- JsonReader -------------------------------------------------------------------------------------

JsonReader::JsonReader(std::string_view text, std::size_t max_depth, LoneSurrogates lone_surrogates)
    : m_text(text), m_max_depth(max_depth), m_lone_surrogates(lone_surrogates) {}

// Turns a byte offset into a line and column, both counted from 1, by scanning the text from its
// start. The scan costs time in proportion to the offset, but it runs just when an error is built,
// so the reading code need not track lines.
JsonError JsonReader::fail_at(std::size_t offset, JsonErrorKind kind, std::string detail) const {
    // Offsets at or past the end are reported just after the last character.
    offset = std::min(offset, m_text.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < offset; ++i)
        if (m_text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    std::size_t column = 1;
    // UTF-8 continuation bytes are not counted, so columns are code points and not bytes. After a
    // line start, x in "é x" is at column 3, although three bytes come before it.
    for (std::size_t i = line_start; i < offset; ++i)
        if ((static_cast<unsigned char>(m_text[i]) & 0xC0) != 0x80) ++column;
    JsonError e = plain_error(kind, std::move(detail));
    e.line = line;
    e.column = column;
    e.message = fmt::format("{} at line {} column {}", e.detail, line, column);
    return e;
}

// Reports at m_last rather than m_pos, because callers reject a value after reading it, when m_pos
// is already beyond it.
JsonError JsonReader::error(JsonErrorKind kind, std::string detail) const {
    return fail_at(m_last, kind, std::move(detail));
}

// Once next_key has returned no key, m_last is at the closing brace, so a call made then points at
// the end of the object that lacks the key.
JsonError JsonReader::missing_key(std::string_view key) const {
    return error(JsonErrorKind::MissingKey, fmt::format("missing field `{}`", key));
}

JsonError JsonReader::duplicate_key(std::string_view key) const {
    return error(JsonErrorKind::DuplicateKey, fmt::format("duplicate field `{}`", key));
}

JsonError JsonReader::wrong_length(std::size_t length, std::string_view expected) const {
    return error(JsonErrorKind::WrongLength, fmt::format("invalid length {}, expected {}", length, expected));
}

// Lists the accepted names in the message. With a, b and c it reads "unknown variant `x`, expected
// one of `a`, `b`, `c`"; an empty list gives "unknown variant `x`, there are no variants".
JsonError JsonReader::unknown_variant(std::string_view found, std::span<const std::string_view> names) const {
    std::string expected;
    if (names.empty()) {
        expected = "there are no variants";
    } else if (names.size() == 1) {
        expected = fmt::format("expected `{}`", names[0]);
    } else if (names.size() == 2) {
        expected = fmt::format("expected `{}` or `{}`", names[0], names[1]);
    } else {
        expected = "expected one of ";
        for (std::size_t i = 0; i < names.size(); ++i) expected += fmt::format("{}`{}`", i ? ", " : "", names[i]);
    }
    return error(JsonErrorKind::UnknownVariant, fmt::format("unknown variant `{}`, {}", found, expected));
}

void JsonReader::skip_white_space() {
    while (m_pos < m_text.size() && is_json_space(m_text[m_pos])) ++m_pos;
}

// On success m_pos is at the first byte of the value, which the read functions, wrong_type and
// open rely on when they index m_text[m_pos] without a bounds check. The kind is a guess from that
// one byte: "txt" is reported as Bool here and fails later in read_literal.
JsonResult<JsonKind> JsonReader::peek_kind() {
    skip_white_space();
    if (m_pos >= m_text.size()) return std::unexpected(fail_at(m_pos, JsonErrorKind::EndOfInput, "end of input while parsing a value"));
    switch (m_text[m_pos]) {
    case '{': return JsonKind::Object;
    case '[': return JsonKind::Array;
    case '"': return JsonKind::String;
    case 't':
    case 'f': return JsonKind::Bool;
    case 'n': return JsonKind::Null;
    default:
        if (m_text[m_pos] == '-' || is_digit(m_text[m_pos])) return JsonKind::Number;
        return std::unexpected(fail_at(m_pos, JsonErrorKind::Syntax, "expected value"));
    }
}

JsonResult<JsonKind> JsonReader::peek() {
    return peek_kind();
}

// Moves m_pos when the whole word matches and leaves it alone otherwise. What follows the word is
// not looked at: in "nullx" the null is read, and the x is refused by whatever comes next, such as
// next_key or finish.
JsonResult<void> JsonReader::read_literal(std::string_view word) {
    m_last = m_pos;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (m_pos + i >= m_text.size())
            return std::unexpected(fail_at(m_pos + i, JsonErrorKind::EndOfInput, "end of input while parsing a value"));
        // The error points at the first byte that differs, not at the start of the word.
        if (m_text[m_pos + i] != word[i]) return std::unexpected(fail_at(m_pos + i, JsonErrorKind::Syntax, "expected value"));
    }
    m_pos += word.size();
    return {};
}

// Checks the JSON grammar by hand, collecting the integer part on the way, and then picks the
// form. Expects m_pos at a '-' or a digit, as peek_kind leaves it for a Number.
JsonResult<JsonReader::Number> JsonReader::read_number() {
    Number n;
    n.start = m_last = m_pos;
    std::size_t p = m_pos;
    const std::size_t end = m_text.size();
    // Separates text that stops too early from text that is wrong: "1." at the end of the input is
    // EndOfInput, "1.x" is a Syntax error at the x.
    const auto need_digit = [&](std::size_t at) -> JsonResult<void> {
        if (at >= end) return std::unexpected(fail_at(at, JsonErrorKind::EndOfInput, "end of input while parsing a number"));
        if (!is_digit(m_text[at])) return std::unexpected(fail_at(at, JsonErrorKind::Syntax, "invalid number"));
        return {};
    };
    const bool negative = m_text[p] == '-';
    if (negative) ++p;
    TRY(need_digit(p));
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (m_text[p] == '0') {
        ++p;
        // JSON allows no leading zeros, so 01 is refused at the 1, while 0, 0.5 and -0 pass.
        if (p < end && is_digit(m_text[p])) return std::unexpected(fail_at(p, JsonErrorKind::Syntax, "invalid number"));
    } else {
        for (; p < end && is_digit(m_text[p]); ++p) {
            const auto digit = static_cast<std::uint64_t>(m_text[p] - '0');
            // Tests before multiplying, since unsigned arithmetic would wrap silently. With
            // magnitude 1844674407370955161 the digit 5 still fits and gives the largest uint64_t,
            // while 6 sets overflow. The flag is never cleared, so later digits cannot make a
            // spoiled magnitude count.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
            else magnitude = magnitude * 10 + digit;
        }
    }
    bool is_float = false;
    if (p < end && m_text[p] == '.') {
        is_float = true;
        TRY(need_digit(++p));
        while (p < end && is_digit(m_text[p])) ++p;
    }
    if (p < end && (m_text[p] == 'e' || m_text[p] == 'E')) {
        is_float = true;
        ++p;
        if (p < end && (m_text[p] == '+' || m_text[p] == '-')) ++p;
        TRY(need_digit(p));
        while (p < end && is_digit(m_text[p])) ++p;
    }
    m_pos = p;
    // A point or an exponent makes the number a Float even when its value is whole, so 1.0 and 1e3
    // are not integers to read_u64 and its siblings.
    if (!is_float && !overflow) {
        if (!negative) {
            n.kind = Number::Kind::Unsigned;
            n.u = magnitude;
            return n;
        }
        // -0 has no integer form of its own: it stays the double -0.0, as JSON numbers are doubles.
        if (magnitude != 0 && magnitude <= i64_max + 1) {
            n.kind = Number::Kind::Signed;
            // The smallest int64_t has no positive counterpart, so it is taken from numeric_limits
            // instead of by negating 9223372036854775808, which does not fit the signed type. One
            // step lower, -9223372036854775809 falls through to a double.
            n.i = magnitude == i64_max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
            return n;
        }
    }
    // Reached by fractions, exponents, -0 and integers too wide for 64 bits. The last become the
    // nearest double, so 18446744073709551616 is a Float and may lose digits when it is less
    // round.
    const std::string_view text = m_text.substr(n.start, p - n.start);
    n.kind = Number::Kind::Float;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n.f);
    // from_chars gives the same code for too large and too small and leaves n.f unset in both
    // cases. Too large is an error; too small becomes a zero that keeps its sign, so -1e-400 reads
    // as -0.0.
    if (ec == std::errc::result_out_of_range) {
        if (magnitude_overflows(text)) return std::unexpected(fail_at(n.start, JsonErrorKind::OutOfRange, "number out of range"));
        n.f = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != text.data() + text.size()) {
        return std::unexpected(fail_at(n.start, JsonErrorKind::Syntax, "invalid number"));
    }
    return n;
}

// Appends the decoded string to out without clearing it, and expects m_pos at the opening quote.
// On failure out may hold part of the string and m_pos has not moved; on success m_pos is just
// past the closing quote.
JsonResult<void> JsonReader::read_string_into(std::string& out) {
    m_last = m_pos;
    std::size_t p = m_pos + 1;  // past the opening quote
    const std::size_t end = m_text.size();
    // Returns a bare std::unexpected, which converts to the result type of both this function and
    // the hex4 lambda below.
    const auto eof = [&] {
        return std::unexpected(fail_at(end, JsonErrorKind::EndOfInput, "end of input while parsing a string"));
    };
    for (;;) {
        // Plain ASCII is copied in one piece up to the next byte that needs attention: a quote, a
        // backslash, a control character or the start of a multi-byte character.
        std::size_t run = p;
        while (run < end) {
            const auto c = static_cast<unsigned char>(m_text[run]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++run;
        }
        out.append(m_text.substr(p, run - p));
        p = run;
        if (p >= end) return eof();
        const auto c = static_cast<unsigned char>(m_text[p]);
        if (c == '"') {
            m_pos = p + 1;
            return {};
        }
        if (c >= 0x80) {
            // Non-ASCII characters are decoded to check them, but the original bytes are copied.
            const Utf8Char ch = decode_utf8_at(m_text, p);
            if (!ch.valid) return std::unexpected(fail_at(p, JsonErrorKind::Syntax, "invalid UTF-8 in string"));
            out.append(m_text.substr(p, ch.length));
            p += ch.length;
            continue;
        }
        if (c < 0x20)
            return std::unexpected(fail_at(p, JsonErrorKind::Syntax, "control character (\\u0000-\\u001F) found while parsing a string"));
        // A backslash escape.
        const std::size_t escape = p++;
        if (p >= end) return eof();
        switch (m_text[p++]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
            // Reads exactly four hex digits without moving p, which lets the code look at a second
            // escape and still leave it unread.
            const auto hex4 = [&](std::size_t at) -> JsonResult<char32_t> {
                char32_t v = 0;
                for (std::size_t i = 0; i < 4; ++i) {
                    if (at + i >= end) return eof();
                    const int h = hex_value(m_text[at + i]);
                    if (h < 0) return std::unexpected(fail_at(at + i, JsonErrorKind::Syntax, "invalid escape"));
                    v = v * 16 + static_cast<char32_t>(h);
                }
                return v;
            };
            char32_t code = TRY(hex4(p));
            p += 4;
            // A low half that comes first has no partner, so it is lone whatever follows it.
            bool lone = code >= 0xDC00 && code <= 0xDFFF;
            if (code >= 0xD800 && code <= 0xDBFF) {
                const bool backslash = p < end && m_text[p] == '\\';
                // If the text ends where the second half could still come, that is reported as end
                // of input and not as a lone surrogate.
                if (p >= end || (backslash && p + 1 >= end)) return eof();
                if (!backslash || m_text[p + 1] != 'u') {
                    lone = true;
                } else {
                    const char32_t low = TRY(hex4(p + 2));
                    if (low < 0xDC00 || low > 0xDFFF) {
                        lone = true;
                    } else {
                        p += 6;
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                }
            }
            if (lone) {
                if (m_lone_surrogates == LoneSurrogates::Refuse)
                    return std::unexpected(
                        fail_at(escape, JsonErrorKind::LoneSurrogate, "lone surrogate in hex escape"));
                // What follows a lone high half is read as its own escape.
                code = 0xFFFD;
            }
            append_utf8(out, code);
            break;
        }
        default: return std::unexpected(fail_at(p - 1, JsonErrorKind::Syntax, "invalid escape"));
        }
    }
}

// Builds the error for a value of the wrong kind, and must follow a successful peek_kind. Scalars
// are read so that the message can quote them, which moves m_pos past them; objects and arrays are
// just named and not entered.
JsonError JsonReader::wrong_type(std::string_view expected) {
    // Describing the value means reading it; a malformed value reports its own syntax error instead.
    const std::size_t start = m_pos;
    std::string found;
    switch (m_text[m_pos]) {
    case '{': found = "map"; break;
    case '[': found = "sequence"; break;
    case 'n': {
        if (auto ok = read_literal("null"); !ok) return ok.error();
        found = "null";
        break;
    }
    case 't':
    case 'f': {
        const bool value = m_text[m_pos] == 't';
        if (auto ok = read_literal(value ? "true" : "false"); !ok) return ok.error();
        found = value ? "boolean `true`" : "boolean `false`";
        break;
    }
    case '"': {
        std::string text;
        if (auto ok = read_string_into(text); !ok) return ok.error();
        found = "string " + json_quoted(text);
        break;
    }
    default: {
        auto n = read_number();
        if (!n) return n.error();
        found = n->kind == Number::Kind::Unsigned ? describe_integer(n->u)
                : n->kind == Number::Kind::Signed ? describe_integer(n->i)
                                                  : describe_float(n->f);
    }
    }
    // Uses the saved start, since m_pos may have passed the value by now.
    return fail_at(start, JsonErrorKind::WrongType, fmt::format("invalid type: {}, expected {}", found, expected));
}

JsonResult<void> JsonReader::read_null() {
    if (TRY(peek_kind()) != JsonKind::Null) return std::unexpected(wrong_type("null"));
    return read_literal("null");
}

// Returns true and moves on when the next value is null. For another kind it returns false and
// leaves that value unread, so the caller can go on to read it.
JsonResult<bool> JsonReader::consume_null() {
    if (TRY(peek_kind()) != JsonKind::Null) return false;
    TRY(read_literal("null"));
    return true;
}

JsonResult<bool> JsonReader::read_bool() {
    if (TRY(peek_kind()) != JsonKind::Bool) return std::unexpected(wrong_type("a boolean"));
    const bool value = m_text[m_pos] == 't';
    TRY(read_literal(value ? "true" : "false"));
    return value;
}

// Accepts whole numbers from 0 to the largest uint64_t. A negative integer such as -1 has the
// right type but not the right range, so it is OutOfRange; 1.5, 1e3 and integers too wide for 64
// bits are Floats and give WrongType.
JsonResult<std::uint64_t> JsonReader::read_u64() {
    if (TRY(peek_kind()) != JsonKind::Number) return std::unexpected(wrong_type("u64"));
    const Number n = TRY(read_number());
    switch (n.kind) {
    case Number::Kind::Unsigned: return n.u;
    case Number::Kind::Signed: return std::unexpected(fail_at(n.start, JsonErrorKind::OutOfRange, fmt::format("invalid value: {}, expected u64", describe_integer(n.i))));
    case Number::Kind::Float: break;
    }
    return std::unexpected(fail_at(n.start, JsonErrorKind::WrongType, fmt::format("invalid type: {}, expected u64", describe_float(n.f))));
}

JsonResult<std::uint32_t> JsonReader::read_u32() {
    if (TRY(peek_kind()) != JsonKind::Number) return std::unexpected(wrong_type("u32"));
    const Number n = TRY(read_number());
    switch (n.kind) {
    case Number::Kind::Unsigned:
        // The range check comes before the cast, which would otherwise drop the upper bits:
        // 4294967296 would turn into 0.
        if (n.u <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n.u);
        return std::unexpected(fail_at(n.start, JsonErrorKind::OutOfRange, fmt::format("invalid value: {}, expected u32", describe_integer(n.u))));
    case Number::Kind::Signed: return std::unexpected(fail_at(n.start, JsonErrorKind::OutOfRange, fmt::format("invalid value: {}, expected u32", describe_integer(n.i))));
    case Number::Kind::Float: break;
    }
    return std::unexpected(fail_at(n.start, JsonErrorKind::WrongType, fmt::format("invalid type: {}, expected u32", describe_float(n.f))));
}

JsonResult<std::int64_t> JsonReader::read_i64() {
    if (TRY(peek_kind()) != JsonKind::Number) return std::unexpected(wrong_type("i64"));
    const Number n = TRY(read_number());
    switch (n.kind) {
    case Number::Kind::Unsigned:
        // read_number hands over every positive integer as Unsigned, so the upper bound is tested
        // here: 9223372036854775808 is refused. Signed values already fit.
        if (n.u <= i64_max) return static_cast<std::int64_t>(n.u);
        return std::unexpected(fail_at(n.start, JsonErrorKind::OutOfRange, fmt::format("invalid value: {}, expected i64", describe_integer(n.u))));
    case Number::Kind::Signed: return n.i;
    case Number::Kind::Float: break;
    }
    return std::unexpected(fail_at(n.start, JsonErrorKind::WrongType, fmt::format("invalid type: {}, expected i64", describe_float(n.f))));
}

// Takes integers as well as floats. Integers beyond 2^53 may be rounded to the nearest double.
JsonResult<double> JsonReader::read_f64() {
    if (TRY(peek_kind()) != JsonKind::Number) return std::unexpected(wrong_type("f64"));
    const Number n = TRY(read_number());
    switch (n.kind) {
    case Number::Kind::Unsigned: return static_cast<double>(n.u);
    case Number::Kind::Signed: return static_cast<double>(n.i);
    case Number::Kind::Float: break;
    }
    return n.f;
}

JsonResult<std::string> JsonReader::read_string() {
    if (TRY(peek_kind()) != JsonKind::String) return std::unexpected(wrong_type("a string"));
    std::string out;
    TRY(read_string_into(out));
    return out;
}

// Enters a container and records it on m_open, where next_key or next_element finds it and pops it
// at the closing bracket.
JsonResult<void> JsonReader::open(char bracket, JsonKind kind, std::string_view expected) {
    if (TRY(peek_kind()) != kind) return std::unexpected(wrong_type(expected));
    // Tested before the push, so a limit of 2 allows [[]] and refuses a third level. This also
    // bounds the recursion of read_tree, which enters each container through here.
    if (m_open.size() >= m_max_depth)
        return std::unexpected(fail_at(m_pos, JsonErrorKind::Syntax, fmt::format("nesting deeper than {} levels", m_max_depth)));
    // The opening bracket stands for a container with no members read yet. next_key and
    // next_element replace it with the closing one at the first member, and that is how they know
    // whether a comma is due.
    m_open.push_back(bracket);
    m_last = m_pos++;
    return {};
}

JsonResult<void> JsonReader::begin_object(std::string_view expected) {
    return open('{', JsonKind::Object, expected);
}

JsonResult<void> JsonReader::begin_array(std::string_view expected) {
    return open('[', JsonKind::Array, expected);
}

// For a record that may be written as an object or as an array. The returned kind tells the caller
// whether to go on with next_key or with next_element. Any other kind fails in open with the usual
// wrong type error.
JsonResult<JsonKind> JsonReader::begin_record(std::string_view expected) {
    const JsonKind kind = TRY(peek_kind());
    if (kind == JsonKind::Array) TRY(open('[', JsonKind::Array, expected));
    else TRY(open('{', JsonKind::Object, expected));
    return kind;
}

// Returns the next key with m_pos after its colon, or no key once the object is closed. The caller
// must consume the member's value before calling again, since the next call expects a comma or a
// brace.
JsonResult<std::optional<std::string>> JsonReader::next_key() {
    if (m_open.empty() || (m_open.back() != '{' && m_open.back() != '}'))
        return std::unexpected(fail_at(m_pos, JsonErrorKind::Syntax, "a key was asked for outside an object"));
    const auto eof = [&] {
        return std::unexpected(fail_at(m_pos, JsonErrorKind::EndOfInput, "end of input while parsing an object"));
    };
    skip_white_space();
    if (m_pos >= m_text.size()) return eof();
    char c = m_text[m_pos];
    if (c == '}') {
        m_last = m_pos++;
        // From here on the enclosing container is the current one again.
        m_open.pop_back();
        return std::nullopt;
    }
    // A member came before, so a comma is required, and a brace straight after that comma is
    // refused: {"a":1,} fails at the brace.
    if (m_open.back() == '}') {
        if (c != ',') return std::unexpected(fail_at(m_pos, JsonErrorKind::Syntax, "expected `,` or `}`"));
        ++m_pos;
        skip_white_space();
        if (m_pos >= m_text.size()) return eof();
        c = m_text[m_pos];
        if (c == '}') return std::unexpected(fail_at(m_pos, JsonErrorKind::Syntax, "trailing comma"));
    }
    if (c != '"') return std::unexpected(fail_at(m_pos, JsonErrorKind::Syntax, "key must be a string"));
    std::string key;
    TRY(read_string_into(key));
    const std::size_t key_start = m_last;
    // Marks the object as having a member, so that the next call asks for a comma.
    m_open.back() = '}';
    skip_white_space();
    if (m_pos >= m_text.size()) return eof();
    if (m_text[m_pos] != ':') return std::unexpected(fail_at(m_pos, JsonErrorKind::Syntax, "expected `:`"));
    ++m_pos;
    // Leaves m_last at the key's opening quote, so duplicate_key called now points at the repeated
    // key.
    m_last = key_start;
    return key;
}

// Returns true with m_pos at the start of an element, which the caller must consume before calling
// again, or false once the array is closed and popped. The comma rules are those of next_key, so
// [1,] is refused.
JsonResult<bool> JsonReader::next_element() {
    if (m_open.empty() || (m_open.back() != '[' && m_open.back() != ']'))
        return std::unexpected(fail_at(m_pos, JsonErrorKind::Syntax, "an element was asked for outside an array"));
    skip_white_space();
    if (m_pos >= m_text.size()) return std::unexpected(fail_at(m_pos, JsonErrorKind::EndOfInput, "end of input while parsing a list"));
    if (m_text[m_pos] == ']') {
        m_last = m_pos++;
        m_open.pop_back();
        return false;
    }
    if (m_open.back() == ']') {
        if (m_text[m_pos] != ',') return std::unexpected(fail_at(m_pos, JsonErrorKind::Syntax, "expected `,` or `]`"));
        ++m_pos;
        skip_white_space();
        if (m_pos >= m_text.size()) return std::unexpected(fail_at(m_pos, JsonErrorKind::EndOfInput, "end of input while parsing a list"));
        if (m_text[m_pos] == ']') return std::unexpected(fail_at(m_pos, JsonErrorKind::Syntax, "trailing comma"));
    }
    m_open.back() = ']';
    // An error raised before the element is read points at the element and not at the comma.
    m_last = m_pos;
    return true;
}

// Passes over one complete value and still checks its syntax. For [1,{"a":2}] the outer loop reads
// 1, the inner one takes the comma, the outer one enters the object and reads 2, and the inner one
// then closes both brackets and returns. m_open and the depth limit of open play no part, and
// repeated keys are accepted.
JsonResult<void> JsonReader::skip_value() {
    // Its own stack of closing brackets, so that depth costs memory, never recursion.
    std::string closers;
    // Strings are decoded into this buffer just to check them; it is cleared and reused for each
    // one.
    std::string scratch;
    // Passes over a key and its colon. Both callers have skipped white space and checked for the
    // end of the text first, so m_text[m_pos] exists.
    const auto skip_key = [&]() -> JsonResult<void> {
        if (m_text[m_pos] != '"') return std::unexpected(fail_at(m_pos, JsonErrorKind::Syntax, "key must be a string"));
        scratch.clear();
        TRY(read_string_into(scratch));
        skip_white_space();
        if (m_pos >= m_text.size()) return std::unexpected(fail_at(m_pos, JsonErrorKind::EndOfInput, "end of input while parsing an object"));
        if (m_text[m_pos] != ':') return std::unexpected(fail_at(m_pos, JsonErrorKind::Syntax, "expected `:`"));
        ++m_pos;
        return {};
    };
    const auto eof_in = [&](char closer) {
        return std::unexpected(fail_at(m_pos, JsonErrorKind::EndOfInput,
                                       closer == '}' ? "end of input while parsing an object" : "end of input while parsing a list"));
    };
    for (;;) {
        const JsonKind kind = TRY(peek_kind());
        if (kind == JsonKind::Object || kind == JsonKind::Array) {
            const char closer = kind == JsonKind::Object ? '}' : ']';
            ++m_pos;
            skip_white_space();
            if (m_pos >= m_text.size()) return eof_in(closer);
            if (m_text[m_pos] != closer) {
                closers.push_back(closer);
                if (kind == JsonKind::Object) TRY(skip_key());
                continue;
            }
            // An empty container is finished at once and goes on to the inner loop like a scalar,
            // without being pushed.
            ++m_pos;
        } else if (kind == JsonKind::String) {
            scratch.clear();
            TRY(read_string_into(scratch));
        } else if (kind == JsonKind::Number) {
            TRY(read_number());
        } else if (kind == JsonKind::Null) {
            TRY(read_literal("null"));
        } else {
            TRY(read_literal(m_text[m_pos] == 't' ? "true" : "false"));
        }
        // After a value: close what ends here, or go on to the next member.
        for (;;) {
            // With no container left open, the value that was asked for is complete.
            if (closers.empty()) return {};
            const char closer = closers.back();
            skip_white_space();
            if (m_pos >= m_text.size()) return eof_in(closer);
            const char c = m_text[m_pos];
            if (c == closer) {
                ++m_pos;
                closers.pop_back();
                continue;
            }
            if (c != ',')
                return std::unexpected(fail_at(m_pos, JsonErrorKind::Syntax, closer == '}' ? "expected `,` or `}`" : "expected `,` or `]`"));
            ++m_pos;
            skip_white_space();
            if (m_pos >= m_text.size()) return eof_in(closer);
            if (m_text[m_pos] == closer) return std::unexpected(fail_at(m_pos, JsonErrorKind::Syntax, "trailing comma"));
            if (closer == '}') TRY(skip_key());
            // Back to the outer loop with m_pos in front of the next element or member value.
            break;
        }
    }
}

// Returns the value exactly as written, with inner white space and escapes kept but none around
// it. The result is a view into the text, not a copy.
JsonResult<std::string_view> JsonReader::read_raw_value() {
    TRY(peek_kind());
    // Taken after peek_kind, which has skipped the leading white space.
    const std::size_t start = m_pos;
    TRY(skip_value());
    // skip_value leaves m_last at some inner token, so it is set back for errors about the value
    // as a whole.
    m_last = start;
    return m_text.substr(start, m_pos - start);
}

// Builds a tree recursively, one call per value, for both the sorted and the ordered json type.
// Integers that are not negative are stored as unsigned and negative ones as signed, as
// read_number delivers them.
template <typename Json>
JsonResult<Json> JsonReader::read_tree(DuplicateKeys duplicates) {
    switch (TRY(peek_kind())) {
    case JsonKind::Null:
        TRY(read_literal("null"));
        return Json(nullptr);
    case JsonKind::Bool: {
        const bool value = m_text[m_pos] == 't';
        TRY(read_literal(value ? "true" : "false"));
        return Json(value);
    }
    case JsonKind::Number: {
        const Number n = TRY(read_number());
        switch (n.kind) {
        case Number::Kind::Unsigned: return Json(n.u);
        case Number::Kind::Signed: return Json(n.i);
        case Number::Kind::Float: break;
        }
        return Json(n.f);
    }
    case JsonKind::String: {
        std::string text;
        TRY(read_string_into(text));
        return Json(std::move(text));
    }
    case JsonKind::Array: {
        TRY(open('[', JsonKind::Array, "a sequence"));
        Json value = Json::array();
        auto& array = value.template get_ref<typename Json::array_t&>();
        for (std::size_t i = 0; TRY(next_element()); ++i) {
            // The result is tested by hand because its error needs the element's index added
            // before it is passed on. Errors from next_element concern the array itself and get no
            // index.
            auto element = read_tree<Json>(duplicates);
            if (!element) return std::unexpected(below(i, std::move(element).error()));
            array.push_back(std::move(*element));
        }
        return value;
    }
    case JsonKind::Object: break;
    }
    TRY(open('{', JsonKind::Object, "a map"));
    Json value = Json::object();
    auto& object = value.template get_ref<typename Json::object_t&>();
    // The loop tests whether there is a key, not whether it has text, so a member named "" does
    // not end it.
    while (auto key = TRY(next_key())) {
        // Checked before the value is read, while m_last is still at the repeated key.
        if (duplicates == DuplicateKeys::Reject && object.find(*key) != object.end()) return std::unexpected(duplicate_key(*key));
        auto member = read_tree<Json>(duplicates);
        if (!member) return std::unexpected(below(std::move(*key), std::move(member).error()));
        // A repeated key keeps its first place and its last value.
        auto [it, inserted] = object.emplace(std::move(*key), Json());
        // emplace leaves an existing entry alone and returns it, so this assignment serves new and
        // repeated keys alike: {"a":1,"b":2,"a":3} in ordered form gives a = 3, then b = 2.
        it->second = std::move(*member);
    }
    return value;
}

JsonResult<nlohmann::json> JsonReader::read_value(DuplicateKeys duplicates) {
    return read_tree<nlohmann::json>(duplicates);
}

JsonResult<nlohmann::ordered_json> JsonReader::read_ordered_value(DuplicateKeys duplicates) {
    return read_tree<nlohmann::ordered_json>(duplicates);
}

// Call this after the last value. Without it, text such as "1 2" would pass with the 2 ignored.
JsonResult<void> JsonReader::finish() {
    skip_white_space();
    if (m_pos < m_text.size()) return std::unexpected(fail_at(m_pos, JsonErrorKind::Syntax, "trailing characters"));
    return {};
}

JsonResult<std::optional<std::string>> JsonReader::read_optional_string() {
    return read_optional([](JsonReader& r) { return r.read_string(); });
}

JsonResult<std::optional<std::int64_t>> JsonReader::read_optional_i64() {
    return read_optional([](JsonReader& r) { return r.read_i64(); });
}

JsonResult<std::optional<double>> JsonReader::read_optional_f64() {
    return read_optional([](JsonReader& r) { return r.read_f64(); });
}

// Nested objects follow the default duplicate policy of read_value, since none is passed here.
JsonResult<std::optional<nlohmann::json>> JsonReader::read_optional_value() {
    return read_optional([](JsonReader& r) { return r.read_value(); });
}

JsonResult<std::vector<std::string>> JsonReader::read_strings() {
    return read_list([](JsonReader& r) { return r.read_string(); });
}

JsonResult<std::vector<nlohmann::json>> JsonReader::read_values() {
    return read_list([](JsonReader& r) { return r.read_value(); });
}

// ---- Whole texts and values in memory -----------------------------------------------------------------

JsonResult<nlohmann::json> parse_json(std::string_view text, JsonReadOptions options) {
    JsonReader reader(text, options.max_depth, options.lone_surrogates);
    auto value = TRY(reader.read_value(options.duplicate_keys));
    TRY(reader.finish());
    return value;
}

JsonResult<nlohmann::ordered_json> parse_ordered_json(std::string_view text, JsonReadOptions options) {
    JsonReader reader(text, options.max_depth, options.lone_surrogates);
    auto value = TRY(reader.read_ordered_value(options.duplicate_keys));
    TRY(reader.finish());
    return value;
}

// Names a value for error messages in the same words as JsonReader::wrong_type, so text and
// in-memory trees report alike. Byte arrays have no JSON syntax and appear just in trees built in
// other ways.
template <typename Json>
std::string describe_json_value(const Json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::null: return "null";
    case Type::boolean: return value.template get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer: return describe_integer(value.template get<std::int64_t>());
    case Type::number_unsigned: return describe_integer(value.template get<std::uint64_t>());
    case Type::number_float: return describe_float(value.template get<double>());
    case Type::string: return "string " + json_quoted(value.template get_ref<const typename Json::string_t&>());
    case Type::array: return "sequence";
    case Type::object: return "map";
    case Type::binary: return "byte array";
    case Type::discarded: break;
    }
    return "discarded value";
}

namespace {

// The signed and unsigned integer forms of a value, whichever it has.
template <typename Json>
bool integer_of(const Json& value, bool& negative, std::uint64_t& u, std::int64_t& i) {
    // Must be tested first, because is_number_integer is also true for unsigned values, and
    // reading a large one as int64_t would change it.
    if (value.is_number_unsigned()) {
        u = value.template get<std::uint64_t>();
        negative = false;
        return true;
    }
    if (value.is_number_integer()) {
        i = value.template get<std::int64_t>();
        negative = i < 0;
        // When the value is negative, u is left as it was, so callers must look at negative before
        // using u.
        if (!negative) u = static_cast<std::uint64_t>(i);
        return true;
    }
    return false;
}

// Goes by the value and not by how it is stored: a signed 5 set from C++ code is accepted like an
// unsigned 5 from the parser. Floats are refused as a wrong type even when whole, so 5.0 fails.
template <typename Json>
JsonResult<std::uint64_t> unsigned_at_most(const Json& value, std::uint64_t max, std::string_view expected) {
    bool negative = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    if (!integer_of(value, negative, u, i)) return std::unexpected(invalid_type(describe_json_value(value), expected));
    // Must come before the comparison with max, since u is still 0 for a negative number and would
    // pass.
    if (negative) return std::unexpected(invalid_value(describe_integer(i), expected));
    if (u > max) return std::unexpected(invalid_value(describe_integer(u), expected));
    return u;
}

}  // namespace

template <typename Json>
JsonResult<std::uint64_t> json_u64(const Json& value) {
    return unsigned_at_most(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

template <typename Json>
JsonResult<std::uint32_t> json_u32(const Json& value) {
    // The cast loses nothing, because the value has been checked against the uint32_t maximum.
    return static_cast<std::uint32_t>(TRY(unsigned_at_most(value, std::numeric_limits<std::uint32_t>::max(), "u32")));
}

// Negative values are returned as they are, since they were stored as int64_t. The others come
// back through u and need the upper bound check.
template <typename Json>
JsonResult<std::int64_t> json_i64(const Json& value) {
    bool negative = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    if (!integer_of(value, negative, u, i)) return std::unexpected(invalid_type(describe_json_value(value), "i64"));
    if (negative) return i;
    if (u > i64_max) return std::unexpected(invalid_value(describe_integer(u), "i64"));
    return static_cast<std::int64_t>(u);
}

// Accepts each numeric form, as read_f64 does, and large integers may be rounded. A string such as
// "1.5" is not converted but refused.
template <typename Json>
JsonResult<double> json_f64(const Json& value) {
    if (!value.is_number()) return std::unexpected(invalid_type(describe_json_value(value), "f64"));
    return value.template get<double>();
}

// The template bodies are in this source file, so other source files can link just to the
// instantiations listed here. A further json type, or a new function template of this kind, needs
// its own lines.
template std::string describe_json_value(const nlohmann::json&);
template std::string describe_json_value(const nlohmann::ordered_json&);
template JsonResult<std::uint64_t> json_u64(const nlohmann::json&);
template JsonResult<std::uint64_t> json_u64(const nlohmann::ordered_json&);
template JsonResult<std::uint32_t> json_u32(const nlohmann::json&);
template JsonResult<std::uint32_t> json_u32(const nlohmann::ordered_json&);
template JsonResult<std::int64_t> json_i64(const nlohmann::json&);
template JsonResult<std::int64_t> json_i64(const nlohmann::ordered_json&);
template JsonResult<double> json_f64(const nlohmann::json&);
template JsonResult<double> json_f64(const nlohmann::ordered_json&);

}  // namespace orvane::base
