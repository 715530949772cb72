// Video links typed into the Streaming menu of the real main window play in the Mini TV from a
// loopback server, streams whose server lets no other site read them included, and a link that
// cannot play says what happened: the server refused the connection, has no such file, or sent
// something the engine cannot decode. Real pointer and keys
// under Xvfb, a fresh data folder per test.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "base/files.h"
#include "shell/builder.h"
#include "testing/desktop_window.h"
#include "testing/fixture_server.h"
#include "testing/glib_pump.h"
#include "testing/loopback_port.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/web_view.h"
// Last: Xlib defines macros (Bool, None) that other headers use as names.
#include "x_input.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr auto patience = 30s;

// The part of `body` a "bytes=first-last" range asks for, as a 206 answer; the whole body without one.
orvane::testing::FixtureServer::Response ranged(const std::string& body, const std::string& range, const char* type) {
    orvane::testing::FixtureServer::Response r;
    r.content_type = type;
    r.headers = {{"Accept-Ranges", "bytes"}};
    std::size_t first = 0, last = body.empty() ? 0 : body.size() - 1;
    if (range.starts_with("bytes=") && !body.empty()) {
        const std::string spec = range.substr(6);
        const auto dash = spec.find('-');
        first = std::min<std::size_t>(std::strtoull(spec.substr(0, dash).c_str(), nullptr, 10), body.size() - 1);
        if (dash != std::string::npos && dash + 1 < spec.size())
            last = std::min<std::size_t>(std::strtoull(spec.c_str() + dash + 1, nullptr, 10), body.size() - 1);
        r.status = 206;
        r.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                    std::to_string(body.size()));
        r.body = body.substr(first, last - first + 1);
        return r;
    }
    r.body = body;
    return r;
}

// `python3 -m http.server` over a folder, which many people share a file with: every answer is the
// whole file, whatever byte range was asked for.
class PlainFileServer {
public:
    explicit PlainFileServer(const fs::path& folder) {
        m_said = fs::temp_directory_path() / ("orvane-plain-server-" + std::to_string(::getpid()));
        fs::remove(m_said);
        const std::string dir = folder.string();
        m_pid = fork();
        if (m_pid == 0) {
            if (std::freopen(m_said.c_str(), "w", stdout) == nullptr) _exit(126);
            if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(126);  // a line per request
            execlp("python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                   dir.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        orvane::testing::pump_until(
            [&] {
                // "Serving HTTP on 127.0.0.1 port 40123 (http://127.0.0.1:40123/) ..."
                std::ifstream in(m_said);
                std::string line;
                const auto at = std::getline(in, line) ? line.find(" port ") : std::string::npos;
                if (at != std::string::npos) m_port = std::atoi(line.c_str() + at + 6);
                return m_port > 0;
            },
            patience);
    }
    ~PlainFileServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove(m_said, ec);
    }
    PlainFileServer(const PlainFileServer&) = delete;
    PlainFileServer& operator=(const PlainFileServer&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
    fs::path m_said;
};

class MiniTvLinksTest : public orvane::testing::DesktopWindowTest {
protected:
    void SetUp() override {
        // The engine keeps its own HLS player off unless this is set where its web processes start.
        hls_switch.emplace("WEBKIT_GST_ENABLE_HLS_SUPPORT",
                           native_hls ? std::optional<std::string>("1") : std::nullopt);
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        const fs::path media = ORVANE_TEST_MEDIA_DIR;
        const auto serve = [&](const std::string& path, const fs::path& file, const char* type, bool cors = true) {
            orvane::testing::FixtureServer::Response r;
            r.body = base::read_file(file).value_or("");
            r.content_type = type;
            // As any server of HLS for web players does: the playlist is read by the page's script.
            if (cors) r.headers = {{"Access-Control-Allow-Origin", "*"}};
            ASSERT_FALSE(r.body.empty()) << file;
            server.set(path, std::move(r));
        };
        serve("/clip.webm", media / "clip.webm", "video/webm");
        // A two-minute video from a server that answers ranges, as a file server does: the player
        // resumes it far from its start.
        server.route("/long.webm",
                     [video = std::make_shared<const std::string>(base::read_file(media / "long.webm").value_or(""))](
                         const auto& request) { return ranged(*video, request.header("range"), "video/webm"); });
        serve("/clip.mp4", media / "clip.mp4", "video/mp4");
        // The four-second clip from a server that answers ranges, for a video that ends.
        server.route("/ends.webm",
                     [video = std::make_shared<const std::string>(base::read_file(media / "clip.webm").value_or(""))](
                         const auto& request) { return ranged(*video, request.header("range"), "video/webm"); });
        serve("/hls/index.m3u8", media / "hls" / "index.m3u8", "application/vnd.apple.mpegurl");
        for (const auto& entry : fs::directory_iterator(media / "hls")) {
            if (entry.path().extension() == ".ts")
                serve("/hls/" + entry.path().filename().string(), entry.path(), "video/mp2t");
        }
        // The same streams from a server that sends no CORS header, as a plain file server does.
        const std::pair<const char*, const char*> closed_sets[] = {{"hls", "video/mp2t"}, {"hls-fmp4", "video/mp4"}};
        for (const auto& [set, type] : closed_sets) {
            for (const auto& entry : fs::directory_iterator(media / set)) {
                const std::string name = entry.path().filename().string();
                const bool playlist = entry.path().extension() == ".m3u8";
                serve("/closed/" + std::string(set) + "/" + name, entry.path(),
                      playlist ? "application/vnd.apple.mpegurl" : type, false);
            }
        }
        orvane::testing::FixtureServer::Response garbage;
        garbage.body = std::string(20000, 'x');
        garbage.content_type = "video/webm";
        server.set("/broken.webm", garbage);

        app = build_shell(shell::BackendKind::Gtk);
        open_main();
        if (HasFatalFailure()) return;
        input.emplace(shell::gtk_window_of(*app->window("main")));
        ASSERT_TRUE(input->available());
    }

