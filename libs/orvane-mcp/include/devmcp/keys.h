#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::devmcp {

// One key press as the page engine sends it. Key codes are the macOS virtual key codes of a US
// keyboard (0 for none: the "a" key is 0 too); named keys that type nothing carry the macOS
// function-key characters (U+F700 up).
struct KeyStroke {
    std::string text;                    // what the key types with its modifiers; a chunk of up to 64 for text runs
    std::string text_without_modifiers;  // what it types without them
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool meta = false;
    std::uint16_t key_code = 0;
    bool operator==(const KeyStroke&) const = default;
};

struct KeyCombo {
    KeyStroke stroke;
    std::string key_name;  // the key part as written
};

inline constexpr std::uint16_t key_code_return = 0x24;
inline constexpr std::uint16_t key_code_space = 0x31;
inline constexpr std::uint16_t key_code_keypad_enter = 0x4C;

// "Enter", "Shift+Tab", "Control+a", "F5", "é", "+", "Control++": the stroke, or the refusal text.
std::expected<KeyCombo, std::string> parse_key_combo(std::string_view key);
KeyStroke char_key_stroke(char32_t c);
KeyStroke key_stroke(std::uint16_t key_code, char32_t c);
KeyStroke return_key_stroke();
KeyStroke backspace_key_stroke();

// The strokes that type `text` natively: one per character up to 500 characters, else runs of 64
// inserted as text; line breaks become Return in a multi-line field and are dropped in a single-line
// one. Refuses control characters other than line breaks.
std::expected<std::vector<KeyStroke>, std::string> check_typed_text(std::string_view text, bool multiline);

}  // namespace orvane::devmcp
