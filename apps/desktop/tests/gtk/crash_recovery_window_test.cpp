// The main window after its page's process ends, in WebKitGTK under Xvfb with the program assembled as
// start-up does: the page comes back as the window was, not as a new start, and says that it came back.
#include <algorithm>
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

// The page loads of a tab's view that started since the count began.
struct LoadCount {
    WebKitWebView* view = nullptr;
    gulong handler = 0;
    int started = 0;
    void watch(WebKitWebView* tab) {
        view = tab;
        handler = g_signal_connect(view, "load-changed",
                                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                       if (event == WEBKIT_LOAD_STARTED) ++static_cast<LoadCount*>(data)->started;
                                   }),
                                   this);
    }
    ~LoadCount() {
        if (handler != 0 && view != nullptr) g_signal_handler_disconnect(view, handler);
    }
};

class CrashRecoveryKeepsWorkTest : public testing::DesktopWindowTest {
protected:
    WebKitWebView* tab_view(const std::string& id) {
        shell::Webview* view = app->webview("orvane-tab-" + id);
        return view != nullptr ? shell::web_view_of(*view) : nullptr;
    }
    // The panel's page is placed in its panel and the panel's toolbar no longer says it is loading.
    bool tab_shown_and_still(const std::string& id, std::chrono::milliseconds limit) {
        return testing::pump_until(
                   [&] {
                       const shell::Webview* view = app->webview("orvane-tab-" + id);
                       return view != nullptr && view->bounds().x >= 0 && view->bounds().y >= 0;
                   },
                   limit) &&
               wait_for("document.querySelector('[data-browser-tab=" + id +
                            "] button[aria-label=Reload]').title === 'Reload'",
                        limit);
    }
    std::string in_tab(const std::string& id, const std::string& script) {
        return testing::eval_js(tab_view(id), script);
    }

    LoadCount loads_a, loads_b;
};

