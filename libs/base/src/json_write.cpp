/*
 * Turns nlohmann JSON values into text, compact or indented, for both the sorted and the
 * insertion-ordered object type. The public writers pass through one template that starts at level
 * 0 and recurses into arrays and objects, appending everything to a single string. Floating-point
 * numbers and strings go through two functions with rules of their own: numbers keep their
 * shortest round-trip digits, and ill-formed UTF-8 is replaced rather than reported.
 */
#include "base/json_write.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/unicode.h"

namespace orvane::base {
namespace {

template <typename Int>
void append_integer(std::string& out, Int value) {
    // The longest 64-bit values, signed or unsigned, take 20 characters, so to_chars cannot run
    // out of room and its error code needs no check.
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

void new_line(std::string& out, std::string_view indent, std::size_t level) {
    out.push_back('\n');
    for (std::size_t i = 0; i < level; ++i) out.append(indent);
}

// Appends one value and recurses for nested ones, so stack use grows with nesting depth. The
// caller has already written any indentation before the value; level is that of the line the value
// starts on.
template <typename Json>
void write_value(std::string& out, const Json& value, bool pretty, std::string_view indent, std::size_t level) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::boolean:
        out.append(value.template get<bool>() ? "true" : "false");
        return;
    case Type::number_integer:
        append_integer(out, value.template get<std::int64_t>());
        return;
    // Kept apart from the signed case because values above the int64_t maximum would not survive a
    // conversion to it.
    case Type::number_unsigned:
        append_integer(out, value.template get<std::uint64_t>());
        return;
    case Type::number_float:
        out.append(format_json_double(value.template get<double>()));
        return;
    case Type::string:
        append_json_string(out, value.template get_ref<const typename Json::string_t&>());
        return;
    case Type::array: {
        const auto& array = value.template get_ref<const typename Json::array_t&>();
        // Empty containers return early, so pretty output shows them as a closed pair on one line
        // instead of splitting the brackets over two.
        if (array.empty()) {
            out.append("[]");
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& element : array) {
            if (!first) out.push_back(',');
            first = false;
            if (pretty) new_line(out, indent, level + 1);
            write_value(out, element, pretty, indent, level + 1);
        }
        // The closing bracket goes back to the level of the line that opened the array, one less
        // than its elements.
        if (pretty) new_line(out, indent, level);
        out.push_back(']');
        return;
    }
    case Type::object: {
        const auto& object = value.template get_ref<const typename Json::object_t&>();
        if (object.empty()) {
            out.append("{}");
            return;
        }
        out.push_back('{');
        bool first = true;
        // Members come in the container's own order: sorted by key for json, by insertion for
        // ordered_json.
        for (const auto& [key, member] : object) {
            if (!first) out.push_back(',');
            first = false;
            if (pretty) new_line(out, indent, level + 1);
            append_json_string(out, key);
            out.append(pretty ? ": " : ":");
            write_value(out, member, pretty, indent, level + 1);
        }
        if (pretty) new_line(out, indent, level);
        out.push_back('}');
        return;
    }
    // Binary values and discarded values have no JSON form; our code never builds them.
    case Type::null:
    case Type::binary:
    case Type::discarded:
        out.append("null");
        return;
    }
}

template <typename Json>
std::string write(const Json& value, bool pretty, std::string_view indent) {
    std::string out;
    write_value(out, value, pretty, indent, 0);
    return out;
}

}  // namespace

// Formats a double so that it reads back as the same value and still looks like a floating-point
// number: a whole value gets ".0" or an exponent, so a parser does not take it for an integer.
std::string format_json_double(double value) {
    // JSON has no notation for NaN or the infinities, so they are written as null and do not read
    // back as numbers.
    if (!std::isfinite(value)) return "null";
    // Zero compares equal to negative zero, so the sign has to be taken from the sign bit.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    // The shortest round-trip digits come as "d.ddde±x"; lay them out in the writer's own style.
    char buf[40];
    const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    std::string out;
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits(1, text.front());
    // With a single digit there is no decimal point and 'e' sits at index 1, as in "1e+02".
    // Otherwise the fraction starts at index 2: "1.25e+03" gives the digits "125".
    if (e > 1) digits.append(text.substr(2, e - 2));
    int exponent = 0;
    std::string_view exponent_text = text.substr(e + 1);
    // from_chars does not accept a leading plus sign.
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    const auto n = static_cast<int>(digits.size());
    const int point = exponent + 1;  // the decimal point's place after the first digit
    // Whole numbers below 1e16: 100 arrives as "1e+02", so digits is "1", point is 3, two zeros
    // are added and the result is "100.0".
    if (point >= n && point <= 16) {
        out.append(digits).append(static_cast<std::size_t>(point - n), '0').append(".0");
    } else if (point > 0 && point <= 16) {
        // The point falls inside the digits: 1234.5 has digits "12345" and point 4.
        out.append(digits, 0, static_cast<std::size_t>(point)).append(".").append(digits, static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        // Small fractions down to 1e-5: 0.00012 has digits "12" and point -3, so three zeros
        // follow "0.". With 1e-6, point is -5 and the exponent form below is used.
        out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
    } else {
        out.push_back(digits.front());
        if (n > 1) out.append(".").append(digits, 1);
        out.push_back('e');
        // The exponent is written again from the integer, which drops the plus sign and zero
        // padding: "1e+16" becomes "1e16" and "1.5e-07" becomes "1.5e-7".
        append_integer(out, exponent);
    }
    return out;
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes that are copied as they are
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++pos;
            continue;
        }
        if (c >= 0x80) {
            const Utf8Char ch = decode_utf8_at(text, pos);
            if (ch.valid) {
                pos += ch.length;
                continue;
            }
            out.append(text.substr(run, pos - run));
            // These three bytes are U+FFFD in UTF-8, so the output stays well-formed whatever
            // bytes came in.
            out.append("\xEF\xBF\xBD");
            pos += ch.length;
            run = pos;
            continue;
        }
        out.append(text.substr(run, pos - run));
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            out.append("\\u00");
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
        ++pos;
        run = pos;
    }
    out.append(text.substr(run));
    out.push_back('"');
}

std::string write_json(const nlohmann::json& value) {
    return write(value, false, {});
}

std::string write_json(const nlohmann::ordered_json& value) {
    return write(value, false, {});
}

std::string write_json_pretty(const nlohmann::json& value, std::string_view indent) {
    return write(value, true, indent);
}

std::string write_json_pretty(const nlohmann::ordered_json& value, std::string_view indent) {
    return write(value, true, indent);
}

}  // namespace orvane::base
