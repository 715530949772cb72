#pragma once
// Test support shared by the web-engine test binaries: a screenshot of a real window, saved where
// CI keeps it ($ORVANE_SCREENSHOT_DIR, else the temporary folder), with the colours it shows.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

#include <gtk/gtk.h>

namespace orvane::shell::testing_support {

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

}  // namespace orvane::shell::testing_support
