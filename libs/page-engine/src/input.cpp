/*
 * Turns clicks and key steps into DevTools input calls and sends them to a tab. A click becomes a
 * move followed by press and release pairs. A key step is either a key-down and key-up pair or,
 * when it matches no key, a plain text insertion; key_event_params makes that choice and key_calls
 * flattens the results in order. dispatch_input attaches, sends the whole run as one batch and
 * then reports where the input focus is. engine_input adds the tab lookup and the time limit.
 */
#include "engine/input.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <string_view>

#include "base/unicode.h"
#include "engine/attach.h"
#include "engine/recovery.h"
#include "engine/time_limit.h"

namespace orvane::engine {

namespace {

// Covers the attach, the whole batch and the focus query together.
constexpr std::chrono::seconds input_limit{20};

// A key recognised by its key code rather than by the character it types. `key` and `code` are
// sent under those names, and virtual_key fills both the Windows and the native field.
struct NamedKey {
    std::uint16_t key_code;
    std::string_view key;
    std::string_view code;
    int virtual_key;
    bool has_text;  // Enter types a carriage return
};

// Key codes must stay unique because the lookup takes the first match. The two Enter rows differ
// only in key code and `code`, so a page can tell the numpad key from the main one.
constexpr std::array<NamedKey, 26> named_keys = {{
    {36, "Enter", "Enter", 13, true},        {76, "Enter", "NumpadEnter", 13, true},
    {48, "Tab", "Tab", 9, false},            {51, "Backspace", "Backspace", 8, false},
    {53, "Escape", "Escape", 27, false},     {117, "Delete", "Delete", 46, false},
    {115, "Home", "Home", 36, false},        {119, "End", "End", 35, false},
    {116, "PageUp", "PageUp", 33, false},    {121, "PageDown", "PageDown", 34, false},
    {123, "ArrowLeft", "ArrowLeft", 37, false}, {126, "ArrowUp", "ArrowUp", 38, false},
    {124, "ArrowRight", "ArrowRight", 39, false}, {125, "ArrowDown", "ArrowDown", 40, false},
    {122, "F1", "F1", 112, false},           {120, "F2", "F2", 113, false},
    {99, "F3", "F3", 114, false},            {118, "F4", "F4", 115, false},
    {96, "F5", "F5", 116, false},            {97, "F6", "F6", 117, false},
    {98, "F7", "F7", 118, false},            {100, "F8", "F8", 119, false},
    {101, "F9", "F9", 120, false},           {109, "F10", "F10", 121, false},
    {103, "F11", "F11", 122, false},         {111, "F12", "F12", 123, false},
}};

// The US-keyboard key that types a printable ASCII character other than a letter or digit.
struct PunctuationKey {
    // Every character the key can stand for here, as in ";:" for the plain and the shifted one.
    // The digit rows list only the shifted character, since code_of handles the digits before it
    // searches this table.
    std::string_view characters;
    std::string_view code;
    int virtual_key;
};

constexpr std::array<PunctuationKey, 22> punctuation_keys = {{
    {" ", "Space", 32},         {")", "Digit0", 48},        {"!", "Digit1", 49},      {"@", "Digit2", 50},
    {"#", "Digit3", 51},        {"$", "Digit4", 52},        {"%", "Digit5", 53},      {"^", "Digit6", 54},
    {"&", "Digit7", 55},        {"*", "Digit8", 56},        {"(", "Digit9", 57},      {";:", "Semicolon", 186},
    {"=+", "Equal", 187},       {",<", "Comma", 188},       {"-_", "Minus", 189},     {".>", "Period", 190},
    {"/?", "Slash", 191},       {"`~", "Backquote", 192},   {"[{", "BracketLeft", 219}, {"\\|", "Backslash", 220},
    {"]}", "BracketRight", 221}, {"'\"", "Quote", 222},
}};

// macOS puts its function keys in this private-use range; they are not characters to type.
bool is_printable(char32_t c) {
    // Leaves out both control ranges, so a carriage return or a delete character falls through to
    // the named keys instead of being typed.
    return c >= 0x20 && !(c >= 0x7F && c <= 0x9F) && !(c >= 63232 && c <= 63743);
}

bool has_control_char(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto ch = base::decode_utf8_at(text, i);
        if (base::is_control(ch.code)) return true;
        // Steps by whole characters, so the continuation bytes of a multibyte character are not
        // examined as characters of their own.
        i += ch.length;
    }
    return false;
}

std::string utf8(char32_t c) {
    std::string out;
    base::append_utf8(out, c);
    return out;
}

// Maps a character to its `code` name and virtual key: 'a' and 'A' both give "KeyA" and 65, '5'
// gives "Digit5" and 53, '%' also gives "Digit5" and 53. A character with no entry, such as an
// accented letter, gives an empty name and 0.
std::pair<std::string, int> code_of(char32_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        const char upper = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
        return {std::string("Key") + upper, upper};
    }
    if (c >= '0' && c <= '9') return {std::string("Digit") + static_cast<char>(c), static_cast<int>(c)};
    // Without this bound the cast to char could cut a wider character down to a false match:
    // U+013B would become 0x3B, the semicolon.
    if (c < 0x80) {
        for (const auto& key : punctuation_keys) {
            if (key.characters.find(static_cast<char>(c)) != std::string_view::npos) {
                return {std::string(key.code), key.virtual_key};
            }
        }
    }
    return {"", 0};
}

