// Streaming surfaces in the real program under WebKitGTK: fake service pages at the services' own
// host names, served with TLS inside scripts/with-test-hosts, open from the Streaming menu, play,
// report to the top bar, obey the pill, hand the audio over to one another, move into the popover
// and back, send an off-list link to the system browser (a recording handler that GIO finds as the
// default for https) and open in a window of their own. ctest runs this binary under
// with-test-hosts, with-xvfb and dbus-run-session.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/startup.h"
#include "app_commands/resource_monitor.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "testing/glib_pump.h"
#include "testing/web_view.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;

constexpr const char* netflix_label = "orvane-tab-streaming-app-netflix";
constexpr const char* youtube_label = "orvane-tab-streaming-app-youtube";

// The fake hosts' server (the services' pages, the test videos under /media/); up once it printed "ready".
class FakeHosts {
public:
    FakeHosts() {
        m_ready = std::filesystem::temp_directory_path() / ("orvane-streaming-hosts-" + std::to_string(::getpid()));
        m_pid = fork();
        if (m_pid == 0) {
            setenv("ORVANE_TEST_MEDIA_DIR", ORVANE_TEST_MEDIA_DIR, 1);
            if (std::freopen(m_ready.c_str(), "w", stdout) == nullptr) _exit(126);
            execlp("python3", "python3", ORVANE_FAKE_PLAYER_HOSTS, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~FakeHosts() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove(m_ready, ec);
    }
    FakeHosts(const FakeHosts&) = delete;
    FakeHosts& operator=(const FakeHosts&) = delete;

    bool wait_ready() const {
        for (int i = 0; i < 100; ++i) {
            std::ifstream in(m_ready);
            std::string line;
            if (std::getline(in, line) && line == "ready") return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

private:
    pid_t m_pid = -1;
    std::filesystem::path m_ready;
};

class StreamingWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::getenv("ORVANE_TEST_HOSTS_CERT") != nullptr) s_hosts = new FakeHosts();
    }
    static void TearDownTestSuite() {
        delete s_hosts;
        s_hosts = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(std::getenv("ORVANE_TEST_HOSTS_CERT"), nullptr) << "ctest runs this test under scripts/with-test-hosts";
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "ctest runs this test under scripts/with-xvfb";
        ASSERT_TRUE(s_hosts != nullptr && s_hosts->wait_ready()) << "the fake hosts did not start";
        m_data = std::filesystem::temp_directory_path() / ("orvane-streaming-test-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_data);
        std::filesystem::create_directories(m_data / "applications");
        setenv("XDG_DATA_HOME", m_data.c_str(), 1);
        setenv("XDG_CONFIG_HOME", m_data.c_str(), 1);
        install_recording_browser();
        // No notice of a first start over the views under test.
        std::filesystem::create_directories(m_data / "orvane");
        std::ofstream(m_data / "orvane" / "whats-new.json") << R"({"last_seen_version":null,"whats_new_enabled":false})";
        app = build_shell(shell::BackendKind::Gtk);
        ASSERT_TRUE(app->ready());
        main = shell::web_view_of(*app->webview("main"));
        testing::start_past_welcome(main);
        ASSERT_TRUE(wait_main("document.querySelector('.orvane-topbar') !== null", 30s));
    }

    void TearDown() override {
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_data, ec);
    }

    // The system browser: a handler GIO finds as the default for https in this test's folders, which
    // writes each address it is given to a file.
    void install_recording_browser() {
        m_opened = m_data / "opened.txt";
        const auto recorder = m_data / "record-url";
        std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << m_opened.string() << "'\n";
        std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
        std::ofstream(m_data / "applications" / "orvane-recorder.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string() << " %u\n"
            << "MimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n";
        std::ofstream(m_data / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=orvane-recorder.desktop\n"
                                                << "x-scheme-handler/http=orvane-recorder.desktop\n";
    }
    std::vector<std::string> opened_urls() const {
        std::vector<std::string> out;
        std::ifstream in(m_opened);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    std::string eval(WebKitWebView* view, const std::string& script) { return testing::eval_js(view, script); }
    bool wait_main(const std::string& condition, std::chrono::milliseconds limit) {
        return testing::pump_until([&] { return eval(main, "!!(" + condition + ")") == "true"; }, limit);
    }
    WebKitWebView* surface(const char* label) {
        shell::Webview* view = app->webview(label);
        return view != nullptr ? shell::web_view_of(*view) : nullptr;
    }
    bool wait_in(const char* label, const std::string& condition, std::chrono::milliseconds limit) {
        return testing::pump_until(
            [&] { return surface(label) != nullptr && eval(surface(label), "!!(" + condition + ")") == "true"; }, limit);
    }

    // Ctrl+J, then one of a streaming row's actions.
    void menu_action(const std::string& service, const std::string& action) {
        eval(main, "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'j', ctrlKey: true, bubbles: true})); 0");
        ASSERT_TRUE(wait_main("document.querySelector('[data-row=\"streaming:" + service + "\"]')", 5s))
            << "the Streaming menu did not open";
        eval(main, "document.querySelector('[data-row=\"streaming:" + service + "\"] [data-action=\"" + action +
                       "\"]').click(); 0");
    }

    // The now-playing pill's title once it is `title`.
    bool pill_shows(const std::string& title, std::chrono::seconds limit) {
        return wait_main("document.querySelector('.orvane-nowplaying .orvane-np-title')?.textContent === " +
                             nlohmann::json(title).dump(),
                         limit);
    }

    static std::string bounds_text(const shell::Bounds& b) {
        std::ostringstream out;
        out << b.x << "," << b.y << " " << b.width << "x" << b.height;
        return out.str();
    }
    std::string bounds_text(const char* label) const { return bounds_text(app->webview(label)->bounds()); }

    // A real click (as the user's pointer gives it) at a point of a surface, in its CSS pixels.
    void click_in(const char* label, double x, double y) {
        GtkWidget* widget = GTK_WIDGET(surface(label));
        GdkWindow* window = gtk_widget_get_window(widget);
        ASSERT_NE(window, nullptr);
        int origin_x = 0, origin_y = 0;
        gdk_window_get_origin(window, &origin_x, &origin_y);
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
        for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            event->button.window = GDK_WINDOW(g_object_ref(window));
            event->button.time = GDK_CURRENT_TIME;
            event->button.x = x;
            event->button.y = y;
            event->button.x_root = origin_x + x;
            event->button.y_root = origin_y + y;
            event->button.button = 1;
            event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
            gdk_event_set_device(event, gdk_seat_get_pointer(seat));
            gtk_main_do_event(event);
            gdk_event_free(event);
            testing::pump_until([] { return false; }, 50ms);
        }
    }

    // A gdbus call on the session bus, run beside the main loop (the engine answers from its own
    // processes, but the loop must keep turning meanwhile); its standard output.
    static std::string gdbus(std::vector<std::string> args) {
        auto call = std::async(std::launch::async, [args = std::move(args)] {
            std::vector<gchar*> argv{const_cast<gchar*>("gdbus"), const_cast<gchar*>("call"),
                                     const_cast<gchar*>("--session")};
            for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
            argv.push_back(nullptr);
            gchar* out = nullptr;
            const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr,
                                          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                                          nullptr, nullptr, &out, nullptr, nullptr, nullptr);
            std::string text = ran && out != nullptr ? out : "";
            g_free(out);
            return text;
        });
        testing::pump_until([&] { return call.wait_for(0s) == std::future_status::ready; }, 15s);
        return call.wait_for(0s) == std::future_status::ready ? call.get() : std::string{};
    }

    // What the desktop's media controls read: every MPRIS player on the session bus, as its
    // metadata's title and its playback status.
    static std::vector<std::pair<std::string, std::string>> media_controls() {
        const std::string names = gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                                         "--method", "org.freedesktop.DBus.ListNames"});
        std::vector<std::pair<std::string, std::string>> players;
        const std::regex player_name("'(org\\.mpris\\.MediaPlayer2\\.[A-Za-z0-9_.-]+)'");
        const std::regex title("'xesam:title': <'([^']*)'>");
        const std::regex status("<'([A-Za-z]+)'>");
        for (std::sregex_iterator it(names.begin(), names.end(), player_name), end; it != end; ++it) {
            const auto get = [&](const char* property) {
                return gdbus({"--dest", (*it)[1].str(), "--object-path", "/org/mpris/MediaPlayer2", "--method",
                              "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", property});
            };
            std::smatch m;
            const std::string metadata = get("Metadata");
            const std::string playback = get("PlaybackStatus");
            players.emplace_back(std::regex_search(metadata, m, title) ? m[1].str() : "",
                                 std::regex_search(playback, m, status) ? m[1].str() : "");
        }
        return players;
    }
    static bool media_controls_show(const std::string& title, const std::string& status, std::chrono::seconds limit) {
        return testing::pump_until(
            [&] {
                for (const auto& [t, s] : media_controls())
                    if (t.find(title) != std::string::npos && s == status) return true;
                return false;
            },
            limit);
    }
    static std::string media_controls_text() {
        std::string text;
        for (const auto& [t, s] : media_controls()) text.append("[").append(t).append(" | ").append(s).append("] ");
        return text.empty() ? "no MPRIS player on the session bus" : text;
    }

