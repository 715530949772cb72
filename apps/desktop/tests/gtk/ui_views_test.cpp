// The web UI's main views inside the real main window under Xvfb: the top bar with its URL bar,
// the chat sidebar with its input bar and the canvas show; settings open on the General tab; a
// question with no agent behind it gets an answer in the chat instead of a spinner. Screenshots go
// to $ORVANE_SCREENSHOT_DIR for CI to keep.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/startup.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "shell/headless.h"
#include "testing/glib_pump.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/web_view.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;

class UiViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
            GTEST_SKIP() << "no display: ctest runs these tests under scripts/with-xvfb";
        }
        // A fresh data folder: the main page keeps its storage there, so every test starts empty.
        m_data = std::make_unique<testing::TempDir>("ovui");
        m_env.emplace("XDG_DATA_HOME", m_data->path().string());
        app = build_shell(shell::BackendKind::Gtk);
        ASSERT_TRUE(app->ready());
        main = shell::web_view_of(*app->webview("main"));
        ASSERT_TRUE(wait_for("document.querySelector('.orvane-input-field') !== null", 30s));
    }

    void TearDown() override { app.reset(); }

    std::string eval(const std::string& script) { return testing::eval_js(main, script); }

    bool wait_for(const std::string& condition, std::chrono::milliseconds limit) {
        return testing::pump_until([&] { return eval("!!(" + condition + ")") == "true"; }, limit);
    }

    // Whether the element is laid out with a size and inside the window.
    bool shown(const std::string& selector) {
        return eval("(() => { const el = document.querySelector('" + selector +
                    "'); if (!el) return false; const r = el.getBoundingClientRect();"
                    " return r.width > 0 && r.height > 0 && r.left >= 0 && r.right <= innerWidth + 1; })()") == "true";
    }

    // A busy machine can take a while to paint after a change: shoot again until the window shows
    // more than a flat colour, or give up after a few seconds.
    void shoot(const char* name) {
        std::optional<testing::WindowShot> shot;
        for (int attempt = 0; attempt < 10; ++attempt) {
            testing::pump_until([] { return false; }, 600ms);
            shot = testing::save_window_shot(shell::gtk_window_of(*app->window("main")), name);
            if (shot && shot->colours.size() > 8u) break;
        }
        ASSERT_TRUE(shot);
        std::cout << "screenshot: " << shot->path.string() << "\n";
        EXPECT_GT(shot->colours.size(), 8u) << "the window shows (almost) one flat colour";
    }

    std::unique_ptr<shell::App> app;
    WebKitWebView* main = nullptr;

private:
    std::unique_ptr<testing::TempDir> m_data;
    std::optional<testing::ScopedEnv> m_env;
};

TEST_F(UiViewsTest, TopBarChatSidebarAndCanvasShow) {
    for (const char* selector : {".orvane-topbar", ".orvane-topbar .orvane-url-pill", ".orvane-chat", ".orvane-chat-header",
                                 ".orvane-input-pill", ".orvane-input-field", ".orvane-canvas"}) {
        SCOPED_TRACE(selector);
        EXPECT_TRUE(shown(selector));
    }
    EXPECT_EQ(eval("document.querySelector('.orvane-topbar').hasAttribute('data-orvane-drag-region')"), "true");
    // The chat sits to the right of the canvas, below the top bar.
    EXPECT_EQ(eval("(() => { const c = document.querySelector('.orvane-canvas').getBoundingClientRect();"
                   " const s = document.querySelector('.orvane-chat').getBoundingClientRect();"
                   " const t = document.querySelector('.orvane-topbar').getBoundingClientRect();"
                   " return s.left >= c.right - 1 && c.top >= t.bottom - 1 && s.top >= t.bottom - 1; })()"),
              "true");
    EXPECT_EQ(eval("document.querySelector('.orvane-canvas-empty h1').textContent"), "\"Hello! Your canvas is ready.\"");
    shoot("desktop-ui-main.png");
}

TEST_F(UiViewsTest, SettingsOpenOnTheGeneralTab) {
    eval("document.querySelector('.orvane-topbar button[aria-label=\"Settings \\u2014 API Keys\"]').click()");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-settings [role=tab][aria-selected=true]')", 30s));
    EXPECT_EQ(eval("document.querySelector('.orvane-settings [role=tab][aria-selected=true]').textContent"), "\"General\"");
    EXPECT_TRUE(shown(".orvane-settings [data-tab=general]"));
    // The Version section asks the core which version runs and shows the answer or why there is none.
    EXPECT_TRUE(wait_for("document.querySelector('.orvane-settings-card .orvane-error-text') !== null ||"
                         " /You are running Orvane/.test(document.querySelector('.orvane-settings-card').textContent)",
                         30s));
    shoot("desktop-ui-settings.png");
}

TEST_F(UiViewsTest, AQuestionWithoutAnAgentGetsAnAnswerNotASpinner) {
    eval("(() => { const f = document.querySelector('.orvane-input-field'); f.focus();"
         " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, 'What is new today?');"
         " f.dispatchEvent(new Event('input', {bubbles: true}));"
         " f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); })()");
    ASSERT_TRUE(wait_for("document.querySelectorAll('.orvane-msg.is-user').length === 1", 30s));
    // Without an agent body the shell declines the command; with one and no network the agent
    // reports why. Either way the reply fills in and the field is usable again.
    ASSERT_TRUE(wait_for("(() => { const m = [...document.querySelectorAll('.orvane-msg.is-assistant')].pop();"
                         " return m && m.querySelector('.orvane-shimmer') === null && m.textContent.trim() !== ''"
                         " && !document.querySelector('.orvane-input-field').disabled; })()",
                         90s));
    const std::string reply = eval("[...document.querySelectorAll('.orvane-msg.is-assistant')].pop().textContent");
    std::cout << "reply: " << reply << "\n";
    EXPECT_EQ(eval("document.querySelector('.orvane-msg.is-user').textContent"), "\"What is new today?\"");
    shoot("desktop-ui-chat.png");
}

}  // namespace
}  // namespace orvane::app
