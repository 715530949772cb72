// The real orvane-desktop started on a display whose keyring has no keyring yet (with_keyring.sh
// --new), as on an auto-login or a minimal window manager: the first secret written makes the
// keyring ask, in a dialog of its own, for the new keyring's password. The window comes up while
// that dialog waits; answering it with the keyboard lets the device id reach the keyring, and
// dismissing it leaves the user alone. The time from start to the window is printed. Screenshots go
// to $ORVANE_SCREENSHOT_DIR. Each test needs a keyring of its own: ctest runs them one per process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/credential_store.h"
#include "testing/child_process.h"
#include "testing/keyring.h"

// After GoogleTest: Xlib's macros (None, Bool, Status) would rename its identifiers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <typename Ready>
bool wait_for(Ready ready, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!ready()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class StartWithAskingKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no display: ctest runs this test under scripts/with-xvfb";
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            GTEST_SKIP() << "no D-Bus session: ctest runs this test under with_keyring.sh --new";
        }
        m_x = XOpenDisplay(nullptr);
        ASSERT_NE(m_x, nullptr);
        // Windows come and go while the test looks at them: a window gone in between is no error.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        m_root = fs::temp_directory_path() / ("orvane-keyring-start-" + std::to_string(std::random_device{}()));
        fs::create_directories(m_root / "data");
        fs::create_directories(m_root / "home");
    }
    void TearDown() override {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_x != nullptr) XCloseDisplay(m_x);
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    // The binary with this test's environment (display, D-Bus session, sanitizer options) and its own
    // data, home and cache folders; the keyring keeps the folders it started with.
    void start() {
        m_started = Clock::now();
        m_pid = testing::spawn_with_environment(ORVANE_DESKTOP_BIN,
                                                {{"XDG_DATA_HOME", (m_root / "data").string()},
                                                 {"XDG_CONFIG_HOME", (m_root / "home" / ".config").string()},
                                                 {"XDG_CACHE_HOME", (m_root / "home" / ".cache").string()},
                                                 {"HOME", (m_root / "home").string()}},
                                                {"ORVANE_DEVICE_ID"});
    }

    // A top-level window on screen (mapped, not a 1×1 helper) that `match` picks.
    template <typename Match>
    Window shown_window(Match match) {
        Window root_return = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(m_x, DefaultRootWindow(m_x), &root_return, &parent, &children, &count) == 0) return 0;
        Window found = 0;
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(m_x, children[i], &attributes) == 0) continue;
            if (attributes.map_state != IsViewable || attributes.width < 100 || attributes.height < 100) continue;
            if (match(children[i])) found = children[i];
        }
        if (children != nullptr) XFree(children);
        return found;
    }
    long window_pid(Window w) {
        const Atom pid_atom = XInternAtom(m_x, "_NET_WM_PID", False);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        long pid = -1;
        if (XGetWindowProperty(m_x, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
                Success &&
            data != nullptr && items == 1) {
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        }
        if (data != nullptr) XFree(data);
        return pid;
    }
    std::string window_class(Window w) {
        XClassHint hint{};
        if (XGetClassHint(m_x, w, &hint) == 0) return {};
        std::string out = hint.res_name != nullptr ? hint.res_name : "";
        if (hint.res_name != nullptr) XFree(hint.res_name);
        if (hint.res_class != nullptr) XFree(hint.res_class);
        return out;
    }
    Window main_window() {
        return shown_window([&](Window w) { return window_pid(w) == m_pid; });
    }
    Window prompt_window() {
        return shown_window([&](Window w) { return window_class(w).find("gcr-prompter") != std::string::npos; });
    }
    // The dialog asks to stay above other windows, which only a window manager honours. This display
    // has none, so a main window mapped or raised after the dialog covers it; the test brings the
    // dialog to the front as that manager would.
    Window front_prompt() {
        const Window prompt = prompt_window();
        if (prompt != 0) XRaiseWindow(m_x, prompt);
        XSync(m_x, False);
        return prompt;
    }

    // The windows stacked above `w`, as rectangles on the root window.
    std::vector<XRectangle> covering(Window w) {
        Window root_return = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        std::vector<XRectangle> above;
        if (XQueryTree(m_x, DefaultRootWindow(m_x), &root_return, &parent, &children, &count) == 0) return above;
        bool past = false;  // the list runs from the bottom of the stack to its top
        for (unsigned int i = 0; i < count; ++i) {
            if (children[i] == w) {
                past = true;
                continue;
            }
            XWindowAttributes a{};
            if (!past || XGetWindowAttributes(m_x, children[i], &a) == 0 || a.map_state != IsViewable) continue;
            above.push_back({static_cast<short>(a.x), static_cast<short>(a.y), static_cast<unsigned short>(a.width),
                             static_cast<unsigned short>(a.height)});
        }
        if (children != nullptr) XFree(children);
        return above;
    }

    // The page inside the window has drawn: a sample of its pixels holds more than a background and
    // a few edges. Without a compositor a covered part reads back as whatever covers it, so only the
    // part no other window covers is sampled.
    bool window_drawn(Window w) {
        XWindowAttributes attributes{};
        if (w == 0 || XGetWindowAttributes(m_x, w, &attributes) == 0) return false;
        const std::vector<XRectangle> above = covering(w);
        const auto covered = [&](int x, int y) {
            return std::ranges::any_of(above, [&](const XRectangle& r) {
                return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
            });
        };
        XImage* image = XGetImage(m_x, w, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        std::set<unsigned long> colours;
        for (int y = 0; y < attributes.height; y += 7) {
            for (int x = 0; x < attributes.width; x += 7) {
                if (!covered(attributes.x + x, attributes.y + y)) colours.insert(XGetPixel(image, x, y));
            }
        }
        XDestroyImage(image);
        return colours.size() > 24;
    }

    // The whole screen as a PNG where CI keeps screenshots.
    void shoot(const std::string& name) {
        const char* dir = std::getenv("ORVANE_SCREENSHOT_DIR");
        const fs::path folder = dir != nullptr ? fs::path(dir) : fs::temp_directory_path();
        fs::create_directories(folder);
        const std::string size = std::to_string(DisplayWidth(m_x, DefaultScreen(m_x))) + "x" +
                                 std::to_string(DisplayHeight(m_x, DefaultScreen(m_x)));
        const std::string command = "ffmpeg -loglevel error -f x11grab -video_size " + size + " -i '" +
                                    std::getenv("DISPLAY") + "' -frames:v 1 -y '" + (folder / name).string() + "'";
        if (std::system(command.c_str()) != 0) std::cerr << "no screenshot: " << command << "\n";
    }

    // Types into the focused field as a user does, one key at a time.
    void key(const char* name) {
        const KeyCode code = XKeysymToKeycode(m_x, XStringToKeysym(name));
        XTestFakeKeyEvent(m_x, code, True, CurrentTime);
        XTestFakeKeyEvent(m_x, code, False, CurrentTime);
        XFlush(m_x);
        std::this_thread::sleep_for(30ms);
    }
    void type(const std::string& text) {
        for (const char c : text) key(std::string(1, c).c_str());
    }

    // The pointer over the dialog, so that it has the keyboard.
    void point_at(Window prompt) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(m_x, prompt, &attributes);
        XTestFakeMotionEvent(m_x, -1, attributes.x + attributes.width / 2, attributes.y + attributes.height / 2,
                             CurrentTime);
        XFlush(m_x);
    }
    // The dialog's password and confirmation.
    void answer_prompt(Window prompt) {
        point_at(prompt);
        type("opensesame");
        key("Tab");
        type("opensesame");
        key("Return");
    }

    // What the program and the keyring left behind, for a failure to show.
    std::string diagnosis() const {
        std::string out = "keyring files:";
        if (const char* data = std::getenv("XDG_DATA_HOME")) {
            std::error_code ec;
            for (const auto& file : fs::directory_iterator(fs::path(data) / "keyrings", ec)) {
                out += " " + file.path().filename().string();
            }
        }
        out += "\nthe program's device lines:\n";
        std::ifstream log(m_root / "data" / "orvane" / "orvane.log");
        for (std::string line; std::getline(log, line);) {
            if (line.find("[device]") != std::string::npos) out += line + "\n";
        }
        return out;
    }
    std::string program_log() const {
        std::ifstream log(m_root / "data" / "orvane" / "orvane.log");
        return {std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
    }

    static std::string stored_device_id() {
        return testing::secret_tool_lookup(std::string(platform::application_identifier()) + ".session", "device_id");
    }

    long elapsed_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_started).count();
    }

    Display* m_x = nullptr;
    fs::path m_root;
    pid_t m_pid = -1;
    Clock::time_point m_started;
};

