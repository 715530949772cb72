#include "pagedata/mask.h"

#include <algorithm>

#include "base/json_write.h"
#include "base/unicode.h"
#include "pagedata/redact.h"

namespace orvane::pagedata {
namespace {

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

// The end of the longest match of the secret at text[at] in any of its forms, or 0.
std::size_t secret_end(std::string_view text, std::size_t at,
                       const std::vector<std::pair<char32_t, std::string_view>>& chars) {
    std::vector<std::size_t> reach{at}, next;
    for (const auto& [code, bytes] : chars) {
        next.clear();
        for (const std::size_t p : reach) ends_of_char(text, p, code, bytes, next);
        reach.swap(next);
        if (reach.empty()) return 0;
    }
    return *std::ranges::max_element(reach);
}

// Replaces every occurrence of the secret, in any of its forms, by the mask; false when none was found.
bool replace_all(std::string& text, std::string_view secret) {
    std::vector<std::pair<char32_t, std::string_view>> chars;
    for (std::size_t i = 0; i < secret.size();) {
        const auto c = base::decode_utf8_at(secret, i);
        const std::size_t length = std::max<std::size_t>(c.length, 1);
        chars.emplace_back(c.code, secret.substr(i, length));
        i += length;
    }
    if (chars.empty()) return false;
    // Bytes that can start a match: the secret's own first byte and the escape introducers.
    const char first = secret.front();
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c != first && c != '%' && c != '+' && c != '\\' && c != '&') {
            ++at;
            continue;
        }
        const std::size_t end = secret_end(text, at, chars);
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

}  // namespace

bool mask_typed_secret(std::string& text, std::string_view secret) { return replace_all(text, secret); }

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

std::string mask_dom_text(std::string_view text, const std::vector<std::string>& secrets) {
    std::vector<const std::string*> order;
    for (const std::string& secret : secrets)
        if (base::count_chars(secret) >= 3) order.push_back(&secret);
    std::ranges::stable_sort(order, [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
    std::string out(text);
    for (const std::string* secret : order) replace_all(out, *secret);
    return redact_known_tokens(out);
}

void mask_secrets_in_value(nlohmann::ordered_json& value, std::string_view secret) {
    if (secret.empty()) return;
    // An explicit stack: a value from a page may be deep.
    std::vector<nlohmann::ordered_json*> pending{&value};
    while (!pending.empty()) {
        nlohmann::ordered_json* v = pending.back();
        pending.pop_back();
        if (v->is_string()) {
            replace_all(v->get_ref<std::string&>(), secret);
        } else if (v->is_structured()) {
            for (auto& child : *v) pending.push_back(&child);
        }
    }
}

}  // namespace orvane::pagedata
