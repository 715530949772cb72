// The main window under a real window manager (openbox on the test's Xvfb display): pressing the top
// bar's free space moves the window only while the button is held, the size the window manager gives
// the window is the one the program comes back at, even when the window is closed at once, and a size
// saved on a bigger screen comes back inside the work area of a smaller one with a panel.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "testing/child_process.h"
#include "testing/desktop_window.h"
#include "testing/glib_pump.h"
#include "testing/window_manager.h"
#include "x_input.h"
// X's headers define words such as None and Status: they come last.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

class ManagedWindowTest : public testing::DesktopWindowTest {
protected:
    void SetUp() override {
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        m_wm.emplace();
        ASSERT_TRUE(m_wm->wait_until_managing()) << "openbox did not start (scripts/bootstrap installs it)";
        app = build_shell(shell::BackendKind::Gtk);
        open_main();
        // The manager frames and places the window after it shows, later on a loaded machine: wait
        // until it has framed it (when it says so) and the window has stayed put for half a second.
        const auto settled = [&](bool need_frame, std::chrono::milliseconds limit) {
            auto last = origin();
            auto since = std::chrono::steady_clock::now();
            return testing::pump_until(
                [&] {
                    const auto now = origin();
                    if (now != last || (need_frame && !framed())) {
                        last = now;
                        since = std::chrono::steady_clock::now();
                    }
                    return std::chrono::steady_clock::now() - since >= 500ms;
                },
                limit);
        };
        if (!settled(true, 10s)) {
            const auto [x, y] = origin();
            std::cout << "no frame extents on the window after 10 s (origin " << x << "," << y
                      << "); waiting for it to stay put only\n";
            ASSERT_TRUE(settled(false, 10s)) << "the window manager did not settle the window";
        }
    }
    // Whether the manager has put its frame round the window (it says how wide on the window).
    bool framed() {
        Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
        const Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window())));
        const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool set = XGetWindowProperty(display, xid, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                                            &after, &data) == Success &&
                         count == 4;
        if (data != nullptr) XFree(data);
        return set;
    }
    void TearDown() override {
        DesktopWindowTest::TearDown();
        m_wm.reset();
    }
    GtkWindow* window() { return shell::gtk_window_of(*app->window("main")); }
    // Where the window's content is on the screen.
    std::pair<int, int> origin() {
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window())), &x, &y);
        return {x, y};
    }
    std::optional<testing::WindowManager> m_wm;
};

TEST_F(ManagedWindowTest, AClickOnTheTopBarLeavesTheWindowWhereItIsAndAHeldPressMovesIt) {
    XInput input(window());
    ASSERT_TRUE(input.available());
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    const auto gap = XInput::centre_of(main, "document.querySelector('.orvane-topbar-gap')");
    ASSERT_TRUE(gap);
    const auto [x0, y0] = origin();

    // A quick click: pressed and let go before the page has heard of the press.
    input.move(gap->first, gap->second);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    testing::pump_for(800ms);
    // The pointer goes on to the right, as a hand on its way to another control does.
    for (int i = 1; i <= 10; ++i) input.move(gap->first + 40 * i, gap->second);
    testing::pump_for(300ms);
    const auto [x1, y1] = origin();
    EXPECT_EQ(x1, x0) << "the window followed the pointer after a click";
    EXPECT_EQ(y1, y0);
    // Whatever happened, a click ends any move still under way before the next checks (and what it
    // opened there is closed).
    input.click(gap->first + 400, gap->second);
    testing::pump_for(300ms);
    input.key("Escape");
    ASSERT_TRUE(wait_for("!document.querySelector('.orvane-modal-backdrop, .orvane-connectors')", 5s));

    // A press held on the same place and moved drags the window.
    const auto [x2, y2] = origin();
    const auto from = XInput::centre_of(main, "document.querySelector('.orvane-topbar-gap')");
    ASSERT_TRUE(from);
    input.move(from->first, from->second);
    input.button(true);
    testing::pump_for(400ms);
    for (int i = 1; i <= 10; ++i) {
        int ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window())), &ox, &oy);
        XTestFakeMotionEvent(display, -1, x2 + from->first + 15 * i, y2 + from->second + 5 * i, CurrentTime);
        XFlush(display);
        testing::pump_for(40ms);
    }
    input.button(false);
    EXPECT_TRUE(testing::pump_until([&] { return origin().first >= x2 + 100; }, 3s))
        << "a held press did not move the window: " << x2 << " -> " << origin().first;

    // And the Streaming button opens its menu.
    ASSERT_TRUE(input.click_element(main, "document.querySelector('[data-action=streaming-menu]')"));
    EXPECT_TRUE(wait_for("document.querySelector('.orvane-connectors')", 5s));
    shoot("managed-streaming-menu.png");
}

