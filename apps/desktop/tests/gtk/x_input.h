// Pointer and keyboard input through the X server's test extension. The server routes it to
// whatever is under the pointer or has the focus, as it does a user's mouse and keyboard: a native
// page view over the UI gets the events the user's would, which synthesized DOM events never show.
#pragma once
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "testing/glib_pump.h"
#include "testing/web_view.h"

namespace orvane::app {

class XInput {
public:
    // Coordinates are the window's own, as the main page's CSS pixels are.
    explicit XInput(GtkWindow* window) : m_window(window) {
        m_display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    }

    bool available() const {
        int event = 0, error = 0, major = 0, minor = 0;
        return m_display != nullptr && XTestQueryExtension(m_display, &event, &error, &major, &minor) != 0;
    }

    void move(int x, int y) {
        int ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(m_window)), &ox, &oy);
        XTestFakeMotionEvent(m_display, -1, ox + x, oy + y, CurrentTime);
        settle();
    }
    void button(bool down) { button(1, down); }
    // A button by its number: 3 is the right one, which opens a context menu.
    void button(unsigned int which, bool down) {
        XTestFakeButtonEvent(m_display, which, down ? True : False, CurrentTime);
        settle();
    }
    void click(int x, int y) {
        move(x, y);
        button(true);
        button(false);
    }
    // Turns the wheel by `notches` over whatever is under the pointer: towards the user (down) when
    // positive, as a mouse's wheel sends it (buttons 5 and 4).
    void wheel(int notches) {
        const unsigned int button = notches > 0 ? 5 : 4;
        for (int i = 0; i < std::abs(notches); ++i) {
            XTestFakeButtonEvent(m_display, button, True, CurrentTime);
            XTestFakeButtonEvent(m_display, button, False, CurrentTime);
            settle();
        }
    }
    // Presses at the start, moves in steps, lets go at the end.
    void drag(int x0, int y0, int x1, int y1, int steps = 12) {
        move(x0, y0);
        button(true);
        for (int i = 1; i <= steps; ++i) move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
        button(false);
    }
    // A key with modifiers held, named by keysym ("t", "Tab", "Escape", "Control_L").
    void key(const std::string& name, const std::vector<std::string>& modifiers = {}) {
        for (const auto& m : modifiers) send(m, true);
        send(name, true);
        send(name, false);
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) send(*it, false);
    }

    // Types text a key at a time (letters, digits, the characters of an address, ' and ?).
    void type(const std::string& text) {
        for (const char c : text) {
            switch (c) {
            case ':': key("colon", {"Shift_L"}); break;
            case '/': key("slash"); break;
            case '.': key("period"); break;
            case '-': key("minus"); break;
            case ' ': key("space"); break;
            case '\'': key("apostrophe"); break;
            case '?': key("question", {"Shift_L"}); break;
            default: key(std::string(1, c));
            }
        }
    }

    // The centre of the element a script of `page` names, scrolled into view first; nullopt when there is none.
    static std::optional<std::pair<int, int>> centre_of(WebKitWebView* page, const std::string& element) {
        const auto at = aim_at(page, element);
        if (!at) return std::nullopt;
        return std::pair{at->x, at->y};
    }
    // Presses that element's centre; false when there is none.
    // Waits first, as a person does, until the element holds still and nothing of the page lies over
    // its centre (an overlay still sliding in, a notice that arrived): a press aimed before that lands
    // on something else on a busy machine. After `patience` it presses where the element is anyway.
    bool click_element(WebKitWebView* page, const std::string& element,
                       std::chrono::milliseconds patience = std::chrono::seconds(5)) {
        const auto give_up = std::chrono::steady_clock::now() + patience;
        std::optional<Aim> last;
        for (;;) {
            const auto at = aim_at(page, element);
            if (!at) return false;
            const bool still = last && std::abs(last->x - at->x) <= 1 && std::abs(last->y - at->y) <= 1;
            if ((still && at->on_top) || std::chrono::steady_clock::now() >= give_up) {
                click(at->x, at->y);
                return true;
            }
            last = at;
            orvane::testing::pump_for(std::chrono::milliseconds(100));
        }
    }

private:
    // An element's centre, scrolled into view first, and whether it is the element itself (or a part of
    // it) that lies there on top.
    struct Aim {
        int x = 0, y = 0;
        bool on_top = false;
    };
    static std::optional<Aim> aim_at(WebKitWebView* page, const std::string& element) {
        const auto r = nlohmann::json::parse(orvane::testing::eval_js(
            page, "(() => { const el = " + element +
                      "; if (!el) return null; el.scrollIntoView({block: 'nearest'}); const r = el.getBoundingClientRect();"
                      " const x = Math.round(r.x + r.width / 2), y = Math.round(r.y + r.height / 2);"
                      " const hit = document.elementFromPoint(x, y);"
                      " return [x, y, !!hit && (hit === el || el.contains(hit))]; })()"));
        if (r.is_null()) return std::nullopt;
        return Aim{r[0].get<int>(), r[1].get<int>(), r[2].get<bool>()};
    }
    void send(const std::string& name, bool down) {
        const KeyCode code = XKeysymToKeycode(m_display, XStringToKeysym(name.c_str()));
        XTestFakeKeyEvent(m_display, code, down ? True : False, CurrentTime);
        settle();
    }
    void settle() {
        XFlush(m_display);
        orvane::testing::pump_for(std::chrono::milliseconds(30));
    }

    GtkWindow* m_window;
    Display* m_display = nullptr;
};

}  // namespace orvane::app
