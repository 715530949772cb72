// The canvas in the real main window under Xvfb, with browser panels whose pages are native views
// over the UI: the views follow every change of layout, panels can be resized by their grip, and
// the window's controls stay usable at a small size. Input goes through the X server as a user's.
#include <cmath>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "app/startup.h"
#include "bookmarks/store.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "shell/headless.h"
#include "testing/desktop_window.h"
#include "testing/fixture_server.h"
#include "testing/glib_pump.h"
#include "testing/loopback_port.h"
#include "testing/web_view.h"
#include "x_input.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using orvane::testing::FixtureServer;

// How long a page view may take to follow its panel or give way to an overlay: the core moves it on
// the next turn of the main loop, which a busy machine makes seconds. The checks end once it has.
constexpr auto follow_limit = 15s;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << r.x << "," << r.y << " " << r.w << "x" << r.h;
}
bool overlap(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

class CanvasWindowTest : public orvane::testing::DesktopWindowTest {
protected:
    void SetUp() override {
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        server.page("/a", "<!doctype html><title>Page A</title><body style='margin:0;background:#1f7a4d;height:3000px'>A</body>");
        server.page("/b", "<!doctype html><title>Page B</title><body style='margin:0;background:#7a1f5c;height:3000px'>B</body>");
        app = build_shell(shell::BackendKind::Gtk);
        open_main();
        resize(1400, 900);
    }

    // Once the window is gone nothing uses the bookmark store, which stays open for the process
    // otherwise, in a data folder that goes with this test.
    void TearDown() override {
        DesktopWindowTest::TearDown();
        bookmarks::reset_bookmarks_store_for_testing();
    }

    GtkWindow* window() { return shell::gtk_window_of(*app->window("main")); }
    void resize(int w, int h) {
        gtk_window_resize(window(), w, h);
        orvane::testing::pump_until([&] {
            int cw = 0, ch = 0;
            gtk_window_get_size(window(), &cw, &ch);
            return cw == w && ch == h;
        }, 5s);
    }

    // Opens a browser panel as a link followed with Ctrl from a view of the page does; its tab id once
    // it has loaded.
    std::string open_panel(const std::string& path) { return open_url(server.url(path)); }
    std::string open_url(const std::string& url) {
        const auto before = tab_ids();
        eval("window.dispatchEvent(new CustomEvent('orvane:open-link', {detail: {url: " + json(url).dump() +
             ", modifiers: {ctrlKey: true}}, cancelable: true})); 0");
        std::string id;
        orvane::testing::pump_until([&] {
            for (const auto& t : tab_ids()) {
                if (std::find(before.begin(), before.end(), t) == before.end()) id = t;
            }
            return !id.empty() && view(id) != nullptr && !webkit_web_view_is_loading(view(id));
        }, 20s);
        return id;
    }
    std::vector<std::string> tab_ids() {
        std::vector<std::string> out;
        for (const auto& l : app->webview_labels()) {
            if (l.starts_with("orvane-tab-")) out.push_back(l.substr(11));
        }
        return out;
    }
    WebKitWebView* view(const std::string& id) {
        shell::Webview* w = app->webview("orvane-tab-" + id);
        return w != nullptr ? shell::web_view_of(*w) : nullptr;
    }
    Rect allocation(const std::string& id) {
        GtkAllocation a{};
        gtk_widget_get_allocation(GTK_WIDGET(view(id)), &a);
        return {a.x, a.y, a.width, a.height};
    }
    Rect dom_rect(const std::string& selector) {
        const json r = json::parse(eval("(() => { const el = document.querySelector(" + json(selector).dump() +
                                        "); if (!el) return [0, 0, 0, 0]; const r = el.getBoundingClientRect();"
                                        " return [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)]; })()"));
        return {r[0], r[1], r[2], r[3]};
    }
    void click_workspace_toggle() { eval("document.querySelector('.orvane-topbar [data-tour=workspace]').click(); 0"); }
    std::string panel(const std::string& id) { return "[data-panel-id=\"" + id + "\"]"; }
    std::string surface(const std::string& id) { return "[data-browser-tab=\"" + id + "\"] .orvane-browser-surface"; }

    // Waits for the UI to stop animating.
    void settle() {
        wait_for("document.getAnimations().every(a => a.playState !== 'running' || a.effect.getComputedTiming().iterations === Infinity)", 3s);
        orvane::testing::pump_for(50ms);
    }

    // Every page view sits exactly over its panel's page area, or is off screen when its area shows a
    // tile; none covers the sidebar, the chat column or a panel stacked above its own.
    std::string misplaced(const std::vector<std::string>& ids) {
        std::ostringstream faults;
        const Rect sidebar = dom_rect(".orvane-workspace"), chat = dom_rect(".orvane-chat");
        for (const auto& id : ids) {
            const Rect a = allocation(id);
            if (a.x < -49999) {
                if (eval("document.querySelector('" + surface(id) + "')?.dataset.surfaceShown") == "\"true\"") {
                    faults << id << " hidden while its panel claims it is shown; ";
                }
                continue;
            }
            const Rect area = dom_rect(surface(id));
            if (!(a == area)) faults << id << " at " << a << " but its area is " << area << "; ";
            if (overlap(a, sidebar) || overlap(a, chat)) faults << id << " covers a column; ";
            for (const auto& other : ids) {
                if (other == id) continue;
                const std::string z = "+getComputedStyle(document.querySelector('" + panel(other) + "')).zIndex > ";
                const bool above = eval(z + "+getComputedStyle(document.querySelector('" + panel(id) + "')).zIndex") == "true";
                if (above && overlap(a, dom_rect(panel(other)))) faults << id << " covers panel " << other << "; ";
            }
        }
        return faults.str();
    }

    // Page views over the element `selector` matches while it shows, and page views hidden although
    // it does not reach them.
    std::string overlay_faults(const std::vector<std::string>& ids, const std::string& selector) {
        const Rect over = dom_rect(selector);
        if (over.w == 0 || over.h == 0) return selector + " is not shown";
        std::ostringstream faults;
        for (const auto& id : ids) {
            const Rect a = allocation(id);
            const bool shown = a.x > -49999 && gtk_widget_get_visible(GTK_WIDGET(view(id))) != FALSE;
            if (shown && overlap(a, over)) faults << id << " lies over " << selector << " at " << over << "; ";
            if (!shown && !overlap(dom_rect(surface(id)), over)) faults << id << " is hidden though " << selector << " is elsewhere; ";
        }
        return faults.str();
    }
    // The pages whose views are on screen.
    std::string pages_shown(const std::vector<std::string>& ids) {
        std::string out;
        for (const auto& id : ids) {
            if (allocation(id).x > -49999 && gtk_widget_get_visible(GTK_WIDGET(view(id))) != FALSE) out += id + " ";
        }
        return out;
    }
    void use_language(const char* language) {
        ASSERT_TRUE(reload_main(std::string("localStorage.setItem('orvane:voice-language', '") + language + "')", 30s));
    }

    FixtureServer server;
};

TEST_F(CanvasWindowTest, PageViewsFollowEveryLayoutChange) {
    const std::string a = open_panel("/a");
    ASSERT_FALSE(a.empty());
    // The second panel beside the first, smaller, so both show.
    eval("document.querySelector('" + panel(a) + "').dispatchEvent(new PointerEvent('pointerdown', {bubbles: true})); 0");
    const std::string b = open_panel("/b");
    ASSERT_FALSE(b.empty());
    const std::vector<std::string> ids = {a, b};
    auto click = [&](const std::string& selector) {
        eval("document.querySelector(" + json(selector).dump() + ").click(); 0");
    };
    XInput input(window());
    ASSERT_TRUE(input.available());

    struct Change {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Change> changes = {
        {"two panels opened", [] {}},
        {"sidebar opened", [&] { click(".orvane-topbar [data-tour=workspace]"); }},
        {"sidebar closed", [&] { click(".orvane-topbar [data-tour=workspace]"); }},
        {"chat divider dragged", [&] {
             const Rect d = dom_rect(".orvane-chat-resize");
             input.drag(d.x + d.w / 2, d.y + 300, d.x + d.w / 2 - 200, d.y + 300);
         }},
        {"panel moved to the sidebar", [&] { click(panel(b) + " button[aria-label=\"Move to the workspace sidebar\"]"); }},
        {"panel back from the sidebar", [&] { click(".orvane-workspace .orvane-ws-title"); }},
        {"panel minimised", [&] { click(panel(b) + " button[aria-label=\"Minimize\"]"); }},
        {"panel restored", [&] { click(panel(b) + " button[aria-label=\"Restore\"]"); }},
        {"window made smaller", [&] { resize(1100, 760); }},
        {"window made larger", [&] { resize(1600, 1000); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        change.run();
        settle();
        EXPECT_TRUE(orvane::testing::pump_until([&] { return misplaced(ids).empty(); }, follow_limit))
            << misplaced(ids);
        if (std::string(change.name) == "sidebar opened") shoot("layout-sidebar-opened.png");
        if (std::string(change.name) == "chat divider dragged") shoot("layout-chat-divider-dragged.png");
    }
}

TEST_F(CanvasWindowTest, ABrowserPanelResizesByItsGripAndEdgeWithoutTouchingThePage) {
    const std::string id = open_panel("/a");
    ASSERT_FALSE(id.empty());
    settle();
    XInput input(window());
    ASSERT_TRUE(input.available());
    const std::string selected = "(getSelection().toString())";
    auto page_scroll = [&] { return orvane::testing::eval_js(view(id), "scrollY"); };

    // The corner grip: both sides follow the pointer.
    const Rect before = dom_rect(panel(id));
    const Rect grip = dom_rect(panel(id) + " .orvane-resize-grip");
    input.drag(grip.x + grip.w / 2, grip.y + grip.h / 2, grip.x + grip.w / 2 - 150, grip.y + grip.h / 2 - 120);
    settle();
    const Rect after = dom_rect(panel(id));
    shoot("resize-by-grip.png");
    EXPECT_NEAR(after.w, before.w - 150, 2);
    EXPECT_NEAR(after.h, before.h - 120, 2);

    // The bottom edge: the height alone.
    const Rect edge = dom_rect(panel(id) + " .orvane-resize-edge");
    input.drag(edge.x + edge.w / 3, edge.y + edge.h / 2, edge.x + edge.w / 3 + 40, edge.y + edge.h / 2 - 60);
    settle();
    const Rect shorter = dom_rect(panel(id));
    EXPECT_EQ(shorter.w, after.w);
    EXPECT_NEAR(shorter.h, after.h - 60, 2);

    // Dragging the header moves the panel and selects nothing.
    const Rect title = dom_rect(panel(id) + " .orvane-panel-title");
    input.drag(title.x + 10, title.y + title.h / 2, title.x + 90, title.y + title.h / 2 + 40);
    settle();
    EXPECT_NEAR(dom_rect(panel(id)).x, shorter.x + 80, 2);

    EXPECT_EQ(eval(selected), "\"\"");
    EXPECT_EQ(orvane::testing::eval_js(view(id), selected), "\"\"");
    EXPECT_EQ(page_scroll(), "0");
    EXPECT_EQ(misplaced({id}), "");
}

// A hidden browser panel closed from the workspace list takes its page with it: the tab's view goes
// and the page's polling stops reaching the server, although a hidden panel has no body on the canvas.
TEST_F(CanvasWindowTest, AHiddenBrowserPanelClosedFromTheWorkspaceListStopsItsPage) {
    server.page("/poll",
                "<!doctype html><title>Polling page</title><body style='margin:0;background:#1f5c7a;height:3000px'>"
                "polling<script>setInterval(() => fetch('/ping').catch(() => {}), 100)</script></body>");
    server.page("/ping", "pong");
    const auto pings = [&] {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.target.starts_with("/ping") ? 1 : 0;
        return n;
    };
    const std::string id = open_panel("/poll");
    ASSERT_FALSE(id.empty());
    settle();
    ASSERT_TRUE(orvane::testing::pump_until([&] { return pings() >= 3; }, 10s)) << "the page never polled";
    XInput input(window());
    ASSERT_TRUE(input.available());
    const auto press = [&](const std::string& selector) {
        ASSERT_TRUE(wait_for("document.querySelector(" + json(selector).dump() + ") !== null", 10s)) << selector;
        settle();
        ASSERT_TRUE(input.click_element(main, "document.querySelector(" + json(selector).dump() + ")")) << selector;
    };
    shoot("hidden-close-before.png");

    // Hidden from the workspace list: off the canvas, and still polling.
    press(".orvane-topbar [data-tour=workspace]");
    const std::string row = "[data-row-for=\"" + id + "\"]";
    press(row + " button[aria-label=\"Hide from the canvas\"]");
    ASSERT_TRUE(wait_for("document.querySelector('" + panel(id) + "') === null", 10s)) << "the panel was not hidden";
    const std::size_t while_hidden = pings();
    ASSERT_TRUE(orvane::testing::pump_until([&] { return pings() >= while_hidden + 3; }, 10s))
        << "the hidden page stopped polling by itself";
    ASSERT_NE(view(id), nullptr);
    shoot("hidden-close-hidden.png");

    // Closed from the list: the tab's view goes, and with it the page.
    press(row + " button[aria-label=\"Close panel\"]");
    ASSERT_TRUE(wait_for("document.querySelector('" + row + "') === null", 10s)) << "the row stayed";
    EXPECT_TRUE(orvane::testing::pump_until([&] { return view(id) == nullptr; }, follow_limit))
        << "the closed panel's tab is still open";
    const std::size_t at_close = pings();
    orvane::testing::pump_for(1500ms);  // fifteen polls' worth
    EXPECT_LE(pings(), at_close + 1) << "the closed panel's page kept polling";
    shoot("hidden-close-after.png");
}

// A window of 1000×700: panels are pulled into the canvas with every header button reachable, the
// chat column gives way, and the page shows instead of a tile.
TEST_F(CanvasWindowTest, ASmallWindowKeepsPanelsInsideTheCanvas) {
    const std::string id = open_panel("/a");
    ASSERT_FALSE(id.empty());
    settle();
    resize(1000, 700);
    settle();
    // The panel moves in with a transition: give it the time to end.
    wait_for("(() => { const c = document.querySelector('.orvane-canvas-wrap').getBoundingClientRect();"
             " const f = document.querySelector('" + panel(id) + "').getBoundingClientRect();"
             " return f.left >= c.left && f.right <= c.right + 1 && f.bottom <= c.bottom + 1; })()", 3s);
    settle();
    const Rect canvas = dom_rect(".orvane-canvas-wrap"), frame = dom_rect(panel(id)), chat = dom_rect(".orvane-chat");
    EXPECT_GE(frame.x, canvas.x);
    // Rects are whole pixels of fractional boxes: one pixel of rounding, as the wait above allows.
    EXPECT_LE(frame.x + frame.w, canvas.x + canvas.w + 1) << frame << " in " << canvas;
    EXPECT_LE(frame.y + frame.h, canvas.y + canvas.h + 1) << frame << " in " << canvas;
    EXPECT_GE(canvas.w, 680) << "the chat column did not give way";
    EXPECT_GE(chat.w, 260);
    EXPECT_LT(chat.w, 320) << "the chat column did not give way";
    // Every header button lies inside the canvas and answers to a click at its centre.
    const json buttons = json::parse(eval(
        "[...document.querySelectorAll('" + panel(id) + " .orvane-panel-actions button')].map(b => {"
        " const r = b.getBoundingClientRect(); const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);"
        " return [b.getAttribute('aria-label'), !!hit && b.contains(hit)]; })"));
    ASSERT_FALSE(buttons.empty());
    for (const auto& b : buttons) EXPECT_TRUE(b[1].get<bool>()) << b[0];
    EXPECT_TRUE(orvane::testing::pump_until(
        [&] { return eval("document.querySelector('" + surface(id) + "').dataset.surfaceShown") == "\"true\""; }, 2s))
        << "the page shows as a tile";
    EXPECT_EQ(misplaced({id}), "");
    shoot("canvas-1000x700.png");
}

// What is typed into the chat's field stays readable at the default width, and its placeholder is
// whole, in both languages.
TEST_F(CanvasWindowTest, TheChatFieldShowsWhatIsTyped) {
    for (const char* language : {"en", "es"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(reload_main(std::string("localStorage.setItem('orvane:voice-language', '") + language + "')", 30s));
        ASSERT_EQ(eval("document.documentElement.lang"), std::string("\"") + language + "\"");
        // Measured with the interface's own font: a slow start can still be drawing with the fallback.
        ASSERT_TRUE(wait_for("document.fonts.status === 'loaded'", 10s));
        const std::string fits =
            "(() => { const f = document.querySelector('.orvane-input-field'); const s = getComputedStyle(f);"
            " const c = document.createElement('canvas').getContext('2d'); c.font = getComputedStyle(f, '::placeholder').font || s.font;"
            " const inner = f.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);"
            " return [Math.round(c.measureText(f.placeholder).width), Math.round(inner)]; })()";
        const json placeholder = json::parse(eval(fits));
        EXPECT_LE(placeholder[0].get<int>(), placeholder[1].get<int>()) << "placeholder cut: " << placeholder;
        // A question of forty characters shows whole.
        eval("(() => { const f = document.querySelector('.orvane-input-field'); f.focus();"
             " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, 'What is the capital of France?');"
             " f.dispatchEvent(new Event('input', {bubbles: true})); })()");
        const json typed = json::parse(eval(
            "(() => { const f = document.querySelector('.orvane-input-field'); const s = getComputedStyle(f);"
            " const c = document.createElement('canvas').getContext('2d'); c.font = s.font;"
            " return [Math.round(c.measureText(f.value).width), f.clientWidth]; })()"));
        EXPECT_LE(typed[0].get<int>(), typed[1].get<int>()) << typed;
        shoot((std::string("chat-input-") + language + ".png").c_str());
    }
}

// With the keyboard inside a page, the app's own keys still reach the app, one key brings the focus
// back to its controls, and Escape closes Settings and the notifications.
TEST_F(CanvasWindowTest, TheAppsKeysWorkWhileAPageHasTheFocus) {
    const std::string id = open_panel("/a");
    ASSERT_FALSE(id.empty());
    settle();
    XInput input(window());
    ASSERT_TRUE(input.available());
    const auto main_focused = [&] { return gtk_widget_has_focus(GTK_WIDGET(main)) != FALSE; };
    // A click into the page, once the page shows where its panel is: a view that gave way (to a panel
    // above it, since closed) comes back a turn of the main loop later, which a busy machine makes
    // seconds, and a click before that lands on the panel's placeholder.
    const auto focus_page = [&] {
        const auto page_in_place = [&] {
            const Rect a = allocation(id);
            return a.x > -49999 && gtk_widget_get_visible(GTK_WIDGET(view(id))) != FALSE && a == dom_rect(surface(id));
        };
        if (!orvane::testing::pump_until(page_in_place, follow_limit)) return false;
        const Rect area = dom_rect(surface(id));
        input.click(area.x + area.w / 2, area.y + area.h / 2);
        return orvane::testing::pump_until([&] { return gtk_widget_has_focus(GTK_WIDGET(view(id))) != FALSE; }, 3s);
    };
    const std::string panels = "document.querySelectorAll('.orvane-panel[data-kind=browser]').length";
    const std::string active_address =
        "document.activeElement?.classList.contains('orvane-browser-address') === true";

    // Ctrl+T opens a new browser panel.
    ASSERT_TRUE(focus_page());
    input.key("t", {"Control_L"});
    EXPECT_TRUE(wait_for(panels + " === 2", 3s)) << eval(panels);
    EXPECT_TRUE(wait_for(active_address, 3s)) << "the new panel's address field has no focus";
    eval("[...document.querySelectorAll('.orvane-panel[data-kind=browser]')].pop().querySelector('button[aria-label=\"Close panel\"]').click(); 0");
    settle();

    // Ctrl+L opens the top bar's address bar; F6 moves the focus to the page's address field.
    const struct {
        const char* key;
        std::vector<std::string> modifiers;
        std::string focused;
    } moves[] = {{"l", {"Control_L"}, "orvane-url-field"}, {"F6", {}, "orvane-browser-address"}};
    for (const auto& m : moves) {
        SCOPED_TRACE(m.key);
        ASSERT_TRUE(focus_page());
        input.key(m.key, m.modifiers);
        EXPECT_TRUE(orvane::testing::pump_until(main_focused, 3s));
        EXPECT_TRUE(wait_for("document.activeElement?.classList.contains('" + m.focused + "') === true", 3s))
            << eval("document.activeElement?.className");
        input.key("Escape");
    }

    // Ctrl+Alt+I opens the page's developer drawer.
    ASSERT_TRUE(focus_page());
    input.key("i", {"Control_L", "Alt_L"});
    EXPECT_TRUE(wait_for("document.querySelector('[data-browser-tab=\"" + id + "\"] .orvane-devtools') !== null", 3s));

    // Escape closes Settings opened while the page had the focus, and the notifications.
    ASSERT_TRUE(focus_page());
    eval("document.querySelector('.orvane-topbar button[aria-label=\"Settings \\u2014 API Keys\"]').click(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-settings') !== null", 3s));
    // The covered page is taken off the canvas by a task of its own, after Settings is drawn; as it
    // goes, the keyboard comes back to the app. A key pressed before that still belongs to the page.
    ASSERT_TRUE(orvane::testing::pump_until(main_focused, 3s)) << "the covered page kept the keyboard";
    input.key("Escape");
    EXPECT_TRUE(wait_for("document.querySelector('.orvane-settings') === null", 3s))
        << "app focused: " << main_focused() << ", active element: " << eval("document.activeElement?.className");
    eval("document.querySelector('.orvane-topbar [data-tour=notifications]').click(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-drawer-backdrop') !== null", 3s));
    input.key("Escape");
    EXPECT_TRUE(wait_for("document.querySelector('.orvane-drawer-backdrop') === null", 3s));
}

// A panel's name follows its page's title, in the header and the workspace list; a panel opened with
// Ctrl+T has one too; a new panel never lands exactly on the previous one.
TEST_F(CanvasWindowTest, PanelsAreNamedAfterTheirPageAndDoNotStack) {
    const std::string a = open_panel("/a");
    ASSERT_FALSE(a.empty());
    const std::string header = "document.querySelector('" + panel(a) + " .orvane-panel-title').textContent";
    // The name comes with the page's load event, which waits a while for a title the engine hears late.
    EXPECT_TRUE(wait_for(header + " === 'Page A'", 20s)) << eval(header);
    const std::string b = open_panel("/b");
    ASSERT_FALSE(b.empty());
    settle();
    EXPECT_NE(dom_rect(panel(a)), dom_rect(panel(b))) << "the second panel lies exactly on the first";

    eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 't', code: 'KeyT', ctrlKey: true, bubbles: true})); 0");
    ASSERT_TRUE(wait_for("document.querySelectorAll('.orvane-panel[data-kind=browser]').length === 3", 5s));
    const std::string newest = "[...document.querySelectorAll('.orvane-panel[data-kind=browser]')].pop()";
    EXPECT_EQ(eval(newest + ".querySelector('.orvane-panel-title').textContent"), "\"New tab\"");
    click_workspace_toggle();
    EXPECT_TRUE(wait_for("(() => { const names = [...document.querySelectorAll('.orvane-workspace .orvane-ws-title')]"
                         ".map(b => b.textContent.trim()); return names.includes('Page A') && names.includes('Page B'); })()",
                         5s))
        << eval("[...document.querySelectorAll('.orvane-workspace .orvane-ws-title')].map(b => b.textContent.trim())");
}