// A window rectangle on the screen, in X's pixels.
struct Box {
    long x = 0, y = 0, width = 0, height = 0;
    bool inside(const Box& area) const {
        return x >= area.x && y >= area.y && x + width <= area.x + area.width && y + height <= area.y + area.height;
    }
    std::string text() const {
        return std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(x) + "," +
               std::to_string(y);
    }
};

// A window saved at 1920 x 1080, started on a smaller screen with a 40 px panel at its top edge.
class RestoredWindowTest : public testing::DesktopWindowTest {
protected:
    static constexpr long panel_height = 40;

    void SetUp() override {
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        m_display = XOpenDisplay(nullptr);
        ASSERT_NE(m_display, nullptr);
        m_wm.emplace();
        ASSERT_TRUE(m_wm->wait_until_managing()) << "openbox did not start (scripts/bootstrap installs it)";
        const Screen* screen = DefaultScreenOfDisplay(m_display);
        m_screen = {0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
        ASSERT_TRUE(m_screen.width < 1920 && m_screen.height < 1080) << "the screen is " << m_screen.text();
        add_panel();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(testing::pump_until([&] { return work_area().y == panel_height; }, 10s))
            << "openbox kept the panel's edge in its work area: " << work_area().text();

        const auto data = fs::path(std::getenv("XDG_DATA_HOME")) / "orvane";
        std::ofstream(data / "main-window.json") << R"({"width":1920,"height":1080})";
        app = build_shell(shell::BackendKind::Gtk);
        open_main();
    }
    void TearDown() override {
        DesktopWindowTest::TearDown();
        m_wm.reset();
        if (m_display != nullptr) XCloseDisplay(m_display);
    }
    Atom atom(const char* name) { return XInternAtom(m_display, name, False); }

    // A dock along the top of the screen that keeps its height for itself, as a desktop's panel does.
    void add_panel() {
        const Window root = DefaultRootWindow(m_display);
        const Window panel = XCreateSimpleWindow(m_display, root, 0, 0, m_screen.width, panel_height, 0, 0, 0);
        // Its own place, or openbox centres it on the screen.
        XSizeHints place{};
        place.flags = USPosition | PPosition;
        XSetWMNormalHints(m_display, panel, &place);
        const long dock = static_cast<long>(atom("_NET_WM_WINDOW_TYPE_DOCK"));
        XChangeProperty(m_display, panel, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&dock), 1);
        const std::array<long, 12> strut{0, 0, panel_height, 0, 0, 0, 0, 0, 0, m_screen.width - 1, 0, 0};
        XChangeProperty(m_display, panel, atom("_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(strut.data()), static_cast<int>(strut.size()));
        XChangeProperty(m_display, panel, atom("_NET_WM_STRUT"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(strut.data()), 4);
        // A request made while openbox is still starting can go unanswered: asked again until it is shown.
        const bool shown = testing::pump_until(
            [&] {
                XMapWindow(m_display, panel);
                XSync(m_display, False);
                return testing::pump_until(
                    [&] {
                        XWindowAttributes attributes{};
                        return XGetWindowAttributes(m_display, panel, &attributes) != 0 &&
                               attributes.map_state == IsViewable;
                    },
                    1s);
            },
            10s);
        ASSERT_TRUE(shown) << "openbox did not show the panel";
    }
    // The work area the window manager announces for the current desktop.
    Box work_area() {
        Box area;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), atom("_NET_WORKAREA"), 0, 4, False, XA_CARDINAL,
                               &type, &format, &count, &left, &data) == Success &&
            data != nullptr) {
            if (count == 4) {
                const auto* v = reinterpret_cast<const long*>(data);
                area = {v[0], v[1], v[2], v[3]};
            }
            XFree(data);
        }
        return area;
    }
    GtkWindow* window() { return shell::gtk_window_of(*app->window("main")); }
    // The program's window with the frame the window manager put round it: the root's child that holds it.
    Box frame() {
        Window w = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window())));
        for (;;) {
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (XQueryTree(m_display, w, &root, &parent, &children, &count) == 0) return {};
            if (children != nullptr) XFree(children);
            if (parent == root) break;
            w = parent;
        }
        Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        XGetGeometry(m_display, w, &root, &x, &y, &width, &height, &border, &depth);
        return {x, y, width + 2L * border, height + 2L * border};
    }
    // An element of the main page on the screen.
    Box on_screen(const std::string& element) {
        const json r = json::parse(eval("(() => { const r = " + element +
                                        ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })()"));
        int ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window())), &ox, &oy);
        return {ox + std::lround(r[0].get<double>()), oy + std::lround(r[1].get<double>()),
                std::lround(r[2].get<double>()), std::lround(r[3].get<double>())};
    }
    // The whole screen, as the user sees it.
    void shoot_screen(const char* name) {
        testing::pump_for(1s);
        GdkWindow* root = gdk_get_default_root_window();
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                     gdk_window_get_height(root));
        ASSERT_NE(shot, nullptr);
        const char* dir = std::getenv("ORVANE_SCREENSHOT_DIR");
        const fs::path folder = dir != nullptr ? dir : fs::temp_directory_path();
        fs::create_directories(folder);
        EXPECT_TRUE(gdk_pixbuf_save(shot, (folder / name).c_str(), "png", nullptr, nullptr));
        g_object_unref(shot);
        std::cout << "screenshot: " << (folder / name).string() << "\n";
    }

    Display* m_display = nullptr;
    Box m_screen;
    std::optional<testing::WindowManager> m_wm;
};

