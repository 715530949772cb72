#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::base {

// Text rules shared by every subsystem. Text is UTF-8; a "character" is one Unicode scalar value.
// Functions that take text never fail: ill-formed UTF-8 is read as U+FFFD, one per maximal subpart of
// an ill-formed sequence (the Unicode and WHATWG replacement practice). All are thread-safe.

struct Utf8Char {
    char32_t code = 0;       // U+FFFD when the sequence is ill-formed
    std::size_t length = 0;  // bytes taken: the whole sequence, or the maximal subpart (at least 1)
    bool valid = false;
};

// Decodes the character that starts at byte `pos`, which must be inside the text.
Utf8Char decode_utf8_at(std::string_view text, std::size_t pos);
bool is_valid_utf8(std::string_view bytes);
std::string decode_utf8_lossy(std::string_view bytes);
void append_utf8(std::string& out, char32_t code);

// Counting and cutting by characters; a cut never splits a character.
std::size_t count_chars(std::string_view text);
// The longest prefix of at most n characters, nothing appended.
std::string_view truncate_chars(std::string_view text, std::size_t n);

// The White_Space property: tab, line feed, line tabulation, form feed, carriage return, space, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t);
// Tab, line feed, form feed, carriage return and space.
bool is_ascii_white_space(char32_t);
// General_Category Cc: U+0000 to U+001F and U+007F to U+009F.
bool is_control(char32_t);
// Alphabetic, or a number (General_Category Nd, Nl or No).
bool is_alphanumeric(char32_t);
// General_Category Mn, Mc or Me.
bool is_mark(char32_t);

// Trimming by the White_Space property.
std::string_view trim_white_space(std::string_view);
std::string_view trim_white_space_start(std::string_view);
std::string_view trim_white_space_end(std::string_view);
std::string_view trim_ascii_white_space(std::string_view);
// The pieces between runs of White_Space characters, in order; empty pieces are dropped.
std::vector<std::string_view> split_white_space(std::string_view);

// Full Unicode lower-casing of a whole text, the same in every locale; a capital sigma at the end of a
// word becomes the final form.
std::string to_lower(std::string_view);
// The full lower-case mapping of one character on its own, without context (U+0130 gives "i" and U+0307).
std::string lower_char(char32_t);
// Only A to Z change.
std::string to_ascii_lower(std::string_view);
// Canonical decomposition (NFD), with the canonical ordering of combining marks.
std::string normalize_nfd(std::string_view);

}  // namespace orvane::base