    void shot(const char* name) {
        testing::pump_until([] { return false; }, 800ms);
        const auto saved = testing::save_window_shot(shell::gtk_window_of(*app->window("main")), name);
        EXPECT_TRUE(saved) << "no screenshot " << name;
        if (saved) std::cout << "screenshot: " << saved->path.string() << "\n";
    }

    std::unique_ptr<shell::App> app;
    WebKitWebView* main = nullptr;

private:
    static FakeHosts* s_hosts;
    std::filesystem::path m_data, m_opened;
};

FakeHosts* StreamingWindowTest::s_hosts = nullptr;

TEST_F(StreamingWindowTest, ServicesMountPlayReportObeyThePillShareTheAudioAndHandOffOffListLinks) {
    // Mount: the menu's "Open inside Orvane" puts Netflix's page over a streaming panel; it plays.
    menu_action("netflix", "inside");
    // The user presses play (a script the program runs counts as the user's, as a click would).
    ASSERT_TRUE(wait_in(netflix_label, "document.querySelector('#v')?.readyState >= 2", 30s)) << "Netflix's page did not load";
    eval(surface(netflix_label), "document.querySelector('#v').play(); 0");
    ASSERT_TRUE(wait_in(netflix_label, "document.querySelector('#v') && !document.querySelector('#v').paused && "
                                       "document.querySelector('#v').currentTime > 0.2", 30s))
        << "Netflix's video did not play";
    ASSERT_TRUE(pill_shows("Episode 4", 15s)) << eval(main, "document.querySelector('.orvane-topbar')?.innerText");
    EXPECT_EQ(eval(main, "document.querySelector('[data-streaming-panel=netflix] .orvane-badge')?.textContent"),
              "\"N\"");
    // The engine itself shows what plays in the desktop's media controls, under the page's title.
    EXPECT_TRUE(media_controls_show("Episode 4", "Playing", 20s)) << media_controls_text();
    std::cout << "media controls: " << media_controls_text() << "\n";
    shot("streaming-netflix-mounted.png");

    // The pill pauses through the probe, and plays again. Its buttons are found by their names; the
    // toggle's icon tells which way it goes.
    const std::string toggle =
        "document.querySelector('.orvane-nowplaying button[aria-label=\"Play or pause\"] [data-icon=";
    eval(main, toggle + "pause]').closest('button').click(); 0");
    ASSERT_TRUE(wait_in(netflix_label, "document.querySelector('#v').paused", 10s)) << "the pill did not pause it";
    EXPECT_TRUE(media_controls_show("Episode 4", "Paused", 10s)) << media_controls_text();
    ASSERT_TRUE(wait_main("!!" + toggle + "play]')", 10s));
    eval(main, toggle + "play]').closest('button').click(); 0");
    ASSERT_TRUE(wait_in(netflix_label, "!document.querySelector('#v').paused", 10s));

    // The page's own next-track handler takes "next".
    eval(main, "document.querySelector('.orvane-nowplaying button[aria-label=\"Next\"]').click(); 0");
    EXPECT_TRUE(wait_in(netflix_label, "window.nextCalls === 1", 10s));

    // A second service starts audible playback (its player in a cross-origin frame, in a closed
    // shadow root): the first is paused and the top bar follows the second, under the page's title.
    menu_action("youtube", "inside");
    // The player's frame has reported to the page once its probe and its click handler are in; a
    // click that still came too early is given again, as a user would.
    ASSERT_TRUE(
        wait_in(youtube_label, "document.readyState === 'complete' && window.__orvaneMedia.debug().frames >= 1", 30s));
    ASSERT_TRUE(testing::pump_until(
        [&] {
            click_in(youtube_label, 100, 100);
            return wait_in(youtube_label, "window.__orvaneMedia.debug().state?.has === true", 3s);
        },
        30s))
        << "the click did not start YouTube's player";
    ASSERT_TRUE(pill_shows("Song", 30s)) << eval(main, "document.querySelector('.orvane-topbar')?.innerText");
    EXPECT_TRUE(wait_in(netflix_label, "document.querySelector('#v').paused", 10s)) << "Netflix kept playing";
    EXPECT_EQ(eval(surface(youtube_label), "window.__orvaneMedia.debug().via"), "\"child-frame\"");
    // The media controls follow: Netflix's player shows paused. (The engine names YouTube's player by
    // the title of the frame that holds the video, not by the top page's.)
    EXPECT_TRUE(media_controls_show("Episode 4", "Paused", 10s)) << media_controls_text();
    shot("streaming-two-services.png");

    // The popover moves YouTube's surface into its slot (mini mode), and closing it moves it back.
    const shell::Bounds before = app->webview(youtube_label)->bounds();
    eval(main, "document.querySelector('.orvane-nowplaying [data-action=popover]').click(); 0");
    ASSERT_TRUE(wait_main("document.querySelector('[data-np-slot]')", 5s));
    const std::string slot = eval(main, "(() => { const r = document.querySelector('[data-np-slot]').getBoundingClientRect();"
                                        " return [Math.round(r.x), Math.round(r.y), Math.round(r.width)]; })()");
    ASSERT_TRUE(testing::pump_until(
        [&] {
            const auto b = app->webview(youtube_label)->bounds();
            return "[" + std::to_string(static_cast<int>(b.x)) + "," + std::to_string(static_cast<int>(b.y)) + "," +
                       std::to_string(static_cast<int>(b.width)) + "]" ==
                   slot;
        },
        10s))
        << "the surface is not in the slot " << slot << " but at " << bounds_text(youtube_label);
    EXPECT_TRUE(wait_in(youtube_label, "document.documentElement.hasAttribute('data-orvane-mini')", 5s));
    shot("streaming-popover.png");
    eval(main, "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); 0");
    ASSERT_TRUE(testing::pump_until(
        [&] {
            const auto b = app->webview(youtube_label)->bounds();
            return b.width == before.width && b.height == before.height && b.x > -1000;
        },
        10s))
        << "the surface did not come back from the popover: it is at " << bounds_text(youtube_label) << ", it was at "
        << bounds_text(before);
    EXPECT_TRUE(wait_in(youtube_label, "!document.documentElement.hasAttribute('data-orvane-mini')", 5s));

    // An off-list link the user follows goes to the system browser once; the surface stays.
    eval(surface(netflix_label), "document.getElementById('off').click(); 0");
    ASSERT_TRUE(testing::pump_until([&] { return !opened_urls().empty(); }, 10s)) << "the system browser got nothing";
    testing::pump_until([] { return false; }, 1500ms);
    EXPECT_EQ(opened_urls(), std::vector<std::string>{"https://news.example.com/story"});
    EXPECT_EQ(app->webview(netflix_label)->url(), "https://www.netflix.com/");
    // A link on the service's own host stays inside.
    eval(surface(netflix_label), "document.getElementById('own').click(); 0");
    EXPECT_TRUE(wait_in(netflix_label, "location.pathname === '/browse'", 10s));
    EXPECT_EQ(opened_urls().size(), 1U);

    // Closing YouTube's panel re-elects what is playing: Netflix left the page it played on, so
    // nothing plays and the pill goes.
    eval(main, "document.querySelector('[data-streaming-panel=youtube]').closest('.orvane-panel')"
               ".querySelector('button[aria-label=\"Close panel\"]').click(); 0");
    EXPECT_TRUE(wait_main("!document.querySelector('.orvane-nowplaying')", 15s))
        << eval(main, "document.querySelector('.orvane-topbar')?.innerText");
}