TEST_F(RestoredWindowTest, ASizeSavedOnABiggerScreenComesBackInsideTheWorkArea) {
    const Box area = work_area();
    // The manager frames and places the window, and the program then fits it: wait for it to be inside
    // and to stay there for half a second.
    Box last;
    auto since = std::chrono::steady_clock::now();
    const bool settled = testing::pump_until(
        [&] {
            const Box now = frame();
            if (now.text() != last.text() || !now.inside(area)) {
                last = now;
                since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - since >= 500ms;
        },
        30s);
    shoot_screen("managed-restored-window.png");
    const Box whole = frame();
    EXPECT_TRUE(settled && whole.inside(area))
        << "the window is " << whole.text() << "; the work area is " << area.text();
    // Only as much smaller as the area asks.
    EXPECT_GE(whole.width, area.width - 2) << whole.text();
    EXPECT_GE(whole.height, area.height - 2) << whole.text();

    // The chat's input, at the bottom of the page, can be seen and typed into.
    const std::string input = "document.querySelector('.orvane-input-field')";
    ASSERT_TRUE(wait_for(input + " !== null", 10s));
    const Box field = on_screen(input);
    EXPECT_TRUE(field.inside(area)) << "the chat input is " << field.text() << "; the work area is " << area.text();
    XInput keys(window());
    ASSERT_TRUE(keys.available());
    ASSERT_TRUE(keys.click_element(main, input));
    EXPECT_TRUE(wait_for("document.activeElement === " + input, 5s));
}

// The real program, started and closed twice on one data folder.
class ManagedRestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no display: ctest runs these tests under scripts/with-xvfb";
        m_root = fs::temp_directory_path() / ("orvane-managed-" + std::to_string(std::random_device{}()));
        fs::create_directories(m_root / "data" / "orvane");
        fs::create_directories(m_root / "home");
        std::ofstream(m_root / "data" / "orvane" / "whats-new.json")
            << R"({"last_seen_version":null,"whats_new_enabled":false})";
        m_display = XOpenDisplay(nullptr);
        ASSERT_NE(m_display, nullptr);
        // A window listed a moment ago can be gone when its properties are read (the program's window
        // as it closes): Xlib's own handler would end the test for it.
        XSetErrorHandler([](Display*, XErrorEvent* e) {
            if (e->error_code != BadWindow && e->error_code != BadDrawable) {
                std::cerr << "X error " << static_cast<int>(e->error_code) << " of request "
                          << static_cast<int>(e->request_code) << "\n";
            }
            return 0;
        });
        m_wm.emplace();
        ASSERT_TRUE(m_wm->wait_until_managing()) << "openbox did not start (scripts/bootstrap installs it)";
    }
    void TearDown() override {
        stop();
        m_wm.reset();
        if (m_display != nullptr) XCloseDisplay(m_display);
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    void start() {
        m_pid = testing::spawn_with_environment(ORVANE_DESKTOP_BIN,
                                                {{"XDG_DATA_HOME", (m_root / "data").string()},
                                                 {"XDG_CONFIG_HOME", (m_root / "home" / ".config").string()},
                                                 {"XDG_CACHE_HOME", (m_root / "home" / ".cache").string()},
                                                 {"HOME", (m_root / "home").string()}},
                                                {"ORVANE_DEV_DIR"});
    }
    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    bool exited_within(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    Atom atom(const char* name) { return XInternAtom(m_display, name, False); }

    // The program's top-level window among those the window manager lists, once it is there.
    std::optional<Window> program_window(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, left = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), atom("_NET_CLIENT_LIST"), 0, 1024, False,
                                   XA_WINDOW, &type, &format, &count, &left, &data) == Success &&
                data != nullptr) {
                const auto* windows = reinterpret_cast<Window*>(data);
                for (unsigned long i = 0; i < count; ++i) {
                    if (pid_of(windows[i]) == m_pid) {
                        const Window found = windows[i];
                        XFree(data);
                        return found;
                    }
                }
                XFree(data);
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }
    long pid_of(Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        long pid = -1;
        if (XGetWindowProperty(m_display, w, atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                               &left, &data) == Success &&
            data != nullptr) {
            if (count == 1) pid = *reinterpret_cast<long*>(data);
            XFree(data);
        }
        return pid;
    }
    std::pair<unsigned, unsigned> size_of(Window w) {
        Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        XGetGeometry(m_display, w, &root, &x, &y, &width, &height, &border, &depth);
        return {width, height};
    }
    bool size_becomes(Window w, std::pair<unsigned, unsigned> size, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (size_of(w) != size) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // A request to the window manager, as a pager or a task bar sends one.
    void ask_manager(Window w, const char* message, std::array<long, 5> values) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = atom(message);
        event.xclient.format = 32;
        for (std::size_t i = 0; i < values.size(); ++i) event.xclient.data.l[i] = values[i];
        XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XFlush(m_display);
    }
    std::string saved_size() const {
        std::ifstream in(m_root / "data" / "orvane" / "main-window.json");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path m_root;
    pid_t m_pid = -1;
    Display* m_display = nullptr;
    std::optional<testing::WindowManager> m_wm;
};

