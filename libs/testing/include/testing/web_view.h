#pragma once
// Test support shared by the web-engine test binaries: evaluating a script in a real web view, and
// a screenshot of a real window saved where CI keeps it ($ORVANE_SCREENSHOT_DIR, else the temporary
// folder), with the colours it shows.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "testing/glib_pump.h"

namespace orvane::testing {

// Evaluates a script in `view` (in `world`, or the page's own when null), pumping the main loop until
// it answers; its value as JSON text ("undefined" when it has none, "error: …" when it threw).
inline std::string eval_js(WebKitWebView* view, const std::string& script, const char* world = nullptr) {
    struct Out {
        bool done = false;
        std::string value;
    } out;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, world, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& out = *static_cast<Out*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value != nullptr) {
                gchar* text = jsc_value_to_json(value, 0);
                out.value = text != nullptr ? text : "undefined";
                g_free(text);
                g_object_unref(value);
            } else {
                out.value = std::string("error: ") + (error != nullptr ? error->message : "?");
                g_clear_error(&error);
            }
            out.done = true;
        },
        &out);
    pump_until([&] { return out.done; }, std::chrono::seconds(10));
    return out.value;
}

// The program's main page shows its welcome guide at each start until the user closes it, and the
// closing lasts for the session (the page's session storage). Tests of everything else start as a
// user who has closed it: the flag is set in each document before the page's own scripts run. Call it
// on the main page's view right after the app's ready(), before the main loop runs: the page's files
// are served from that loop, so its first document cannot have started yet.
inline void start_past_welcome(WebKitWebView* view) {
    WebKitUserScript* script = webkit_user_script_new(
        "try { sessionStorage.setItem('orvane:welcome-dismissed', '1'); } catch (e) {}",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
}

struct WindowShot {
    std::filesystem::path path;
    std::set<std::uint32_t> colours;  // 0xRRGGBB, sampled on a 4-pixel grid
};

inline std::optional<WindowShot> save_window_shot(GtkWindow* window, std::string_view file_name) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk_window == nullptr) return std::nullopt;
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gdk_window, 0, 0, gdk_window_get_width(gdk_window), gdk_window_get_height(gdk_window));
    if (shot == nullptr) return std::nullopt;
    const char* dir = std::getenv("ORVANE_SCREENSHOT_DIR");
    const std::filesystem::path folder = dir != nullptr ? dir : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(folder);
    WindowShot out{folder / file_name, {}};
    const bool saved = gdk_pixbuf_save(shot, out.path.c_str(), "png", nullptr, nullptr);
    const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    for (int y = 0; y < gdk_pixbuf_get_height(shot); y += 4) {
        for (int x = 0; x < gdk_pixbuf_get_width(shot); x += 4) {
            const guchar* p = pixels + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * channels;
            out.colours.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
        }
    }
    g_object_unref(shot);
    if (!saved) return std::nullopt;
    return out;
}

}  // namespace orvane::testing