// Two browser panels hold what the user typed and where they scrolled, and the chat holds a draft with
// Browse on, when the main page's process ends. The panels' own pages never ended: both come back as
// they were, the one in front at once and the other when it is raised, without loading again; the draft
// and the Browse switch come back with the window.
TEST_F(CrashRecoveryKeepsWorkTest, BrowserPanelsTheDraftAndBrowseStayAsTheUserLeftThem) {
    app = build_shell(shell::BackendKind::Gtk);
    open_main();
    const std::vector<pid_t> main_processes = testing::engine_page_processes();
    ASSERT_FALSE(main_processes.empty());
    XInput input(shell::gtk_window_of(*app->window("main")));
    ASSERT_TRUE(input.available());

    FixtureServer server;
    for (const char* id : {"a", "b"}) {
        server.page(std::string("/") + id,
                    std::string("<!doctype html><title>Page ") + id +
                        "</title><body style='height:5000px'><input id=f aria-label=Field></body>");
    }
    // B lies over A's lower right; both titles stay free to click.
    const auto panel = [&](const char* id, int x, int y, int z) {
        return json{{"id", id},
                    {"serviceId", "browser"},
                    {"kind", "browser"},
                    {"title", std::string("Page ") + id},
                    {"browserUrl", server.url(std::string("/") + id)},
                    {"x", x},
                    {"y", y},
                    {"width", 420},
                    {"height", 320},
                    {"zIndex", z}};
    };
    const json saved = {{"v", 1},
                        {"ts", 1},
                        {"data",
                         {{"panels", json::array({panel("a", 8, 8, 10), panel("b", 300, 200, 11)})}, {"nextZ", 12}}}};
    ASSERT_TRUE(
        reload_main("localStorage.setItem('orvane:session:workspace', " + json(saved.dump()).dump() + ")", 30s));

    // B is in front and opens at once; A opens when the user raises it.
    ASSERT_TRUE(tab_shown_and_still("b", 30s)) << "the panel in front did not open";
    ASSERT_TRUE(input.click_element(main, "document.querySelector('[data-panel-id=a] .orvane-panel-title')"));
    ASSERT_TRUE(tab_shown_and_still("a", 30s)) << "the raised panel did not open";
    for (const std::string id : {"a", "b"}) {
        ASSERT_TRUE(testing::pump_until([&] { return in_tab(id, "document.readyState") == "\"complete\""; }, 30s))
            << id;
        in_tab(id,
               "(() => { const f = document.getElementById('f'); f.value = 'typed 123';"
               " f.dispatchEvent(new Event('input', {bubbles: true})); window.scrollTo(0, 600);"
               " window.orvaneTestMark = '" +
                   id + "'; })(); 0");
        ASSERT_EQ(in_tab(id, "window.scrollY"), "600") << id;
    }
    // A stays in front; the window has saved that.
    ASSERT_TRUE(
        wait_for("(() => { const s = JSON.parse(localStorage.getItem('orvane:session:workspace')).data.panels;"
                 " const z = (id) => s.find((p) => p.id === id).zIndex; return z('a') > z('b'); })()",
                 30s));

    // Browse on (its notice answered), then a draft typed into the chat's field.
    ASSERT_TRUE(input.click_element(main, "document.querySelector('.orvane-browse-switch')"));
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-browse-notice')", 30s)) << "Browse asked nothing first";
    ASSERT_TRUE(
        input.click_element(main, "document.querySelector('.orvane-browse-notice .orvane-button:not(.is-quiet)')"));
    ASSERT_TRUE(
        wait_for("document.querySelector('.orvane-browse-switch').getAttribute('aria-pressed') === 'true'", 30s));
    ASSERT_TRUE(input.click_element(main, "document.querySelector('.orvane-input-field')"));
    ASSERT_TRUE(wait_for("document.activeElement === document.querySelector('.orvane-input-field')", 30s));
    input.type("draft 42");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-input-field').value === 'draft 42'", 30s));
    shoot("crash-keeps-work-before.png");

    loads_a.watch(tab_view("a"));
    loads_b.watch(tab_view("b"));
    const std::vector<pid_t> tab_processes = [&] {
        std::vector<pid_t> all = testing::engine_page_processes();
        std::erase_if(all, [&](pid_t p) { return std::ranges::find(main_processes, p) != main_processes.end(); });
        return all;
    }();
    ASSERT_FALSE(tab_processes.empty());
    eval("window.orvaneTestOldPage = true; 0");
    for (const pid_t pid : main_processes) kill(pid, SIGKILL);
    ASSERT_TRUE(wait_for("!window.orvaneTestOldPage && document.querySelector('.orvane-input-field') !== null", 60s))
        << "the page did not come back";

    // A was in front: it is back at once. B comes back when it is raised.
    EXPECT_TRUE(tab_shown_and_still("a", 30s)) << "the panel in front did not come back";
    ASSERT_TRUE(wait_for("document.querySelector('[data-panel-id=b] .orvane-panel-title')", 30s));
    ASSERT_TRUE(input.click_element(main, "document.querySelector('[data-panel-id=b] .orvane-panel-title')"));
    EXPECT_TRUE(tab_shown_and_still("b", 30s)) << "the raised panel did not come back";
    for (const std::string id : {"a", "b"}) {
        EXPECT_EQ(in_tab(id, "[document.getElementById('f').value, window.scrollY, window.orvaneTestMark ?? null]"),
                  "[\"typed 123\",600,\"" + id + "\"]")
            << "panel " << id << " lost its page";
        EXPECT_EQ(eval("document.querySelector('[data-browser-tab=" + id + "] .orvane-browser-address').value"),
                  json(server.url("/" + id)).dump())
            << id;
    }
    EXPECT_EQ(loads_a.started, 0) << "the panel in front loaded again";
    EXPECT_EQ(loads_b.started, 0) << "the raised panel loaded again";
    EXPECT_EQ(eval("document.querySelector('.orvane-input-field').value"), "\"draft 42\"") << "the draft was lost";
    EXPECT_EQ(eval("document.querySelector('.orvane-browse-switch').getAttribute('aria-pressed')"), "\"true\"")
        << "Browse was found off";
    EXPECT_EQ(eval("document.querySelector('.orvane-status-text').textContent"),
              "\" · view reloaded after its process ended\"");
    // The panels' own pages never ended.
    for (const pid_t pid : tab_processes) EXPECT_EQ(kill(pid, 0), 0) << pid;
    shoot("crash-keeps-work-after.png");
}

}  // namespace
}  // namespace orvane::app
