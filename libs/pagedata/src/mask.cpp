#include "pagedata/mask.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/json.h"
#include "base/json_write.h"
#include "base/unicode.h"
#include "pagedata/redact.h"

namespace orvane::pagedata {
namespace detail {

// One way the secret's bytes can sit in base64 text: `lead` bytes of something else before it in
// its first group of three. Per character that carries any of the secret's bits: which of its six
// bits are the secret's and what they are.
struct Base64Form {
    std::vector<std::pair<std::uint8_t, std::uint8_t>> chars;
};

// A secret prepared for the search: its characters (each with where its bytes sit in `secret`) and its
// base64 forms. It owns its text: a mask outlives the list it was built from.
struct SecretForms {
    struct Char {
        char32_t code;
        std::uint32_t at, length;
    };
    std::string secret;
    std::vector<Char> chars;
    std::vector<Base64Form> base64;
    // The fewest characters any base64 form takes: a shorter run of base64 characters holds none.
    std::size_t base64_chars = 0;
    char first = 0;
};

}  // namespace detail

namespace {

using detail::Base64Form;
using detail::SecretForms;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A number written in `digits` hexadecimal (or decimal) digits at text[at], when it is `code`.
bool number_at(std::string_view text, std::size_t at, std::size_t digits, int base, char32_t code) {
    if (at + digits > text.size()) return false;
    char32_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int d = hex_value(text[at + i]);
        if (d < 0 || d >= base) return false;
        value = value * static_cast<char32_t>(base) + static_cast<char32_t>(d);
    }
    return value == code;
}

void add(std::vector<std::size_t>& set, std::size_t at) {
    if (std::ranges::find(set, at) == set.end()) set.push_back(at);
}

// Where one character of a secret can end when it starts at text[at], in every form a page or a
// writer may put it in: its bytes as they are or percent-encoded (any case), "+" for a space, the JSON
// escapes (\uXXXX, surrogate pairs, the short ones) and the HTML character references.
void ends_of_char(std::string_view text, std::size_t at, char32_t code, std::string_view bytes,
                  std::vector<std::size_t>& out) {
    // Byte by byte, each byte literal or as %XX.
    std::vector<std::size_t> reach{at}, next;
    for (const char byte : bytes) {
        next.clear();
        for (const std::size_t p : reach) {
            if (p < text.size() && text[p] == byte) add(next, p + 1);
            if (p + 2 < text.size() && text[p] == '%' &&
                number_at(text, p + 1, 2, 16, static_cast<unsigned char>(byte)))
                add(next, p + 3);
        }
        reach.swap(next);
        if (reach.empty()) break;
    }
    for (const std::size_t p : reach) add(out, p);
    if (at >= text.size()) return;
    const std::string_view rest = text.substr(at);
    if (code == ' ' && rest.starts_with('+')) add(out, at + 1);
    if (rest.starts_with('\\') && rest.size() >= 2) {
        static constexpr std::pair<char32_t, char> short_escapes[] = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},
                                                                      {'\b', 'b'}, {'\f', 'f'},  {'\n', 'n'},
                                                                      {'\r', 'r'}, {'\t', 't'}};
        for (const auto& [c, letter] : short_escapes) {
            if (code == c && rest[1] == letter) add(out, at + 2);
        }
        if (rest[1] == 'u') {
            if (code < 0x10000) {
                if (number_at(text, at + 2, 4, 16, code)) add(out, at + 6);
            } else {
                const char32_t high = 0xD800 + ((code - 0x10000) >> 10), low = 0xDC00 + ((code - 0x10000) & 0x3FF);
                if (number_at(text, at + 2, 4, 16, high) && text.substr(at + 6).starts_with("\\u") &&
                    number_at(text, at + 8, 4, 16, low))
                    add(out, at + 12);
            }
        }
    }
    if (rest.starts_with('&')) {
        static constexpr std::pair<char32_t, std::string_view> named[] = {{'&', "&amp;"},   {'<', "&lt;"},
                                                                          {'>', "&gt;"},    {'"', "&quot;"},
                                                                          {'\'', "&apos;"}, {0xA0, "&nbsp;"}};
        for (const auto& [c, entity] : named) {
            if (code == c && rest.starts_with(entity)) add(out, at + entity.size());
        }
        if (rest.size() >= 4 && rest[1] == '#') {
            const bool hex = rest[2] == 'x' || rest[2] == 'X';
            const std::size_t first = at + (hex ? 3 : 2);
            std::size_t end = first;
            while (end < text.size() && end - first < 8 && hex_value(text[end]) >= 0) ++end;
            if (end > first && end < text.size() && text[end] == ';' &&
                number_at(text, first, end - first, hex ? 16 : 10, code))
                add(out, end + 1);
        }
    }
}