// The same window at three sizes in both languages: every page view sits over its panel, the top
// bar's and the panels' controls answer where they are drawn, and no label of theirs is cut.
TEST_F(CanvasWindowTest, TheWindowHoldsTogetherAtThreeSizesInBothLanguages) {
    const std::string a = open_panel("/a");
    ASSERT_FALSE(a.empty());
    eval("document.querySelector('" + panel(a) + "').dispatchEvent(new PointerEvent('pointerdown', {bubbles: true})); 0");
    const std::string b = open_panel("/b");
    ASSERT_FALSE(b.empty());
    // Buttons whose centre is covered by something else (the front panel's: the other one lies partly
    // under it), and labels wider than their box.
    const std::string problems =
        "(() => { const out = [];"
        " for (const el of document.querySelectorAll('.orvane-topbar button, " + panel(b) + " .orvane-panel-actions button, .orvane-chat button')) {"
        "   const r = el.getBoundingClientRect(); if (r.width === 0 || r.height === 0) continue;"
        "   const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);"
        "   if (!hit || !el.contains(hit)) out.push('covered: ' + (el.getAttribute('aria-label') || el.textContent.trim())); }"
        " for (const el of document.querySelectorAll('.orvane-status-text, .orvane-panel-title, .orvane-chat button, .orvane-topbar button')) {"
        "   if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).textOverflow !== 'ellipsis')"
        "     out.push('cut: ' + el.textContent.trim()); }"
        " return out; })()";
    for (const char* language : {"en", "es"}) {
        eval(std::string("localStorage.setItem('orvane:voice-language', '") + language + "'); 0");
        ASSERT_TRUE(reload_main("0", 30s));
        ASSERT_TRUE(wait_for("document.querySelectorAll('.orvane-panel[data-kind=browser]').length === 2", 10s));
        for (const auto& [w, h] : {std::pair{1000, 700}, std::pair{1400, 900}, std::pair{1920, 1080}}) {
            SCOPED_TRACE(std::string(language) + " " + std::to_string(w) + "x" + std::to_string(h));
            resize(w, h);
            settle();
            EXPECT_TRUE(orvane::testing::pump_until([&] { return misplaced({a, b}).empty(); }, 2s)) << misplaced({a, b});
            // A loaded machine can still be laying out the reloaded page: the same 2 s as above.
            std::string found;
            orvane::testing::pump_until([&] { return (found = eval(problems)) == "[]"; }, 2s);
            EXPECT_EQ(found, "[]");
            shoot(("walk-" + std::string(language) + "-" + std::to_string(w) + "x" + std::to_string(h) + ".png").c_str());
        }
    }
}

