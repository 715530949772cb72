// The Mini TV in the real program under WebKitGTK: test videos served by a video host inside
// scripts/with-test-hosts play in the main window's Mini TV, move to the mini window and back with
// their position, and an HLS stream plays through the page's HLS library. ctest runs this binary under
// with-test-hosts and with-xvfb. The last test checks the embed wrapper's own policy in the same engine.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "app/startup.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "testing/glib_pump.h"
#include "testing/web_view.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;

constexpr const char* video_host = "https://media.example.com/media/";

// What the fake provider players did (ready, seeks), a line each.
std::filesystem::path player_log() {
    return std::filesystem::temp_directory_path() / ("orvane-fake-player-log-" + std::to_string(::getpid()));
}

std::string read_player_log() {
    std::ifstream in(player_log());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The number after `prefix` on the log's last line that starts with it, else -1.
double last_logged(const std::string& prefix) {
    std::istringstream lines(read_player_log());
    double value = -1;
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(prefix)) value = std::atof(line.c_str() + prefix.size());
    return value;
}

// The fake hosts' server with the test videos under /media/; it is up once it printed "ready".
class VideoHost {
public:
    VideoHost() {
        m_ready = std::filesystem::temp_directory_path() / ("orvane-video-host-" + std::to_string(::getpid()));
        // Named before the fork: the name carries this process's id.
        const std::string log = player_log();
        m_pid = fork();
        if (m_pid == 0) {
            setenv("ORVANE_TEST_MEDIA_DIR", ORVANE_TEST_MEDIA_DIR, 1);
            setenv("ORVANE_FAKE_PLAYER_LOG", log.c_str(), 1);
            if (std::freopen(m_ready.c_str(), "w", stdout) == nullptr) _exit(126);
            execlp("python3", "python3", ORVANE_FAKE_PLAYER_HOSTS, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~VideoHost() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove(m_ready, ec);
        std::filesystem::remove(player_log(), ec);
    }
    VideoHost(const VideoHost&) = delete;
    VideoHost& operator=(const VideoHost&) = delete;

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

// The page as the engine draws it (video frames included, whatever window lies above it on the
// screen), saved as PNG where CI keeps screenshots.
bool save_page_shot(WebKitWebView* view, const std::string& file_name) {
    struct Out {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } out;
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& o = *static_cast<Out*>(data);
            o.surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            o.done = true;
        },
        &out);
    testing::pump_until([&] { return out.done; }, 10s);
    if (out.surface == nullptr) return false;
    const char* dir = std::getenv("ORVANE_SCREENSHOT_DIR");
    const std::filesystem::path folder = dir != nullptr ? dir : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(folder);
    const bool saved = cairo_surface_write_to_png(out.surface, (folder / file_name).c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(out.surface);
    return saved;
}

class MiniTvHandoffTest : public ::testing::Test {
protected:
    // One video host for the whole binary: the engine's network process outlives each test's window
    // and keeps its connections to the host, which a host restarted per test would leave dead.
    static void SetUpTestSuite() {
        if (std::getenv("ORVANE_TEST_HOSTS_CERT") != nullptr) s_host = new VideoHost();
    }
    static void TearDownTestSuite() {
        delete s_host;
        s_host = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(std::getenv("ORVANE_TEST_HOSTS_CERT"), nullptr) << "ctest runs this test under scripts/with-test-hosts";
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "ctest runs this test under scripts/with-xvfb";
        ASSERT_TRUE(s_host != nullptr && s_host->wait_ready()) << "the video host did not start";
        m_data = std::filesystem::temp_directory_path() / ("orvane-media-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_data);
        setenv("XDG_DATA_HOME", m_data.c_str(), 1);
        setenv("XDG_CONFIG_HOME", m_data.c_str(), 1);
        app = build_shell(shell::BackendKind::Gtk);
        ASSERT_TRUE(app->ready());
        main = shell::web_view_of(*app->webview("main"));
        testing::start_past_welcome(main);
        ASSERT_TRUE(testing::pump_until(
            [&] { return !webkit_web_view_is_loading(main) && eval(main, "document.readyState") == "\"complete\""; }, 30s));
    }

    void TearDown() override {
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_data, ec);
    }

    std::string eval(WebKitWebView* view, const std::string& script) { return testing::eval_js(view, script); }

    double number(WebKitWebView* view, const std::string& script) {
        const std::string text = eval(view, script);
        try {
            return std::stod(text);
        } catch (...) {
            return -1;
        }
    }

    // Opens an address the way a user does: the link chooser (Shift on a link), then "Watch in Mini TV".
    void watch(const std::string& url, const std::string& title) {
        eval(main, "window.dispatchEvent(new CustomEvent('orvane:open-link', {cancelable: true, detail: {url: '" + url +
                       "', title: '" + title + "', readable: true, modifiers: {shiftKey: true}}})); 0");
        ASSERT_TRUE(testing::pump_until(
            [&] { return eval(main, "!!document.querySelector('[data-option=minitv]')") == "true"; }, 10s));
        eval(main, "document.querySelector('[data-option=minitv]').click(); 0");
    }

    // The what's-new notice of a first start would cover the Mini TV in the screenshots.
    void dismiss_whats_new() {
        eval(main, "document.querySelector('.orvane-whats-new .orvane-button.is-accent')?.click(); 0");
        testing::pump_until([&] { return eval(main, "!!document.querySelector('.orvane-whats-new')") == "false"; }, 2s);
    }

    // The current time of the page's video once it has played past `after` seconds, else -1.
    double playing_past(WebKitWebView* view, const char* video, double after, std::chrono::seconds limit) {
        const std::string read = std::string("(() => { const v = document.querySelector('") + video +
                                 "'); return v && !v.paused && v.readyState >= 2 ? v.currentTime : -1; })()";
        double at = -1;
        testing::pump_until([&] { return (at = number(view, read)) > after; }, limit);
        return at > after ? at : -1;
    }

    // Where the page's video started playing: the start of the first stretch it played (which the
    // engine counts once the video has moved on from there), else -1. Unlike its current time, this
    // does not grow while a loaded machine answers late.
    double started_at(WebKitWebView* view, const char* video) {
        const std::string read = std::string("(() => { const v = document.querySelector('") + video +
                                 "'); return v && v.played.length > 0 ? v.played.start(0) : -1; })()";
        double at = -1;
        testing::pump_until([&] { return (at = number(view, read)) >= 0; }, 30s);
        return at;
    }

    // Presses the button and returns where the page's video was at that moment: the hand-over takes
    // its snapshot in the press, which a test that reads first and presses later would miss.
    double press_at(WebKitWebView* view, const char* video, const char* button) {
        return number(view, std::string("(() => { const t = document.querySelector('") + video +
                                "')?.currentTime ?? -1; document.querySelector('" + button +
                                "').click(); return t; })()");
    }

    // What the page's video is doing, for a failure message.
    std::string video_state(WebKitWebView* view, const char* video) {
        return eval(
            view,
            std::string("(() => { const v = document.querySelector('") + video +
                "'); return v ? JSON.stringify({currentTime: v.currentTime, paused: v.paused, readyState: v.readyState,"
                " networkState: v.networkState, error: v.error?.code ?? null, played: v.played.length ?"
                " [v.played.start(0), v.played.end(v.played.length - 1)] : [], status:"
                " v.closest('.orvane-minitv-player')?.dataset.status}) : 'no video'; })()");
    }

    std::unique_ptr<shell::App> app;
    WebKitWebView* main = nullptr;

private:
    static VideoHost* s_host;
    std::filesystem::path m_data;
};

VideoHost* MiniTvHandoffTest::s_host = nullptr;

// Pop-out resumes in the mini window where the main window was, the main window's player goes away,
// and Return brings the playhead back; both moves keep the position within a second. The video lasts
// two minutes: a resume keeps 2 s clear of the end, which a loaded machine must never reach.
TEST_F(MiniTvHandoffTest, APlayingWebMMovesToTheMiniWindowAndBackKeepingItsPosition) {
    watch(std::string(video_host) + "long.webm", "Test pattern");
    const double playing = playing_past(main, ".orvane-minitv video", 0.3, 60s);
    ASSERT_GT(playing, 0) << video_state(main, ".orvane-minitv video");

    const auto popped = std::chrono::steady_clock::now();
    const double before_popout = press_at(main, ".orvane-minitv video", ".orvane-minitv [data-action=popout]");
    ASSERT_TRUE(testing::pump_until([&] { return app->webview("pip") != nullptr; }, 10s));
    const auto window_there = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - popped);
    WebKitWebView* pip = shell::web_view_of(*app->webview("pip"));
    ASSERT_GT(playing_past(pip, "video", 0, 60s), 0)
        << eval(pip, "document.body.innerText") << video_state(pip, "video");
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - popped);
    // Since the page's navigation started, to about when it was seen playing.
    const std::string page_gap = eval(pip, "Math.round(performance.now())");