// Characters that a page can put between a secret's characters without changing what a reader sees,
// and that normalised page text loses: controls, zero-width characters, direction marks and
// isolates, the word joiner and the byte-order mark.
bool is_invisible(char32_t c) {
    return base::is_control(c) || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) || c == 0x2060 ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

// Where one invisible character that starts at text[at] ends, in any form a writer may put it in: its
// bytes as they are or all percent-encoded, a JSON escape or an HTML character reference; 0 for none.
std::size_t invisible_end(std::string_view text, std::size_t at) {
    const auto invisible = [&](char32_t code, std::size_t end) { return is_invisible(code) ? end : 0; };
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c != '%' && c != '\\' && c != '&') {
        const base::Utf8Char raw = base::decode_utf8_at(text, at);
        return raw.valid ? invisible(raw.code, at + raw.length) : 0;
    }
    if (c == '%') {
        std::string bytes;
        std::size_t p = at;
        while (bytes.size() < 4 && p + 2 < text.size() && text[p] == '%' && hex_value(text[p + 1]) >= 0 &&
               hex_value(text[p + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[p + 1]) * 16 + hex_value(text[p + 2]));
            p += 3;
            const base::Utf8Char decoded = base::decode_utf8_at(bytes, 0);
            if (decoded.valid && decoded.length == bytes.size()) return invisible(decoded.code, p);
        }
        return 0;
    }
    const std::string_view rest = text.substr(at);
    if (c == '\\' && rest.size() >= 2) {
        static constexpr std::string_view short_escapes = "bfnrt";
        if (short_escapes.find(rest[1]) != std::string_view::npos) return at + 2;
        if (rest[1] != 'u' || rest.size() < 6) return 0;
        char32_t code = 0;
        for (std::size_t i = 2; i < 6; ++i) {
            const int d = hex_value(rest[i]);
            if (d < 0) return 0;
            code = code * 16 + static_cast<char32_t>(d);
        }
        return invisible(code, at + 6);
    }
    if (c == '&' && rest.size() >= 4 && rest[1] == '#') {
        const bool hex = rest[2] == 'x' || rest[2] == 'X';
        std::size_t p = hex ? 3 : 2;
        char32_t code = 0;
        const std::size_t first = p;
        while (p < rest.size() && p - first < 8) {
            const int d = hex_value(rest[p]);
            if (d < 0 || d >= (hex ? 16 : 10)) break;
            code = code * (hex ? 16 : 10) + static_cast<char32_t>(d);
            ++p;
        }
        if (p > first && p < rest.size() && rest[p] == ';') return invisible(code, at + p + 1);
    }
    return 0;
}

// Adds every position reached from `reach` over a run of invisible characters.
void skip_invisible(std::string_view text, std::vector<std::size_t>& reach) {
    for (std::size_t i = 0; i < reach.size(); ++i) {
        for (std::size_t p = reach[i]; p < text.size();) {
            const std::size_t end = invisible_end(text, p);
            if (end == 0) break;
            add(reach, end);
            p = end;
        }
    }
}

Base64Form base64_form(std::string_view bytes, std::size_t lead) {
    Base64Form form;
    const std::size_t first_bit = lead * 8, end_bit = first_bit + bytes.size() * 8;
    for (std::size_t ch = first_bit / 6; ch * 6 < end_bit; ++ch) {
        std::uint8_t mask = 0, value = 0;
        for (std::size_t b = 0; b < 6; ++b) {
            const std::size_t bit = ch * 6 + b;
            mask = static_cast<std::uint8_t>(mask << 1);
            value = static_cast<std::uint8_t>(value << 1);
            if (bit < first_bit || bit >= end_bit) continue;
            const std::size_t at = bit - first_bit;
            const auto byte = static_cast<unsigned char>(bytes[at / 8]);
            mask |= 1;
            value |= static_cast<std::uint8_t>((byte >> (7 - at % 8)) & 1);
        }
        form.chars.emplace_back(mask, value);
    }
    return form;
}