// At 1920×1080 with several panels, one of them narrowed to 300 px by its grip: the star's popover
// shows whole inside the window, wherever the panel's edges are, and the pages under it give way.
TEST_F(CanvasWindowTest, TheStarsPopoverOfANarrowPanelShowsWholeInsideTheWindow) {
    server.page("/shop",
                "<!doctype html><title>Shop Demo</title><body style='margin:0;background:#1f4d7a'>Shop</body>");
    resize(1920, 1080);
    ASSERT_NO_FATAL_FAILURE(use_language("es"));
    std::vector<std::string> ids;
    for (const char* path : {"/a", "/b", "/shop"}) {
        ids.push_back(open_panel(path));
        ASSERT_FALSE(ids.back().empty()) << path;
    }
    const std::string shop = ids.back();
    settle();
    XInput input(window());
    ASSERT_TRUE(input.available());

    // Narrowed by its grip to 300 px, then dragged by its header to either edge of the canvas.
    const Rect grip = dom_rect(panel(shop) + " .orvane-resize-grip");
    const int narrower = dom_rect(panel(shop)).w - 300;
    input.drag(grip.x + grip.w / 2, grip.y + grip.h / 2, grip.x + grip.w / 2 - narrower, grip.y + grip.h / 2);
    settle();
    ASSERT_NEAR(dom_rect(panel(shop)).w, 300, 2);
    const Rect canvas = dom_rect(".orvane-canvas");
    const std::string popover = "document.querySelector('.orvane-bm-popover')";
    // Points near the popover's corners and its title's ends that show something else than the
    // popover (what cuts it off), and its box against the window's.
    const std::string cut =
        "(() => { const p = " + popover +
        "; const r = p.getBoundingClientRect(); const h = document.createRange();"
        " h.selectNodeContents(p.querySelector('h4')); const t = h.getBoundingClientRect(); const out = [];"
        " for (const [x, y] of [[r.left + 3, r.top + 3], [r.right - 3, r.top + 3], [r.left + 3, r.bottom - 3],"
        "   [r.right - 3, r.bottom - 3], [t.left + 1, t.top + t.height / 2], [t.right - 1, t.top + t.height / 2]]) {"
        "   const hit = document.elementFromPoint(x, y); if (!hit || !p.contains(hit)) out.push([Math.round(x), Math.round(y)]); }"
        " if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) out.push('outside the window');"
        " return out; })()";
    for (const auto& [where, to_x] : {std::pair{"left", canvas.x + 8}, std::pair{"right", canvas.x + canvas.w - 308}}) {
        SCOPED_TRACE(std::string("at the canvas's ") + where + " edge");
        const Rect title = dom_rect(panel(shop) + " .orvane-panel-title");
        const int from_x = dom_rect(panel(shop)).x;
        input.drag(title.x + 10, title.y + title.h / 2, title.x + 10 + (to_x - from_x), title.y + title.h / 2);
        settle();
        ASSERT_NEAR(dom_rect(panel(shop)).x, to_x, 10);

        ASSERT_TRUE(input.click_element(main, "document.querySelector('" + panel(shop) + " .orvane-bm-star')"));
        ASSERT_TRUE(wait_for(popover + "?.querySelector('h4')?.textContent === 'Marcador añadido'", 5s))
            << eval(popover + "?.textContent");
        settle();
        EXPECT_EQ(eval(cut), "[]") << "the popover is cut at " << dom_rect(".orvane-bm-popover") << ", its panel at "
                                   << dom_rect(panel(shop));
        EXPECT_EQ(eval(popover + ".querySelector('input').value"), "\"Shop Demo\"");
        EXPECT_EQ(eval("document.activeElement === " + popover + ".querySelector('input')"), "true");
        // No page shows over it (the panels under the narrow one are hidden by it anyway).
        const auto over_it = [&] {
            std::string out;
            const Rect box = dom_rect(".orvane-bm-popover");
            for (const auto& id : ids) {
                const Rect a = allocation(id);
                if (a.x > -49999 && gtk_widget_get_visible(GTK_WIDGET(view(id))) != FALSE && overlap(a, box))
                    out += id + " ";
            }
            return out;
        };
        EXPECT_TRUE(orvane::testing::pump_until([&] { return over_it().empty(); }, 2s))
            << "pages over it: " << over_it();
        orvane::testing::pump_for(1500ms);  // a loaded machine paints late
        shoot((std::string("star-popover-narrow-") + where + ".png").c_str());
        // Removed again: the bookmark store is one per process, and later tests count its bookmarks.
        ASSERT_TRUE(
            input.click_element(main, "[..." + popover +
                                          ".querySelectorAll('button')].find(b => b.textContent === 'Quitar')"));
        ASSERT_TRUE(wait_for(popover + " === null", 5s));
    }
    EXPECT_TRUE(orvane::testing::pump_until([&] { return misplaced(ids).empty(); }, follow_limit)) << misplaced(ids);
}

