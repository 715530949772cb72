// A frameless, always-on-top window as a real window manager sees it: openbox on the test's Xvfb
// display, the hints read back with xprop.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "shell/builder.h"
#include "shell/gtk.h"
#include "test_site.h"
#include "testing/glib_pump.h"
#include "testing/window_manager.h"

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;

// Returns what the command printed, or an empty string if it could not be started. The exit status
// is dropped, so callers judge by the text; pclose as the deleter also waits for the command to
// end.
std::string run(const std::string& command) {
    std::string out;
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
    return out;
}

TEST(GtkWindowHints, AFramelessOnTopWindowIsKeptAboveOffTheTaskbarOnEveryWorkspace) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "ctest runs these tests under scripts/with-xvfb";
    testing::WindowManager wm;
    // The hints are carried out by the window manager, so it must be in charge before the window
    // appears.
    ASSERT_TRUE(wm.wait_until_managing()) << "openbox did not start (scripts/bootstrap installs it)";

    Context context;
    context.config.product_name = "Shell test";
    context.assets = test_site_assets();
    auto built = Builder().backend(BackendKind::Gtk).build(std::move(context));
    ASSERT_TRUE(built) << built.error().message;
    auto app = std::move(*built);
    ASSERT_TRUE(app->ready());

    WindowConfig config;
    config.label = "mini";
    config.url = "index.html";
    config.title = "Orvane hints test";
    config.width = 480;
    config.height = 270;
    config.min_width = 240;
    config.min_height = 135;
    config.x = 100;
    config.y = 50;
    config.decorations = false;
    config.always_on_top = true;
    config.skip_taskbar = true;
    config.all_workspaces = true;
    // The window is created explicitly below, after ready(), and not from the configured list.
    config.create_at_start = false;
    auto created = app->create_window(config);
    ASSERT_TRUE(created) << created.error().message;
    Window& window = **created;
    std::vector<WindowEvent::Kind> events;
    window.set_event_hook([&](const WindowEvent& e) { events.push_back(e.kind); });

    GtkWidget* widget = GTK_WIDGET(gtk_window_of(window));
    // Wait for the window to be mapped before asking about it from outside.
    ASSERT_TRUE(testing::pump_until([&] { return gtk_widget_get_mapped(widget); }, 10s));
    std::string state;
    ASSERT_TRUE(testing::pump_until(
        [&] {
            // xprop finds the window by its title, so the name here must match config.title. The
            // manager applies the hints in its own time, hence the repeated query until both show
            // up; the last output is kept for the failure message.
            state = run("xprop -name 'Orvane hints test' _NET_WM_STATE _NET_WM_DESKTOP 2>&1");
            return state.find("_NET_WM_STATE_ABOVE") != std::string::npos && state.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos;
        },
        10s))
        << state;
    // Either form counts as being on every workspace: the sticky state, or desktop 4294967295
    // (0xFFFFFFFF), the value the window manager hints standard reserves for all desktops.
    const bool sticky = state.find("_NET_WM_STATE_STICKY") != std::string::npos || state.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295") != std::string::npos;
    EXPECT_TRUE(sticky) << state;

    // Geometry reads back in physical pixels; a move reaches the hook.
    ASSERT_TRUE(testing::pump_until([&] {
        const auto size = window.inner_size();
        return size && size->width == 480 && size->height == 270;
    }, 10s));
    // At a scale of 1.0 physical pixels equal the requested ones, so the sizes and positions can
    // be compared with the configured numbers directly.
    EXPECT_EQ(window.scale_factor(), 1.0);
    EXPECT_FALSE(window.monitors().empty());
    // Drops events from the window's first appearance, so that a Moved seen below was recorded
    // after this point.
    events.clear();
    window.move_to(300, 200);
    ASSERT_TRUE(testing::pump_until([&] {
        const auto at = window.outer_position();
        // The new position and its event need not arrive together, so the wait asks for both.
        return at && at->x == 300 && at->y == 200 && std::find(events.begin(), events.end(), WindowEvent::Kind::Moved) != events.end();
    }, 10s));
    window.resize_to(640, 360);
    ASSERT_TRUE(testing::pump_until([&] {
        const auto size = window.inner_size();
        return size && size->width == 640 && size->height == 360 &&
               std::find(events.begin(), events.end(), WindowEvent::Kind::Resized) != events.end();
    }, 10s));

    window.close();
    // No pumping happens between close and this check: Destroyed must reach the hook before close
    // returns.
    EXPECT_NE(std::find(events.begin(), events.end(), WindowEvent::Kind::Destroyed), events.end());
}

}  // namespace
}  // namespace orvane::shell