// A streaming panel's header carries its tab's resource chip, as a browser panel's does. This engine
// gives no per-view figures, so the test hands the page the program's own snapshot as a platform that
// measures would send it: the service's tab at 123 MiB. Clicking the chip opens the overlay on that tab.
TEST_F(StreamingWindowTest, AStreamingPanelShowsItsTabsMemoryInItsHeader) {
    menu_action("netflix", "inside");
    ASSERT_TRUE(wait_in(netflix_label, "document.querySelector('#v')?.readyState >= 2", 30s))
        << "Netflix's page did not load";
    const auto measured = [&] {
        ResourceSnapshot snapshot = measure_resources(*app);
        snapshot.platform_supported = true;
        snapshot.notes.clear();
        for (auto& tab : snapshot.tabs)
            if (tab.label == netflix_label) tab.footprint_bytes = 123ULL << 20;
        app->emit_to("main", "resources:update", to_json(snapshot));
    };
    const std::string header = "document.querySelector('[data-streaming-panel=netflix]')?.closest('.orvane-panel')";
    const std::string chip = header + "?.querySelector('.orvane-resource-chip')";
    // The program's own watcher sends its unmeasured snapshots meanwhile: the measured one goes again
    // until the chip shows it.
    const bool shown = testing::pump_until(
        [&] {
            measured();
            return eval(main, chip + "?.textContent") == "\"123 MB\"";
        },
        20s);
    shot("streaming-panel-resource-chip.png");
    ASSERT_TRUE(shown) << eval(main, chip + "?.outerHTML ?? " + header + "?.innerText ?? 'no panel'");

    // An unmeasured snapshot takes the chip away again: it is pressed where it shows now, again where it
    // has come back if the press found it gone.
    const std::string centre = "(() => { const c = " + chip +
                               "; if (c?.textContent !== '123 MB') return null; const r = c.getBoundingClientRect();"
                               " return [r.x + r.width / 2, r.y + r.height / 2]; })()";
    bool opened = false;
    for (int press = 0; press < 5 && !opened; ++press) {
        testing::pump_until(
            [&] {
                measured();
                return eval(main, centre) != "null";
            },
            10s);
        const auto at = nlohmann::json::parse(eval(main, centre), nullptr, false);
        if (!at.is_array() || at.size() != 2) continue;
        click_in("main", at[0].get<double>(), at[1].get<double>());
        opened = wait_main("document.querySelector('.orvane-resources')", 5s);
    }
    EXPECT_TRUE(opened) << "the chip opened no overlay";
}