    // The main window handed playback over: no player there, a card that offers it back.
    ASSERT_TRUE(testing::pump_until([&] { return eval(main, "!!document.querySelector('.orvane-minitv-card')") == "true"; }, 10s));
    EXPECT_EQ(eval(main, "document.querySelectorAll('video').length"), "0");
    const double resumed = started_at(pip, "video");
    EXPECT_LT(std::abs(resumed - before_popout), 1.0)
        << "popped out at " << before_popout << ", resumed at " << resumed;
    dismiss_whats_new();
    EXPECT_TRUE(save_page_shot(main, "minitv-main-while-popped-out.png"));
    EXPECT_TRUE(save_page_shot(pip, "minitv-pip-window.png"));

    const double before_return = press_at(pip, "video", ".orvane-pip-button");
    ASSERT_TRUE(testing::pump_until([&] { return app->window("pip") == nullptr; }, 10s));
    ASSERT_GT(playing_past(main, ".orvane-minitv video", 0, 60s), 0)
        << eval(main, "document.querySelector('.orvane-minitv, .orvane-minitv-card')?.outerHTML ?? 'nothing'");
    const double back = started_at(main, ".orvane-minitv video");
    EXPECT_LT(std::abs(back - before_return), 1.0) << "returned at " << before_return << ", resumed at " << back;
    EXPECT_EQ(eval(main, "!!document.querySelector('.orvane-minitv-card')"), "false");
    dismiss_whats_new();
    EXPECT_TRUE(save_page_shot(main, "minitv-main-after-return.png"));
    std::cout << "positions: popped out at " << before_popout << " s, resumed in the mini window at " << resumed
              << " s (playing " << gap.count() << " ms after the click, the window there after " << window_there.count()
              << " ms, playing " << page_gap << " ms after its page started loading); returned at " << before_return
              << " s, resumed in the main window at " << back << " s\n";
}