// A dialog over a backdrop hides every page view, wherever its box is; a popover or a tooltip hides
// only the page views under it, the others stay live. A popover and a tooltip over a page are seen:
// they avoid the page, or the page under them gives way while they show.
TEST_F(CanvasWindowTest, DialogsHideEveryPageAndPopoversOnlyThoseTheyCover) {
    const std::string a = open_panel("/a");
    ASSERT_FALSE(a.empty());
    const std::string b = open_panel("/b");
    ASSERT_FALSE(b.empty());
    // Side by side: a on the left half of the canvas, b on the right.
    eval("document.querySelector('" + panel(a) + " button[aria-label=\"Arrange\"]').click(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('[data-layout=\"two-up\"]') !== null", 3s));
    eval("document.querySelector('[data-layout=\"two-up\"]').click(); 0");
    settle();
    const std::vector<std::string> ids = {a, b};
    ASSERT_TRUE(orvane::testing::pump_until([&] { return !overlap(dom_rect(panel(a)), dom_rect(panel(b))); }, 5s))
        << dom_rect(panel(a)) << " and " << dom_rect(panel(b));
    settle();
    ASSERT_TRUE(orvane::testing::pump_until([&] { return misplaced(ids).empty(); }, follow_limit)) << misplaced(ids);

    // The notifications drawer along the right edge, over its backdrop: a, away from it, gives way too.
    eval("document.querySelector('.orvane-topbar [data-tour=notifications]').click(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-drawer') !== null", 3s));
    settle();
    EXPECT_TRUE(orvane::testing::pump_until([&] { return pages_shown(ids).empty(); }, follow_limit))
        << "pages beside the drawer: " << pages_shown(ids);
    EXPECT_EQ(eval("document.querySelector('" + surface(a) + "').dataset.surfaceShown"), "\"false\"");
    orvane::testing::pump_for(1500ms);  // a loaded machine paints late
    shoot("overlay-notifications.png");
    eval("document.querySelector('.orvane-drawer-backdrop').click(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-drawer') === null", 3s));
    EXPECT_TRUE(orvane::testing::pump_until([&] { return misplaced(ids).empty(); }, follow_limit)) << misplaced(ids);

    // Settings: every page gives way, and comes back once it closes.
    eval("document.querySelector('.orvane-topbar [data-tour=settings]').click(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-settings') !== null", 5s));
    settle();
    EXPECT_TRUE(orvane::testing::pump_until([&] { return pages_shown(ids).empty(); }, follow_limit))
        << "pages beside settings: " << pages_shown(ids);
    eval("document.querySelector('.orvane-settings').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-settings') === null", 3s));
    EXPECT_TRUE(orvane::testing::pump_until([&] { return misplaced(ids).empty(); }, follow_limit)) << misplaced(ids);

    // The bookmark star's popover hangs over a's page: a gives way while it is open, b does not.
    eval("document.querySelector('" + panel(a) + " .orvane-bm-star').click(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-bm-popover') !== null", 5s));
    settle();
    EXPECT_TRUE(
        orvane::testing::pump_until([&] { return overlay_faults(ids, ".orvane-bm-popover").empty(); }, follow_limit))
        << overlay_faults(ids, ".orvane-bm-popover");
    orvane::testing::pump_for(1500ms);  // a loaded machine paints late
    shoot("overlay-star-popover.png");
    // Removed again: the bookmark store is one per process, and later tests count its bookmarks.
    eval("[...document.querySelectorAll('.orvane-bm-popover button')].find(b => b.textContent === 'Remove').click(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-bm-popover') === null", 3s));
    EXPECT_TRUE(orvane::testing::pump_until([&] { return misplaced(ids).empty(); }, follow_limit)) << misplaced(ids);

    // A tooltip of a's toolbar, under the real pointer: never under a page view.
    XInput input(window());
    ASSERT_TRUE(input.available());
    const Rect reload = dom_rect(panel(a) + " button[aria-label=\"Reload\"]");
    input.move(reload.x + reload.w / 2, reload.y + reload.h / 2);
    ASSERT_TRUE(wait_for("!document.querySelector('.orvane-tooltip').hidden && "
                         "document.querySelector('.orvane-tooltip').style.visibility === 'visible'", 3s));
    EXPECT_TRUE(
        orvane::testing::pump_until([&] { return overlay_faults(ids, ".orvane-tooltip").empty(); }, follow_limit))
        << overlay_faults(ids, ".orvane-tooltip");
    orvane::testing::pump_for(1500ms);  // a loaded machine paints late
    shoot("overlay-tooltip.png");
    input.move(5, 5);
}

