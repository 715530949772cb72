/*
 * Decodes, checks, trims, splits, lowercases and normalizes UTF-8 text. The scanning loops step
 * through the text with decode_utf8_at, which reports a code point, how many bytes it took and
 * whether they were well formed; an ill-formed piece still has a length of at least one, so the
 * loops always advance. Lowercasing and normalization return early for ASCII and otherwise go to
 * UTF-16, through ICU and back. Functions returning views point into the caller's text, which must
 * outlive them.
 */
#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

namespace orvane::base {
namespace {

constexpr char32_t replacement_char = 0xFFFD;

// Combines the bounds check with the range check, so a sequence cut off by the end of the text is
// handled like one with a wrong byte.
bool in_range(std::string_view text, std::size_t i, unsigned char lo, unsigned char hi) {
    if (i >= text.size()) return false;
    const auto b = static_cast<unsigned char>(text[i]);
    return b >= lo && b <= hi;
}

bool is_ascii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// ICU works on UTF-16; ill-formed input has already become U+FFFD on the way in.
std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: no sequence yields more UTF-16 units than it has bytes (four bytes
    // give two units).
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char c = decode_utf8_at(text, pos);
        pos += c.length;
        if (c.code < 0x10000) {
            out.push_back(static_cast<char16_t>(c.code));
        } else {
            // Splits the code point into a surrogate pair. For U+1F600, v is 0xF600, which gives
            // 0xD83D and 0xDE00.
            const char32_t v = c.code - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return out;
}

std::string from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Only a high surrogate directly followed by a low one is joined. An unpaired surrogate
        // goes on unchanged to append_utf8, which writes U+FFFD for it.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        append_utf8(out, c);
    }
    return out;
}

// Runs an ICU string function that may need a larger output buffer than the input.
template <typename Fn>
std::string icu_transform(std::string_view text, Fn&& fn) {
    const std::u16string src = to_utf16(text);
    // The spare units let most small expansions succeed on the first call.
    std::u16string dest(src.size() + 16, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = fn(dest.data(), static_cast<int32_t>(dest.size()), src.data(), static_cast<int32_t>(src.size()), &status);
    // On overflow ICU still returns the full length it needs, so one retry with exactly that size
    // is enough.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        dest.assign(static_cast<std::size_t>(length), u'\0');
        // ICU functions return at once when they are handed a failure status, so it must be
        // cleared before the retry.
        status = U_ZERO_ERROR;
        length = fn(dest.data(), static_cast<int32_t>(dest.size()), src.data(), static_cast<int32_t>(src.size()), &status);
    }
    // The ICU data is built into the library, so a failure here means ICU itself is broken; keep the text.
    if (U_FAILURE(status)) return std::string(text);
    return from_utf16(std::u16string_view(dest.data(), static_cast<std::size_t>(length)));
}

}  // namespace

// Requires pos < text.size(). A bad sequence gives U+FFFD with valid == false, and its length
// covers only the bytes that could have begun a well-formed sequence; the byte that broke it is
// decoded again by the next call.
Utf8Char decode_utf8_at(std::string_view text, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) return {b0, 1, true};
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i]) & 0x3F); };
    const Utf8Char bad1{replacement_char, 1, false};
    // C0 and C1 could only begin overlong forms and 80 to BF are continuation bytes, so they all
    // fall through to the one-byte error at the end.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (!in_range(text, pos + 1, 0x80, 0xBF)) return bad1;
        return {(static_cast<char32_t>(b0 & 0x1F) << 6) | byte(1), 2, true};
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        // Second-byte ranges exclude overlong forms (E0) and surrogates (ED).
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
        if (!in_range(text, pos + 1, lo, hi)) return bad1;
        // For E2 82 41 the error spans two bytes, and the 41 is then read as "A".
        if (!in_range(text, pos + 2, 0x80, 0xBF)) return {replacement_char, 2, false};
        return {(static_cast<char32_t>(b0 & 0x0F) << 12) | (byte(1) << 6) | byte(2), 3, true};
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        // Overlong forms (F0) and code points above U+10FFFF (F4) are excluded the same way.
        const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
        if (!in_range(text, pos + 1, lo, hi)) return bad1;
        if (!in_range(text, pos + 2, 0x80, 0xBF)) return {replacement_char, 2, false};
        if (!in_range(text, pos + 3, 0x80, 0xBF)) return {replacement_char, 3, false};
        return {(static_cast<char32_t>(b0 & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3), 4, true};
    }
    return bad1;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Utf8Char c = decode_utf8_at(bytes, pos);
        if (!c.valid) return false;
        pos += c.length;
    }
    return true;
}