    // Presses the element once it stays where it is: the menu's rows move while its lists load.
    void press(const std::string& element) {
        if (!wait_for(element, patience)) {
            shoot("minitv-nothing-to-press.png");
            FAIL()
                << "nothing to press: " << element << "\n"
                << eval(
                       "document.querySelector('.orvane-connectors')?.innerText ?? document.body.innerText.slice(0, 400)");
        }
        const std::string where = "JSON.stringify((" + element + ")?.getBoundingClientRect())";
        std::string before = eval(where);
        int still = 0;
        ASSERT_TRUE(orvane::testing::pump_until(
            [&] {
                orvane::testing::pump_for(250ms);
                const std::string now = eval(where);
                still = std::exchange(before, now) == now ? still + 1 : 0;
                return still >= 3;
            },
            patience))
            << element << " keeps moving";
        ASSERT_TRUE(input->click_element(main, element)) << element;
    }

    // A field of the menu clicked, and the link typed once the caret is in it: the engine delivers
    // keys apart from clicks, so keys sent at once can reach the page before the click has focused
    // the field. Then the whole link is in the field, as a person checks before pressing Enter.
    void type_into(const std::string& field, const std::string& url) {
        press(field);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(wait_for("document.activeElement === (" + field + ")", patience))
            << "the field never took the focus; it is on " << eval("document.activeElement?.outerHTML.slice(0, 200)");
        input->key("a", {"Control_L"});  // over the link typed before
        input->type(url);
        ASSERT_TRUE(wait_for("(" + field + ")?.value === " + json(url).dump(), patience))
            << "the field holds " << eval("(" + field + ")?.value");
    }
    // Streaming, and the menu once its list of video providers is in: the rows below that list
    // move down when it arrives, and a press aimed before lands on another row's button.
    void open_menu() {
        press("document.querySelector('.orvane-topbar [data-action=\"streaming-menu\"]')");
        ASSERT_TRUE(
            wait_for("document.querySelector('[data-section=\"minitv\"] [data-row^=\"minitv:\"]"
                     ":not([data-row=\"minitv:direct\"])')",
                     patience))
            << eval("document.querySelector('.orvane-connectors')?.innerText ?? 'no menu'");
    }
    // Streaming → a field of the menu, the link typed.
    void type_link(const std::string& field, const std::string& url) {
        open_menu();
        if (HasFatalFailure()) return;
        type_into(field, url);
    }
    // Your sites → Watch in Mini TV.
    void watch_link(const std::string& url) {
        type_link("document.querySelector('[data-section=\"browser\"] input')", url);
        if (HasFatalFailure()) return;
        press("document.querySelector('[data-section=\"browser\"] [data-action=\"watch\"]')");
    }
    // The menu's "Video file or stream" row: Paste a link, the link, Enter.
    void play_file_link(const std::string& url) {
        const std::string row = "document.querySelector('[data-row=\"minitv:direct\"]')";
        open_menu();
        if (HasFatalFailure()) return;
        press(row + "?.querySelector('[data-action=\"paste\"]')");
        if (HasFatalFailure()) return;
        type_into(row + "?.querySelector('input')", url);
        if (HasFatalFailure()) return;
        input->key("Return");
    }