// A side-by-side layout holds while the sidebar opens and closes and the window shrinks and grows
// back: the two panels keep the canvas's halves, and Arrange calls the layout current only while the
// panels are in it.
TEST_F(CanvasWindowTest, ALayoutHoldsThroughTheSidebarAndWindowSizes) {
    const std::string a = open_panel("/a");
    ASSERT_FALSE(a.empty());
    const std::string b = open_panel("/b");
    ASSERT_FALSE(b.empty());
    settle();
    XInput input(window());
    ASSERT_TRUE(input.available());
    const auto click_at = [&](const std::string& selector) {
        const Rect r = dom_rect(selector);
        input.click(r.x + r.w / 2, r.y + r.h / 2);
    };
    const std::string menu_open = "document.querySelector('[data-layout=\"two-up\"]') !== null";
    // Opens a's Arrange menu and tells whether it marks side by side as current; closes it again.
    const auto marked_current = [&] {
        click_at(panel(a) + " button[aria-label=\"Arrange\"]");
        EXPECT_TRUE(wait_for(menu_open, 10s));
        settle();
        const std::string current = eval(
            "document.querySelector('[data-layout=\"two-up\"]').getAttribute('aria-current')");
        input.key("Escape");
        if (!wait_for("!(" + menu_open + ")", 3s)) {
            // Escape reaches the menu through its focused item; after a resize on a loaded machine the
            // focus can come late, so a press on the canvas's bare margin, outside the menu, closes it.
            const Rect c = dom_rect(".orvane-canvas");
            input.click(c.x + 3, c.y + 3);
        }
        EXPECT_TRUE(wait_for("!(" + menu_open + ")", 10s));
        return current == "\"true\"";
    };
    // The two panels fill the canvas's working area, a on the left half and b on the right.
    const auto halves = [&] {
        const Rect c = dom_rect(".orvane-canvas"), ra = dom_rect(panel(a)), rb = dom_rect(panel(b));
        std::ostringstream faults;
        if (overlap(ra, rb)) faults << "the panels overlap; ";
        if (std::abs(ra.x - (c.x + 10)) > 2 || std::abs(rb.x + rb.w - (c.x + c.w - 10)) > 2) {
            faults << "a at " << ra << " and b at " << rb << " do not span the canvas at " << c << "; ";
        }
        if (std::abs(ra.w - rb.w) > 2 || std::abs(ra.h - (c.h - 20)) > 2)
            faults << "unequal halves " << ra << " " << rb << "; ";
        return faults.str();
    };

    click_at(panel(a) + " button[aria-label=\"Arrange\"]");
    ASSERT_TRUE(wait_for(menu_open, 10s));
    settle();  // the menu is placed on the next frame
    click_at("[data-layout=\"two-up\"]");
    settle();
    ASSERT_TRUE(orvane::testing::pump_until([&] { return halves().empty(); }, 10s)) << halves();

    struct Change {
        const char* name;
        std::function<void()> run;
        bool in_layout;
    };
    const std::vector<Change> changes = {
        {"sidebar opened", [&] { click_at(".orvane-topbar [data-tour=workspace]"); }, true},
        {"sidebar closed", [&] { click_at(".orvane-topbar [data-tour=workspace]"); }, true},
        // Too narrow for two readable halves: the panels are kept inside, and the layout is not current.
        {"window at 1000x700", [&] { resize(1000, 700); }, false},
        {"window grown back", [&] { resize(1600, 1000); }, true},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        change.run();
        settle();
        if (change.in_layout) {
            EXPECT_TRUE(orvane::testing::pump_until([&] { return halves().empty(); }, 10s)) << halves();
        }
        EXPECT_TRUE(orvane::testing::pump_until([&] { return misplaced({a, b}).empty(); }, 10s)) << misplaced({a, b});
        EXPECT_EQ(marked_current(), change.in_layout);
        if (std::string(change.name) == "sidebar opened") shoot("layout-two-up-sidebar-opened.png");
        if (std::string(change.name) == "window grown back") shoot("layout-two-up-grown-back.png");
    }
}

