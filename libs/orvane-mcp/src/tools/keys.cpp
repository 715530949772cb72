/*
 * Turns key combinations and typed text into `KeyStroke` values for native input.
 * `parse_key_combo` splits off the modifiers, then looks the key up as a single character in the
 * US layout table or by name, and finally merges the modifiers into the stroke. `check_typed_text`
 * takes whole texts instead: it validates everything first, then emits single strokes or, for long
 * texts, chunks. Both build on the same small stroke constructors, and the tables are constant, so
 * no state is kept between calls. Bad input comes back as a message that can be shown to the
 * caller.
 */
#include "devmcp/keys.h"

#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/unicode.h"

namespace orvane::devmcp {
namespace {

constexpr std::string_view hint =
    "use names like Enter, Tab, Escape, Backspace, ArrowDown, PageUp, F5, a single character, with "
    "Shift+/Control+/Alt+/Meta+ prefixes";

// `name` must be in lower case, because the lookup lower-cases what the caller wrote and then
// compares exactly. Aliases such as "esc" and "escape" are separate entries with equal values.
struct NamedKey {
    std::string_view name;
    std::uint16_t key_code;
    char32_t character;
};

constexpr std::array<NamedKey, 21> named_keys = {{
    {"enter", 0x24, 0x0D},      {"return", 0x24, 0x0D},      {"tab", 0x30, 0x09},
    {"esc", 0x35, 0x1B},        {"escape", 0x35, 0x1B},      {"backspace", 0x33, 0x7F},
    {"delete", 0x75, 0xF728},   {"space", 0x31, 0x20},       {"spacebar", 0x31, 0x20},
    {"up", 0x7E, 0xF700},       {"arrowup", 0x7E, 0xF700},   {"down", 0x7D, 0xF701},
    {"arrowdown", 0x7D, 0xF701}, {"left", 0x7B, 0xF702},     {"arrowleft", 0x7B, 0xF702},
    {"right", 0x7C, 0xF703},    {"arrowright", 0x7C, 0xF703}, {"home", 0x73, 0xF729},
    {"end", 0x77, 0xF72B},      {"pageup", 0x74, 0xF72C},    {"pagedown", 0x79, 0xF72D},
}};

// Ordered by key number, with F1 at index 0; the order of the codes themselves follows no pattern,
// so entries must not be sorted.
constexpr std::array<std::uint16_t, 12> function_key_codes = {0x7A, 0x78, 0x63, 0x76, 0x60, 0x61,
                                                              0x62, 0x64, 0x65, 0x6D, 0x67, 0x6F};

// The US ANSI key of each printable ASCII character (index c - 0x20) and whether it needs Shift.
struct UsKey {
    std::uint16_t code;
    bool shift;
};
constexpr std::array<UsKey, 95> us_keys = {{
    {0x31, false}, {0x12, true},  {0x27, true},  {0x14, true},  {0x15, true},  {0x17, true},  {0x1A, true},
    {0x27, false}, {0x19, true},  {0x1D, true},  {0x1C, true},  {0x18, true},  {0x2B, false}, {0x1B, false},
    {0x2F, false}, {0x2C, false}, {0x1D, false}, {0x12, false}, {0x13, false}, {0x14, false}, {0x15, false},
    {0x17, false}, {0x16, false}, {0x1A, false}, {0x1C, false}, {0x19, false}, {0x29, true},  {0x29, false},
    {0x2B, true},  {0x18, false}, {0x2F, true},  {0x2C, true},  {0x13, true},
    // A to Z: filled in from the lower-case letters below
    {0, true}, {0, true}, {0, true}, {0, true}, {0, true}, {0, true}, {0, true}, {0, true}, {0, true},
    {0, true}, {0, true}, {0, true}, {0, true}, {0, true}, {0, true}, {0, true}, {0, true}, {0, true},
    {0, true}, {0, true}, {0, true}, {0, true}, {0, true}, {0, true}, {0, true}, {0, true},
    {0x21, false}, {0x2A, false}, {0x1E, false}, {0x16, true},  {0x1B, true},  {0x32, false},
    // a to z
    {0x00, false}, {0x0B, false}, {0x08, false}, {0x02, false}, {0x0E, false}, {0x03, false}, {0x05, false},
    {0x04, false}, {0x22, false}, {0x26, false}, {0x28, false}, {0x25, false}, {0x2E, false}, {0x2D, false},
    {0x1F, false}, {0x23, false}, {0x0C, false}, {0x0F, false}, {0x01, false}, {0x11, false}, {0x20, false},
    {0x09, false}, {0x0D, false}, {0x07, false}, {0x10, false}, {0x06, false},
    {0x21, true},  {0x2A, true},  {0x1E, true},  {0x32, true},
}};

// Capitals borrow the code of their small letter: 'B' gives index 1 + 97 - 32 = 66, the entry of
// 'b' with code 0x0B, and Shift is set. Characters outside printable ASCII get code 0, which is
// also the code of 'a', so for them only the text of the stroke tells the character.
UsKey us_key(char32_t c) {
    if (c >= 'A' && c <= 'Z') return {us_keys[c - 'A' + 'a' - 0x20].code, true};
    if (c >= 0x20 && c <= 0x7E) return us_keys[c - 0x20];
    return {0, false};
}

std::string utf8(char32_t c) {
    std::string out;
    base::append_utf8(out, c);
    return out;
}

// A double-quoted literal with backslash escapes, as messages quote what the caller wrote.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        const base::Utf8Char ch = base::decode_utf8_at(text, pos);
        pos += ch.length;
        if (ch.code == '"' || ch.code == '\\') {
            out += '\\';
            out += static_cast<char>(ch.code);
        } else if (ch.code == '\n') {
            out += "\\n";
        } else if (ch.code == '\r') {
            out += "\\r";
        } else if (ch.code == '\t') {
            out += "\\t";
        } else if (base::is_control(ch.code)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(ch.code));
        } else {
            base::append_utf8(out, ch.code);
        }
    }
    return out + "\"";
}