// The main window's "Bring back" takes the video from the mini window (which hands its playhead back
// as it yields) and closes that window.
TEST_F(MiniTvHandoffTest, BringBackTakesTheVideoFromTheMiniWindow) {
    watch(std::string(video_host) + "long.webm", "Test pattern");
    ASSERT_GT(playing_past(main, ".orvane-minitv video", 0.2, 60s), 0) << video_state(main, ".orvane-minitv video");
    eval(main, "document.querySelector('.orvane-minitv [data-action=popout]').click(); 0");
    ASSERT_TRUE(testing::pump_until([&] { return app->webview("pip") != nullptr; }, 10s));
    WebKitWebView* pip = shell::web_view_of(*app->webview("pip"));
    ASSERT_GT(playing_past(pip, "video", 0, 60s), 0) << video_state(pip, "video");
    ASSERT_TRUE(testing::pump_until([&] { return eval(main, "!!document.querySelector('.orvane-minitv-card')") == "true"; }, 10s));

    // The mini window plays on until it yields, which a loaded machine makes later: the video comes
    // back somewhere between where it was at the press and where it was when the window closed.
    const auto pressed = std::chrono::steady_clock::now();
    const double in_pip = number(pip, "document.querySelector('video').currentTime");
    eval(main, "document.querySelector('.orvane-minitv-card button').click(); 0");
    ASSERT_TRUE(testing::pump_until([&] { return app->window("pip") == nullptr; }, 10s));
    const double played_on = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    ASSERT_GT(playing_past(main, ".orvane-minitv video", 0, 60s), 0) << video_state(main, ".orvane-minitv video");
    const double back = started_at(main, ".orvane-minitv video");
    EXPECT_GT(back, in_pip - 1.0) << "taken at " << in_pip << ", resumed at " << back;
    EXPECT_LT(back, in_pip + played_on + 1.0)
        << "taken at " << in_pip << ", resumed at " << back << ", " << played_on << " s after the press";
}

