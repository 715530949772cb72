// The Input methods of the WebKitGTK layer: GDK events synthesized into the view, which the page
// receives as trusted input even while the tab is parked off-screen, and the editing command that
// inserts text.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/json_write.h"
#include "base/unicode.h"
#include "webkit_internal.h"

namespace orvane::engine::webkit {

namespace {

struct EventFree {
    void operator()(GdkEvent* e) const noexcept { gdk_event_free(e); }
};
using EventPtr = std::unique_ptr<GdkEvent, EventFree>;

constexpr std::array<std::pair<std::string_view, guint>, 26> named_keys = {{
    {"Enter", GDK_KEY_Return},   {"Tab", GDK_KEY_Tab},         {"Backspace", GDK_KEY_BackSpace},
    {"Escape", GDK_KEY_Escape},  {"Delete", GDK_KEY_Delete},   {"Home", GDK_KEY_Home},
    {"End", GDK_KEY_End},        {"PageUp", GDK_KEY_Page_Up},  {"PageDown", GDK_KEY_Page_Down},
    {"ArrowLeft", GDK_KEY_Left}, {"ArrowUp", GDK_KEY_Up},      {"ArrowRight", GDK_KEY_Right},
    {"ArrowDown", GDK_KEY_Down}, {"Insert", GDK_KEY_Insert},   {"F1", GDK_KEY_F1},
    {"F2", GDK_KEY_F2},          {"F3", GDK_KEY_F3},           {"F4", GDK_KEY_F4},
    {"F5", GDK_KEY_F5},          {"F6", GDK_KEY_F6},           {"F7", GDK_KEY_F7},
    {"F8", GDK_KEY_F8},          {"F9", GDK_KEY_F9},           {"F10", GDK_KEY_F10},
    {"F11", GDK_KEY_F11},        {"F12", GDK_KEY_F12},
}};

int int_param(const nlohmann::json& params, std::string_view key, int fallback) {
    const auto it = params.find(key);
    return it != params.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

// DevTools modifier bits (Alt 1, Control 2, Meta 4, Shift 8) as GDK state.
guint modifier_state(int modifiers) {
    guint state = 0;
    if ((modifiers & 1) != 0) state |= GDK_MOD1_MASK;
    if ((modifiers & 2) != 0) state |= GDK_CONTROL_MASK;
    if ((modifiers & 4) != 0) state |= GDK_META_MASK;
    if ((modifiers & 8) != 0) state |= GDK_SHIFT_MASK;
    return state;
}

// Event times are ours to give. They never go backwards in one view, and a press gets a time that
// makes WebKit count the clicks the caller asked for: a follow-up press lands inside the
// double-click interval of the one before, a first press outside it, however long the machine took
// between the two.
guint32 event_time(ViewState& state) {
    state.input_clock = std::max(static_cast<guint32>(g_get_monotonic_time() / 1000), state.input_clock + 1);
    return state.input_clock;
}

guint32 press_time(ViewState& state, GtkWidget* widget, int click_count) {
    gint double_click_ms = 400;
    g_object_get(gtk_widget_get_settings(widget), "gtk-double-click-time", &double_click_ms, nullptr);
    guint32 time = event_time(state);
    if (state.last_press_time != 0) {
        if (click_count > 1) {
            time = state.last_press_time + 1;
        } else if (time - state.last_press_time <= static_cast<guint32>(double_click_ms)) {
            time = state.last_press_time + static_cast<guint32>(double_click_ms) + 1;
        }
    }
    state.input_clock = std::max(state.input_clock, time);
    state.last_press_time = time;
    return time;
}

GdkSeat* default_seat(GtkWidget* widget) { return gdk_display_get_default_seat(gtk_widget_get_display(widget)); }

std::optional<guint> keyval_for(const std::string& key, const std::string& code, bool shift) {
    if (key == "Enter" && code == "NumpadEnter") return GDK_KEY_KP_Enter;
    // GTK reports Shift+Tab as its own key.
    if (key == "Tab" && shift) return GDK_KEY_ISO_Left_Tab;
    for (const auto& [name, keyval] : named_keys) {
        if (name == key) return keyval;
    }
    if (base::count_chars(key) == 1) {
        const guint keyval = gdk_unicode_to_keyval(base::decode_utf8_at(key, 0).code);
        if (keyval != 0) return keyval;
    }
    return std::nullopt;
}

// Pasting from the keyboard would hand the user's clipboard to the page; these keys reach the page
// only as script events, which never paste.
bool pastes(const std::string& key, int modifiers) {
    const bool ctrl = (modifiers & 2) != 0;
    const bool shift = (modifiers & 8) != 0;
    return (ctrl && (key == "v" || key == "V")) || (shift && key == "Insert");
}

void dispatch_script_key(ViewState& state, const std::string& type, const std::string& key, const std::string& code,
                         int modifiers, Slot slot) {
    const nlohmann::json init = {{"key", key},
                                 {"code", code},
                                 {"altKey", (modifiers & 1) != 0},
                                 {"ctrlKey", (modifiers & 2) != 0},
                                 {"metaKey", (modifiers & 4) != 0},
                                 {"shiftKey", (modifiers & 8) != 0},
                                 {"bubbles", true},
                                 {"cancelable", true},
                                 {"composed", true}};
    const std::string script = fmt::format(
        "(document.activeElement || document.body || document.documentElement).dispatchEvent(new KeyboardEvent({}, {}));",
        base::write_json(nlohmann::json(type)), base::write_json(init));
    run_then_answer(state.view, script, nullptr, std::move(slot));
}

// The window synthesized events go to; refuses the call when the view has none yet.
GdkWindow* input_window(ViewState& state, const Slot& slot) {
    GtkWidget* widget = GTK_WIDGET(state.view);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window == nullptr || !gtk_widget_get_realized(widget)) {
        slot->refused("the tab's view has no window to receive input");
        return nullptr;
    }
    return window;
}

}  // namespace

void input_dispatch_mouse_event(ViewState& state, const nlohmann::json& params, const Slot& slot) {
    const auto type = string_param(params, "type", slot);
    if (!type) return;
    const auto x = params.find("x");
    const auto y = params.find("y");
    if (x == params.end() || !x->is_number() || y == params.end() || !y->is_number()) {
        slot->error(invalid_params, "Invalid parameters: x, y: number values expected");
        return;
    }
    GdkWindow* window = input_window(state, slot);
    if (window == nullptr) return;
    GtkWidget* widget = GTK_WIDGET(state.view);
    const std::string button_name = params.value("button", std::string("none"));
    guint button = 0;
    if (button_name == "left") {
        button = 1;
    } else if (button_name == "right") {
        button = 3;
    } else if (button_name != "none") {
        // A middle click would paste the user's primary selection into the page.
        slot->error(invalid_params, "Invalid parameters: button: only none, left and right are supported");
        return;
    }
    GdkEventType event_type;
    if (*type == "mousePressed") {
        event_type = GDK_BUTTON_PRESS;
    } else if (*type == "mouseReleased") {
        event_type = GDK_BUTTON_RELEASE;
    } else if (*type == "mouseMoved") {
        event_type = GDK_MOTION_NOTIFY;
    } else {
        slot->error(invalid_params, "Invalid parameters: type: unsupported mouse event type");
        return;
    }

    // CSS pixels of the viewport to the view's own coordinates.
    const double zoom = webkit_web_view_get_zoom_level(state.view);
    const double wx = x->get<double>() * zoom;
    const double wy = y->get<double>() * zoom;
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(window, &origin_x, &origin_y);
    const int buttons = int_param(params, "buttons", 0);
    guint held = modifier_state(int_param(params, "modifiers", 0));
    if ((buttons & 1) != 0) held |= GDK_BUTTON1_MASK;
    if ((buttons & 2) != 0) held |= GDK_BUTTON3_MASK;

    EventPtr event(gdk_event_new(event_type));
    if (event_type == GDK_MOTION_NOTIFY) {
        event->motion.window = GDK_WINDOW(g_object_ref(window));
        event->motion.time = event_time(state);
        event->motion.x = wx;
        event->motion.y = wy;
        event->motion.x_root = origin_x + wx;
        event->motion.y_root = origin_y + wy;
        event->motion.state = held;
    } else {
        // A release reports the button as still held, as X does.
        if (event_type == GDK_BUTTON_RELEASE) held |= button == 1 ? GDK_BUTTON1_MASK : GDK_BUTTON3_MASK;
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.time = event_type == GDK_BUTTON_PRESS
                                 ? press_time(state, widget, int_param(params, "clickCount", 1))
                                 : event_time(state);
        event->button.x = wx;
        event->button.y = wy;
        event->button.x_root = origin_x + wx;
        event->button.y_root = origin_y + wy;
        event->button.button = button;
        event->button.state = held;
    }
    gdk_event_set_device(event.get(), gdk_seat_get_pointer(default_seat(widget)));
    gtk_main_do_event(event.get());
    answer_after_page(state.view, slot);
}

void input_dispatch_key_event(ViewState& state, const nlohmann::json& params, const Slot& slot) {
    const auto type = string_param(params, "type", slot);
    if (!type) return;
    const std::string key = params.value("key", std::string());
    const std::string code = params.value("code", std::string());
    const int modifiers = int_param(params, "modifiers", 0);
    if (*type == "char") {
        webkit_web_view_execute_editing_command_with_argument(state.view, "InsertText", params.value("text", std::string()).c_str());
        answer_after_page(state.view, slot);
        return;
    }
    const bool down = *type == "keyDown" || *type == "rawKeyDown";
    if (!down && *type != "keyUp") {
        slot->error(invalid_params, "Invalid parameters: type: unsupported key event type");
        return;
    }
    if (pastes(key, modifiers)) {
        dispatch_script_key(state, down ? "keydown" : "keyup", key, code, modifiers, slot);
        return;
    }
    const auto keyval = keyval_for(key, code, (modifiers & 8) != 0);
    if (!keyval) {
        slot->error(invalid_params, fmt::format("Invalid parameters: key: unsupported key {}", base::write_json(nlohmann::json(key))));
        return;
    }
    GdkWindow* window = input_window(state, slot);
    if (window == nullptr) return;
    GtkWidget* widget = GTK_WIDGET(state.view);

    EventPtr event(gdk_event_new(down ? GDK_KEY_PRESS : GDK_KEY_RELEASE));
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.time = event_time(state);
    event->key.state = modifier_state(modifiers);
    event->key.keyval = *keyval;
    // The page reads `code` and `keyCode` from the hardware key, so it has to be the keymap's.
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(widget)), *keyval, &keys,
                                          &count) &&
        count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    gdk_event_set_device(event.get(), gdk_seat_get_keyboard(default_seat(widget)));
    gtk_widget_event(widget, event.get());
    // The engine keeps queued key events in order and sends each once the page took the one before.
    if (params.value("queued", false)) slot->ok(nlohmann::json::object());
    else answer_after_page(state.view, slot);
}

void input_insert_text(ViewState& state, const nlohmann::json& params, const Slot& slot) {
    const auto text = string_param(params, "text", slot);
    if (!text) return;
    webkit_web_view_execute_editing_command_with_argument(state.view, "InsertText", text->c_str());
    answer_after_page(state.view, slot);
}

}  // namespace orvane::engine::webkit
