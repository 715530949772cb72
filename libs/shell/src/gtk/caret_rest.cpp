#include "caret_rest.h"

#include <algorithm>

#include <gtk/gtk.h>

namespace orvane::shell::gtk {
namespace {

struct CaretRest {
    guint timer = 0;
    bool resting = false;
};

CaretRest& state() {
    static CaretRest s;
    return s;
}

// The desktop's time-out, in seconds; its largest value means "never rest".
guint timeout_seconds() {
    gint seconds = 10;
    g_object_get(gtk_settings_get_default(), "gtk-cursor-blink-timeout", &seconds, nullptr);
    return static_cast<guint>(std::max(seconds, 1));
}

void set_blink(bool on) {
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", on ? TRUE : FALSE, nullptr);
}

gboolean on_timer(gpointer) noexcept;

// One timer at a time, restarted by each input: nothing wakes while the window sits idle.
void arm() {
    const guint seconds = timeout_seconds();
    state().timer = seconds == static_cast<guint>(G_MAXINT) ? 0 : g_timeout_add_seconds_full(G_PRIORITY_LOW, seconds, on_timer, nullptr, nullptr);
}

gboolean on_timer(gpointer) noexcept {
    CaretRest& s = state();
    s.timer = 0;
    s.resting = true;
    set_blink(false);
    return G_SOURCE_REMOVE;
}

void on_event(GdkEvent* event, gpointer) noexcept {
    switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN: {
        CaretRest& s = state();
        if (s.resting) {
            s.resting = false;
            set_blink(true);
        }
        if (s.timer != 0) g_source_remove(s.timer);
        arm();
        break;
    }
    default: break;
    }
    gtk_main_do_event(event);
}

}  // namespace

void install_caret_rest() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    gboolean blink = TRUE;
    g_object_get(gtk_settings_get_default(), "gtk-cursor-blink", &blink, nullptr);
    if (!blink) return;
    arm();
    gdk_event_handler_set(on_event, nullptr, nullptr);
}

}  // namespace orvane::shell::gtk