// Each ill-formed piece becomes one U+FFFD, which takes three bytes, so the result can be longer
// than the input and the reservation is only a starting size.
std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Utf8Char c = decode_utf8_at(bytes, pos);
        if (c.valid)
            out.append(bytes.substr(pos, c.length));
        else
            append_utf8(out, replacement_char);
        pos += c.length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t code) {
    // Surrogates and values above U+10FFFF have no UTF-8 form; replacing them here keeps the
    // appended bytes well formed for any argument.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = replacement_char;
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Counts code points, not bytes or visible characters; an ill-formed piece counts as one, just as
// decode_utf8_lossy would write it.
std::size_t count_chars(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count)
        pos += static_cast<unsigned char>(text[pos]) < 0x80 ? 1 : decode_utf8_at(text, pos).length;
    return count;
}

// Cuts only between sequences, so a multi-byte character is never split. If the text has n
// characters or fewer, all of it is returned.
std::string_view truncate_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t count = 0; count < n && pos < text.size(); ++count)
        pos += static_cast<unsigned char>(text[pos]) < 0x80 ? 1 : decode_utf8_at(text, pos).length;
    return text.substr(0, pos);
}

bool is_white_space(char32_t c) {
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Narrower than is_white_space: vertical tab (0x0B) is not included.
bool is_ascii_white_space(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool is_alphanumeric(char32_t c) {
    // Setting bit 0x20 maps A-Z onto a-z, so one range test covers both cases.
    if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    const auto u = static_cast<UChar32>(c);
    return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0;
}

bool is_mark(char32_t c) {
    // There are no combining marks below U+0300, so the common characters skip the ICU lookup.
    return c >= 0x300 && (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}

std::string_view trim_white_space_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Char c = decode_utf8_at(text, pos);
        if (!is_white_space(c.code)) break;
        pos += c.length;
    }
    return text.substr(pos);
}

// Scans forward because sequences are decoded from their first byte. `end` remembers where the
// last non-white character stopped, so text that is all white space gives an empty view.
std::string_view trim_white_space_end(std::string_view text) {
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char c = decode_utf8_at(text, pos);
        pos += c.length;
        if (!is_white_space(c.code)) end = pos;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
    return trim_white_space_end(trim_white_space_start(text));
}

// Working on bytes cannot cut a character, since all bytes of a multi-byte sequence are 0x80 or
// above.
std::string_view trim_ascii_white_space(std::string_view text) {
    const auto is_space = [](char c) { return is_ascii_white_space(static_cast<unsigned char>(c)); };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Runs of white space and white space at either end give no empty pieces: " a  b " yields "a" and
// "b".
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char c = decode_utf8_at(text, pos);
        if (is_white_space(c.code)) {
            if (pos > start) pieces.push_back(text.substr(start, pos - start));
            start = pos + c.length;
        }
        pos += c.length;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

std::string to_lower(std::string_view text) {
    if (is_ascii(text)) return to_ascii_lower(text);
    // The root locale ("") keeps the result independent of the user's language (no Turkish dotless i).
    return icu_transform(text, [](UChar* dest, int32_t capacity, const UChar* src, int32_t length, UErrorCode* status) {
        return u_strToLower(dest, capacity, src, length, "", status);
    });
}

// Returns a string because one code point can lowercase to several: U+0130 becomes "i" followed by
// U+0307.
std::string lower_char(char32_t code) {
    std::string one;
    append_utf8(one, code);
    // A lone character has no neighbours, so the context-dependent mappings (final sigma) never apply.
    return to_lower(one);
}

std::string to_ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string normalize_nfd(std::string_view text) {
    // ASCII text is already in NFD.
    if (is_ascii(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it is not closed here.
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    // Without a normalizer the text comes back unnormalized but at least well formed.
    if (U_FAILURE(status)) return decode_utf8_lossy(text);
    return icu_transform(text, [nfd](UChar* dest, int32_t capacity, const UChar* src, int32_t length, UErrorCode* status) {
        return unorm2_normalize(nfd, src, length, dest, capacity, status);
    });
}

}  // namespace orvane::base
