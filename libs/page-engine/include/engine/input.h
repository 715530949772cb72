#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "engine/evaluate.h"
#include "engine/transport.h"

namespace orvane::engine {

// One step of key input, as the key-name parser and the text helpers build it.
struct KeyStep {
    std::string text;       // what the step types; inserted as text when the step is not a key
    std::string base_text;  // the characters without modifiers; when set, it picks the key
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool meta = false;
    std::uint16_t key_code = 0;  // macOS virtual key code, 0 for none; only named keys use it
};

// A click at a point of the viewport, in CSS pixels; 0 and 1 clicks both give a single click.
struct Click {
    std::uint8_t clicks = 1;
    double x = 0;
    double y = 0;
};

struct Keys {
    std::vector<KeyStep> steps;
    // Hand the key events to the engine one after another without waiting for the page to take each:
    // the engine still delivers them in order, and the caller learns from the page when they landed.
    bool queued = false;
};

using InputRequest = std::variant<Click, Keys>;

// What one key step becomes: key events (a key-down and a key-up) or text to insert.
struct KeyEventPlan {
    struct Events {
        std::vector<nlohmann::json> params;  // for "Input.dispatchKeyEvent", in order
    };
    struct Text {
        std::string text;  // for "Input.insertText"
    };
    std::variant<Events, Text> plan;
};

// The DevTools modifier bits: Alt 1, Control 2, Meta 4, Shift 8.
int modifiers(const KeyStep& step);

// The (method, parameters) pairs of one click: a move, then a press and a release per click.
std::vector<MethodCall> mouse_event_params(double x, double y, std::uint8_t clicks);
KeyEventPlan key_event_params(const KeyStep& step);

// Attaches the tab, sends the input one method at a time (the first failure ends it) and answers
// where the input could have gone.
asio::awaitable<base::Result<InputFocus>> dispatch_input(WebviewHandle webview, InputRequest request);

// dispatch_input on the tab's webview within 20 s.
asio::awaitable<base::Result<InputFocus>> engine_input(TabWebview tab_webview, std::string tab_id,
                                                       InputRequest request);

}  // namespace orvane::engine
