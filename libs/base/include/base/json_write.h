#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::base {

// The one JSON writer of the program; it never fails and never throws.
// - Object members come in the tree's own order: ascending bytes for json, as built for ordered_json
//   (use ordered_json wherever a record fixes its key order).
// - Integers are plain decimal. Doubles take the shortest text that reads back to the same double;
//   a whole value keeps ".0" (1500.0); magnitudes from 1e16 up or below 1e-5 use an exponent with no
//   "+" and no padding ("1e16", "1.5e-7"); -0.0 stays "-0.0"; a double that is not finite is null.
// - Strings escape only the quotation mark, the backslash and characters below U+0020 (\b \f \n \r \t,
//   the others as \u00XX in lower-case hex); "/", DEL and non-ASCII characters are written as they are.
//   Ill-formed UTF-8 is written as U+FFFD.

// No white space at all.
std::string write_json(const nlohmann::json&);
std::string write_json(const nlohmann::ordered_json&);

// One member or element per line, `indent` once more per level, ": " between a key and its value,
// "[]" and "{}" for empty containers, and no line break after the last bracket.
std::string write_json_pretty(const nlohmann::json&, std::string_view indent = "  ");
std::string write_json_pretty(const nlohmann::ordered_json&, std::string_view indent = "  ");

// The number text of a double as the writer gives it ("null" when not finite).
std::string format_json_double(double);
// Appends the text as a quoted JSON string.
void append_json_string(std::string& out, std::string_view text);

}  // namespace orvane::base