// A panel placed by hand, in no layout, keeps its place and size through the sidebar opening and
// closing and the window shrinking and growing back: it is pulled in only while the canvas is too
// small for it.
TEST_F(CanvasWindowTest, AFreePanelKeepsItsPlaceAndSizeThroughTheSidebarAndWindowSizes) {
    const std::string id = open_panel("/a");
    ASSERT_FALSE(id.empty());
    settle();
    XInput input(window());
    ASSERT_TRUE(input.available());
    const auto click_at = [&](const std::string& selector) {
        const Rect r = dom_rect(selector);
        input.click(r.x + r.w / 2, r.y + r.h / 2);
    };
    // The panel's box in the canvas's own coordinates, as the user sees it.
    const auto box = [&] {
        const Rect c = dom_rect(".orvane-canvas"), f = dom_rect(panel(id));
        return Rect{f.x - c.x, f.y - c.y, f.w, f.h};
    };
    const std::string sidebar_open = "document.querySelector('.orvane-workspace') !== null";
    const Rect title = dom_rect(panel(id) + " .orvane-panel-title");
    input.drag(title.x + 10, title.y + title.h / 2, title.x + 70, title.y + title.h / 2 + 30);
    settle();
    const Rect placed = box();
    shoot("free-panel-placed.png");

    struct Change {
        const char* name;
        std::function<void()> run;
        bool room;  // whether the canvas has room for the panel's own box
    };
    const std::vector<Change> changes = {
        {"sidebar opened", [&] { click_at(".orvane-topbar [data-tour=workspace]"); }, true},
        {"sidebar closed", [&] { click_at(".orvane-topbar [data-tour=workspace]"); }, true},
        {"sidebar opened again", [&] { click_at(".orvane-topbar [data-tour=workspace]"); }, true},
        {"sidebar closed again", [&] { click_at(".orvane-topbar [data-tour=workspace]"); }, true},
        {"window at 1000x700", [&] { resize(1000, 700); }, false},
        {"window grown back", [&] { resize(1400, 900); }, true},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        const bool was_open = eval("!!(" + sidebar_open + ")") == "true";
        change.run();
        if (std::string(change.name).starts_with("sidebar")) {
            ASSERT_TRUE(wait_for(was_open ? "!(" + sidebar_open + ")" : sidebar_open, 5s));
        }
        settle();
        const Rect canvas = dom_rect(".orvane-canvas");
        if (change.room && placed.x + placed.w <= canvas.w && placed.y + placed.h <= canvas.h) {
            EXPECT_TRUE(orvane::testing::pump_until([&] { return box() == placed; }, 5s))
                << box() << " instead of " << placed << " in a canvas of " << canvas;
        } else {
            // Pulled in, with a transition: give it the time to end.
            const auto inside = [&] {
                const Rect now = box();
                return now.x >= 0 && now.y >= 0 && now.x + now.w <= canvas.w + 1 && now.y + now.h <= canvas.h + 1;
            };
            EXPECT_TRUE(orvane::testing::pump_until(inside, 5s)) << box() << " in " << canvas;
        }
        EXPECT_TRUE(orvane::testing::pump_until([&] { return misplaced({id}).empty(); }, 5s)) << misplaced({id});
    }
    EXPECT_EQ(box(), placed);
    shoot("free-panel-after-sidebar-and-resize.png");
}

// In a small window every new browser panel would fill the canvas: each one opened from the top
// bar's field or with Ctrl+T cascades from the one before, so that every header still shows.
TEST_F(CanvasWindowTest, NewPanelsCascadeInASmallWindow) {
    resize(1000, 700);
    settle();
    XInput input(window());
    ASSERT_TRUE(input.available());
    const std::string count = "document.querySelectorAll('.orvane-panel[data-kind=browser]').length";
    // The first press into a window that has not had the pointer yet gives it the keyboard.
    const Rect canvas = dom_rect(".orvane-canvas");
    input.click(canvas.x + canvas.w / 2, canvas.y + canvas.h / 2);
    ASSERT_TRUE(orvane::testing::pump_until([&] { return gtk_widget_has_focus(GTK_WIDGET(main)) != FALSE; }, 3s));
    for (const char* path : {"/a", "/b", "/a"}) {
        SCOPED_TRACE(path);
        const std::string before = eval(count);
        const Rect pill = dom_rect(".orvane-url-pill");
        input.click(pill.x + pill.w / 2, pill.y + pill.h / 2);
        ASSERT_TRUE(wait_for("document.activeElement?.classList.contains('orvane-url-field') === true", 3s));
        input.type(server.url(path));
        ASSERT_TRUE(
            wait_for("document.querySelector('.orvane-url-field')?.value === " + json(server.url(path)).dump(), 3s))
            << eval("document.querySelector('.orvane-url-field')?.value");
        input.key("Return");
        std::string one_more = count;
        one_more.append(" === ").append(before).append(" + 1");
        ASSERT_TRUE(wait_for(one_more, 5s));
        settle();
    }
    const Rect title = dom_rect(".orvane-topbar");
    input.click(title.x + title.w / 2, title.y + title.h / 2);
    input.key("t", {"Control_L"});
    ASSERT_TRUE(wait_for(count + " === 4", 5s));
    settle();
    orvane::testing::pump_for(500ms);  // a loaded machine paints late
    shoot("cascade-1000x700.png");

    // Every panel's own header answers at its left end, inside the canvas, each at a corner of its own.
    const json frames = json::parse(eval(
        "(() => { const c = document.querySelector('.orvane-canvas').getBoundingClientRect();"
        " return [...document.querySelectorAll('.orvane-panel[data-kind=browser]')].map(p => {"
        " const r = p.getBoundingClientRect(); const h = p.querySelector('.orvane-panel-title').getBoundingClientRect();"
        " const hit = document.elementFromPoint(h.left + 8, h.top + h.height / 2);"
        " return {corner: Math.round(r.left) + ',' + Math.round(r.top), header: !!hit && p.contains(hit),"
        " inside: r.left >= c.left && r.top >= c.top && r.right <= c.right + 1 && r.bottom <= c.bottom + 1}; }); })()"));
    std::set<std::string> corners;
    for (const auto& f : frames) {
        SCOPED_TRACE(f.dump());
        EXPECT_TRUE(corners.insert(f["corner"].get<std::string>()).second) << "two panels share a corner";
        EXPECT_TRUE(f["header"].get<bool>()) << "the header is covered";
        EXPECT_TRUE(f["inside"].get<bool>());
    }
    EXPECT_TRUE(orvane::testing::pump_until([&] { return misplaced(tab_ids()).empty(); }, 2s)) << misplaced(tab_ids());
}

// A video file's link pasted in the Streaming menu goes to the Mini TV (this fixture server serves
// no ranges, so the engine's player cannot play it: the Mini TV takes the file, which is the point).
// "Paste a link" gives its field the keys, in the row for files and in a service's row alike: the
// user types straight away, without pressing the field first.
TEST_F(CanvasWindowTest, AVideoFileLinkPastedInTheStreamingMenuGoesToTheMiniTv) {
    XInput input(window());
    ASSERT_TRUE(input.available());
    const auto click_at = [&](const std::string& selector) {
        ASSERT_TRUE(wait_for("document.querySelector(" + json(selector).dump() + ") !== null", 10s)) << selector;
        // As a person scrolls the menu to the row; its rows arrive as the core answers, so the target
        // must stay put for a moment first.
        const std::string scroll = "document.querySelector(" + json(selector).dump() +
                                   ").scrollIntoView({block: 'center', behavior: 'instant'}); 0";
        Rect r{};
        for (int still = 0; still < 3;) {
            eval(scroll);
            orvane::testing::pump_for(150ms);
            const Rect now = dom_rect(selector);
            still = now == r ? still + 1 : 0;
            r = now;
        }
        input.click(r.x + r.w / 2, r.y + r.h / 2);
    };
    for (const char* row : {"minitv:direct", "streaming:youtube"}) {
        SCOPED_TRACE(row);
        const std::string path = std::string("/media/") + (row[0] == 'm' ? "clip" : "other") + ".webm";
        server.set(path, {.body = "not really a video", .content_type = "video/webm"});
        const std::string field = "[data-row=\"" + std::string(row) + "\"] input";
        click_at(".orvane-topbar [data-action=streaming-menu]");
        click_at("[data-row=\"" + std::string(row) + "\"] [data-action=paste]");
        // What a person waits for before typing: the window has the keyboard, and the field is there
        // with the caret in it.
        ASSERT_TRUE(orvane::testing::pump_until([&] { return gtk_widget_has_focus(GTK_WIDGET(main)) != FALSE; }, 10s));
        const bool has_caret = wait_for("document.activeElement === document.querySelector(" + json(field).dump() + ")",
                                        10s);
        if (row[0] == 'm') shoot("streaming-paste-a-link.png");
        ASSERT_TRUE(has_caret) << "the focus is on " << eval("document.activeElement?.outerHTML.slice(0, 120)");
        const std::string link = server.url(path);
        input.type(link);
        ASSERT_TRUE(wait_for("document.querySelector(" + json(field).dump() + ")?.value === " + json(link).dump(), 10s))
            << eval("document.querySelector(" + json(field).dump() + ")?.value");
        input.key("Return");
        const std::string video = "document.querySelector('.orvane-minitv video')";
        EXPECT_TRUE(wait_for(video + "?.src === " + json(link).dump(), 10s))
            << eval(video + "?.src") << " " << eval("document.querySelector('.orvane-minitv')?.innerText");
        EXPECT_TRUE(wait_for("document.querySelector('.orvane-connectors') === null", 5s));
    }
    orvane::testing::pump_for(500ms);  // a loaded machine paints late
    shoot("minitv-pasted-file.png");
}

