// Video links typed into the Streaming menu of the real main window play in the Mini TV from a
// loopback server, streams whose server lets no other site read them included, and a link that
// cannot play says what happened: the server refused the connection, has no such file, or sent
// something the engine cannot decode. Real pointer and keys
// under Xvfb, a fresh data folder per test.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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

TEST_F(MiniTvLinksTest, AFailedLinkSaysWhatHappened) {
    struct Case {
        std::string url;
        const char* text;
    };
    const orvane::testing::RefusedPort refused;
    ASSERT_NE(refused.port(), 0);
    const Case cases[] = {
        {refused.url("/clip.webm"),
         "The video’s server refused the connection. Check that it is running and that the address and port are right."},
        {server.url("/gone.webm"), "The video’s server says there is no such file (HTTP 404). Check the link."},
        {server.url("/broken.webm"),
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