// A YouTube and a Vimeo link open the Mini TV, whose player frames the provider's (fake) player through
// the loopback wrapper: the relay brings the player's position to the page, and a key press seeks the
// provider's player from there.
TEST_F(MiniTvHandoffTest, YouTubeAndVimeoLinksPlayThroughTheWrapperAndFollowItsRelay) {
    struct Case {
        const char* url;
        const char* ready;
        const char* seek;
        double reported;  // where the fake player says it is when the key is pressed
    };
    const Case cases[] = {
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "youtube ready", "youtube seekTo ", 12},
        {"https://vimeo.com/76979871", "vimeo listening", "vimeo setCurrentTime ", 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        watch(c.url, "A provider video");
        ASSERT_TRUE(testing::pump_until(
            [&] { return eval(main, "document.querySelector('.orvane-minitv iframe')?.src.startsWith('http://127.0.0.1:') ?? false") == "true"; }, 15s))
            << eval(main, "document.querySelector('.orvane-minitv')?.outerHTML ?? 'no frame'");
        ASSERT_TRUE(testing::pump_until([&] { return read_player_log().find(c.ready) != std::string::npos; }, 20s)) << read_player_log();
        // The page has heard the player's position: two reports from there on, each the relay's to
        // the player as much as to this listener (one message goes to every listener of the page).
        const std::string heard =
            "window.__heard = 0; addEventListener('message', (e) => {"
            "  let m = e.data; try { if (typeof m === 'string') m = JSON.parse(m); } catch { return; }"
            "  const at = m?.orvane === 'info' ? m.currentTime"
            "    : m?.event === 'timeupdate' ? m.data?.seconds : null;"
            "  if (typeof at === 'number' && at >= window.__from) window.__heard += 1;"
            "}); 0";
        eval(main, "window.__from = " + std::to_string(c.reported) + "; 0");
        eval(main, heard);
        ASSERT_TRUE(testing::pump_until([&] { return number(main, "window.__heard") >= 2; }, 20s)) << read_player_log();
        eval(main, "document.activeElement?.blur(); window.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowRight'})); 0");
        ASSERT_TRUE(testing::pump_until([&] { return last_logged(c.seek) >= 0; }, 10s)) << read_player_log();
        const double to = last_logged(c.seek);
        EXPECT_GE(to, c.reported + 5) << "the page seeked from a position it did not hear: " << read_player_log();
        EXPECT_LT(to, c.reported + 12) << read_player_log();
        eval(main, "document.querySelector('.orvane-minitv [data-action=close]').click(); 0");
        ASSERT_TRUE(testing::pump_until([&] { return eval(main, "!!document.querySelector('.orvane-minitv')") == "false"; }, 5s));
    }
}