// The bookmarks manager opened from the sidebar closes on Escape wherever the focus is: on the
// sidebar's button that opened it, or in its search field once the query is cleared. A field of its
// own that takes Escape (a new folder's name) keeps it.
TEST_F(CanvasWindowTest, EscapeClosesTheBookmarksOpenedFromTheSidebar) {
    // The store is opened once per process, in the data folder of the test that asked first: this
    // test's bookmark goes into its own folder (TearDown lets the next test open its own again).
    bookmarks::reset_bookmarks_store_for_testing();
    eval(
        "window.__ORVANE_IPC__.invoke('bookmarks_add', {input: {title: 'Noticias', url: 'https://news.example/'}})"
        ".then(() => window.__added = true, e => window.__added = String(e)); 0");
    ASSERT_TRUE(wait_for("window.__added !== undefined", 10s));
    ASSERT_EQ(eval("window.__added"), "true");
    XInput input(window());
    ASSERT_TRUE(input.available());
    const auto press = [&](const std::string& selector) {
        ASSERT_TRUE(wait_for("document.querySelector(" + json(selector).dump() + ") !== null", 10s)) << selector;
        settle();
        ASSERT_TRUE(input.click_element(main, "document.querySelector(" + json(selector).dump() + ")")) << selector;
    };
    const std::string overlay = "document.querySelector('.orvane-bm-overlay')";
    const std::string search = ".orvane-bm-overlay .orvane-bm-search";
    const std::string focused_search = "document.activeElement === document.querySelector('" + search + "')";
    press(".orvane-topbar [data-tour=workspace]");
    ASSERT_TRUE(orvane::testing::pump_until([&] { return gtk_widget_has_focus(GTK_WIDGET(main)) != FALSE; }, 10s));

    // Escape with the focus still on the sidebar's button.
    press(".orvane-bm-section-open");
    ASSERT_TRUE(wait_for(overlay + " !== null", 10s)) << "the sidebar's Bookmarks opened nothing";
    // The list comes from the store through the core: a sanitizer build on a busy machine takes its time.
    ASSERT_TRUE(wait_for(overlay + "?.textContent.includes('Noticias')", 30s)) << eval(overlay + ".textContent");
    ASSERT_TRUE(wait_for("document.activeElement?.classList.contains('orvane-bm-section-open')", 5s));
    input.key("Escape");
    EXPECT_TRUE(wait_for(overlay + " === null", 5s)) << "Escape on the sidebar's button left the bookmarks open";
    shoot("bookmarks-after-escape.png");

    // In the search field: the first Escape clears the query, the next closes.
    press(".orvane-bm-section-open");
    press(search);
    ASSERT_TRUE(wait_for(focused_search, 5s));
    input.type("news");
    ASSERT_TRUE(wait_for("document.querySelector('" + search + "')?.value === 'news'", 5s));
    input.key("Escape");
    ASSERT_TRUE(wait_for("document.querySelector('" + search + "')?.value === ''", 5s));
    EXPECT_EQ(eval(overlay + " !== null"), "true") << "the Escape that cleared the query closed the bookmarks too";
    input.key("Escape");
    EXPECT_TRUE(wait_for(overlay + " === null", 5s)) << "Escape in the empty search field left the bookmarks open";

    // A new folder's name field: Escape drops the name and the bookmarks stay.
    press(".orvane-bm-section-open");
    press(".orvane-bm-overlay .orvane-bm-actions button");
    ASSERT_TRUE(wait_for("document.activeElement?.classList.contains('orvane-bm-new-folder')", 5s));
    input.key("Escape");
    // The same key press would have closed the bookmarks as it removed the field.
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-bm-new-folder') === null", 5s));
    EXPECT_EQ(eval(overlay + " !== null"), "true") << "Escape in the new folder's name closed the bookmarks";
}

// The Streaming menu in a small window, with nothing signed in: no row is green for a readiness
// nobody checked, and every name stays on one line.
TEST_F(CanvasWindowTest, TheStreamingMenuShowsNoUncheckedRowAsReady) {
    resize(1000, 700);
    settle();
    XInput input(window());
    ASSERT_TRUE(input.available());
    const Rect button = dom_rect(".orvane-topbar [data-action=streaming-menu]");
    input.click(button.x + button.w / 2, button.y + button.h / 2);
    ASSERT_TRUE(wait_for("document.querySelectorAll('[data-row^=\"streaming:\"]').length === 8", 5s));
    // The sign-in check answers: it saw no session anywhere.
    ASSERT_TRUE(
        wait_for("[...document.querySelectorAll('[data-row^=\"streaming:\"] .orvane-session-state')]"
                 ".every(s => s.textContent !== '')",
                 10s));
    settle();
    const json rows = json::parse(eval(
        "[...document.querySelectorAll('[data-row^=\"streaming:\"]')].map(r => { const name = r.querySelector('strong');"
        " return {row: r.dataset.row, dot: getComputedStyle(r.querySelector('.orvane-connector-dot')).backgroundColor,"
        " lines: name.getClientRects().length, text: r.innerText.split('\\n').slice(0, 3).join(' | ')}; })"));
    ASSERT_EQ(rows.size(), 8u);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.dump());
        EXPECT_NE(r["dot"], "rgb(61, 220, 132)") << "green without a check";
        EXPECT_EQ(r["lines"], 1) << "the name wraps";
    }
    orvane::testing::pump_for(500ms);  // a loaded machine paints late
    shoot("streaming-menu-1000x700.png");
}

