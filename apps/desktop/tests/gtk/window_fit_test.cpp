// The main window's smaller views as a person meets them under Xvfb, with real input and a fresh data
// folder: the top bar's Open URL field stays where it was aimed at while the status beside it
// changes, popovers and headers fit the window at common sizes, the sidebar's note lists look like
// its other groups, the chat's chips keep a visible border in both themes, and the Developer tab
// names the bridge program as the bridge's own setup does.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "testing/desktop_window.h"
#include "testing/glib_pump.h"
#include "x_input.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class WindowFitTest : public orvane::testing::DesktopWindowTest {
protected:
    void SetUp() override {
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        app = build_shell(shell::BackendKind::Gtk);
        open_main();
    }
    GtkWindow* window() { return shell::gtk_window_of(*app->window("main")); }
    void resize(int w, int h) {
        gtk_window_resize(window(), w, h);
        ASSERT_TRUE(wait_for("innerWidth === " + std::to_string(w) + " && innerHeight === " + std::to_string(h), 5s))
            << "the window did not take " << w << "x" << h;
        orvane::testing::pump_for(200ms);
    }
    // An element's box as [left, top, right, bottom], or null.
    json box(const std::string& element) {
        return json::parse(eval("(() => { const el = " + element +
                                "; if (!el) return null; const r = el.getBoundingClientRect();"
                                " return [r.left, r.top, r.right, r.bottom]; })()"));
    }
    bool click(XInput& input, const std::string& element) {
        const bool found = input.click_element(main, element);
        EXPECT_TRUE(found) << "not on the page: " << element;
        return found;
    }
};