// A provider's video that plays to its end in the mini window: the relay tells the player it ended,
// the mini window shows it ended, hands the end back and lets playback go, and "Bring back" starts the
// provider's player on its last second, which it plays out to its own end, shown ended again. The
// provider's player draws its own end and its own replay; the wrapper can start it only at a whole
// second and playing, so it cannot be made to stand at its end without that last second. Play then
// starts it from its beginning.
TEST_F(MiniTvHandoffTest, AProviderVideoThatEndsInTheMiniWindowComesBackEnded) {
    const std::string status = "document.querySelector('.orvane-minitv-player')?.dataset.status";
    watch("https://www.youtube.com/watch?v=endsSoon123", "A short provider video");
    ASSERT_TRUE(testing::pump_until([&] { return read_player_log().find("youtube start 0") != std::string::npos; }, 20s))
        << read_player_log();
    // It plays here a moment before it goes over.
    testing::pump_until([] { return false; }, 1500ms);
    eval(main, "document.querySelector('.orvane-minitv [data-action=popout]').click(); 0");
    ASSERT_TRUE(testing::pump_until([&] { return app->webview("pip") != nullptr; }, 10s));
    WebKitWebView* pip = shell::web_view_of(*app->webview("pip"));
    ASSERT_TRUE(testing::pump_until([&] { return eval(pip, status) == "\"ended\""; }, 30s))
        << eval(pip, "document.body.innerText") << read_player_log();
    // The mini window resumed it where it was, not from its start.
    EXPECT_GT(last_logged("youtube start "), 0) << read_player_log();

    ASSERT_TRUE(
        testing::pump_until([&] { return eval(main, "!!document.querySelector('.orvane-minitv-card')") == "true"; },
                            10s));
    eval(main, "document.querySelector('.orvane-minitv-card button').click(); 0");
    ASSERT_TRUE(testing::pump_until([&] { return app->window("pip") == nullptr; }, 10s));
    // Back in the main window on its last second, and ended once its player says so.
    ASSERT_TRUE(testing::pump_until([&] { return eval(main, status) == "\"ended\""; }, 30s))
        << eval(main, "document.querySelector('.orvane-minitv')?.innerText ?? 'no Mini TV'") << read_player_log();
    EXPECT_EQ(eval(main, "new URL(document.querySelector('.orvane-minitv iframe').src).pathname.endsWith('/t5')"),
              "true")
        << eval(main, "document.querySelector('.orvane-minitv iframe')?.src");
    EXPECT_EQ(last_logged("youtube start "), 5) << read_player_log();

    // Play (here the desktop's media key) starts the provider's player again from its beginning.
    const std::size_t heard = read_player_log().size();
    app->emit_to("main", "media:key", nlohmann::ordered_json{{"target", "local"}, {"action", "play"}});
    ASSERT_TRUE(testing::pump_until([&] { return eval(main, status) == "\"playing\""; }, 10s))
        << eval(main, status) << read_player_log();
    // The player's log line arrives a moment after its report.
    const auto since = [&] { return read_player_log().substr(heard); };
    EXPECT_TRUE(testing::pump_until([&] { return since().find("youtube playVideo") != std::string::npos; }, 10s))
        << since();
    EXPECT_NE(since().find("youtube seekTo 0\n"), std::string::npos) << since();
}

// An HLS stream of H.264/AAC segments plays through the HLS library (media source extensions), which
// needs the engine's libav decoders.
TEST_F(MiniTvHandoffTest, AnHlsStreamPlaysThroughTheHlsLibrary) {
    watch(std::string(video_host) + "hls/index.m3u8", "Test stream");
    const double at = playing_past(main, ".orvane-minitv video", 0.5, 30s);
    ASSERT_GT(at, 0) << eval(main, "(() => { const v = document.querySelector('.orvane-minitv video'); return v ? "
                                   "{src: v.src, readyState: v.readyState, paused: v.paused, currentTime: v.currentTime, "
                                   "buffered: v.buffered.length ? [v.buffered.start(0), v.buffered.end(v.buffered.length - 1)] : [], "
                                   "error: v.error?.code, status: document.querySelector('.orvane-minitv-player')?.dataset.status} : "
                                   "document.querySelector('.orvane-minitv')?.innerText ?? 'no frame'; })()");
    EXPECT_EQ(eval(main, "document.querySelector('.orvane-minitv video').src.startsWith('blob:')"), "true");
}