// The value of each byte as a base64 character of either alphabet (standard or URL-safe); -1 for none.
constexpr std::array<std::int8_t, 256> base64_values = [] {
    std::array<std::int8_t, 256> out{};
    for (auto& v : out) v = -1;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        out[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    out['-'] = 62;
    out['_'] = 63;
    return out;
}();

// The value of the base64 character at text[at], written as it is or percent-encoded, and where it
// ends; -1 for none.
std::pair<int, std::size_t> base64_char_at(std::string_view text, std::size_t at) {
    if (at >= text.size()) return {-1, at};
    const char c = text[at];
    if (c == '%') {
        if (number_at(text, at + 1, 2, 16, '+')) return {62, at + 3};
        if (number_at(text, at + 1, 2, 16, '/')) return {63, at + 3};
        return {-1, at};
    }
    return {base64_values[static_cast<unsigned char>(c)], at + 1};
}

// Where the run of base64 characters that starts at text[at] ends, and how many characters it has.
std::pair<std::size_t, std::size_t> base64_run(std::string_view text, std::size_t at) {
    std::size_t chars = 0;
    while (at < text.size()) {
        if (base64_values[static_cast<unsigned char>(text[at])] >= 0) {
            ++at;
        } else if (const auto [v, end] = base64_char_at(text, at); v >= 0) {
            at = end;
        } else {
            break;
        }
        ++chars;
    }
    return {at, chars};
}

// Where "=" padding written at text[at] ends (at most two, as they are or percent-encoded).
std::size_t padding_end(std::string_view text, std::size_t at) {
    for (int n = 0; n < 2; ++n) {
        if (at < text.size() && text[at] == '=') {
            ++at;
        } else if (at + 2 < text.size() && text[at] == '%' && number_at(text, at + 1, 2, 16, '=')) {
            at += 3;
        } else {
            break;
        }
    }
    return at;
}

SecretForms secret_forms(std::string_view secret) {
    SecretForms forms;
    forms.secret = std::string(secret);
    bool latin1 = true, ascii = true;
    std::string latin1_bytes;
    for (std::size_t i = 0; i < secret.size();) {
        const auto c = base::decode_utf8_at(secret, i);
        const std::size_t length = std::max<std::size_t>(c.length, 1);
        forms.chars.push_back({c.code, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(length)});
        latin1 = latin1 && c.valid && c.code <= 0xFF;
        ascii = ascii && c.code < 0x80;
        if (latin1) latin1_bytes += static_cast<char>(c.code);
        i += length;
    }
    if (!secret.empty()) forms.first = secret.front();
    // Fewer than three bytes would match all over any base64 text. A page's btoa takes one byte per
    // character (Latin-1); an encoder of its own takes the UTF-8 bytes.
    if (secret.size() >= 3) {
        for (std::size_t lead = 0; lead < 3; ++lead) {
            forms.base64.push_back(base64_form(secret, lead));
            if (latin1 && !ascii) forms.base64.push_back(base64_form(latin1_bytes, lead));
        }
        forms.base64_chars = std::ranges::min(forms.base64, {}, [](const Base64Form& f) {
                                 return f.chars.size();
                             }).chars.size();
    }
    return forms;
}

// The end of a base64 form of the secret whose first character is text[at], padding included; 0 for none.
std::size_t base64_end(std::string_view text, std::size_t at, const SecretForms& forms) {
    const auto [first, second] = base64_char_at(text, at);
    if (first < 0) return 0;
    std::size_t best = 0;
    for (const Base64Form& form : forms.base64) {
        if ((static_cast<std::uint8_t>(first) & form.chars.front().first) != form.chars.front().second) continue;
        std::size_t p = second;
        bool matched = true;
        for (const auto& [mask, value] : std::span(form.chars).subspan(1)) {
            const auto [v, end] = base64_char_at(text, p);
            if (v < 0 || (static_cast<std::uint8_t>(v) & mask) != value) {
                matched = false;
                break;
            }
            p = end;
        }
        if (matched) best = std::max(best, padding_end(text, p));
    }
    return best;
}

// The end of the longest match of the secret at text[at] in any of its forms, or 0. Invisible
// characters between two of its characters count as part of the match.
std::size_t secret_end(std::string_view text, std::size_t at, const SecretForms& forms) {
    std::vector<std::size_t> reach{at}, next;
    for (std::size_t i = 0; i < forms.chars.size(); ++i) {
        if (i > 0) skip_invisible(text, reach);
        next.clear();
        const auto [code, char_at, length] = forms.chars[i];
        const std::string_view bytes = std::string_view(forms.secret).substr(char_at, length);
        for (const std::size_t p : reach) ends_of_char(text, p, code, bytes, next);
        reach.swap(next);
        if (reach.empty()) return 0;
    }
    return *std::ranges::max_element(reach);
}

// Replaces every occurrence of the secret, in any of its forms, by the mask; false when none was found.
bool replace_all(std::string& text, const SecretForms& forms) {
    if (forms.chars.empty()) return false;
    std::string out;
    std::size_t from = 0;
    // Where the run of base64 characters that holds `at` ends, and whether it is long enough to hold a
    // base64 form: most text is words far shorter than one.
    std::size_t run_end = 0;
    bool run_may_hold = false;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        // Bytes that can start a plain match: the secret's own first byte and the escape introducers.
        const bool plain = c == forms.first || c == '%' || c == '+' || c == '\\' || c == '&';
        std::size_t end = plain ? secret_end(text, at, forms) : 0;
        if (!forms.base64.empty()) {
            if (at >= run_end) {
                const auto [ends, chars] = base64_run(text, at);
                run_end = std::max(ends, at + 1);
                run_may_hold = chars >= forms.base64_chars;
            }
            if (run_may_hold) end = std::max(end, base64_end(text, at, forms));
        }
        if (end == 0) {
            ++at;
            continue;
        }
        out.append(text, from, at - from);
        out += typed_secret_mask;
        from = at = end;
    }
    if (from == 0) return false;
    out.append(text, from);
    text = std::move(out);
    return true;
}