TEST_F(WindowFitTest, TheOpenUrlFieldStaysWhereItWasWhileTheStatusTextChanges) {
    XInput input(window());
    ASSERT_TRUE(input.available());
    const std::string pill = "document.querySelector('.orvane-url-pill')";
    const std::string status = "document.querySelector('.orvane-status-text').textContent";
    for (const auto& [w, h] : {std::pair{1000, 700}, std::pair{1400, 900}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        resize(w, h);
        if (HasFatalFailure()) return;
        const json idle = box(pill);
        ASSERT_TRUE(idle.is_array());
        // What a turn shows there, shortest to longest, and back to the line a failed turn leaves.
        const json turn[] = {
            {{"event", "agent:searching"}, {"payload", {{"query", "news"}, {"services", json::array({"dailo"})}}}},
            {{"event", "agent:discovering"},
             {"payload",
              {{"status", "probing"}, {"domains", {"news.example.org", "weather.example.net", "shop.example.com"}}}}},
            {{"event", "agent:error"}, {"payload", {{"message", "offline"}, {"kind", "services_unreachable"}}}},
        };
        for (const auto& step : turn) {
            std::string changed = status + " !== ";
            changed += eval(status);
            app->emit_to("main", step["event"].get<std::string>(), step["payload"]);
            ASSERT_TRUE(wait_for(changed, 5s)) << step.dump();
            orvane::testing::pump_for(100ms);
            const json now = box(pill);
            SCOPED_TRACE(eval(status));
            EXPECT_NEAR(now[0].get<double>(), idle[0].get<double>(), 0.5) << "the field moved";
            EXPECT_NEAR(now[2].get<double>(), idle[2].get<double>(), 0.5);
        }
        // A click where the field was before the status changed opens it.
        input.click(static_cast<int>(std::lround((idle[0].get<double>() + idle[2].get<double>()) / 2)),
                    static_cast<int>(std::lround((idle[1].get<double>() + idle[3].get<double>()) / 2)));
        EXPECT_TRUE(wait_for("document.activeElement?.classList.contains('orvane-url-field') === true", 3s));
        input.key("Escape");
        ASSERT_TRUE(wait_for(pill + " !== null", 3s));
    }
}

// WCAG's contrast ratio of two colours as the page computes them (any CSS colour syntax).
constexpr const char* contrast_script = R"JS(
window.orvaneTestContrast = (a, b) => {
  const rgb = (colour) => {
    const c = document.createElement('canvas'); c.width = c.height = 1;
    const g = c.getContext('2d'); g.fillStyle = colour; g.fillRect(0, 0, 1, 1);
    return [...g.getImageData(0, 0, 1, 1).data].slice(0, 3);
  };
  const lum = (colour) => {
    const [r, g, b] = rgb(colour).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}; 0)JS";

TEST_F(WindowFitTest, HeadersPopoversSidebarListsAndChipsFitTheWindowAndShow) {
    XInput input(window());
    ASSERT_TRUE(input.available());
    resize(1400, 900);
    if (HasFatalFailure()) return;

    for (const char* language : {"en", "es"}) {
        SCOPED_TRACE(language);
        if (std::string(language) != "en") {
            ASSERT_TRUE(
                reload_main(std::string("localStorage.setItem('orvane:voice-language', '") + language + "')", 30s));
        }
        // The workspace sidebar: each note list is headed like the sidebar's other groups, its title and
        // hint set in from the edge.
        ASSERT_TRUE(click(input, "document.querySelector('.orvane-topbar [data-tour=workspace]')"));
        ASSERT_TRUE(wait_for("document.querySelectorAll('.orvane-ws-notes').length === 3", 5s));
        const json lists = json::parse(eval(
            "[...document.querySelectorAll('.orvane-ws-notes')].map((s) => { const b = s.querySelector('button');"
            " const side = document.querySelector('.orvane-workspace').getBoundingClientRect().left;"
            " const range = document.createRange(); range.selectNodeContents(b); const text = range.getBoundingClientRect();"
            " const p = s.querySelector('p'); const hintRange = document.createRange(); if (p) hintRange.selectNodeContents(p);"
            " const hint = p ? hintRange.getBoundingClientRect() : null; const st = getComputedStyle(b);"
            " return {type: s.dataset.noteType, border: parseFloat(st.borderTopWidth), background: st.backgroundColor,"
            " inset: text.left - side, hintInset: hint ? hint.left - side : null}; })"));
        for (const auto& list : lists) {
            SCOPED_TRACE(list.dump());
            EXPECT_EQ(list["border"].get<double>(), 0) << "a bare button";
            EXPECT_EQ(list["background"], "rgba(0, 0, 0, 0)");
            EXPECT_GE(list["inset"].get<double>(), 8) << "its title sits against the edge";
            EXPECT_GE(list["hintInset"].get<double>(), 8) << "its hint sits against the edge";
        }

        // The bookmarks overlay's header keeps its title on one line beside its actions.
        ASSERT_TRUE(click(input, "document.querySelector('.orvane-bm-section-open')"));
        ASSERT_TRUE(wait_for("document.querySelector('.orvane-bm-header h2')", 5s));
        const json header = json::parse(eval(
            "(() => { const h = document.querySelector('.orvane-bm-header h2'); const a = document.querySelector('.orvane-bm-actions');"
            " const line = parseFloat(getComputedStyle(h).fontSize) * 1.6; const text = document.createRange();"
            " text.selectNodeContents(h); const clip = h.closest('.orvane-bm-overlay').getBoundingClientRect();"
            " return {lines: h.getBoundingClientRect().height / line, title: text.getBoundingClientRect().right <= Math.min(a.getBoundingClientRect().left, clip.right),"
            " actionsTop: a.getBoundingClientRect().top - h.getBoundingClientRect().top}; })()"));
        EXPECT_LT(header["lines"].get<double>(), 1.0) << header.dump();
        EXPECT_TRUE(header["title"].get<bool>()) << "the title is cut: " << header.dump();
        EXPECT_LT(std::abs(header["actionsTop"].get<double>()), 16) << header.dump();
        shoot((std::string("fit-bookmarks-1400-") + language + ".png").c_str());
        ASSERT_TRUE(click(input, "document.querySelector('.orvane-bm-actions button:last-child')"));
        ASSERT_TRUE(click(input, "document.querySelector('.orvane-workspace-header .orvane-icon-button')"));
    }

    // The input bar's popovers stay inside the window beside the chat at 1200 px.
    resize(1200, 800);
    if (HasFatalFailure()) return;
    for (const auto& [opener, menu] :
         {std::pair{"'.orvane-mode-chip'", "'.orvane-mode-menu'"},
          std::pair{"'.orvane-input-examples .orvane-icon-button'", "'.orvane-examples-menu'"}}) {
        SCOPED_TRACE(menu);
        ASSERT_TRUE(click(input, std::string("document.querySelector(") + opener + ")"));
        ASSERT_TRUE(wait_for(std::string("document.querySelector(") + menu + ")", 5s));
        orvane::testing::pump_for(200ms);
        const json r = box(std::string("document.querySelector(") + menu + ")");
        EXPECT_GE(r[0].get<double>(), 0) << r.dump();
        EXPECT_LE(r[2].get<double>(), 1200) << "cut off at the window's right edge: " << r.dump();
        if (std::string(menu) == "'.orvane-mode-menu'") shoot("fit-mode-menu-1200.png");
        ASSERT_TRUE(click(input, std::string("document.querySelector(") + opener + ")"));
        ASSERT_TRUE(wait_for(std::string("!document.querySelector(") + menu + ")", 5s));
    }

    // Every example chip of the empty chat has a border that shows on the chat's background, in both
    // themes (the theme button switches between them).
    eval(contrast_script);
    for (int pass = 0; pass < 2; ++pass) {
        const json chips = json::parse(eval(
            "[...document.querySelectorAll('.orvane-chat-empty .orvane-chip')].map((c) => [c.textContent,"
            " orvaneTestContrast(getComputedStyle(c).borderTopColor, getComputedStyle(document.querySelector('.orvane-chat')).backgroundColor)])"));
        const std::string theme = eval("document.documentElement.dataset.theme ?? 'dark'");
        ASSERT_GE(chips.size(), 10u) << theme;
        for (const auto& chip : chips) {
            EXPECT_GE(chip[1].get<double>(), 1.5)
                << theme << ": the chip \"" << chip[0].get<std::string>() << "\" has no visible border";
        }
        if (eval("document.documentElement.dataset.theme ?? 'dark'") == "\"dark\"") shoot("fit-chips-dark.png");
        ASSERT_TRUE(click(input, "document.querySelector('.orvane-topbar [data-tour=theme]')"));
        ASSERT_TRUE(wait_for("(document.documentElement.dataset.theme ?? 'dark') !== " + theme, 3s));
    }

    // The Streaming menu's search field spans the menu.
    ASSERT_TRUE(click(input, "document.querySelector('[data-action=streaming-menu]')"));
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-connectors input[type=search]')", 5s));
    const json search = json::parse(eval(
        "(() => { const m = document.querySelector('.orvane-connectors'); const f = m.querySelector('input[type=search]');"
        " const st = getComputedStyle(m); const inner = m.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight);"
        " const r = f.getBoundingClientRect(); return {share: r.width / inner, height: r.height}; })()"));
    EXPECT_GE(search["share"].get<double>(), 0.95) << search.dump();
    EXPECT_GE(search["height"].get<double>(), 28) << search.dump();
}

// The terminal command of the Developer tab names the bridge as the file it is, not a link to it
// beside the program (the build tree links it there).
TEST_F(WindowFitTest, TheDeveloperTabNamesTheBridgeProgramItself) {
    std::error_code ec;
    const auto self = std::filesystem::canonical("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    const auto beside = self.parent_path() / "orvane-mcp";
    ASSERT_TRUE(std::filesystem::exists(beside)) << beside;
    const auto bridge = std::filesystem::canonical(beside, ec);
    ASSERT_FALSE(ec);
    eval("window.dispatchEvent(new CustomEvent('orvane:open-settings', {detail: {tab: 'developer'}})); 0");
    const std::string command =
        "[...document.querySelectorAll('.orvane-devmode-tab code')].map((c) => c.textContent).find((t) => t.startsWith('claude mcp add')) ?? ''";
    ASSERT_TRUE(wait_for(command + " !== ''", 10s));
    EXPECT_EQ(json::parse(eval(command)), "claude mcp add --scope user orvane -- \"" + bridge.string() + "\"");
}

}  // namespace
}  // namespace orvane::app