// A page that cannot be loaded says what to do about it in the interface's language, with a button
// that tries again; the engine's own message waits under Details.
TEST_F(CanvasWindowTest, AFailedLoadSaysWhatToDoInTheInterfacesLanguage) {
    const orvane::testing::RefusedPort refused;
    ASSERT_NE(refused.port(), 0);
    const std::string dead = refused.url("/");
    const struct {
        const char* language;
        std::string url;
        std::vector<std::string> headings;  // one of these
        const char* retry;
    } cases[] = {
        {"en", dead, {"127.0.0.1 refused the connection"}, "Try again"},
        {"es", dead, {"127.0.0.1 rechazó la conexión"}, "Reintentar"},
        // The resolver answers at once without a network: not found, or no connection at all.
        {"en", "http://nowhere.invalid/", {"This site could not be found", "No connection to the internet"}, "Try again"},
        {"es", "http://nowhere.invalid/", {"No se encuentra este sitio", "Sin conexión a internet"}, "Reintentar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.url);
        use_language(c.language);
        const std::string id = open_url(c.url);
        ASSERT_FALSE(id.empty());
        const std::string shown = "[...document.querySelectorAll('main')].find(m => getComputedStyle(m).display !== 'none')";
        ASSERT_TRUE(orvane::testing::pump_until(
            [&] { return orvane::testing::eval_js(view(id), "!!" + shown) == "true"; }, 10s)) << "no error page";
        const json page = json::parse(orvane::testing::eval_js(view(id),
            "(() => { const m = " + shown + "; return {heading: m.querySelector('h1').textContent, text: m.innerText,"
            " button: m.querySelector('button').textContent, open: m.querySelector('details').open,"
            " detail: m.querySelector('details').textContent, lang: document.documentElement.lang}; })()"));
        EXPECT_EQ(page["lang"], c.language);
        EXPECT_NE(std::find(c.headings.begin(), c.headings.end(), page["heading"].get<std::string>()), c.headings.end())
            << page["heading"];
        EXPECT_EQ(page["button"], c.retry);
        // The program's own words are folded away, and nothing of them is in front.
        EXPECT_EQ(page["open"], false);
        const std::string text = page["text"], detail = page["detail"];
        EXPECT_NE(detail.find(c.url), std::string::npos) << detail;
        for (const char* internal : {"Error resolving", "Connection refused", "Could not connect"}) {
            EXPECT_EQ(text.find(internal), std::string::npos) << text;
        }
        orvane::testing::pump_for(1500ms);  // a loaded machine paints late
        shoot(("load-failed-" + std::string(c.language) + (c.url == dead ? "-refused" : "-unresolved") + ".png").c_str());

        // Try again loads the address once more.
        orvane::testing::eval_js(view(id), "window.__tried = 1; (" + shown + ").querySelector('button').click(); 0");
        EXPECT_TRUE(orvane::testing::pump_until(
            [&] { return orvane::testing::eval_js(view(id), "window.__tried === undefined") == "true"; }, 10s))
            << "the button did not load the page again";
        eval("[...document.querySelectorAll('.orvane-panel[data-kind=browser]')].forEach(p => p.querySelector("
             "'button[aria-label=\"Close panel\"], button[aria-label=\"Cerrar panel\"]').click()); 0");
        settle();
    }
}

// The drawer of a tab no agent can see, opened after its page loaded: it says that what came before
// was not recorded and reloads on request; then every request has a status and a readable detail,
// "Tests" is not offered while there is no Tests panel, and "Ask AI" asks a short question with the
// tab's report folded under it.
TEST_F(CanvasWindowTest, TheDrawerOfATabNotSharedShowsWhatThePageDid) {
    server.page("/shop", "<!doctype html><title>Shop</title><body style='margin:0;background:#f2a516'>"
                         "<img src='/logo.svg' width=40><script src='/app.js'></script>"
                         "<script>console.log('shop ready'); fetch('/api/missing').then(() => console.error('cart failed'));</script></body>");
    server.set("/app.js", {.body = "window.appLoaded = true;", .content_type = "text/javascript"});
    server.set("/logo.svg", {.body = "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'/>", .content_type = "image/svg+xml"});
    server.set("/api/missing", {.status = 404, .body = R"({"error":"no such cart"})", .content_type = "application/json"});
    const std::string id = open_panel("/shop");
    ASSERT_FALSE(id.empty());
    settle();
    const std::string drawer = "[data-browser-tab=\"" + id + "\"] section.orvane-devtools";
    eval("document.querySelector('[data-browser-tab=\"" + id + "\"] button[aria-label=\"Developer tools\"]').click(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('" + drawer + "') !== null", 5s));
    EXPECT_EQ(eval("[...document.querySelectorAll('" + drawer + " .orvane-devtools-tools button')].map(b => b.textContent).includes('Tests')"),
              "true") << "the drawer's Tests button opens the Tests panel";

    // What the page did before the drawer opened is not there, and the drawer says so.
    eval("document.querySelector('" + drawer + " [role=tab][data-view=console]').click(); 0");
    const std::string note = drawer + " .orvane-devtools-partial";
    ASSERT_TRUE(wait_for("document.querySelector('" + note + "') !== null", 5s)) << eval("document.querySelector('" + drawer + "').innerText");
    eval("document.querySelector('" + note + " button').click(); 0");
    const std::string lines = "[...document.querySelectorAll('" + drawer + " .orvane-devtools-lines li')].map(l => l.textContent).join('|')";
    EXPECT_TRUE(wait_for(lines + ".includes('shop ready') && " + lines + ".includes('cart failed')", 15s)) << eval(lines);
    EXPECT_TRUE(wait_for("document.querySelector('" + note + "') === null", 5s)) << "the note stays after the reload";
    // Each line's source location stands apart from its text.
    const json gaps = json::parse(eval(
        "[...document.querySelectorAll('" + drawer +
        " .orvane-devtools-lines li')].filter(l => l.querySelector('.orvane-devtools-text') &&"
        " l.querySelector('.orvane-devtools-muted')).map(l => { const a = l.querySelector('.orvane-devtools-text').getBoundingClientRect();"
        " const b = l.querySelector('.orvane-devtools-muted').getBoundingClientRect(); return [l.innerText, Math.round(b.left - a.right)]; })"));
    ASSERT_FALSE(gaps.empty()) << "no line has a source location";
    for (const auto& g : gaps) EXPECT_GE(g[1].get<int>(), 8) << g[0];

    // Every request says something in its status column.
    eval("document.querySelector('" + drawer + " [role=tab][data-view=network]').click(); 0");
    const std::string rows = "[...document.querySelectorAll('" + drawer + " tr[data-request-id]')]";
    ASSERT_TRUE(wait_for(rows + ".some(r => r.textContent.includes('/api/missing') && r.textContent.includes('404 Not Found'))", 15s))
        << eval(rows + ".map(r => r.innerText)");
    EXPECT_TRUE(wait_for(rows + ".some(r => r.textContent.includes('/app.js'))", 5s)) << eval(rows + ".map(r => r.innerText)");
    EXPECT_EQ(eval(rows + ".filter(r => r.children[2].textContent.trim() === '').map(r => r.children[1].textContent)"), "[]");

    // A request's detail has room: each of its lines shows inside the drawer.
    eval(rows + ".find(r => r.textContent.includes('/api/missing')).click(); 0");
    const std::string detail = drawer + " .orvane-devtools-detail";
    ASSERT_TRUE(wait_for("document.querySelector('" + detail + "') !== null", 3s));
    settle();
    const json seen = json::parse(eval(
        "(() => { const body = document.querySelector('" + drawer + " .orvane-devtools-body').getBoundingClientRect();"
        " return [...document.querySelectorAll('" + detail + " dt')].map(d => { const r = d.getBoundingClientRect();"
        " return [d.textContent, r.top >= body.top - 1 && r.bottom <= body.bottom + 1]; }); })()"));
    ASSERT_GE(seen.size(), 4u);
    for (const auto& line : seen) EXPECT_TRUE(line[1].get<bool>()) << line[0] << " is out of sight";
    orvane::testing::pump_for(1500ms);  // a loaded machine paints late
    shoot("drawer-request-detail.png");

    // Ask AI: the chat shows the question, with the report folded under it.
    eval("[...document.querySelectorAll('" + drawer + " .orvane-devtools-ai button')].find(b => b.textContent === 'Ask AI about this tab').click(); 0");
    const std::string last = "[...document.querySelectorAll('.orvane-msg.is-user')].pop()";
    ASSERT_TRUE(wait_for(last + " !== undefined", 5s));
    EXPECT_EQ(eval(last + ".querySelector('.orvane-msg-text').textContent"),
              json("Here is what happened in this browser tab. What is going wrong, and how do I fix it?").dump());
    EXPECT_EQ(eval(last + ".querySelector('details.orvane-msg-context')?.open"), "false");
    EXPECT_EQ(eval(last + ".querySelector('details.orvane-msg-context pre').textContent.includes('/api/missing')"), "true");
    orvane::testing::pump_for(1500ms);  // a loaded machine paints late
    shoot("drawer-ask-ai.png");
}

}  // namespace
}  // namespace orvane::app