std::optional<KeyStroke> named_or_function_key(std::string_view key_part) {
    const std::string lower = base::to_ascii_lower(key_part);
    for (const NamedKey& named : named_keys) {
        if (named.name == lower) return key_stroke(named.key_code, named.character);
    }
    // Needs at least one digit after the `f`. Every further character must be a digit, so a word
    // like "foo" is refused at its first letter.
    if (lower.size() >= 2 && lower[0] == 'f') {
        unsigned n = 0;
        for (const char c : lower.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<unsigned>(c - '0');
            // Tested after each digit, so a long run of digits stops early and `n` cannot
            // overflow.
            if (n > 12) return std::nullopt;
        }
        // F5 takes index 4, code 0x60, and the character 0xF703 + 5 = 0xF708. "f0" fails the test
        // and is refused.
        if (n >= 1) return key_stroke(function_key_codes[n - 1], static_cast<char32_t>(0xF703 + n));
    }
    return std::nullopt;
}

enum class Modifier { shift, control, alt, meta };

std::optional<Modifier> modifier_named(std::string_view piece) {
    const std::string lower = base::to_ascii_lower(piece);
    if (lower == "shift") return Modifier::shift;
    if (lower == "ctrl" || lower == "control") return Modifier::control;
    if (lower == "alt" || lower == "opt" || lower == "option") return Modifier::alt;
    if (lower == "cmd" || lower == "meta" || lower == "command") return Modifier::meta;
    return std::nullopt;
}

}  // namespace

// Both text fields start out equal and no modifier is set here; callers change what differs
// afterwards.
KeyStroke key_stroke(std::uint16_t key_code, char32_t c) {
    KeyStroke stroke;
    stroke.text = utf8(c);
    stroke.text_without_modifiers = stroke.text;
    stroke.key_code = key_code;
    return stroke;
}

// Adds the Shift that the character needs on a US keyboard: '!' gets the same code as '1', 0x12,
// but with Shift.
KeyStroke char_key_stroke(char32_t c) {
    const UsKey key = us_key(c);
    KeyStroke stroke = key_stroke(key.code, c);
    stroke.shift = key.shift;
    return stroke;
}

KeyStroke return_key_stroke() { return key_stroke(key_code_return, 0x0D); }
KeyStroke backspace_key_stroke() { return key_stroke(0x33, 0x7F); }

