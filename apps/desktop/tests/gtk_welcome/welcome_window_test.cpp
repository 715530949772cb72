// The welcome guide as a new user meets it in the real main window under Xvfb, with input through the
// X server: it is up at start on a fresh data folder, says the start page could not be shown (ctest
// runs this binary in a private network, where the landing site's host does not resolve) and tries
// again on request, closes with Escape, and offers the tour once. The closing lasts as long as the
// program runs: a reload keeps it closed, the next start shows it again. While the guide or the tour
// is up no page view shows, and the tour waiting on the user costs next to nothing.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/startup.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "testing/desktop_window.h"
#include "testing/fixture_server.h"
#include "testing/glib_pump.h"
#include "x_input.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using orvane::testing::FixtureServer;

// CPU time (user and system) of the web content processes this process started, in clock ticks:
// with no page panel on the canvas, the main window's alone.
long web_process_ticks() {
    long total = 0;
    const std::string parent = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // pid (comm) state ppid ... utime stime: the name may hold spaces, so fields count from ")".
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (stat.substr(open + 1, close - open - 1).rfind("WebKitWebProces", 0) != 0) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        if (f.size() < 13 || f[1] != parent) continue;
        total += std::stol(f[11]) + std::stol(f[12]);
    }
    return total;
}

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
    // The middle of an element's box, in the window's coordinates.
    std::pair<int, int> centre_of(const std::string& element) {
        const json c = json::parse(eval(
            "(() => { const r = " + element +
            ".getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()"));
        return {c[0].get<int>(), c[1].get<int>()};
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
    // The retry fails at once here; the notice still says that it is trying before it comes back.
    eval(
        "window.orvaneTestTrying = false; new MutationObserver(() => {"
        " const n = document.querySelector('.orvane-welcome-offline');"
        " if (n?.getAttribute('aria-busy') === 'true' && n.querySelector('button').disabled"
        " && n.textContent.includes('Trying to load the start page again')) window.orvaneTestTrying = true;"
        "}).observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true}); 0");
    ASSERT_TRUE(input->click_element(main, notice + ".querySelector('button')"));
    EXPECT_TRUE(wait_for("window.orvaneTestTries === 1", 60s)) << "the retry did not try the start page again";
    EXPECT_TRUE(wait_for("window.orvaneTestTrying", 10s)) << "the notice gave no sign that it was trying again";
    EXPECT_TRUE(wait_for(notice + "?.getAttribute('aria-busy') === 'false' && !" + notice +
                             ".querySelector('button').disabled && " + notice +
                             ".textContent.includes('could not load')",
                         10s))
        << "the notice did not come back after the retry failed";

    // Escape closes it for the session; the tour is offered, and counts as seen at once.
    press_escape();
    ASSERT_TRUE(wait_for("!" + std::string(welcome), 10s)) << "Escape left the welcome guide open";
    EXPECT_EQ(eval("sessionStorage.getItem('orvane:welcome-dismissed')"), "\"1\"");
    ASSERT_TRUE(shown(tour)) << "closing the welcome guide offered no tour";
    EXPECT_EQ(eval("localStorage.getItem('orvane:tour:v1')"), "\"1\"");
    // The chat's field took the focus behind the guide by itself; the tour's card takes it, as a
    // dialog does, so that the first Escape closes the tour.
    EXPECT_TRUE(wait_for("document.activeElement?.closest('.orvane-tour-card[aria-modal=true]')", 10s))
        << "the tour opened without the focus: " << eval("document.activeElement?.outerHTML.slice(0, 120)");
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

TEST_F(WelcomeWindowTest, APagePanelBesideTheGuideIsNeitherDrawnNorClickedUntilTheGuideCloses) {
    FixtureServer server;
    server.page("/beside",
                "<!doctype html><title>Beside</title><style>html,body{margin:0;height:100%;background:#1f7a4d}</style>"
                "<body onpointerdown=\"window.presses = (window.presses || 0) + 1\"></body>");
    gtk_window_resize(window(), 1400, 900);
    ASSERT_TRUE(testing::pump_until([&] { return eval("innerWidth") == "1400" && eval("innerHeight") == "900"; }, 10s));
    ASSERT_TRUE(shown(welcome));

    // A browser panel kept from the last run sits in the canvas's top left corner, clear of the
    // guide's card; the tour was seen then, so nothing else comes up once the guide closes.
    const json panel = {{"id", "beside"},
                        {"serviceId", "browser"},
                        {"kind", "browser"},
                        {"title", "Beside"},
                        {"browserUrl", server.url("/beside")},
                        {"x", 8},
                        {"y", 8},
                        {"width", 300},
                        {"height", 420},
                        {"zIndex", 10}};
    const json saved = {{"v", 1}, {"ts", 1}, {"data", {{"panels", json::array({panel})}, {"nextZ", 11}}}};
    ASSERT_TRUE(reload_main("localStorage.setItem('orvane:session:workspace', " + json(saved.dump()).dump() +
                                "); localStorage.setItem('orvane:tour:v1', '1')",
                            30s));
    ASSERT_TRUE(shown(welcome)) << "the guide is not up after the reload";
    const std::string surface = "document.querySelector('[data-browser-tab=\"beside\"] .orvane-browser-surface')";
    ASSERT_TRUE(wait_for(surface + "?.hasAttribute('data-surface-shown')", 30s)) << "the panel is not on the canvas";
    const bool clear =
        eval("(() => { const a = " + surface +
             ".getBoundingClientRect(); const k = document.querySelector('.orvane-welcome').getBoundingClientRect();"
             " return a.right < k.left || a.left > k.right || a.bottom < k.top || a.top > k.bottom; })()") == "true";
    ASSERT_TRUE(clear) << "the panel lies under the guide's card: it would be hidden as covered";

    // The page is not placed over the backdrop, and its view is not on screen.
    let_page_timers_pass(1000);
    const auto during = shoot("welcome-beside-page.png");
    EXPECT_EQ(eval(surface + ".dataset.surfaceShown"), "\"false\"") << "the page view shows beside the guide";
    shell::Webview* tab = app->webview("orvane-tab-beside");
    EXPECT_TRUE(tab == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(shell::web_view_of(*tab))))
        << "the page's view is on screen above the guide";
    if (during) {
        EXPECT_FALSE(during->colours.contains(0x1f7a4d)) << "the page is drawn beside the guide";
    }

    // A real click where the page would be lands on the backdrop, which closes the guide; the page hears nothing.
    const auto [x, y] = centre_of(surface);
    input->click(x, y);
    ASSERT_TRUE(wait_for("!" + std::string(welcome), 10s)) << "the click beside the card did not reach the backdrop";
    ASSERT_TRUE(testing::pump_until(
        [&] {
            tab = app->webview("orvane-tab-beside");
            return tab != nullptr && testing::eval_js(shell::web_view_of(*tab), "document.title") == "\"Beside\"";
        },
        30s))
        << "the page did not open once the guide closed";
    EXPECT_EQ(testing::eval_js(shell::web_view_of(*tab), "window.presses ?? 0"), "0")
        << "the page took the click meant for the backdrop";
    // With the guide closed the page shows: the checks above could have seen it.
    ASSERT_TRUE(wait_for(surface + ".dataset.surfaceShown === 'true'", 30s));
    bool drawn = false;
    for (int attempt = 0; attempt < 20 && !drawn; ++attempt) {
        const auto after = shoot("welcome-closed-page-shows.png");
        drawn = after && after->colours.contains(0x1f7a4d);
    }
    EXPECT_TRUE(drawn) << "the page is not drawn once the guide closed";
}

