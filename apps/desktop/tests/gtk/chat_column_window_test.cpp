// The chat column and the guided tour in the real main window under Xvfb, with input through the X
// server as a user's: the examples hint keeps the last message in sight, dragging the chat's divider
// (or the DevTools drawer's) selects nothing, and the tour's dim layer lies over page views, which are
// native views over the UI. Screenshots go to $ORVANE_SCREENSHOT_DIR.
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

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

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    int right() const { return x + w; }
    int bottom() const { return y + h; }
};
std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << r.x << "," << r.y << " " << r.w << "x" << r.h;
}
bool overlap(const Rect& a, const Rect& b) {
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

class ChatColumnWindowTest : public orvane::testing::DesktopWindowTest {
protected:
    void SetUp() override {
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        app = build_shell(shell::BackendKind::Gtk);
        open_main();
        gtk_window_resize(window(), 1400, 900);
        ASSERT_TRUE(
            orvane::testing::pump_until([&] { return eval("innerWidth") == "1400" && eval("innerHeight") == "900"; },
                                        10s));
    }

    GtkWindow* window() { return shell::gtk_window_of(*app->window("main")); }
    Rect dom_rect(const std::string& selector) {
        const json r = json::parse(
            eval("(() => { const el = document.querySelector(" + json(selector).dump() +
                 "); if (!el) return [0, 0, 0, 0]; const r = el.getBoundingClientRect();"
                 " return [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)]; })()"));
        return {r[0], r[1], r[2], r[3]};
    }
    void click(const Rect& r, XInput& input) { input.click(r.x + r.w / 2, r.y + r.h / 2); }
    // Opens a browser panel as a link followed with Ctrl does; the label of its page view once loaded.
    std::string open_page(const std::string& url) {
        eval("window.dispatchEvent(new CustomEvent('orvane:open-link', {detail: {url: " + json(url).dump() +
             ", modifiers: {ctrlKey: true}}, cancelable: true})); 0");
        std::string tab;
        orvane::testing::pump_until(
            [&] {
                for (const auto& l : app->webview_labels()) {
                    if (l.starts_with("orvane-tab-")) tab = l;
                }
                return !tab.empty() && !webkit_web_view_is_loading(shell::web_view_of(*app->webview(tab)));
            },
            20s);
        return tab;
    }
    // Where the page view is in the window (off screen while hidden).
    Rect view_rect(const std::string& tab) {
        GtkAllocation a{};
        gtk_widget_get_allocation(GTK_WIDGET(shell::web_view_of(*app->webview(tab))), &a);
        return {a.x, a.y, a.width, a.height};
    }
    std::string selected() { return eval("getSelection().toString()"); }

    // A conversation long enough to scroll, brought back with the window; the examples hint has not
    // been dismissed yet.
    void restore_conversation(int count) {
        json list = json::array();
        for (int i = 0; i < count; ++i) {
            list.push_back({{"id", "m" + std::to_string(i)},
                            {"role", i % 2 == 0 ? "user" : "assistant"},
                            {"content", "Message number " + std::to_string(i) + " with some words to read."},
                            {"timestamp", i + 1}});
        }
        const json saved = {{"v", 1}, {"ts", 1}, {"data", {{"messages", list}}}};
        ASSERT_TRUE(
            reload_main("localStorage.removeItem('orvane:examples-hint-dismissed');"
                        "localStorage.setItem('orvane:session:chat', " +
                            json(saved.dump()).dump() + ")",
                        30s));
        ASSERT_TRUE(wait_for("document.querySelectorAll('.orvane-msg').length === " + std::to_string(count), 10s));
    }
};

TEST_F(ChatColumnWindowTest, TheExamplesHintLeavesTheLastMessageInSight) {
    restore_conversation(16);
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-chat .orvane-input-hint')", 20s));
    // The bounce has ended and the list has followed its bottom.
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-input-hint').getAnimations().length === 0", 20s));
    const std::string at_bottom =
        "(() => { const l = document.querySelector('.orvane-chat-list'); return l.scrollHeight - l.scrollTop - l.clientHeight < 2; })()";
    ASSERT_TRUE(wait_for(at_bottom, 10s));
    shoot("examples-hint.png");

    const Rect hint = dom_rect(".orvane-chat .orvane-input-hint");
    const Rect list = dom_rect(".orvane-chat-list");
    const Rect last = dom_rect(".orvane-msg:last-child");
    const Rect button = dom_rect(".orvane-chat .orvane-input-examples button");
    EXPECT_FALSE(overlap(hint, list)) << "hint " << hint << ", messages " << list;
    EXPECT_LE(last.bottom(), list.bottom()) << "last message " << last << ", messages " << list;
    // It still points at the examples button, just above it.
    EXPECT_LE(hint.bottom(), button.y);
    EXPECT_LT(std::abs(hint.x - button.x), 40) << "hint " << hint << ", button " << button;

    // Opening the menu with the pointer ends the hint; the list takes the room back.
    XInput input(window());
    ASSERT_TRUE(input.available());
    click(button, input);
    ASSERT_TRUE(
        wait_for("document.querySelector('.orvane-examples-menu') && !document.querySelector('.orvane-input-hint')",
                 10s));
    EXPECT_TRUE(wait_for("document.querySelector('.orvane-chat-list').offsetHeight > " + std::to_string(list.h), 10s));
    EXPECT_EQ(eval("localStorage.getItem('orvane:examples-hint-dismissed')"), "\"1\"");
}

TEST_F(ChatColumnWindowTest, DraggingTheChatDividerSelectsNothingAndSelectingWorksAfter) {
    restore_conversation(6);
    XInput input(window());
    ASSERT_TRUE(input.available());
    struct Drag {
        const char* name;
        int dx, dy, steps;
    };
    // Across the canvas's text and back across the messages, slowly and in a few big steps.
    const Drag drags[] = {{"wider, over the canvas", -200, 200, 12}, {"narrower, over the messages", 150, -150, 3}};
    for (const auto& d : drags) {
        SCOPED_TRACE(d.name);
        const Rect divider = dom_rect(".orvane-chat-resize");
        const int width = dom_rect(".orvane-chat").w;
        const int x = divider.x + divider.w / 2, y = divider.y + 300;
        input.move(x, y);
        input.button(true);
        for (int i = 1; i <= d.steps; ++i) input.move(x + d.dx * i / d.steps, y + d.dy * i / d.steps);
        EXPECT_EQ(selected(), "\"\"") << "while dragging";
        input.button(false);
        EXPECT_TRUE(
            orvane::testing::pump_until([&] { return std::abs(dom_rect(".orvane-chat").w - (width - d.dx)) <= 2; },
                                        10s))
            << dom_rect(".orvane-chat").w << " against " << width - d.dx;
        EXPECT_EQ(selected(), "\"\"");
    }

    // After the drag text selects again as it did: a drag across a message takes its words.
    EXPECT_EQ(eval("document.querySelector('.orvane-app').classList.contains('is-dragging')"), "false");
    const Rect text = dom_rect(".orvane-msg.is-assistant .orvane-msg-text");
    input.drag(text.x + 2, text.y + text.h / 2, text.right() - 2, text.y + text.h / 2);
    EXPECT_TRUE(wait_for("getSelection().toString().includes('Message number 1')", 10s)) << selected();
}

// The Browse switch opens its notice first, and only a deliberate press answers it: a person who clicks
// Browse and types their question at once, spaces and all, does not turn it on. The notice stays open,
// Browse stays off, and the question is in the chat's field; Turn on is two Tabs away.
TEST_F(ChatColumnWindowTest, ASentenceTypedAsTheBrowseNoticeOpensLeavesBrowseOffAndReachesTheField) {
    // The input bar takes the focus a moment after it mounts; the keys below come after that.
    ASSERT_TRUE(wait_for("document.activeElement?.classList.contains('orvane-input-field')", 30s));
    XInput input(window());
    ASSERT_TRUE(input.available());
    // The first press into a window that has not had the pointer yet gives it the keyboard.
    click(dom_rect(".orvane-input-field"), input);
    ASSERT_TRUE(orvane::testing::pump_until([&] { return gtk_widget_has_focus(GTK_WIDGET(main)) != FALSE; }, 10s));
    const std::string on = "document.querySelector('.orvane-browse-switch')?.getAttribute('aria-pressed') === 'true'";
    const std::string notice = "document.querySelector('.orvane-browse-notice')";
    const std::string field = "document.querySelector('.orvane-input-field').value";
    const std::string focus = "document.activeElement?.outerHTML.slice(0, 120)";
    ASSERT_EQ(eval(on), "false");
    // Three spaces: a notice that Space answered would end with Browse on (answered, then the switch
    // pressed off and on again).
    const std::string sentence = "what is on sale";
    // The engine queues keys apart from the pointer: on a busy machine a key typed right after the click
    // reaches the page before the release, while the switch is pressed. The page sees that order here.
    const Rect browse = dom_rect(".orvane-browse-switch");
    input.move(browse.x + browse.w / 2, browse.y + browse.h / 2);
    input.button(true);
    input.type(sentence.substr(0, 1));
    input.button(false);
    input.type(sentence.substr(1));
    EXPECT_TRUE(wait_for(field + " === " + json(sentence).dump(), 10s))
        << "the field holds " << eval(field) << ", the focus is on " << eval(focus);
    EXPECT_EQ(eval(on), "false");
    EXPECT_EQ(eval("!!" + notice), "true") << "the notice was answered";
    shoot("browse-notice-typed.png");

    // Tab reaches Cancel, then Turn on; Enter there turns Browse on and the question stays.
    input.key("Tab");
    input.key("Tab");
    ASSERT_TRUE(wait_for("document.activeElement === [..." + notice + ".querySelectorAll('button')].pop()", 10s))
        << eval(focus);
    input.key("Return");
    EXPECT_TRUE(wait_for(on + " && " + notice + " === null", 10s)) << eval(focus);
    EXPECT_EQ(eval(field), json(sentence).dump());
}

// A chip of the input bar pressed with the mouse hands the keys back to the chat field, so what is typed
// right after it is not lost on the chip: the Browse switch (through its notice's "Turn on" the first
// time, then straight off and on) and a choice in the search-mode chip's menu. A chip reached with the
// keyboard keeps the focus, so Space presses it again.
TEST_F(ChatColumnWindowTest, KeysTypedAfterAChipIsClickedGoToTheChatField) {
    ASSERT_TRUE(wait_for("document.activeElement?.classList.contains('orvane-input-field')", 30s));
    XInput input(window());
    ASSERT_TRUE(input.available());
    // The first press into a window that has not had the pointer yet gives it the keyboard.
    click(dom_rect(".orvane-input-field"), input);
    ASSERT_TRUE(orvane::testing::pump_until([&] { return gtk_widget_has_focus(GTK_WIDGET(main)) != FALSE; }, 10s));
    const std::string field = "document.querySelector('.orvane-input-field')";
    const std::string browse_on =
        "document.querySelector('.orvane-browse-switch')?.getAttribute('aria-pressed') === 'true'";
    const std::string focus = "document.activeElement?.outerHTML.slice(0, 120)";
    std::string typed;
    // Types a word once the press before it has been handled (the engine hands keys to the page without
    // waiting for a press before them), and expects it in the field.
    const auto type_into_field = [&](const std::string& word, const char* after) {
        SCOPED_TRACE(after);
        input.type(word);
        typed += word;
        EXPECT_TRUE(wait_for(field + ".value === " + json(typed).dump(), 10s))
            << "the field holds " << eval(field + ".value") << ", the focus is on " << eval(focus);
        typed = json::parse(eval(field + ".value")).get<std::string>();
    };

    click(dom_rect(".orvane-browse-switch"), input);
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-browse-notice')", 10s));
    input.click_element(main, "[...document.querySelectorAll('.orvane-browse-notice button')].pop()");
    ASSERT_TRUE(wait_for(browse_on + " && !document.querySelector('.orvane-browse-notice')", 10s)) << eval(focus);
    type_into_field("open", "the notice's Turn on");

    click(dom_rect(".orvane-browse-switch"), input);
    ASSERT_TRUE(wait_for("!(" + browse_on + ")", 10s));
    type_into_field("the", "the Browse switch turned off");
    click(dom_rect(".orvane-browse-switch"), input);
    ASSERT_TRUE(wait_for(browse_on, 10s));
    type_into_field("shop", "the Browse switch turned on");

    click(dom_rect(".orvane-mode-chip"), input);
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-mode-menu')", 10s));
    input.click_element(main, "document.querySelectorAll('.orvane-mode-menu [role=menuitemradio]')[1]");
    ASSERT_TRUE(
        wait_for("!document.querySelector('.orvane-mode-menu') && "
                 "document.querySelector('.orvane-mode-chip').textContent.includes('Web')",
                 10s));
    type_into_field("now", "a choice in the search-mode menu");
    shoot("chips-typing.png");

    // From the field, Shift+Tab reaches the Browse switch; Space presses it and the focus stays there.
    input.key("Tab", {"Shift_L"});
    ASSERT_TRUE(wait_for("document.activeElement?.classList.contains('orvane-browse-switch')", 10s)) << eval(focus);
    input.key("space");
    EXPECT_TRUE(wait_for("!(" + browse_on + ")", 10s));
    EXPECT_EQ(eval("document.activeElement?.classList.contains('orvane-browse-switch')"), "true") << eval(focus);
    input.key("space");
    EXPECT_TRUE(wait_for(browse_on, 10s));
    EXPECT_EQ(eval("document.activeElement?.classList.contains('orvane-browse-switch')"), "true") << eval(focus);
    EXPECT_EQ(eval(field + ".value"), json(typed).dump());
}

// The DevTools drawer's divider is dragged the same way, over the drawer's own text and the page's.
TEST_F(ChatColumnWindowTest, DraggingTheDrawersDividerSelectsNothing) {
    orvane::testing::FixtureServer server;
    server.page("/a", "<!doctype html><title>Page A</title><body>A page<script>console.log('a line')</script></body>");
    const std::string tab = open_page(server.url("/a"));
    ASSERT_FALSE(tab.empty());
    XInput input(window());
    ASSERT_TRUE(input.available());
    click(dom_rect("[data-browser-tab] button[aria-label=\"Developer tools\"]"), input);
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-devtools-handle')", 10s));
    // The page gives the drawer its room: until then a press on the divider would land on the page.
    ASSERT_TRUE(
        orvane::testing::pump_until([&] { return view_rect(tab).bottom() <= dom_rect(".orvane-devtools-handle").y; },
                                    10s))
        << view_rect(tab) << " over " << dom_rect(".orvane-devtools-handle");
    const std::string drawer_top = "document.querySelector('section.orvane-devtools').getBoundingClientRect().top";
    for (const int dy : {150, -300}) {
        SCOPED_TRACE(dy);
        const Rect handle = dom_rect(".orvane-devtools-handle");
        const int top = dom_rect("section.orvane-devtools").y;
        input.drag(handle.x + 100, handle.y + handle.h / 2, handle.x + 300, handle.y + handle.h / 2 + dy, 10);
        // The drawer followed the pointer (within its height limits), and nothing is selected.
        EXPECT_TRUE(wait_for("Math.abs(" + drawer_top + " - " + std::to_string(top) + ") > 50", 10s))
            << "drawer " << dom_rect("section.orvane-devtools") << ", was at " << top;
        EXPECT_EQ(selected(), "\"\"");
    }
}

TEST_F(ChatColumnWindowTest, TheToursDimLayerLiesOverPageViewsAndTheyComeBackAfter) {
    // A colour of its own, so a screenshot tells whether the page shows undimmed.
    constexpr std::uint32_t page_colour = 0x12e3a7;
    orvane::testing::FixtureServer server;
    server.page("/a",
                "<!doctype html><title>Page A</title><body style='margin:0;background:#12e3a7;height:3000px'>A</body>");
    const std::string tab = open_page(server.url("/a"));
    ASSERT_FALSE(tab.empty());
    const std::string area = "[data-browser-tab=\"" + tab.substr(11) + "\"] .orvane-browser-surface";
    auto view = [&] { return view_rect(tab); };
    auto over_its_area = [&] {
        const Rect v = view(), r = dom_rect(area);
        return v.x == r.x && v.y == r.y && v.w == r.w && v.h == r.h;
    };
    auto page_shows = [&](const char* name) {
        const auto shot = shoot(name);
        return shot && shot->colours.contains(page_colour);
    };
    // A page view paints late on a loaded machine: shoot until it shows, within a generous limit.
    auto page_painted = [&](const char* name) {
        return orvane::testing::pump_until([&] { return page_shows(name); }, 30s);
    };
    ASSERT_TRUE(orvane::testing::pump_until(over_its_area, 10s)) << view() << " against " << dom_rect(area);
    ASSERT_TRUE(page_painted("tour-before.png"));

    // Help, then the tour, with the pointer.
    XInput input(window());
    ASSERT_TRUE(input.available());
    click(dom_rect(".orvane-topbar [data-tour=help]"), input);
    const std::string tour_button =
        "[...document.querySelectorAll('.orvane-welcome button')].find((b) => b.textContent === 'Take the tour')";
    ASSERT_TRUE(wait_for(tour_button, 10s));
    eval(tour_button + ".dataset.testTour = ''; 0");
    click(dom_rect("[data-test-tour]"), input);
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-tour')?.dataset.step === 'panel'", 20s));

    // The tour is a dialog over the whole window: at every step, the panel's own step too, the page lies
    // under the dim layer with its view off screen. Enter moves on.
    for (const char* step : {"panel", "panel-chrome", "ask"}) {
        SCOPED_TRACE(step);
        if (std::string_view(step) != "panel") input.key("Return");
        ASSERT_TRUE(
            wait_for(std::string("document.querySelector('.orvane-tour')?.dataset.step === '") + step + "'", 10s));
        EXPECT_TRUE(orvane::testing::pump_until([&] { return view().x < -49999; }, 15s)) << view();
        EXPECT_FALSE(page_shows((std::string("tour-") + step + "-step.png").c_str())) << "the page shows undimmed";
    }

    // Escape ends the tour and the page is back over its panel.
    input.key("Escape");
    ASSERT_TRUE(wait_for("!document.querySelector('.orvane-tour')", 10s));
    EXPECT_TRUE(orvane::testing::pump_until(over_its_area, 10s)) << view() << " against " << dom_rect(area);
    EXPECT_TRUE(page_painted("tour-after.png"));
}

}  // namespace
}  // namespace orvane::app
