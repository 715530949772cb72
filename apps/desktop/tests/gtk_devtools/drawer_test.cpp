// An agent's devtools_show inside the real main window under Xvfb: developer mode on, open_tab puts a
// shared browser panel on the canvas, and devtools_show opens that panel's DevTools drawer on the
// network view; the panel's Error Inbox badge and the drawer's Issues list the page's failed call, and
// Performance shows what the engine measured. Its own binary: the developer-mode host is one per
// process and must start with this test's settings and folders. The screenshot goes to
// $ORVANE_SCREENSHOT_DIR.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "base/runtime.h"
#include "devhost/host.h"
#include "devmcp/handler.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "testing/fixture_server.h"
#include "testing/glib_pump.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/web_view.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

class DevtoolsDrawerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
            GTEST_SKIP() << "no display: ctest runs these tests under scripts/with-xvfb";
        }
        // Developer mode is on from the start, with its socket and files in this test's folders.
        std::filesystem::create_directories(m_data.path() / "orvane");
        std::ofstream(m_data.path() / "orvane" / "devmcp-settings.json") << R"({"enabled": true, "scope": "shared"})";
        m_env_data.emplace("XDG_DATA_HOME", m_data.path().string());
        m_env_dev.emplace("ORVANE_DEV_DIR", (m_data.path() / "dev").string());
        app = build_shell(shell::BackendKind::Gtk);
        ASSERT_TRUE(app->ready());
        main = shell::web_view_of(*app->webview("main"));
        ASSERT_TRUE(wait_for("document.querySelector('.orvane-input-field') !== null", 30s));
        ASSERT_TRUE(testing::pump_until([] { return devhost::dev_mode_host() != nullptr; }, 30s));
        m_state = std::make_shared<devmcp::McpServerState>(devmcp::DevEndpoint{}, devhost::dev_mode_host(),
                                                           m_data.path() / "audit.log", "t");
        m_state->sessions[1].id = 1;
    }

    void TearDown() override {
        m_state.reset();
        app.reset();
    }

    std::string eval(const std::string& script) { return testing::eval_js(main, script); }

    // A busy machine can take a while to paint: shoot again until the window shows more than a flat colour.
    void shoot(const char* name) {
        std::optional<testing::WindowShot> shot;
        for (int attempt = 0; attempt < 10; ++attempt) {
            testing::pump_until([] { return false; }, 600ms);
            shot = testing::save_window_shot(shell::gtk_window_of(*app->window("main")), name);
            if (shot && shot->colours.size() > 8u) break;
        }
        ASSERT_TRUE(shot);
        std::cout << "screenshot: " << shot->path.string() << "\n";
    }

    bool wait_for(const std::string& condition, std::chrono::milliseconds limit) {
        return testing::pump_until([&] { return eval("!!(" + condition + ")") == "true"; }, limit);
    }

    // tools/call as an agent's session sends it: (text, isError).
    std::pair<std::string, bool> call(const std::string& tool, nlohmann::json arguments) {
        auto task = devmcp::handle_mcp_request(m_state, 1, "tools/call", {{"name", tool}, {"arguments", arguments}}, {});
        auto reply = testing::wait_pumping(asio::co_spawn(base::shared_runtime().executor(), std::move(task), asio::use_future));
        EXPECT_TRUE(reply);
        if (!reply) return {"", true};
        return {(*reply)["content"][0]["text"].get<std::string>(), (*reply)["isError"].get<bool>()};
    }

    testing::TempDir m_data{"ovdt"};
    std::optional<testing::ScopedEnv> m_env_data;
    std::optional<testing::ScopedEnv> m_env_dev;
    std::unique_ptr<shell::App> app;
    WebKitWebView* main = nullptr;
    std::shared_ptr<devmcp::McpServerState> m_state;
};

TEST_F(DevtoolsDrawerTest, DevtoolsShowOpensTheDrawerOfASharedTab) {
    testing::FixtureServer server;
    server.page("/shop", R"(<!doctype html><title>Shop</title><h1>Shop</h1>
<script>fetch('/api/missing').then(() => console.error('cart failed'));</script>)");

    auto [opened, open_error] = call("open_tab", {{"url", server.url("/shop")}});
    ASSERT_FALSE(open_error) << opened;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(opened, match, std::regex(R"re("tabId":\s*"([^"]+)")re"))) << opened;
    const std::string tab = match[1];
    const std::string panel = "[data-browser-tab=\"" + tab + "\"]";
    ASSERT_TRUE(wait_for("document.querySelector('" + panel + "')", 30s));

    auto [shown, show_error] = call("devtools_show", {{"tabId", tab}, {"view", "network"}});
    ASSERT_FALSE(show_error) << shown;
    const std::string drawer = panel + " section.orvane-devtools";
    ASSERT_TRUE(wait_for("document.querySelector('" + drawer + " [role=tab][data-view=network][aria-selected=true]')", 30s));
    // The Error Inbox of the real core: the badge counts the page's errors and the Issues view lists them.
    EXPECT_TRUE(wait_for("Number(document.querySelector('[data-error-badge=\"" + tab + "\"]')?.textContent) >= 1", 30s));
    ASSERT_TRUE(wait_for("document.querySelector('" + drawer + " [role=tab][data-view=issues]')", 5s));
    eval("document.querySelector('" + drawer + " [role=tab][data-view=issues]').click()");
    EXPECT_TRUE(wait_for("document.querySelector('" + drawer + " .orvane-devtools-issues')?.textContent.includes('/api/missing')", 30s))
        << eval("document.querySelector('" + drawer + "')?.innerText ?? 'no drawer'");

    shoot("devtools-drawer.png");

    // The engine measures TTFB and FCP but has no largest-contentful-paint entries: LCP reads as
    // unsupported, and so does the chart of the page's recent LCP values.
    eval("document.querySelector('" + drawer + " [role=tab][data-view=perf]').click()");
    EXPECT_TRUE(wait_for("document.querySelector('" + drawer + " li[data-vital=ttfb][data-rating=good]')", 30s))
        << eval("document.querySelector('" + drawer + "')?.innerText ?? 'no drawer'");
    EXPECT_TRUE(wait_for("document.querySelector('" + drawer + " li[data-vital=lcp][data-rating=unsupported]')", 5s));
    EXPECT_TRUE(wait_for("document.querySelector('" + drawer + " [data-lcp-chart=unsupported]')", 30s));
    shoot("devtools-drawer-performance.png");
}

}  // namespace
}  // namespace orvane::app
