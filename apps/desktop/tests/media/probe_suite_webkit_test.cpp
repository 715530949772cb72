// The media probe in WebKitGTK on the same pages and with the same expectations as in Chromium
// (probe_suite/run-chromium.mjs): scoring, a closed shadow root, a cross-origin player frame with
// the top page's session metadata and a relayed toggle, and the mini-mode styles. The pages are served
// on 127.0.0.1 and localhost, so the frame is cross-origin. ctest runs this binary under with-xvfb.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "shell/builder.h"
#include "shell/gtk.h"
#include "streaming/media_probe_script.h"
#include "testing/fixture_server.h"
#include "testing/glib_pump.h"
#include "testing/web_view.h"

namespace orvane::streaming {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::filesystem::path suite = ORVANE_PROBE_SUITE_DIR;

class ProbeSuiteWebKit : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: ctest runs this test under scripts/with-xvfb";
        for (const auto* page : {"scoring.html", "shadow.html", "frames.html", "child.html", "mini.html"}) {
            server.page(std::string("/") + page, read_file(suite / page));
        }
        testing::FixtureServer::Response clip;
        clip.body = read_file(std::filesystem::path(ORVANE_TEST_MEDIA_DIR) / "clip.webm");
        clip.content_type = "video/webm";
        server.set("/media/clip.webm", clip);
        auto built = shell::Builder().backend(shell::BackendKind::Gtk).build(shell::Context{});
        ASSERT_TRUE(built) << built.error().message;
        app = std::move(*built);
        ASSERT_TRUE(app->ready());
        shell::WindowConfig window;
        window.label = "probe-suite";
        window.url = "about:blank";
        window.width = 800;
        window.height = 600;
        shell::WebviewConfig page;
        page.page_scripts = {std::string(media_probe_js)};
        ASSERT_TRUE(app->create_window(window, page));
        view = shell::web_view_of(*app->webview("probe-suite"));
    }
    void TearDown() override { app.reset(); }

    std::string eval(const std::string& script) { return testing::eval_js(view, script); }
    bool wait(const std::string& condition, std::chrono::milliseconds limit) {
        return testing::pump_until([&] { return eval("!!(" + condition + ")") == "true"; }, limit);
    }

    testing::FixtureServer server;
    std::unique_ptr<shell::App> app;
    WebKitWebView* view = nullptr;
};

TEST_P(ProbeSuiteWebKit, PageGivesWhatItGivesInChromium) {
    const json expected = json::parse(read_file(suite / "expected.json"));
    const std::string page = GetParam();
    app->webview("probe-suite")->navigate(server.url("/" + page));
    ASSERT_TRUE(wait("document.readyState === 'complete'", 20s));
    // The engine takes a script's play() as the user's only once the view has the focus, as it has
    // when the user clicks, and holds back one that comes before the focus reached the page; under
    // Xvfb with no window manager nothing gives the focus, so the harness gives it and presses again
    // until the page plays, as a user would.
    gtk_window_present(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    ASSERT_TRUE(wait("document.hasFocus()", 5s)) << "the page never got the focus";
    const bool ready = testing::pump_until(
        [&] {
            eval("window.__start && window.__start(); 0");
            return wait("window.__ready && window.__ready()", 1s);
        },
        20s);
    ASSERT_TRUE(ready) << eval(
        "[...document.querySelectorAll('video')].map((v) => [v.id, v.paused, v.readyState, v.currentTime].join(':')).join(' ')");
    eval("Promise.resolve(window.__check()).then((r) => { window.__result = JSON.stringify(r); }); 0");
    ASSERT_TRUE(wait("typeof window.__result === 'string'", 10s));
    EXPECT_EQ(json::parse(json::parse(eval("window.__result")).get<std::string>()), expected.at(page));
    if (page == "frames.html") {
        eval("window.__orvaneMedia.toggle(); 0");
        ASSERT_TRUE(wait("window.__after().childPaused", 10s)) << "the toggle did not reach the player's frame";
        EXPECT_EQ(json::parse(eval("window.__after()")), expected.at("frames.html#after-toggle"));
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, ProbeSuiteWebKit, ::testing::Values("scoring.html", "shadow.html", "frames.html", "mini.html"),
                         [](const auto& info) { return info.param.substr(0, info.param.find('.')); });

}  // namespace
}  // namespace orvane::streaming