std::expected<KeyCombo, std::string> parse_key_combo(std::string_view key) {
    const std::string_view input = base::trim_white_space(key);
    if (input.empty()) return std::unexpected(fmt::format("empty key: {}", hint));
    std::string_view key_part;
    std::string_view modifier_part;
    bool has_modifiers = false;
    const auto last_plus = input.rfind('+');
    // A lone "+" is the plus key itself, not a separator with nothing around it.
    if (input == "+" || last_plus == std::string_view::npos) {
        key_part = input;
    } else if (input.ends_with("++")) {
        // In "Ctrl++" the last plus is the key and the one before it the separator, which leaves
        // "Ctrl" as the modifier part. For "++" that part is empty and fails below as an unknown
        // modifier.
        key_part = input.substr(input.size() - 1);
        modifier_part = input.substr(0, input.size() - 2);
        has_modifiers = true;
    } else if (last_plus + 1 == input.size()) {
        // One trailing plus with no key after it, as in "Ctrl+".
        return std::unexpected(fmt::format("unsupported key {}: {}", quoted(input), hint));
    } else {
        key_part = input.substr(last_plus + 1);
        modifier_part = input.substr(0, last_plus);
        has_modifiers = true;
    }

    std::vector<std::string_view> pieces;
    if (has_modifiers) {
        // Empty pieces are kept on purpose of the check below: "Ctrl++A" splits into "Ctrl" and an
        // empty piece, which is then refused as an unknown modifier.
        for (std::size_t start = 0;;) {
            const auto plus = modifier_part.find('+', start);
            pieces.push_back(modifier_part.substr(start, plus == std::string_view::npos ? plus : plus - start));
            if (plus == std::string_view::npos) break;
            start = plus + 1;
        }
        // Counts pieces, not distinct modifiers, so a repeated one uses up a place too.
        if (pieces.size() > 3) return std::unexpected(fmt::format("too many modifiers in {}", quoted(input)));
    }
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool meta = false;
    for (const std::string_view piece : pieces) {
        const auto modifier = modifier_named(piece);
        if (!modifier) return std::unexpected(fmt::format("unknown modifier {}: {}", quoted(piece), hint));
        switch (*modifier) {
            case Modifier::shift: shift = true; break;
            case Modifier::control: control = true; break;
            case Modifier::alt: alt = true; break;
            case Modifier::meta: meta = true; break;
        }
    }

    KeyStroke stroke;
    // Single characters come first, so "f" is the letter and not the start of a function key, and
    // their case is kept, while names are matched without regard to case.
    if (base::count_chars(key_part) == 1) {
        stroke = char_key_stroke(base::decode_utf8_at(key_part, 0).code);
    } else if (auto named = named_or_function_key(key_part)) {
        stroke = std::move(*named);
    } else {
        return std::unexpected(fmt::format("unsupported key {}: {}", quoted(key_part), hint));
    }
    // The OR keeps a Shift that the character itself requires, as for "A" or "!", even if the
    // caller wrote no Shift+.
    stroke.shift = stroke.shift || shift;
    stroke.control = control;
    stroke.alt = alt;
    stroke.meta = meta;
    // Control with a letter yields the matching control character: for Ctrl+C, 0x63 - 0x61 + 1 =
    // 3. Setting bit 0x20 first makes "C" and "c" equal. `text_without_modifiers` keeps the plain
    // letter.
    if (control && !stroke.text_without_modifiers.empty()) {
        const char first = stroke.text_without_modifiers[0];
        if ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) {
            const int letter = (first | 0x20) - 'a' + 1;
            stroke.text = std::string(1, static_cast<char>(letter));
        }
    }
    return KeyCombo{std::move(stroke), std::string(key_part)};
}

std::expected<std::vector<KeyStroke>, std::string> check_typed_text(std::string_view text, bool multiline) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const base::Utf8Char ch = base::decode_utf8_at(text, pos);
        pos += ch.length;
        ++count;
        // Line breaks pass here whatever `multiline` says, since the second loop handles them. As
        // this loop runs over the whole text first, a bad character near the end still means that
        // no strokes are returned.
        if (ch.code != '\n' && ch.code != '\r' && base::is_control(ch.code)) {
            return std::unexpected(fmt::format(
                "the text contains the control character U+{:04X}, which a native key stroke would not insert as text",
                static_cast<std::uint32_t>(ch.code)));
        }
    }
    // Up to 500 characters, line breaks included, each one gets its own stroke. Beyond that,
    // strokes carry up to 64 characters: 600 without a break make nine full chunks and one of 24.
    const bool chunked = count > 500;
    std::vector<KeyStroke> strokes;
    std::string chunk;
    std::size_t chunk_chars = 0;
    // Does nothing on an empty chunk, so line breaks in a row create no empty strokes. The text is
    // copied before the move takes it, and the `clear` makes the moved-from string usable again.
    // Chunk strokes get no key code or Shift, as they stand for no single key.
    const auto flush = [&] {
        if (chunk.empty()) return;
        KeyStroke stroke;
        stroke.text = chunk;
        stroke.text_without_modifiers = std::move(chunk);
        strokes.push_back(std::move(stroke));
        chunk.clear();
        chunk_chars = 0;
    };
    bool after_cr = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const base::Utf8Char ch = base::decode_utf8_at(text, pos);
        pos += ch.length;
        const bool was_cr = after_cr;
        after_cr = ch.code == '\r';
        if (ch.code == '\r' || ch.code == '\n') {
            // Without `multiline` breaks vanish, so "a\nb" is typed as "ab". With it, "\r\n"
            // counts as one Return, because the "\n" is skipped after a "\r", while "\n\n" gives
            // two.
            if (!multiline || (ch.code == '\n' && was_cr)) continue;
            // The pending chunk must go out before the Return, or the text ahead of the break
            // would be typed after it.
            flush();
            strokes.push_back(return_key_stroke());
            continue;
        }
        if (!chunked) {
            strokes.push_back(char_key_stroke(ch.code));
            continue;
        }
        base::append_utf8(chunk, ch.code);
        if (++chunk_chars == 64) flush();
    }
    // Sends the last chunk of fewer than 64 characters; for short texts the chunk is empty and
    // nothing happens.
    flush();
    return strokes;
}

}  // namespace orvane::devmcp