TEST_F(StreamingWindowTest, OpenInItsOwnWindowOpensTheServicesWindowOnce) {
    menu_action("netflix", "window");
    ASSERT_TRUE(testing::pump_until([&] { return app->window("orvane-app-netflix") != nullptr; }, 10s));
    ASSERT_TRUE(wait_in("orvane-app-netflix", "document.title === '(3) Episode 4 | Netflix' && "
                                              "document.querySelector('#v')?.readyState >= 2", 30s));
    eval(surface("orvane-app-netflix"), "document.querySelector('#v').play(); 0");
    ASSERT_TRUE(wait_in("orvane-app-netflix", "!document.querySelector('#v').paused", 10s));
    // Its media reports as the window's; the pill says so.
    ASSERT_TRUE(pill_shows("Episode 4", 15s));
    EXPECT_TRUE(wait_main("document.querySelector('.orvane-nowplaying [data-action=popover]')", 5s));
    testing::pump_until([] { return false; }, 800ms);
    const auto window_shot = testing::save_window_shot(shell::gtk_window_of(*app->window("orvane-app-netflix")),
                                                       "streaming-app-window.png");
    EXPECT_TRUE(window_shot);
    if (window_shot) std::cout << "screenshot: " << window_shot->path.string() << "\n";
    // A second request focuses the same window.
    menu_action("netflix", "window");
    testing::pump_until([] { return false; }, 500ms);
    std::size_t windows = 0;
    for (const auto& label : app->webview_labels()) windows += label == "orvane-app-netflix" ? 1 : 0;
    EXPECT_EQ(windows, 1U);
}

}  // namespace
}  // namespace orvane::app