// A proxy in front of the embed server: /clean/… passes the wrapper page through, /tampered/… adds
// one statement to its relay script; both keep the page's policy header. It prints its port.
constexpr const char* tamper_proxy = R"PY(
import http.server, sys, urllib.request
upstream = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        kind, _, rest = self.path[1:].partition("/")
        with urllib.request.urlopen(upstream + "/" + rest) as reply:
            body, headers = reply.read(), reply.getheaders()
        if kind == "tampered":
            body = body.replace(b"<script>", b"<script>window.orvaneTampered = 1;", 1)
        self.send_response(200)
        for name, value in headers:
            if name.lower() not in ("content-length", "connection"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
# Threads: the engine may open a connection it never sends on, which would block a one-at-a-time server.
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_port, flush=True)
server.serve_forever()
)PY";

// The wrapper's policy admits its relay script by hash: the page as served answers the app page, the
// same page with one statement added to the script stays silent.
TEST_F(MiniTvHandoffTest, TheWrapperPolicyBlocksATamperedRelayScript) {
    eval(main, "window.__base = null; window.__ORVANE_IPC__.invoke('video_embed_base', {}).then(b => window.__base = b); 0");
    ASSERT_TRUE(testing::pump_until([&] { return eval(main, "typeof window.__base") == "\"string\""; }, 10s));
    const std::string upstream = eval(main, "new URL(window.__base.replace('{provider}', 'youtube')).origin");
    ASSERT_EQ(upstream.substr(0, 18), "\"http://127.0.0.1:") << upstream;

    const auto port_file = std::filesystem::temp_directory_path() / ("orvane-tamper-proxy-" + std::to_string(::getpid()));
    std::filesystem::remove(port_file);
    const pid_t proxy = fork();
    if (proxy == 0) {
        if (std::freopen(port_file.c_str(), "w", stdout) == nullptr) _exit(126);
        const std::string origin = upstream.substr(1, upstream.size() - 2);
        execlp("python3", "python3", "-c", tamper_proxy, origin.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string port;
    const bool started = testing::pump_until(
        [&] {
            std::ifstream in(port_file);
            return std::getline(in, port) && !port.empty() && port.find_first_not_of("0123456789") == std::string::npos;
        },
        10s);
    std::filesystem::remove(port_file);
    if (!started) {
        kill(proxy, SIGTERM);
        waitpid(proxy, nullptr, 0);
        FAIL() << "the proxy did not start";
    }
    const std::string proxy_origin = "http://127.0.0.1:" + port;

    // Both frames are asked to subscribe until the test ends; only answers from the proxy's origin count.
    eval(main, "window.__answers = {clean: 0, tampered: 0}; (() => {"
               "  const path = new URL(window.__base.replace('{provider}', 'youtube') + '/dQw4w9WgXcQ').pathname;"
               "  const origin = '" + proxy_origin + "';"
               "  for (const kind of ['clean', 'tampered']) {"
               "    const frame = document.createElement('iframe');"
               "    frame.src = origin + '/' + kind + path;"
               "    document.body.appendChild(frame);"
               "    addEventListener('message', (e) => {"
               "      if (e.source === frame.contentWindow && e.origin === origin && e.data?.orvane === 'subscribed') window.__answers[kind] += 1;"
               "    });"
               "    setInterval(() => frame.contentWindow?.postMessage({ orvane: 'subscribe' }, origin), 100);"
               "  }"
               "})(); 0");
    const bool clean = testing::pump_until([&] { return eval(main, "window.__answers.clean") != "0"; }, 20s);
    // The clean page has answered; give the tampered one as long again before calling it silent.
    testing::pump_until([] { return false; }, 2s);
    const std::string tampered = eval(main, "window.__answers.tampered");
    kill(proxy, SIGTERM);
    waitpid(proxy, nullptr, 0);
    EXPECT_TRUE(clean) << "the wrapper page as served never answered";
    EXPECT_EQ(tampered, "0") << "a relay script that does not match its hash ran";
}

}  // namespace
}  // namespace orvane::app
