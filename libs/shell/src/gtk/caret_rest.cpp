#include "caret_rest.h"

#include <algorithm>

#include <gtk/gtk.h>

namespace orvane::shell::gtk {
namespace {

// Where the caret is: blinking at the desktop's pace, shown steadily for a moment on its way to rest,
// or resting.
enum class Phase { Blinking, Settling, Resting };

struct CaretRest {
    guint timer = 0;  // the time-out while blinking, the settling's end while settling
    Phase phase = Phase::Blinking;
    gint blink_time = 0;  // the desktop's blink cycle, put back when the caret wakes
};

CaretRest& state() {
    static CaretRest s;
    return s;
}

// The blink cycle while the caret rests, in milliseconds (about 23 days): the caret stays as it is.
// The engine paints a focused caret at every frame while blinking is turned off (3-5 % of a core under
// CPU painting, for as long as the field keeps the focus), so the caret does not rest that way.
constexpr gint resting_blink_time = 2'000'000'000;
// How long blinking is off on the way to rest: the engine then shows the caret, which the slow cycle
// keeps shown instead of whichever half of a blink it was in.
constexpr guint settling_ms = 300;

// The desktop's time-out, in seconds; its largest value means "never rest".
guint timeout_seconds() {
    gint seconds = 10;
    g_object_get(gtk_settings_get_default(), "gtk-cursor-blink-timeout", &seconds, nullptr);
    return static_cast<guint>(std::max(seconds, 1));
}

gboolean on_timer(gpointer) noexcept;
gboolean on_settled(gpointer) noexcept;

// One timer at a time, restarted by each input: nothing wakes while the window sits idle.
void arm() {
    const guint seconds = timeout_seconds();
    state().timer = seconds == static_cast<guint>(G_MAXINT) ? 0 : g_timeout_add_seconds_full(G_PRIORITY_LOW, seconds, on_timer, nullptr, nullptr);
}

gboolean on_timer(gpointer) noexcept {
    CaretRest& s = state();
    s.phase = Phase::Settling;
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
    s.timer = g_timeout_add_full(G_PRIORITY_LOW, settling_ms, on_settled, nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

gboolean on_settled(gpointer) noexcept {
    CaretRest& s = state();
    s.timer = 0;
    s.phase = Phase::Resting;
    GtkSettings* settings = gtk_settings_get_default();
    g_object_get(settings, "gtk-cursor-blink-time", &s.blink_time, nullptr);
    g_object_set(settings, "gtk-cursor-blink-time", resting_blink_time, "gtk-cursor-blink", TRUE, nullptr);
    return G_SOURCE_REMOVE;
}

void wake() {
    CaretRest& s = state();
    GtkSettings* settings = gtk_settings_get_default();
    if (s.phase == Phase::Settling) g_object_set(settings, "gtk-cursor-blink", TRUE, nullptr);
    if (s.phase == Phase::Resting) g_object_set(settings, "gtk-cursor-blink-time", s.blink_time, nullptr);
    s.phase = Phase::Blinking;
}

void on_event(GdkEvent* event, gpointer) noexcept {
    switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN: {
        CaretRest& s = state();
        if (s.timer != 0) g_source_remove(s.timer);
        s.timer = 0;
        wake();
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