// Carries no text, since the key-down has already delivered it. The names, codes and modifiers
// must equal those of the key-down for the two to form one key press.
nlohmann::json key_up(std::string_view key, std::string_view code, int virtual_key, int mods) {
    return {{"type", "keyUp"},
            {"key", key},
            {"code", code},
            {"windowsVirtualKeyCode", virtual_key},
            {"nativeVirtualKeyCode", virtual_key},
            {"modifiers", mods}};
}

}  // namespace

// Packs the flags as the protocol's modifier bits: Alt with Shift gives 1 | 8 = 9.
int modifiers(const KeyStep& step) {
    return (step.alt ? 1 : 0) | (step.ctrl ? 2 : 0) | (step.meta ? 4 : 0) | (step.shift ? 8 : 0);
}

// Two clicks give five calls: one move, then press and release with clickCount 1, then press and
// release with clickCount 2. The rising count is what makes the page see a double click rather
// than two single ones.
std::vector<MethodCall> mouse_event_params(double x, double y, std::uint8_t clicks) {
    // A count of zero still clicks once.
    const int n = std::max<int>(clicks, 1);
    std::vector<MethodCall> out;
    out.reserve(1 + 2 * static_cast<std::size_t>(n));
    out.push_back({"Input.dispatchMouseEvent",
                   {{"type", "mouseMoved"}, {"x", x}, {"y", y}, {"button", "none"}, {"buttons", 0}}});
    for (int i = 1; i <= n; ++i) {
        out.push_back({"Input.dispatchMouseEvent",
                       {{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", i}}});
        out.push_back({"Input.dispatchMouseEvent",
                       {{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 0}, {"clickCount", i}}});
    }
    return out;
}

// Decides in a fixed order: text of several characters without a key code, then a single printable
// character, then a named key, and last plain text insertion. The character test precedes the
// table, so a printable character wins over the step's key code.
KeyEventPlan key_event_params(const KeyStep& step) {
    const int mods = modifiers(step);
    // With Ctrl or Meta held the step is a shortcut, so its events carry no text to type.
    const bool raw = step.ctrl || step.meta;
    // The base text identifies the key and is preferred when present; the step's text is what the
    // key press produces.
    const std::string& s = step.base_text.empty() ? step.text : step.base_text;
    const std::size_t length = base::count_chars(s);

    // The length is that of `s`, but the step's own text is what gets inserted. With a nonzero key
    // code, several characters go on to the named keys instead.
    if (step.key_code == 0 && length >= 2) return {KeyEventPlan::Text{step.text}};

    if (length == 1) {
        const char32_t c = base::decode_utf8_at(s, 0).code;
        if (is_printable(c)) {
            std::string key;
            // Shift with base text "a" reports "A" whatever the step's text holds, which matters
            // when Ctrl has turned that text into a control character.
            const bool shifted_letter = step.shift && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
            if (shifted_letter) {
                key = utf8(c >= 'a' ? c - 'a' + 'A' : c);
            } else if (base::count_chars(step.text) == 1 && !has_control_char(step.text)) {
                // Base "1" with text "!" reports the key "!" but keeps the code Digit1 and virtual
                // key 49, because those come from the base character.
                key = step.text;
            } else {
                // Reached when the step's text is no usable character: Ctrl+C may carry the
                // control character 0x03 with base text "c", and the key is then "c".
                key = utf8(c);
            }
            const auto [code, virtual_key] = code_of(c);
            nlohmann::json down = {{"type", raw ? "rawKeyDown" : "keyDown"},
                                   {"key", key},
                                   {"code", code},
                                   {"windowsVirtualKeyCode", virtual_key},
                                   {"nativeVirtualKeyCode", virtual_key},
                                   {"modifiers", mods}};
            if (!raw) {
                // A raw key-down leaves both members out, so Ctrl+C does not type a "c".
                down["text"] = key;
                down["unmodifiedText"] = key;
            }
            return {KeyEventPlan::Events{{std::move(down), key_up(key, code, virtual_key, mods)}}};
        }
    }

    const auto named = std::find_if(named_keys.begin(), named_keys.end(),
                                    [&](const NamedKey& k) { return k.key_code == step.key_code; });
    // Key code 0 stands for "no key code given" here and must not be matched against the table.
    if (step.key_code != 0 && named != named_keys.end()) {
        // Only the Enter rows have text, and Ctrl or Meta suppresses it: Ctrl+Enter is sent as
        // rawKeyDown without the carriage return.
        const bool typed = named->has_text && !raw;
        nlohmann::json down = {{"type", typed ? "keyDown" : "rawKeyDown"},
                               {"key", named->key},
                               {"code", named->code},
                               {"windowsVirtualKeyCode", named->virtual_key},
                               {"nativeVirtualKeyCode", named->virtual_key},
                               {"modifiers", mods}};
        if (typed) {
            down["text"] = "\r";
            down["unmodifiedText"] = "\r";
        }
        return {KeyEventPlan::Events{{std::move(down), key_up(named->key, named->code, named->virtual_key, mods)}}};
    }
    // Neither a printable character nor a known key: the step's text is inserted as it is.
    return {KeyEventPlan::Text{step.text}};
}

namespace {

// The methods of a run of key steps, in order: a key-down and a key-up per key, one text insertion
// per step that is no key.
std::vector<MethodCall> key_calls(const Keys& keys) {
    std::vector<MethodCall> calls;
    // An upper bound: a step yields two key events or one insertion.
    calls.reserve(2 * keys.steps.size());
    for (const auto& step : keys.steps) {
        auto plan = key_event_params(step);
        if (auto* text = std::get_if<KeyEventPlan::Text>(&plan.plan)) {
            calls.push_back({"Input.insertText", {{"text", std::move(text->text)}}});
            continue;
        }
        for (auto& params : std::get<KeyEventPlan::Events>(plan.plan).params) {
            // The flag goes on key-down and key-up alike; text insertions never get it.
            if (keys.queued) params["queued"] = true;
            calls.push_back({"Input.dispatchKeyEvent", std::move(params)});
        }
    }
    return calls;
}

}  // namespace

asio::awaitable<base::Result<InputFocus>> dispatch_input(WebviewHandle webview, InputRequest request) {
    auto attached = co_await engine_attach(webview);
    if (!attached) co_return std::unexpected(std::move(attached).error());
    std::vector<MethodCall> calls;
    if (const auto* click = std::get_if<Click>(&request)) {
        // Negative zero passes; nothing checks against the viewport's size.
        const auto inside = [](double v) { return std::isfinite(v) && v >= 0; };
        // Refuses NaN, infinities and negative coordinates before any event goes out, so a bad
        // point causes no partial click.
        if (!inside(click->x) || !inside(click->y)) {
            co_return base::fail(base::ErrorCode::InvalidData, "the point to click is outside the tab's view");
        }
        calls = mouse_event_params(click->x, click->y, click->clicks);
    } else {
        calls = key_calls(std::get<Keys>(request));
    }
    // In one batch: each method still waits for the one before it, without a thread hop between them.
    if (!calls.empty()) {
        auto sent = co_await engine_call_batch(webview, std::move(calls));
        if (!sent) co_return std::unexpected(std::move(sent).error());
    }
    // Asked only after the batch has succeeded, so the answer reflects what the input did. An
    // empty run of keys sends nothing and still gets an answer.
    co_return co_await webview.transport->input_focus(webview.label);
}

// An unknown tab fails here, before the time limit starts or anything is sent.
asio::awaitable<base::Result<InputFocus>> engine_input(TabWebview tab_webview, std::string tab_id,
                                                       InputRequest request) {
    auto webview = tab_webview(tab_id);
    if (!webview) co_return std::unexpected(std::move(webview).error());
    auto operation = dispatch_input(*webview, std::move(request));
    co_return co_await within_tab(std::move(*webview), input_limit, std::move(operation));
}

}  // namespace orvane::engine