bool replace_all(std::string& text, std::string_view secret) { return replace_all(text, secret_forms(secret)); }

// The secrets of at least `min_chars` characters, each once, prepared, the longest first: a shorter
// secret that a longer one extends would otherwise leave the longer one's tail.
std::vector<SecretForms> masking_order(const std::vector<std::string>& secrets, std::size_t min_chars) {
    std::unordered_set<std::string_view> seen;
    std::vector<std::string_view> order;
    for (const std::string& secret : secrets) {
        if (!secret.empty() && base::count_chars(secret) >= min_chars && seen.insert(secret).second)
            order.push_back(secret);
    }
    std::ranges::stable_sort(order, [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    std::vector<SecretForms> out;
    out.reserve(order.size());
    for (const std::string_view secret : order) out.push_back(secret_forms(secret));
    return out;
}

// False when none was found.
bool mask_all(std::string& text, const std::vector<SecretForms>& secrets) {
    bool found = false;
    for (const SecretForms& forms : secrets) found = replace_all(text, forms) || found;
    return found;
}

// The object's keys masked as its strings are. Two keys that come out alike stay apart: the later
// gets " (2)", " (3)", ... after it, never the name of a key that needed no mask.
bool mask_keys(nlohmann::ordered_json& object, const std::vector<SecretForms>& secrets) {
    std::vector<std::pair<std::string, std::string>> renamed;  // from, to
    std::unordered_set<std::string> taken;
    for (const auto& [key, child] : object.items()) {
        std::string masked = key;
        if (mask_all(masked, secrets)) {
            renamed.emplace_back(key, std::move(masked));
        } else {
            taken.insert(key);
        }
    }
    if (renamed.empty()) return false;
    // The next number to try after each stem: the names below it were taken when it was last tried,
    // and stay taken, so thousands of keys that mask alike are named in one pass.
    std::unordered_map<std::string, int> next_number;
    for (auto& [from, to] : renamed) {
        if (!taken.contains(to)) {
            taken.insert(to);
            continue;
        }
        const std::string stem = std::move(to);
        int& n = next_number.try_emplace(stem, 2).first->second;
        to = fmt::format("{} ({})", stem, n);
        while (taken.contains(to)) to = fmt::format("{} ({})", stem, ++n);
        ++n;
        taken.insert(to);
    }
    // Rebuilt in place of each member, so the members keep their order. The names are distinct now:
    // appended as they are, without the object's search for an equal key on each.
    auto& members = object.get_ref<nlohmann::ordered_json::object_t&>();
    nlohmann::ordered_json::object_t out;
    out.reserve(members.size());
    auto next = renamed.begin();
    for (auto& [key, child] : members) {
        if (next != renamed.end() && next->first == key) {
            out.emplace_back(std::move(next->second), std::move(child));
            ++next;
        } else {
            out.emplace_back(key, std::move(child));
        }
    }
    members = std::move(out);
    return true;
}

// The secrets masked in every string of the value and in its keys; with `numbers`, a number that
// holds one becomes a string of the mask too. False when none was found.
bool mask_value(nlohmann::ordered_json& value, const std::vector<SecretForms>& secrets, bool numbers = false) {
    bool found = false;
    if (secrets.empty()) return found;
    // An explicit stack: a value from a page may be deep.
    std::vector<nlohmann::ordered_json*> pending{&value};
    while (!pending.empty()) {
        nlohmann::ordered_json* v = pending.back();
        pending.pop_back();
        if (v->is_string()) {
            found = mask_all(v->get_ref<std::string&>(), secrets) || found;
        } else if (v->is_number() && numbers) {
            std::string number = base::write_json(*v);
            if (mask_all(number, secrets)) {
                *v = std::move(number);
                found = true;
            }
        } else if (v->is_structured()) {
            if (v->is_object()) found = mask_keys(*v, secrets) || found;
            for (auto& child : *v) pending.push_back(&child);
        }
    }
    return found;
}

// The indent of a JSON text written one member per line: the white space that leads its second
// line; none for a text on one line.
std::optional<std::string> json_indent(std::string_view text) {
    const std::size_t line_end = text.find('\n');
    if (line_end == std::string_view::npos) return std::nullopt;
    const std::string_view next = text.substr(line_end + 1);
    const std::size_t lead = next.find_first_not_of(" \t");
    return std::string(next.substr(0, lead == std::string_view::npos ? next.size() : lead));
}

// The JSON text with the secrets masked in its strings, keys and numbers, read with the strict reader
// and written again in the layout it came in (on one line, or one member per line); none when the
// text is not one JSON value.
std::optional<std::string> masked_json_text(std::string_view text, const std::vector<SecretForms>& secrets) {
    auto value = base::parse_ordered_json(text);
    if (!value) return std::nullopt;
    if (!mask_value(*value, secrets, true)) return std::string(text);
    const auto indent = json_indent(text);
    return indent && !indent->empty() ? base::write_json_pretty(*value, *indent) : base::write_json(*value);
}

}  // namespace

bool mask_typed_secret(std::string& text, std::string_view secret) { return replace_all(text, secret); }

bool is_maskable_secret(std::string_view secret) { return base::count_chars(secret) >= shortest_masked_secret; }

bool is_sensitive_target(const nlohmann::json& args, const nlohmann::json* result, bool page_flagged,
                         std::optional<std::string_view> described_target) {
    const auto is_true = [](const nlohmann::json& object, const char* key) {
        if (!object.is_object()) return false;
        const auto it = object.find(key);
        return it != object.end() && it->is_boolean() && it->get<bool>();
    };
    if (page_flagged || is_true(args, "secret")) return true;
    // A call that failed may have typed part of a secret before it stopped.
    if (result == nullptr) return true;
    if (is_true(*result, "sensitive")) return true;
    if (result->is_object()) {
        const auto target = result->find("target");
        if (target != result->end() && is_sensitive_label(base::write_json(*target))) return true;
    }
    return described_target && is_sensitive_label(*described_target);
}

SecretMask::SecretMask() : m_forms(std::make_shared<const std::vector<SecretForms>>()) {}
SecretMask::SecretMask(const std::vector<std::string>& secrets) : SecretMask(secrets, shortest_masked_secret) {}
SecretMask::SecretMask(const std::vector<std::string>& secrets, std::size_t min_chars)
    : m_forms(std::make_shared<const std::vector<SecretForms>>(masking_order(secrets, min_chars))) {}
SecretMask SecretMask::of_any_length(const std::vector<std::string>& secrets) { return SecretMask(secrets, 1); }

bool SecretMask::empty() const { return m_forms->empty(); }

void SecretMask::mask(std::string& text) const {
    for (const SecretForms& forms : *m_forms) replace_all(text, forms);
}

void SecretMask::mask(nlohmann::ordered_json& value) const { mask_value(value, *m_forms); }

void SecretMask::mask_json_text(std::string& text) const {
    if (m_forms->empty()) return;
    if (auto masked = masked_json_text(text, *m_forms)) {
        text = std::move(*masked);
    } else {
        mask(text);
    }
}

std::string mask_dom_text(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out(text);
    SecretMask(secrets).mask(out);
    return redact_known_tokens(out);
}

void mask_secrets_in_value(nlohmann::ordered_json& value, std::string_view secret) {
    if (secret.empty()) return;
    mask_value(value, {secret_forms(secret)});
}

}  // namespace orvane::pagedata