TEST_F(StartWithAskingKeyring, TheWindowComesUpWhileTheKeyringWaitsForItsPassword) {
    start();
    ASSERT_GT(m_pid, 0);
    long window_ms = -1;
    const auto note_window = [&] {
        if (window_ms < 0 && main_window() != 0) window_ms = elapsed_ms();
        return window_ms >= 0;
    };
    ASSERT_TRUE(wait_for(
        [&] {
            note_window();
            return prompt_window() != 0;
        },
        60s))
        << "the keyring never asked for a password: the test shows nothing";
    const bool window_up = wait_for(note_window, 60s);
    std::cout << "start to window with the keyring asking: "
              << (window_up ? std::to_string(window_ms) + " ms" : "not within " + std::to_string(elapsed_ms()) + " ms")
              << std::endl;
    RecordProperty("start_to_window_ms", static_cast<int>(window_ms));
    if (window_up) {
        EXPECT_TRUE(wait_for([&] { return window_drawn(main_window()); }, 60s)) << "the window stays empty";
        std::cout << "start to the drawn window: " << elapsed_ms() << " ms" << std::endl;
    }
    front_prompt();
    shoot("keyring-asking-start.png");
    EXPECT_TRUE(window_up) << "the window waited for the keyring's password dialog";
    EXPECT_EQ(stored_device_id(), "") << "an id was stored before the keyring had a password";

    // The user answers the dialog: the id goes to the new keyring.
    ASSERT_TRUE(wait_for([&] { return window_drawn(front_prompt()); }, 30s));
    const long answered_ms = elapsed_ms();
    answer_prompt(front_prompt());
    if (!window_up) {
        const bool late = wait_for(note_window, 60s);
        std::cout << "window once the password was given: "
                  << (late ? std::to_string(window_ms - answered_ms) + " ms after it" : "never") << std::endl;
    }
    std::string stored;
    EXPECT_TRUE(wait_for([&] { return !(stored = stored_device_id()).empty(); }, 60s))
        << "the device id never reached the keyring\n"
        << diagnosis();
    EXPECT_TRUE(
        std::regex_match(stored, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")))
        << stored;
    EXPECT_TRUE(wait_for([&] { return prompt_window() == 0; }, 30s)) << "the dialog is still up";
    EXPECT_NE(main_window(), 0u);
    shoot("keyring-answered.png");
}

TEST_F(StartWithAskingKeyring, ADismissedDialogIsNotShownAgain) {
    start();
    ASSERT_GT(m_pid, 0);
    ASSERT_TRUE(wait_for([&] { return window_drawn(front_prompt()); }, 60s))
        << "the keyring never asked for a password: the test shows nothing";
    point_at(front_prompt());
    key("Escape");
    ASSERT_TRUE(wait_for([&] { return prompt_window() == 0; }, 30s)) << "the dialog is still up";
    ASSERT_TRUE(wait_for([&] { return program_log().find("could not persist device id") != std::string::npos; }, 30s))
        << diagnosis();

    // The user said no: the program neither asks again nor stores the id anywhere else.
    EXPECT_FALSE(wait_for([&] { return prompt_window() != 0; }, 3s)) << "the dialog came back";
    EXPECT_EQ(stored_device_id(), "");
    EXPECT_NE(main_window(), 0u) << "the window went away with the dialog";
    shoot("keyring-dismissed.png");
}

}  // namespace
}  // namespace orvane::app
