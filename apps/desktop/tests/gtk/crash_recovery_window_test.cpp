// The main window after its page's process ends, in WebKitGTK under Xvfb with the program assembled as
// start-up does: the page comes back as the window was, not as a new start, and says that it came back.
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "shell/headless.h"
#include "testing/child_process.h"
#include "testing/desktop_window.h"
#include "testing/fixture_server.h"
#include "testing/glib_pump.h"
#include "x_input.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using orvane::testing::FixtureServer;

constexpr const char* welcome = "document.querySelector('.orvane-welcome[role=dialog]')";
constexpr const char* tour = "document.querySelector('.orvane-tour-card')";
constexpr const char* whats_new = "document.querySelector('.orvane-whats-new')";
constexpr const char* status_line = "document.querySelector('.orvane-status-text').textContent";

class CrashRecoveryWindowTest : public testing::DesktopWindowTest {
protected:
    bool shows_welcome() const override { return true; }
};

// A new user closes the welcome guide and is in the tour, with release notes waiting behind it and a
// browser panel open, when the page's process ends. The page comes back with the panel and without the
// guide, the tour or the notes, which greet a start, and its status line says what happened.
TEST_F(CrashRecoveryWindowTest, ThePageComesBackAsTheWindowWasAndSaysSo) {
    write_whats_new_state(R"({"last_seen_version":"0.0.1","whats_new_enabled":true})");
    app = build_shell(shell::BackendKind::Gtk);
    open_main();
    // Only the main page's processes run yet (the engine may keep a spare); a browser panel's page gets
    // one of its own.
    const std::vector<pid_t> main_processes = testing::engine_page_processes();
    ASSERT_FALSE(main_processes.empty());
    XInput input(shell::gtk_window_of(*app->window("main")));
    ASSERT_TRUE(input.available());

    // A browser panel kept from the last run, on a page of this machine.
    FixtureServer server;
    server.page("/kept", "<!doctype html><title>Kept</title><body>kept page</body>");
    const json kept = {{"id", "kept"},
                       {"serviceId", "browser"},
                       {"kind", "browser"},
                       {"title", "Kept"},
                       {"browserUrl", server.url("/kept")},
                       {"x", 8},
                       {"y", 8},
                       {"width", 400},
                       {"height", 300},
                       {"zIndex", 10}};
    const json saved = {{"v", 1}, {"ts", 1}, {"data", {{"panels", json::array({kept})}, {"nextZ", 11}}}};
    ASSERT_TRUE(
        reload_main("localStorage.setItem('orvane:session:workspace', " + json(saved.dump()).dump() + ")", 30s));

    ASSERT_TRUE(wait_for(welcome, 30s)) << "no welcome guide at start";
    // A panel's page is made when the panel first shows, and no page shows under the tour: on a busy
    // machine the tour, which comes a moment after the guide closes, can come before the panel showed.
    eval(
        "window.orvaneTestPanelShown = false; new MutationObserver(() => { if (document.querySelector("
        "'[data-browser-tab=kept] [data-surface-shown=true]')) window.orvaneTestPanelShown = true; }).observe("
        "document.body, {attributes: true, subtree: true, attributeFilter: ['data-surface-shown']}); 0");
    ASSERT_TRUE(input.click_element(main,
                                    "[...document.querySelectorAll('.orvane-welcome button')].find((b) => "
                                    "b.textContent === 'Skip')"));
    ASSERT_TRUE(wait_for(std::string("!") + welcome + " && " + tour, 30s)) << "closing the guide offered no tour";
    ASSERT_TRUE(wait_for("document.querySelectorAll('[data-browser-tab=kept]').length === 1", 30s))
        << "no browser panel";
    if (eval("window.orvaneTestPanelShown") == "true") {
        ASSERT_TRUE(testing::pump_until([&] { return app->webview("orvane-tab-kept") != nullptr; }, 30s));
    }
    EXPECT_EQ(eval("!!" + std::string(whats_new)), "false") << "the notes did not wait for the tour";
    shoot("crash-recovery-before.png");

    eval("window.orvaneTestOldPage = true; 0");
    for (const pid_t pid : main_processes) kill(pid, SIGKILL);
    ASSERT_TRUE(wait_for("!window.orvaneTestOldPage && document.querySelector('.orvane-input-field') !== null", 60s))
        << "the page did not come back";
    // Past the moment the notes and the tour would have come up at a start.
    eval("window.orvaneTestTimer = false; setTimeout(() => { window.orvaneTestTimer = true; }, 3000); 0");
    ASSERT_TRUE(wait_for("window.orvaneTestTimer", 30s));
    EXPECT_TRUE(wait_for("document.querySelectorAll('[data-browser-tab=kept]').length === 1", 10s))
        << "the browser panel did not come back";
    EXPECT_TRUE(testing::pump_until([&] { return app->webview("orvane-tab-kept") != nullptr; }, 30s));
    EXPECT_EQ(eval("!!" + std::string(welcome)), "false") << "the welcome guide came back";
    EXPECT_EQ(eval("!!" + std::string(tour)), "false") << "the tour came back";
    EXPECT_EQ(eval("!!" + std::string(whats_new)), "false") << "the notes greeted the page as a new start";
    EXPECT_EQ(eval(status_line), "\" · view reloaded after its process ended\"");
    shoot("crash-recovery-after.png");

    // A reload of the page that came back is an ordinary one, within the same run.
    ASSERT_TRUE(reload_main("0", 30s));
    EXPECT_EQ(eval(std::string(status_line) + ".includes('reloaded')"), "false");
}

}  // namespace
}  // namespace orvane::app
