// A restart of the real main window under Xvfb: the window is built, used as a person would, torn
// down and built again on the same data folder, as quitting and starting the program does.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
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

class RestartWindowTest : public orvane::testing::DesktopWindowTest {
protected:
    void SetUp() override {
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        server.page("/a", "<!doctype html><title>Page A</title><body style='background:#1f7a4d'>A</body>");
        server.page("/b", "<!doctype html><title>Page B</title><body style='background:#7a1f5c'>B</body>");
        server.page("/c", "<!doctype html><title>Page C</title><body style='background:#1f4d7a'>C</body>");
        server.page("/d", "<!doctype html><title>Page D</title><body style='background:#7a5c1f'>D</body>");
        start();
    }
    void start() {
        app = build_shell(shell::BackendKind::Gtk);
        open_main();
    }
    // Closes the window as its close button does, and starts again on the same data folder.
    void restart() {
        gtk_window_close(window());
        ASSERT_TRUE(orvane::testing::pump_until([&] { return app->window("main") == nullptr; }, 10s));
        app.reset();
        orvane::testing::pump_for(300ms);
        start();
    }

    GtkWindow* window() { return shell::gtk_window_of(*app->window("main")); }
    std::pair<int, int> window_size() {
        int w = 0, h = 0;
        gtk_window_get_size(window(), &w, &h);
        return {w, h};
    }
    void resize(int w, int h) {
        gtk_window_resize(window(), w, h);
        orvane::testing::pump_until([&] { return window_size() == std::pair{w, h}; }, 5s);
    }
    // The browser panels as the canvas shows them: id, header title and the page's address.
    json browser_panels() {
        return json::parse(
            eval("[...document.querySelectorAll('.orvane-panel[data-kind=browser]')].map(p => ({"
                 " id: p.dataset.panelId, title: p.querySelector('.orvane-panel-title').textContent,"
                 " address: p.querySelector('.orvane-browser-address').value})).sort((a, b) => a.id < b.id ? -1 : 1)"));
    }
    std::string url(const std::string& path) { return server.url(path); }
    // A picture of the window with the workspace sidebar's list of panels open.
    void shoot_with_panel_list(const char* name) {
        const std::string toggle = "document.querySelector('.orvane-topbar [data-tour=workspace]').click(); 0";
        eval(toggle);
        wait_for("document.querySelector('.orvane-workspace') !== null", 3s);
        shoot(name);
        eval(toggle);
    }

    orvane::testing::FixtureServer server;
};

TEST_F(RestartWindowTest, EveryPanelComesBackOnItsLastAddressAndTheWindowKeepsItsSize) {
    XInput input(window());
    ASSERT_TRUE(input.available());
    resize(1000, 700);

    // A press before keys, and the keys only once the page has had its click, as a person's come: the
    // engine queues keys apart from the pointer, and on a busy machine a click still queued can land on
    // the panel that Ctrl+T opened and take the keys from its address field.
    const auto click_before_keys = [&](int x, int y) {
        eval(
            "window.orvaneTestClicked = false;"
            " addEventListener('click', () => { window.orvaneTestClicked = true; }, {once: true, capture: true}); 0");
        input.click(x, y);
        return wait_for("window.orvaneTestClicked", 10s);
    };

    // A Ctrl+T panel that then goes somewhere by its address field.
    ASSERT_TRUE(click_before_keys(500, 400));
    input.key("t", {"Control_L"});
    ASSERT_TRUE(wait_for("document.activeElement?.classList.contains('orvane-browser-address') === true", 5s))
        << eval("document.querySelectorAll('.orvane-panel[data-kind=browser]').length")
        << " browser panels, the focus on " << eval("document.activeElement?.className");
    eval("document.activeElement.select(); 0");
    input.type(url("/a"));
    input.key("Return");
    ASSERT_TRUE(
        wait_for("[...document.querySelectorAll('.orvane-panel-title')].some(t => t.textContent === 'Page A')", 15s));

    // The top bar's Open URL field.
    eval("document.querySelector('.orvane-url-pill').click(); 0");
    ASSERT_TRUE(wait_for("document.activeElement?.classList.contains('orvane-url-field') === true", 5s));
    input.type(url("/b"));
    input.key("Return");
    ASSERT_TRUE(
        wait_for("[...document.querySelectorAll('.orvane-panel-title')].some(t => t.textContent === 'Page B')", 15s));

    // A link followed with Ctrl from a view, then a second page in the same panel.
    eval("window.dispatchEvent(new CustomEvent('orvane:open-link', {detail: {url: " + json(url("/c")).dump() +
         ", modifiers: {ctrlKey: true}}, cancelable: true})); 0");
    ASSERT_TRUE(
        wait_for("[...document.querySelectorAll('.orvane-panel-title')].some(t => t.textContent === 'Page C')", 15s));
    const std::string third =
        "[...document.querySelectorAll('.orvane-panel')].find(p => p.querySelector('.orvane-panel-title').textContent === 'Page C')";
    eval(third + ".querySelector('.orvane-browser-address').focus(); " + third +
         ".querySelector('.orvane-browser-address').select(); 0");
    input.type(url("/d"));
    input.key("Return");
    ASSERT_TRUE(
        wait_for("[...document.querySelectorAll('.orvane-panel-title')].some(t => t.textContent === 'Page D')", 15s));

    shoot_with_panel_list("restart-before.png");
    // One more panel by Ctrl+T, and the window closed at once: what was not saved yet is saved as
    // the window closes.
    eval("document.activeElement?.blur(); 0");
    ASSERT_TRUE(click_before_keys(500, 100));
    input.key("t", {"Control_L"});
    ASSERT_TRUE(wait_for("document.querySelectorAll('.orvane-panel[data-kind=browser]').length === 4", 5s));
    const json before = browser_panels();
    ASSERT_EQ(before.size(), 4u) << before.dump();
    restart();
    // Each page loads again where it was, under its page's title (the start page has none offline).
    const auto without_start_title = [](json panels) {
        for (auto& p : panels) {
            if (!p["title"].get<std::string>().starts_with("Page ")) p.erase("title");
        }
        return panels;
    };
    const bool back = orvane::testing::pump_until(
        [&] { return without_start_title(browser_panels()) == without_start_title(before); }, 20s);
    shoot_with_panel_list("restart-after.png");
    EXPECT_TRUE(back) << "before: " << before.dump() << "\nafter: " << browser_panels().dump();
    EXPECT_EQ(window_size(), (std::pair{1000, 700}));
}

}  // namespace
}  // namespace orvane::app