    // The Mini TV's video has played past `seconds`.
    bool plays_past(double seconds) {
        return wait_for(
            "(() => { const v = document.querySelector('.orvane-minitv video');"
            " return v && !v.paused && v.readyState >= 2 && v.currentTime > " +
                std::to_string(seconds) + "; })()",
            patience);
    }
    std::string minitv_state() {
        return eval(
            "(() => { const v = document.querySelector('.orvane-minitv video'); return JSON.stringify({src: v?.src,"
            " error: v?.error?.code, state: v?.readyState, text: document.querySelector('.orvane-minitv')?.innerText"
            " ?? 'no Mini TV'}); })()");
    }
    std::string error_text() {
        const json text = json::parse(eval("document.querySelector('.orvane-minitv-error p')?.textContent ?? null"),
                                      nullptr, false);
        return text.is_string() ? text.get<std::string>() : "";
    }
    void close_minitv() {
        press("document.querySelector('.orvane-minitv [data-action=\"close\"]')");
        ASSERT_TRUE(wait_for("!document.querySelector('.orvane-minitv')", patience));
    }

    bool native_hls = false;
    std::optional<orvane::testing::ScopedEnv> hls_switch;
    orvane::testing::FixtureServer server;
    std::optional<XInput> input;
};

// The streams from a server that sends no CORS header, as a plain file server does: the page's script
// may not read them.
struct ClosedStream {
    const char* playlist;
    const char* segment;
};
constexpr ClosedStream closed_streams[] = {
    {"/closed/hls/index.m3u8", "/closed/hls/seg1.ts"},
    {"/closed/hls-fmp4/index.m3u8", "/closed/hls-fmp4/seg1.m4s"},
};

// The HLS library cannot read them and this engine has no HLS player of its own: the player says so,
// rather than that the stream could not be reached.
TEST_F(MiniTvLinksTest, AStreamWhoseServerLetsNoOtherSiteReadItSaysSo) {
    for (const auto& [playlist, segment] : closed_streams) {
        SCOPED_TRACE(playlist);
        watch_link(server.url(playlist));
        if (HasFatalFailure()) return;
        ASSERT_TRUE(wait_for("document.querySelector('.orvane-minitv-error p')", patience)) << minitv_state();
        EXPECT_EQ(error_text(),
                  "The stream’s server does not let a player on another site read it. Its owner can allow it by "
                  "sending a CORS header.")
            << minitv_state();
        if (std::string_view(playlist) == closed_streams[0].playlist) shoot("minitv-closed-hls.png");
        EXPECT_GE(server.hits(playlist), 1u);
        EXPECT_EQ(server.hits(segment), 0u);
        close_minitv();
        if (HasFatalFailure()) return;
    }
}

// Where the engine has its own HLS player, the video element plays them: it needs no leave to load
// what the page's script may not read. Nothing about the window's policy changes for it.
class MiniTvNativeHlsTest : public MiniTvLinksTest {
protected:
    MiniTvNativeHlsTest() { native_hls = true; }
};

TEST_F(MiniTvNativeHlsTest, AStreamWhoseServerLetsNoOtherSiteReadItPlays) {
    for (const auto& [playlist, segment] : closed_streams) {
        SCOPED_TRACE(playlist);
        watch_link(server.url(playlist));
        if (HasFatalFailure()) return;
        EXPECT_TRUE(plays_past(0.5)) << minitv_state() << "\n" << error_text();
        if (std::string_view(playlist) == closed_streams[0].playlist) shoot("minitv-closed-hls-native.png");
        EXPECT_EQ(eval("document.querySelector('.orvane-minitv video')?.src"), json(server.url(playlist)).dump());
        EXPECT_GE(server.hits(segment), 1u);
        close_minitv();
        if (HasFatalFailure()) return;
    }
    // A stream the library may read still plays through it, with its quality levels.
    watch_link(server.url("/hls/index.m3u8"));
    EXPECT_TRUE(plays_past(0.5)) << minitv_state();
    EXPECT_EQ(eval("document.querySelector('.orvane-minitv video')?.src.startsWith('blob:')"), "true");
}

TEST_F(MiniTvLinksTest, LinkedFilesAndAStreamFromALoopbackServerPlay) {
    for (const char* path : {"/clip.webm", "/clip.mp4"}) {
        SCOPED_TRACE(path);
        play_file_link(server.url(path));
        if (HasFatalFailure()) return;
        EXPECT_TRUE(plays_past(0.3)) << minitv_state();
        EXPECT_GE(server.hits(path), 1u);
        if (std::string(path) == "/clip.webm") shoot("minitv-loopback-webm.png");
        close_minitv();
        if (HasFatalFailure()) return;
    }
    // Your sites → Watch in Mini TV, for an HLS stream.
    watch_link(server.url("/hls/index.m3u8"));
    if (HasFatalFailure()) return;
    EXPECT_TRUE(plays_past(0.5)) << minitv_state();
    EXPECT_GE(server.hits("/hls/index.m3u8"), 1u);
    EXPECT_EQ(eval("document.querySelector('.orvane-minitv video')?.src.startsWith('blob:')"), "true");
}

// A video brought back from the mini window goes on playing in the Mini TV from where the mini window
// was, whether the mini window's Return or the card's "Bring back" brings it.
TEST_F(MiniTvLinksTest, AVideoBroughtBackFromTheMiniWindowPlaysOn) {
    const std::string video = "document.querySelector('.orvane-minitv video')";
    for (const bool by_card : {false, true}) {
        SCOPED_TRACE(by_card ? "Bring back on the card" : "Return in the mini window");
        play_file_link(server.url("/long.webm"));
        if (HasFatalFailure()) return;
        ASSERT_TRUE(plays_past(0.5)) << minitv_state();
        press("document.querySelector('.orvane-minitv [data-action=\"popout\"]')");
        if (HasFatalFailure()) return;
        ASSERT_TRUE(orvane::testing::pump_until([&] { return app->webview("pip") != nullptr; }, patience));
        WebKitWebView* pip = shell::web_view_of(*app->webview("pip"));
        const std::string pip_video =
            "(() => { const v = document.querySelector('video');"
            " return v && !v.paused && v.readyState >= 2 ? v.currentTime : -1; })()";
        ASSERT_TRUE(orvane::testing::pump_until(
            [&] { return std::atof(orvane::testing::eval_js(pip, pip_video).c_str()) > 0.5; }, patience))
            << orvane::testing::eval_js(pip, "document.body.innerText");
        ASSERT_TRUE(wait_for("document.querySelector('.orvane-minitv-card')", patience));
        const double in_pip = std::atof(orvane::testing::eval_js(pip, pip_video).c_str());
        if (by_card) {
            shoot("minitv-before-bring-back.png");
            press("document.querySelector('.orvane-minitv-card button.orvane-button')");
        } else {
            XInput in_pip_window(shell::gtk_window_of(*app->window("pip")));
            ASSERT_TRUE(in_pip_window.click_element(pip, "document.querySelector('.orvane-pip-button')"));
        }
        if (HasFatalFailure()) return;
        ASSERT_TRUE(orvane::testing::pump_until([&] { return app->window("pip") == nullptr; }, patience));

        // Back where the mini window was, and playing on from there.
        std::string arrived = video + "?.readyState >= 2 && ";
        arrived += video;
        arrived += ".currentTime >= ";
        arrived += std::to_string(in_pip - 1);
        ASSERT_TRUE(wait_for(arrived, patience))
            << minitv_state();
        const double back = std::atof(eval(video + ".currentTime").c_str());
        std::string playing_on = "!" + video + ".paused && ";
        playing_on += video;
        playing_on += ".currentTime > ";
        playing_on += std::to_string(back + 1);
        EXPECT_TRUE(wait_for(playing_on, patience))
            << "came back at " << back << " and stays there: " << minitv_state()
            << eval("JSON.stringify({paused: " + video +
                    "?.paused, status: document.querySelector("
                    "'.orvane-minitv-player')?.dataset.status})");
        if (by_card) shoot("minitv-after-bring-back.png");
        close_minitv();
        if (HasFatalFailure()) return;
    }
}

// A video that plays to its end in the mini window: the mini window shows it ended (its last frame
// and the player's controls, not a dark stage), and "Bring back" brings it back ended, at its end,
// where it stays, rather than playing it again from where it was popped out; Play then starts it
// from the beginning. From a server that answers ranges and from a plain file server alike.
TEST_F(MiniTvLinksTest, AVideoThatEndsInTheMiniWindowComesBackEnded) {
    const PlainFileServer plain(ORVANE_TEST_MEDIA_DIR);
    ASSERT_GT(plain.port(), 0) << "the file server did not start";
    const std::string video = "document.querySelector('.orvane-minitv video')";
    const std::string status = "document.querySelector('.orvane-minitv-player')?.dataset.status";
    const std::string where = "JSON.stringify({status: " + status + ", time: " + video + "?.currentTime})";
    const std::string played = "(() => { const p = " + video +
                               ".played; return JSON.stringify(Array.from({length: p.length}, (_, i) =>"
                               " [p.start(i), p.end(i)])); })()";
    for (const std::string& url : {server.url("/ends.webm"), plain.url("/clip.mp4")}) {
        SCOPED_TRACE(url);
        const bool first = url == server.url("/ends.webm");
        play_file_link(url);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(plays_past(0.5)) << minitv_state();
        const double length = std::atof(eval(video + ".duration").c_str());
        ASSERT_NEAR(length, 4, 0.5) << minitv_state();
        const double popped_at = std::atof(eval(video + ".currentTime").c_str());
        ASSERT_LT(popped_at, length - 1.5) << "the clip was nearly over before it was popped out";
        press("document.querySelector('.orvane-minitv [data-action=\"popout\"]')");
        if (HasFatalFailure()) return;
        ASSERT_TRUE(orvane::testing::pump_until([&] { return app->webview("pip") != nullptr; }, patience));
        WebKitWebView* pip = shell::web_view_of(*app->webview("pip"));
        const auto in_pip = [&](const std::string& script) { return orvane::testing::eval_js(pip, script); };

        // It plays to its end there, and the mini window shows it ended.
        ASSERT_TRUE(orvane::testing::pump_until([&] { return in_pip(status) == "\"ended\""; }, patience))
            << in_pip("JSON.stringify({status: " + status + ", text: document.body.innerText})");
        EXPECT_EQ(in_pip("document.querySelector('video')?.ended"), "true");
        EXPECT_EQ(in_pip("document.querySelector('.orvane-player-controls [data-control=\"play\"]')?.ariaLabel"),
                  "\"Play\"");
        // The stage shows the video's last frame and the controls: a dark stage has a handful of colours.
        orvane::testing::pump_for(1s);
        std::optional<orvane::testing::WindowShot> shot;
        orvane::testing::pump_until(
            [&] {
                shot = orvane::testing::save_window_shot(shell::gtk_window_of(*app->window("pip")),
                                                         first ? "minitv-ended-in-pip.png"
                                                               : "minitv-ended-in-pip-plain.png");
                return shot && shot->colours.size() > 64u;
            },
            patience);
        ASSERT_TRUE(shot) << "no screenshot of the mini window";
        std::cout << "screenshot: " << shot->path.string() << " (" << shot->colours.size() << " colours)\n";
        EXPECT_GT(shot->colours.size(), 64u) << "the mini window's stage is dark once its video ended";

        // Bring back: the video comes back ended, at its end, and stays there.
        ASSERT_TRUE(wait_for("document.querySelector('.orvane-minitv-card')", patience));
        press("document.querySelector('.orvane-minitv-card button.orvane-button')");
        if (HasFatalFailure()) return;
        ASSERT_TRUE(orvane::testing::pump_until([&] { return app->window("pip") == nullptr; }, patience));
        ASSERT_TRUE(wait_for(status + " === 'ended'", patience)) << minitv_state() << eval(where);
        orvane::testing::pump_for(2s);
        EXPECT_EQ(eval(status), "\"ended\"") << minitv_state();
        EXPECT_EQ(eval(video + ".paused"), "true");
        // Not a moment of it played again: a replay that ran to the end would end there too.
        EXPECT_EQ(eval(video + ".played.length"), "0") << "played again: " << eval(played);
        const double back = std::atof(eval(video + ".currentTime").c_str());
        EXPECT_GT(back, length - 0.5) << "came back at " << back << " s of " << length << " s; popped out at "
                                      << popped_at << " s";
        EXPECT_EQ(eval("document.querySelector('.orvane-minitv .orvane-player-time')?.textContent"), "\"0:04 / 0:04\"");
        if (first) shoot("minitv-ended-brought-back.png");

        // Play starts it again from the beginning, as after any end.
        press("document.querySelector('.orvane-minitv .orvane-player-controls [data-control=\"play\"]')");
        if (HasFatalFailure()) return;
        EXPECT_TRUE(wait_for("(() => { const p = " + video +
                                 ".played; return p.length > 0 && p.start(0) < 0.5 && p.end(p.length - 1) > 1; })()",
                             patience))
            << eval(where) << " played " << eval(played);
        close_minitv();
        if (HasFatalFailure()) return;
    }
}

// An HLS stream played through the HLS library that has ended comes back from the mini window shown
// ended, and stays so, and Play starts it from the beginning, as a file does. It stands at its
// beginning, not its end: this engine's page process ends when such a stream, taken to its end by a
// seek, is drawn or sought back. It ends here before it goes over: in this engine the mini window's
// page stops answering once the library starts a stream there, so the stream comes back as it went.
TEST_F(MiniTvLinksTest, AStreamThatEndedComesBackFromTheMiniWindowEnded) {
    const std::string video = "document.querySelector('.orvane-minitv video')";
    const std::string status = "document.querySelector('.orvane-minitv-player')?.dataset.status";
    const std::string where = "JSON.stringify({status: " + status + ", time: " + video + "?.currentTime})";
    const std::string played = "(() => { const p = " + video +
                               ".played; return JSON.stringify(Array.from({length: p.length}, (_, i) =>"
                               " [p.start(i), p.end(i)])); })()";
    play_file_link(server.url("/hls/index.m3u8"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(plays_past(0.5)) << minitv_state();
    ASSERT_EQ(eval(video + ".src.startsWith('blob:')"), "true") << "not the HLS library's stream";
    ASSERT_TRUE(wait_for(status + " === 'ended'", patience)) << minitv_state() << eval(where);
    const double length = std::atof(eval(video + ".duration").c_str());
    ASSERT_NEAR(length, 4, 0.5) << minitv_state();

    press("document.querySelector('.orvane-minitv [data-action=\"popout\"]')");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(orvane::testing::pump_until([&] { return app->webview("pip") != nullptr; }, patience));
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-minitv-card')", patience));
    press("document.querySelector('.orvane-minitv-card button.orvane-button')");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(orvane::testing::pump_until([&] { return app->window("pip") == nullptr; }, patience));

    // Back through the HLS library, shown ended, and it stays so: paused, nothing played again.
    ASSERT_TRUE(wait_for(status + " === 'ended'", patience)) << minitv_state() << eval(where);
    orvane::testing::pump_for(2s);
    EXPECT_EQ(eval(status), "\"ended\"") << minitv_state();
    EXPECT_EQ(eval(video + ".src.startsWith('blob:')"), "true");
    EXPECT_EQ(eval(video + ".paused"), "true");
    EXPECT_EQ(eval(video + ".played.length"), "0") << "played again: " << eval(played);
    EXPECT_EQ(eval("document.querySelector('.orvane-minitv .orvane-player-time')?.textContent"), "\"0:04 / 0:04\"");
    EXPECT_EQ(eval("document.querySelector('.orvane-minitv [data-control=\"play\"]')?.ariaLabel"), "\"Play\"");
    shoot("minitv-stream-ended-brought-back.png");

    // Play starts it again from the beginning.
    press("document.querySelector('.orvane-minitv .orvane-player-controls [data-control=\"play\"]')");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(wait_for("(() => { const p = " + video +
                             ".played; return p.length > 0 && p.start(0) < 0.5 && p.end(p.length - 1) > 1; })()",
                         patience))
        << eval(where) << " played " << eval(played);
}

// A video from a server that answers no byte ranges: a window that takes it over cannot always jump
// to the position handed to it. The mini window, and the Mini TV it is brought back to, each play on
// from where the server lets them, never from near the end, and say in one line when the position was
// not kept.
TEST_F(MiniTvLinksTest, AVideoFromAServerThatAnswersNoRangesPlaysOnFromWhereItCan) {
    const PlainFileServer plain(ORVANE_TEST_MEDIA_DIR);
    ASSERT_GT(plain.port(), 0) << "the file server did not start";
    const std::string line =
        "This video’s server does not let the player jump within it, so it could not go on from where it was.";
    const std::string main_video = "document.querySelector('.orvane-minitv video')";
    play_file_link(plain.url("/long.mp4"));
    if (HasFatalFailure()) return;
    // This engine sometimes asks such a server for a range at the very start and gives up on the
    // whole answer. The player loads it again itself; should that fail too, a person presses Try
    // again, and so does this test, twice at most.
    const std::string failed = "!!document.querySelector('.orvane-minitv-error')";
    std::string failed_or_playing = failed + " || (";
    failed_or_playing += main_video;
    failed_or_playing += "?.currentTime ?? 0) > 2";
    for (int tries = 0; tries < 2; ++tries) {
        wait_for(failed_or_playing, patience);
        if (eval(failed) != "true") break;
        press("document.querySelector('.orvane-minitv-error .orvane-button')");
        if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(plays_past(2)) << minitv_state();
    const double length = std::atof(eval(main_video + ".duration").c_str());
    ASSERT_NEAR(length, 60, 1) << minitv_state();

    // Where a window's video is (-1 before it plays), read with its length and ranges as a page's
    // script reads them: read while the video loads from such a server, they leave this engine with a
    // length that grows with the position and only what it played as seekable.
    const auto position = [](WebKitWebView* view, const std::string& video) {
        return std::atof(
            orvane::testing::eval_js(
                view,
                "(() => { const v = " + video +
                    "; if (!v) return -1; const ranges = (r) => Array.from({length: r.length}, (_, i) => [r.start(i),"
                    " r.end(i)]); JSON.stringify([v.duration, v.ended, ranges(v.seekable), ranges(v.buffered)]);"
                    " return !v.paused && v.readyState >= 2 ? v.currentTime : -1; })()")
                .c_str());
    };
    const auto notice = [](WebKitWebView* view) {
        const json text = json::parse(
            orvane::testing::eval_js(view, "document.querySelector('.orvane-player-notice span')?.textContent ?? null"),
            nullptr, false);
        return text.is_string() ? text.get<std::string>() : std::string();
    };
    // Follows a window's video until it has played on for two seconds: where it started, and the
    // furthest point seen on the way, which must stay clear of the end.
    struct Run {
        double first = -1, furthest = -1;
    };
    const auto plays_on = [&](WebKitWebView* view, const std::string& video) {
        Run run;
        orvane::testing::pump_until(
            [&] {
                const double at = position(view, video);
                if (at < 0) return false;
                if (run.first < 0) run.first = at;
                run.furthest = std::max(run.furthest, at);
                return at > run.first + 2;
            },
            patience);
        return run;
    };

    const double handed = std::atof(eval(main_video + ".currentTime").c_str());
    press("document.querySelector('.orvane-minitv [data-action=\"popout\"]')");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(orvane::testing::pump_until([&] { return app->webview("pip") != nullptr; }, patience));
    WebKitWebView* pip = shell::web_view_of(*app->webview("pip"));
    const std::string pip_video = "document.querySelector('video')";
    const Run in_pip = plays_on(pip, pip_video);
    ASSERT_GT(in_pip.furthest, in_pip.first + 2)
        << "the mini window's video does not play on: "
        << orvane::testing::eval_js(pip, "JSON.stringify({time: " + pip_video + "?.currentTime, paused: " + pip_video +
                                             "?.paused, status: document.querySelector('.orvane-minitv-player')"
                                             "?.dataset.status, text: document.body.innerText})");
    EXPECT_LT(in_pip.furthest, length - 3) << "handed over at " << handed << " s";
    // A video that plays on shows no "Buffering…", though the engine reports no buffered ranges for it.
    const std::string says_playing = "document.querySelector('.orvane-minitv-player')?.dataset.status === 'playing'";
    EXPECT_TRUE(orvane::testing::pump_until(
        [&] { return orvane::testing::eval_js(pip, says_playing) == "true" && position(pip, pip_video) > 0; }, patience))
        << orvane::testing::eval_js(pip, "document.querySelector('.orvane-minitv-player')?.dataset.status");
    const std::string pip_line = notice(pip);
    if (pip_line.empty()) {
        EXPECT_GT(in_pip.first, handed - 0.5) << "handed over at " << handed << " s, the mini window started at "
                                              << in_pip.first << " s and did not say why";
    } else {
        EXPECT_EQ(pip_line, line);
    }
    if (auto shot = orvane::testing::save_window_shot(shell::gtk_window_of(*app->window("pip")),
                                                      "minitv-unseekable-pip.png"))
        std::cout << "screenshot: " << shot->path.string() << "\n";

    ASSERT_TRUE(wait_for("document.querySelector('.orvane-minitv-card')", patience));
    const double given_back = position(pip, pip_video);
    press("document.querySelector('.orvane-minitv-card button.orvane-button')");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(orvane::testing::pump_until([&] { return app->window("pip") == nullptr; }, patience));
    const Run back = plays_on(main, main_video);
    ASSERT_GT(back.furthest, back.first + 2) << "the video brought back does not play on: " << minitv_state();
    EXPECT_LT(back.furthest, length - 3) << "given back at " << given_back << " s";
    EXPECT_TRUE(wait_for(says_playing, patience)) << minitv_state();
    // Nor a length shorter than where it is: the engine's guess at it stays behind for such a server.
    EXPECT_TRUE(wait_for("(() => { const [at, of] = document.querySelector('.orvane-minitv .orvane-player-time')"
                         ".textContent.split(' / ').map((t) => t.trim()); const s = (t) => t.split(':')"
                         ".reduce((a, b) => a * 60 + Number(b), 0); return at !== undefined && (of === '—:—' ||"
                         " s(of) >= s(at)); })()",
                         patience))
        << minitv_state();
    const std::string main_line = notice(main);
    if (main_line.empty()) {
        EXPECT_GT(back.first, given_back - 0.5) << "given back at " << given_back << " s, the Mini TV started at "
                                                << back.first << " s and did not say why";
    } else {
        EXPECT_EQ(main_line, line);
    }
    shoot("minitv-unseekable-brought-back.png");
    std::cout << "handed over at " << handed << " s, the mini window played from " << in_pip.first << " s ("
              << (pip_line.empty() ? "no line" : "the line shown") << "); given back at " << given_back
              << " s, the Mini TV played from " << back.first << " s ("
              << (main_line.empty() ? "no line" : "the line shown") << ")\n";
}

TEST_F(MiniTvLinksTest, AFailedLinkSaysWhatHappened) {
    struct Case {
        std::string url;
        const char* text;
    };
    const orvane::testing::RefusedPort refused;
    ASSERT_NE(refused.port(), 0);
    // A broken file from a server without byte ranges, which the player loads again a few times before
    // it says so.
    const orvane::testing::TempDir shared;
    ASSERT_TRUE(base::write_file_atomic(shared.path() / "broken.webm", std::string(20000, 'x')));
    const PlainFileServer plain(shared.path());
    ASSERT_GT(plain.port(), 0) << "the file server did not start";
    const Case cases[] = {
        {refused.url("/clip.webm"),
         "The video’s server refused the connection. Check that it is running and that the address and port are right."},
        {server.url("/gone.webm"), "The video’s server says there is no such file (HTTP 404). Check the link."},
        {server.url("/broken.webm"),
         "The video arrived but could not be decoded. Its codec is probably not one this system has."},
        {plain.url("/broken.webm"),
         "The video arrived but could not be decoded. Its codec is probably not one this system has."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        play_file_link(c.url);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(wait_for("document.querySelector('.orvane-minitv-error p')", patience)) << minitv_state();
        EXPECT_EQ(error_text(), c.text) << minitv_state();
        if (c.url.ends_with("/gone.webm")) shoot("minitv-loopback-not-found.png");
        close_minitv();
        if (HasFatalFailure()) return;
    }
    // The codec was named only for a file that did arrive.
    EXPECT_GE(server.hits("/broken.webm"), 1u);
}

}  // namespace
}  // namespace orvane::app
