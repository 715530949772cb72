// The welcome guide as a new user meets it in the real main window under Xvfb, with input through the
// X server: it is up at start on a fresh data folder, says the start page could not be shown (ctest
// runs this binary in a private network, where the landing site's host does not resolve) and tries
// again on request, closes with Escape, and offers the tour once. The closing lasts as long as the
// program runs: a reload keeps it closed, the next start shows it again.
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/startup.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "testing/desktop_window.h"
#include "testing/glib_pump.h"
#include "x_input.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;

constexpr const char* welcome = "document.querySelector('.orvane-welcome[role=dialog]')";
constexpr const char* tour = "document.querySelector('.orvane-tour-card')";

class WelcomeWindowTest : public testing::DesktopWindowTest {
protected:
    bool shows_welcome() const override { return true; }

    void SetUp() override {
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        start();
    }
    void start() {
        app = build_shell(shell::BackendKind::Gtk);
        open_main();
        input.emplace(window());
        ASSERT_TRUE(input->available());
    }
    // Closes the window as its close button does, and starts again on the same data folder.
    void restart() {
        input.reset();
        gtk_window_close(window());
        ASSERT_TRUE(testing::pump_until([&] { return app->window("main") == nullptr; }, 10s));
        app.reset();
        start();
    }
    GtkWindow* window() { return shell::gtk_window_of(*app->window("main")); }

    // Whether the element a script names is laid out with a size, inside the window.
    bool shown(const std::string& element) {
        return wait_for(
            "(() => { const el = " + element +
                "; if (!el) return false; const r = el.getBoundingClientRect();"
                " return r.width > 0 && r.height > 0 && r.right <= innerWidth + 1 && r.bottom <= innerHeight + 1; })()",
            30s);
    }
    // Waits until a page timer set now, `ms` later, has fired: one the page set earlier with a
    // shorter delay has fired by then too.
    void let_page_timers_pass(int ms) {
        eval("window.orvaneTestTimer = false; setTimeout(() => { window.orvaneTestTimer = true; }, " +
             std::to_string(ms) + "); 0");
        ASSERT_TRUE(wait_for("window.orvaneTestTimer", 30s));
    }
    // The key goes where a user's would: to the window under the pointer.
    void press_escape() {
        input->move(20, 300);
        input->key("Escape");
    }

    std::optional<XInput> input;
};

TEST_F(WelcomeWindowTest, ShowsAtStartUntilClosedOffersTheTourOnceAndStaysClosedForTheRun) {
    // Up at start, over the window, without Help.
    const bool up = shown(welcome);
    shoot("welcome-at-start.png");
    ASSERT_TRUE(up) << "no welcome guide at start";
    EXPECT_EQ(eval("document.querySelector('.orvane-welcome h2').textContent"), "\"Welcome to Orvane\"");
    EXPECT_EQ(eval("!!" + std::string(tour)), "false");

    // The landing site is out of reach: the first step says so, and its button tries again.
    const std::string notice = "document.querySelector('.orvane-welcome-offline')";
    ASSERT_TRUE(shown(notice)) << "no notice that the start page could not be shown";
    eval(
        "window.orvaneTestTries = 0; (() => { const warn = console.warn; console.warn = (...a) => {"
        " if (a[0] === '[first-run] could not render') window.orvaneTestTries += 1; warn(...a); }; })(); 0");
    ASSERT_TRUE(input->click_element(main, notice + ".querySelector('button')"));
    EXPECT_TRUE(wait_for("window.orvaneTestTries === 1", 60s)) << "the retry did not try the start page again";
    EXPECT_TRUE(shown(notice)) << "the notice did not come back after the retry failed";

    // Escape closes it for the session; the tour is offered, and counts as seen at once.
    press_escape();
    ASSERT_TRUE(wait_for("!" + std::string(welcome), 10s)) << "Escape left the welcome guide open";
    EXPECT_EQ(eval("sessionStorage.getItem('orvane:welcome-dismissed')"), "\"1\"");
    ASSERT_TRUE(shown(tour)) << "closing the welcome guide offered no tour";
    EXPECT_EQ(eval("localStorage.getItem('orvane:tour:v1')"), "\"1\"");
    press_escape();
    ASSERT_TRUE(wait_for("!" + std::string(tour), 10s)) << "Escape left the tour open";

    // A reload within the run keeps both closed: the guide would be up with the first render.
    ASSERT_TRUE(reload_main("0", 30s));
    EXPECT_EQ(eval("!!" + std::string(welcome)), "false") << "the welcome guide came back on a reload";
    let_page_timers_pass(1000);
    EXPECT_EQ(eval("!!" + std::string(tour)), "false");

    // The next start of the program is a new session: the guide is up again. A press on its backdrop
    // closes it, and the tour, offered once already, is not offered again.
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_TRUE(shown(welcome)) << "no welcome guide at the next start";
    input->click(8, 300);
    ASSERT_TRUE(wait_for("!" + std::string(welcome), 10s)) << "a press on the backdrop left the guide open";
    let_page_timers_pass(1000);
    EXPECT_EQ(eval("!!" + std::string(tour)), "false") << "the tour was offered a second time";
    shoot("welcome-closed.png");
}

}  // namespace
}  // namespace orvane::app