TEST_F(ManagedRestartTest, TheSizeTheWindowManagerGaveIsKeptWhenTheWindowIsClosedAtOnce) {
    start();
    ASSERT_GT(m_pid, 0);
    auto w = program_window(60s);
    ASSERT_TRUE(w) << "the program's window did not show";
    // Settled: its first size is on disk.
    ASSERT_TRUE(testing::pump_until([&] { return !saved_size().empty(); }, 30s));
    std::this_thread::sleep_for(1s);

    // The window manager resizes it (source 2: a pager; width and height given), and the window is
    // closed through the manager at once, as its close button does.
    constexpr long width_and_height = (1L << 10) | (1L << 11), from_pager = 2L << 12;
    ask_manager(*w, "_NET_MOVERESIZE_WINDOW", {width_and_height | from_pager, 0, 0, 1000, 700});
    ASSERT_TRUE(size_becomes(*w, {1000, 700}, 5s)) << "openbox did not resize the window";
    ask_manager(*w, "_NET_CLOSE_WINDOW", {CurrentTime, 2, 0, 0, 0});
    ASSERT_TRUE(exited_within(30s)) << "the program did not end when its window closed";
    EXPECT_EQ(json::parse(saved_size()), (json{{"width", 1000}, {"height", 700}}));

    start();
    w = program_window(60s);
    ASSERT_TRUE(w);
    EXPECT_TRUE(size_becomes(*w, {1000, 700}, 10s))
        << "came back at " << size_of(*w).first << "x" << size_of(*w).second;
}

}  // namespace
}  // namespace orvane::app
