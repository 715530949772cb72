// A size saved on a bigger screen, on a display with no window manager to keep the window on the
// screen: the program fits the window to the screen itself, and the chat's input stays in sight.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "testing/desktop_window.h"
#include "testing/glib_pump.h"
// X's headers define words such as None and Status: they come last.
#include <X11/Xlib.h>

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class RestoredSizeTest : public orvane::testing::DesktopWindowTest {
protected:
    void SetUp() override {
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        // The toolkit starts with the shell: the screen's size comes from the server itself.
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        screen = {0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
        XCloseDisplay(display);
        const auto data = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "orvane";
        std::ofstream(data / "main-window.json")
            << json{{"width", screen.width + 320}, {"height", screen.height + 180}}.dump();
        app = build_shell(shell::BackendKind::Gtk);
        open_main();
    }
    GtkWindow* window() { return shell::gtk_window_of(*app->window("main")); }
    // The window's content on the screen, as the server has it.
    GdkRectangle content() {
        GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window()));
        GdkRectangle r{};
        gdk_window_get_origin(own, &r.x, &r.y);
        gdk_window_get_geometry(own, nullptr, nullptr, &r.width, &r.height);
        return r;
    }
    bool inside(const GdkRectangle& r) const {
        return r.x >= screen.x && r.y >= screen.y && r.x + r.width <= screen.x + screen.width &&
               r.y + r.height <= screen.y + screen.height;
    }
    static std::string text(const GdkRectangle& r) {
        return std::to_string(r.width) + "x" + std::to_string(r.height) + " at " + std::to_string(r.x) + "," +
               std::to_string(r.y);
    }

    GdkRectangle screen{};
};

TEST_F(RestoredSizeTest, TheWindowIsAsBigAsTheScreenAndNoBigger) {
    ASSERT_TRUE(orvane::testing::pump_until([&] { return inside(content()); }, 10s))
        << "the window is " << text(content()) << " on a screen of " << text(screen);
    const GdkRectangle now = content();
    EXPECT_EQ(now.width, screen.width) << "shrunk more than the screen asks";
    EXPECT_EQ(now.height, screen.height);

    const json field = json::parse(
        eval("(() => { const r = document.querySelector('.orvane-input-field').getBoundingClientRect();"
             " return [r.left, r.top, r.right, r.bottom, innerWidth, innerHeight]; })()"));
    EXPECT_GE(field[0].get<double>(), 0) << field.dump();
    EXPECT_LE(field[2].get<double>(), field[4].get<double>()) << field.dump();
    EXPECT_LE(field[3].get<double>(), field[5].get<double>()) << "the chat input is below the window: " << field.dump();
    EXPECT_LE(now.y + std::lround(field[3].get<double>()), screen.y + screen.height) << "below the screen's edge";
}

}  // namespace
}  // namespace orvane::app