TEST_F(WelcomeWindowTest, TheTourWaitingOnTheUserCostsNextToNothing) {
    ASSERT_TRUE(shown(welcome));
    ASSERT_TRUE(input->click_element(main,
                                     "[...document.querySelectorAll('.orvane-welcome button')]"
                                     ".find(b => b.textContent === 'Take the tour')"));
    ASSERT_TRUE(shown(tour)) << "the guide's button started no tour";
    // A first flourish may play out (pulses that end); what is left running may only be endless.
    ASSERT_TRUE(
        wait_for("document.getAnimations().every(a => a.playState !== 'running'"
                 " || a.effect?.getComputedTiming().iterations === Infinity)",
                 30s));
    const long hz = ::sysconf(_SC_CLK_TCK);
    const long before = web_process_ticks();
    const auto start = std::chrono::steady_clock::now();
    testing::pump_for(10s);  // the measurement's span, not a wait for something
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double percent = 100.0 * static_cast<double>(web_process_ticks() - before) / static_cast<double>(hz) /
                           seconds;
    std::cout << "the main window's web process with the tour open: " << percent << " % of a core over " << seconds
              << " s\n";
    ASSERT_TRUE(shown(tour)) << "the tour closed during the measurement";
    shoot("tour-waiting.png");
    // The caret's own cost is under 1 % of a core; a loaded machine gets a wide margin.
    EXPECT_LT(percent, 15.0) << "the tour keeps the window's web process busy while it waits on the user";
}

}  // namespace
}  // namespace orvane::app
