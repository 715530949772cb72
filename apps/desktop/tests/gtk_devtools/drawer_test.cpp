// An agent's devtools_show inside the real main window under Xvfb: developer mode on, open_tab puts a
// shared browser panel on the canvas, and devtools_show opens that panel's DevTools drawer on the
// network view; the panel's Error Inbox badge and the drawer's Issues list the page's failed call, the
// page's load is marked once, and Performance shows what the engine measured. A user's own panel, opened from the Open
// URL field, and its drawer, with the mouse and keyboard (X test input): the stylesheet and image that did not load are
// its errors and its load is marked once; its "Ask AI about this tab" in Web mode goes to the chat's model alone, with
// services within reach or none, never to the gateway's web search. Its own binary, one test per shard: the
// developer-mode host is one per process and must start with the test's settings and folders. The screenshots go to
// $ORVANE_SCREENSHOT_DIR.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "agent_runtime/agent_state.h"
#include "app/startup.h"
#include "base/runtime.h"
#include "devhost/host.h"
#include "devmcp/handler.h"
#include "platform/credential_store.h"
#include "platform/memory_credentials.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "testing/fake_kivo_network.h"
#include "testing/fixture_server.h"
#include "testing/glib_pump.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/web_view.h"
// Last: Xlib defines macros (Bool, None) that other headers use as names.
#include "../gtk/x_input.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using nlohmann::json;

// A page with a stylesheet and an image that answer 404 (the engine gives no status for either), shown
// before the drawer is first opened on it.
constexpr const char* styled_page = R"(<!doctype html><title>Styled</title><link rel="stylesheet" href="/site.css">
<h1>Styled</h1><img src="/hero.png" alt="hero">)";

class DevtoolsDrawerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
            GTEST_SKIP() << "no display: ctest runs these tests under scripts/with-xvfb";
        }
        // Developer mode is on from the start (unless the test says off), with its socket and files in this
        // test's folders.
        std::filesystem::create_directories(m_data.path() / "orvane");
        std::ofstream(m_data.path() / "orvane" / "devmcp-settings.json")
            << (developer_mode() ? R"({"enabled": true, "scope": "shared"})"
                                 : R"({"enabled": false, "scope": "shared"})");
        // No what's-new notice over the views under test (start-up is skipped, as in the other window tests).
        std::ofstream(m_data.path() / "orvane" / "whats-new.json")
            << R"({"last_seen_version":null,"whats_new_enabled":false})";
        m_env_data.emplace("XDG_DATA_HOME", m_data.path().string());
        m_env_dev.emplace("ORVANE_DEV_DIR", (m_data.path() / "dev").string());
        styled.page("/styled", styled_page);
        before_build();
        app = build_shell(shell::BackendKind::Gtk);
        after_build();
        ASSERT_TRUE(app->ready());
        main = shell::web_view_of(*app->webview("main"));
        testing::start_past_welcome(main);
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

    virtual bool developer_mode() const { return true; }
    virtual void before_build() {}
    virtual void after_build() {}

    GtkWindow* window() { return shell::gtk_window_of(*app->window("main")); }

    // Presses the centre of the element a script gives, as a user's mouse does.
    void click(XInput& input, const std::string& element) {
        ASSERT_TRUE(input.click_element(main, element)) << "nothing to click: " << element;
    }

    // Whether a tab's page, a native view over the UI, lies over the element (or there is no such
    // element): a press there goes to the page. A drawer that has just opened stays under its page's
    // view until the view has been moved up out of its way, later on a busy machine.
    bool under_a_page(const std::string& element) {
        const json r = json::parse(eval("(() => { const el = " + element +
                                        "; if (!el) return null; const r = el.getBoundingClientRect();"
                                        " return [r.x, r.y, r.width, r.height]; })()"));
        if (r.is_null()) return true;
        const double x = r[0], y = r[1], w = r[2], h = r[3];
        for (const std::string& label : app->webview_labels()) {
            if (!label.starts_with("orvane-tab-")) continue;
            GtkWidget* page = GTK_WIDGET(shell::web_view_of(*app->webview(label)));
            GtkAllocation a{};
            gtk_widget_get_allocation(page, &a);
            if (!gtk_widget_get_visible(page) || a.x <= -49999) continue;
            if (a.x < x + w && x < a.x + a.width && a.y < y + h && y < a.y + a.height) return true;
        }
        return false;
    }

    // Presses the element once a user could: when it is shown and no page lies over it.
    void press_when_clear(XInput& input, const std::string& element) {
        ASSERT_TRUE(testing::pump_until([&] { return !under_a_page(element); }, 30s))
            << "a page still lies over " << element;
        click(input, element);
    }

    // A panel of the user's own, opened from the top bar's Open URL field; the script that finds it once
    // its page's title shows.
    std::string open_own_panel(XInput& input, const std::string& url, const std::string& title) {
        // The first press into a window that has not had the pointer yet gives it the keyboard.
        input.click(500, 400);
        click(input, "document.querySelector('.orvane-url-pill')");
        EXPECT_TRUE(wait_for("document.activeElement?.classList.contains('orvane-url-field') === true", 10s))
            << eval("document.activeElement?.className");
        input.type(url);
        EXPECT_TRUE(wait_for("document.activeElement?.value === " + json(url).dump(), 5s))
            << eval("[document.activeElement?.className, document.activeElement?.value]");
        // On a loaded machine a press can come before the field listens: Enter again while it still holds the address.
        const std::string opened = "document.querySelector('.orvane-panel[data-kind=browser]')";
        for (int attempt = 0; attempt < 3; ++attempt) {
            input.key("Return");
            if (wait_for(opened, 10s) || !wait_for("document.activeElement?.value === " + json(url).dump(), 1s)) break;
        }
        std::string panel =
            "[...document.querySelectorAll('.orvane-panel[data-kind=browser]')].find(p => "
            "p.querySelector('.orvane-panel-title')?.textContent === " +
            json(title).dump() + ")";
        EXPECT_TRUE(wait_for(panel, 30s))
            << "no panel titled " << title << ": "
            << eval(
                   "[...document.querySelectorAll('.orvane-panel')].map(p => [p.dataset.kind, "
                   "p.querySelector('.orvane-panel-title')?.textContent, p.querySelector('.orvane-browser-address')?.value])");
        return panel;
    }

    // Opens the panel's drawer with its header button; the drawer's script.
    std::string open_drawer(XInput& input, const std::string& panel) {
        click(input, panel + ".querySelector('button[aria-label=\"Developer tools\"]')");
        std::string drawer = panel + ".querySelector('section.orvane-devtools')";
        EXPECT_TRUE(wait_for(drawer, 15s)) << "the drawer did not open";
        return drawer;
    }

    // Presses a view's tab until the drawer shows that view: while the drawer lays itself out after
    // opening, a press can land where the tab was a moment before.
    bool show_view(XInput& input, const std::string& drawer, const std::string& view) {
        const std::string tab = drawer + ".querySelector('[role=tab][data-view=" + view + "]')";
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (wait_for(tab, 3s)) input.click_element(main, tab);
            if (wait_for(tab + ".getAttribute('aria-selected') === 'true'", 3s)) return true;
        }
        return false;
    }

    std::string eval(const std::string& script) { return testing::eval_js(main, script); }

    // What the window shows in the element's box, every pixel looked at: its background (the commonest
    // colour) and its text (the colour that stands out most from it), with their contrast ratio.
    struct Reading {
        std::uint32_t background = 0, text = 0;
        double ratio = 0;
    };
    static double luminance(std::uint32_t rgb) {
        const auto channel = [](std::uint32_t v) {
            const double c = v / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(rgb >> 16 & 0xff) + 0.7152 * channel(rgb >> 8 & 0xff) + 0.0722 * channel(rgb & 0xff);
    }
    static double contrast(std::uint32_t a, std::uint32_t b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    }
    std::optional<Reading> read_colours(const std::string& element) {
        const json box = json::parse(eval("(() => { const r = " + element +
                                          "?.getBoundingClientRect(); return r && r.width > 0 ? [Math.floor(r.x), "
                                          "Math.floor(r.y), Math.ceil(r.width), Math.ceil(r.height)] : null; })()"));
        if (!box.is_array()) return std::nullopt;
        GtkWidget* toplevel = GTK_WIDGET(window());
        int x = 0, y = 0;
        if (!gtk_widget_translate_coordinates(GTK_WIDGET(main), toplevel, box[0].get<int>(), box[1].get<int>(), &x, &y))
            return std::nullopt;
        GdkWindow* gdk = gtk_widget_get_window(toplevel);
        const int width = std::min(box[2].get<int>(), gdk_window_get_width(gdk) - x);
        const int height = std::min(box[3].get<int>(), gdk_window_get_height(gdk) - y);
        if (x < 0 || y < 0 || width <= 0 || height <= 0) return std::nullopt;
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, x, y, width, height);
        if (shot == nullptr) return std::nullopt;
        const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
        const guchar* pixels = gdk_pixbuf_read_pixels(shot);
        std::map<std::uint32_t, int> counts;
        for (int row = 0; row < height; ++row) {
            for (int col = 0; col < width; ++col) {
                const guchar* p = pixels + static_cast<std::ptrdiff_t>(row) * stride +
                                  static_cast<std::ptrdiff_t>(col) * channels;
                ++counts[std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]];
            }
        }
        g_object_unref(shot);
        Reading out;
        out.background = std::ranges::max_element(counts, {}, [](const auto& c) { return c.second; })->first;
        for (const auto& [colour, count] : counts) {
            if (const double r = contrast(colour, out.background); r > out.ratio) out = {out.background, colour, r};
        }
        return out;
    }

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

    // Whether the chat's last reply is complete: no shimmer, some text, the field usable again. As long
    // as the program itself waits for the model (120 s) before it answers that the model did not.
    bool wait_for_reply() {
        return wait_for(
            "(() => { const m = [...document.querySelectorAll('.orvane-msg.is-assistant')].pop();"
            " return m && m.querySelector('.orvane-shimmer') === null && m.textContent.trim() !== ''"
            " && !document.querySelector('.orvane-input-field').disabled; })()",
            150s);
    }
    std::string last_reply() {
        return eval("[...document.querySelectorAll('.orvane-msg.is-assistant')].pop().textContent");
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
    testing::FixtureServer styled;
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

    // The page was shown before the drawer first looked: its load is marked once (the drain after the
    // first look brings the page's own mark, before the Issues above could list anything).
    eval("document.querySelector('" + drawer + " [role=tab][data-view=network]').click()");
    const std::string rows = "[...document.querySelectorAll('" + drawer + " [data-nav-row]')].map(r => r.textContent)";
    const std::string navigated = json("Navigated to " + server.url("/shop")).dump();
    EXPECT_TRUE(wait_for(rows + ".includes(" + navigated + ")", 10s)) << eval(rows);
    EXPECT_EQ(eval(rows + ".filter(r => r === " + navigated + ").length"), "1") << eval(rows);

    // The engine measures TTFB and FCP but has no largest-contentful-paint entries: LCP reads as
    // unsupported, and so does the chart of the page's recent LCP values.
    eval("document.querySelector('" + drawer + " [role=tab][data-view=perf]').click()");
    EXPECT_TRUE(wait_for("document.querySelector('" + drawer + " li[data-vital=ttfb][data-rating=good]')", 30s))
        << eval("document.querySelector('" + drawer + "')?.innerText ?? 'no drawer'");
    EXPECT_TRUE(wait_for("document.querySelector('" + drawer + " li[data-vital=lcp][data-rating=unsupported]')", 5s));
    EXPECT_TRUE(wait_for("document.querySelector('" + drawer + " [data-lcp-chart=unsupported]')", 30s));
    shoot("devtools-drawer-performance.png");
}

TEST_F(DevtoolsDrawerTest, AMissingStylesheetAndImageAreTheTabsErrorsAndItsLoadIsMarkedOnce) {
    XInput input(window());
    ASSERT_TRUE(input.available());
    const std::string panel = open_own_panel(input, styled.url("/styled"), "Styled");
    ASSERT_FALSE(HasFailure());
    const std::string drawer = open_drawer(input, panel);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(show_view(input, drawer, "network")) << eval(drawer + ".innerText");

    // Both requests are listed as not loaded and counted, on the tab and in the summary, as Issues counts them.
    const std::string statuses =
        "[..." + drawer +
        ".querySelectorAll('tr[data-request-id]')].filter(tr => /site\\.css|hero\\.png/.test(tr.textContent))"
        ".map(tr => tr.querySelector('td:nth-child(3)').textContent)";
    EXPECT_TRUE(wait_for(statuses + ".join() === 'Not loaded,Not loaded'", 30s)) << eval(statuses);
    EXPECT_TRUE(wait_for(drawer + ".querySelector('[role=tab][data-view=network]').textContent === 'Network2'", 10s))
        << eval(drawer + ".querySelector('[role=tab][data-view=network]').textContent");
    EXPECT_TRUE(
        wait_for(drawer + ".querySelector('.orvane-devtools-summary')?.textContent.includes(' · 2 errors · ')", 10s))
        << eval(drawer + ".querySelector('.orvane-devtools-summary')?.textContent");
    EXPECT_TRUE(show_view(input, drawer, "issues"));
    EXPECT_TRUE(wait_for(drawer + ".querySelectorAll('.orvane-devtools-issues > li').length === 2", 10s))
        << eval(drawer + ".innerText");

    // The page's load is marked once in the network list (the page's console was not captured: it
    // started before the drawer looked).
    EXPECT_TRUE(show_view(input, drawer, "network"));
    const std::string navigated = json("Navigated to " + styled.url("/styled")).dump();
    const std::string rows = "[..." + drawer + ".querySelectorAll('[data-nav-row]')].map(r => r.textContent)";
    EXPECT_TRUE(wait_for(rows + ".includes(" + navigated + ")", 10s)) << eval(rows);
    // The page's own mark comes in the drain that follows the first look, before the resources above.
    EXPECT_EQ(eval(rows + ".filter(r => r === " + navigated + ").length"), "1") << eval(rows);
    shoot("devtools-drawer-not-loaded.png");
}

// The drawer in the dark theme, switched from the top bar as a user does: its background is the
// theme's dark surface, and its tabs, count badges, issue titles, buttons, muted lines and status
// cells read on it (contrast at least 4.5:1, measured on the window's pixels).
TEST_F(DevtoolsDrawerTest, TheDrawerFollowsTheDarkThemeAndEveryTextOnItReads) {
    XInput input(window());
    ASSERT_TRUE(input.available());
    const std::string panel = open_own_panel(input, styled.url("/styled"), "Styled");
    ASSERT_FALSE(HasFailure());
    // A new user's window starts in the system's light scheme here; the top bar switches it.
    ASSERT_EQ(eval("document.documentElement.dataset.theme ?? 'dark'"), "\"light\"");
    click(input, "document.querySelector('.orvane-topbar [data-tour=theme]')");
    ASSERT_TRUE(wait_for("!document.documentElement.hasAttribute('data-theme')", 10s));
    const std::string drawer = open_drawer(input, panel);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(show_view(input, drawer, "issues")) << eval(drawer + ".innerText");
    ASSERT_TRUE(wait_for(drawer + ".querySelectorAll('.orvane-devtools-issues > li').length === 2", 30s))
        << eval(drawer + ".innerText");

    struct Place {
        const char* what;
        std::string element;
        const char* view;
    };
    const std::vector<Place> places = {
        {"the selected tab", drawer + ".querySelector('[role=tab][data-view=issues]')", "issues"},
        {"a tab's count badge", drawer + ".querySelector('[role=tab][data-view=network] .orvane-devtools-count')",
         "issues"},
        {"an issue's title", drawer + ".querySelector('.orvane-issue-title')", "issues"},
        {"an issue's button", drawer + ".querySelector('.orvane-issue-actions button')", "issues"},
        {"the AI bar's button", drawer + ".querySelector('.orvane-devtools-ai button:last-child')", "issues"},
        {"the network summary", drawer + ".querySelector('.orvane-devtools-summary')", "network"},
        {"a failed request's status", drawer + ".querySelector('td.orvane-devtools-status-warn')", "network"},
        {"a column heading", drawer + ".querySelector('.orvane-devtools-table th')", "network"},
    };
    const std::uint32_t surface = 0x171a21;  // the dark theme's --surface
    std::string shot_view;
    for (const Place& place : places) {
        SCOPED_TRACE(place.what);
        ASSERT_TRUE(show_view(input, drawer, place.view));
        ASSERT_TRUE(wait_for(place.element, 30s)) << eval(drawer + ".innerText");
        ASSERT_TRUE(testing::pump_until([&] { return !under_a_page(place.element); }, 30s));
        if (place.view != shot_view) {
            shot_view = place.view;
            shoot(shot_view == "network" ? "devtools-drawer-dark-network.png" : "devtools-drawer-dark.png");
        }
        const auto reading = read_colours(place.element);
        ASSERT_TRUE(reading);
        EXPECT_GE(reading->ratio, 4.5) << std::hex << "text #" << reading->text << " on #" << reading->background;
        EXPECT_LT(luminance(reading->background), 0.1) << std::hex << "a light background #" << reading->background;
    }
    // The drawer's own background, beside its tab strip, is the theme's surface.
    const auto bar = read_colours(drawer + ".querySelector('.orvane-devtools-bar')");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->background, surface) << std::hex << bar->background;
}

// A page whose stylesheet and whose fetch of a JSON file both answer 404, loaded before its drawer
// opens and then reloaded with the drawer open.
constexpr const char* failing_page = R"(<!doctype html><title>App</title><link rel="stylesheet" href="/gone.css">
<h1>App</h1><script>fetch('/missing.json').then(r => { document.body.dataset.fetched = r.status; });</script>)";

TEST_F(DevtoolsDrawerTest, TheDrawerIssuesAndCountsAgreeOnEveryLoad) {
    testing::FixtureServer server;
    server.page("/app", failing_page);
    // Each load's requests alone, so that the counts are the load's.
    eval("localStorage.setItem('orvane.devtools.preserveLog', 'false'); 0");
    XInput input(window());
    ASSERT_TRUE(input.available());
    const std::string panel = open_own_panel(input, server.url("/app"), "App");
    ASSERT_FALSE(HasFailure());
    const std::string drawer = open_drawer(input, panel);
    ASSERT_FALSE(HasFailure());

    // The status cell of the one row whose address ends so; "none" without such a row.
    const auto status_of = [&](const std::string& tail) {
        return "([..." + drawer +
               ".querySelectorAll('tr[data-request-id]')].filter(tr => tr.querySelector('td:nth-child(2)')"
               "?.textContent.endsWith(" +
               json(tail).dump() +
               ")).map(tr => tr.querySelector('td:nth-child(3)').textContent)"
               ".join('|') || 'none')";
    };
    const std::string rows = "[..." + drawer + ".querySelectorAll('tr[data-request-id]')].map(tr => tr.innerText)";
    const std::string nav_rows = "[..." + drawer + ".querySelectorAll('[data-nav-row]')].map(r => r.textContent)";
    const std::string tab_count = drawer + ".querySelector('[role=tab][data-view=network]').textContent";
    const std::string summary = drawer + ".querySelector('.orvane-devtools-summary')?.textContent ?? ''";
    const std::string issues = drawer + ".querySelectorAll('.orvane-devtools-issues > li').length";
    const std::string banner_over_rows = drawer + ".querySelector('.orvane-devtools-partial') !== null && " + drawer +
                                         ".querySelectorAll('tr[data-request-id]').length > 0";
    const std::string ids = "[..." + drawer +
                            ".querySelectorAll('tr[data-request-id]')].map(tr => tr.dataset.requestId)";
    for (const char* load : {"first load, before the drawer opened", "reload with the drawer open"}) {
        SCOPED_TRACE(load);
        ASSERT_TRUE(show_view(input, drawer, "network")) << eval(drawer + ".innerText");
        EXPECT_TRUE(wait_for(status_of("/missing.json") + " === '404 Not Found'", 30s)) << eval(rows);
        EXPECT_TRUE(wait_for(status_of("/gone.css") + " === 'Not loaded'", 10s)) << eval(rows);
        EXPECT_TRUE(wait_for(status_of("/app") + " === '200 OK'", 10s)) << eval(rows);
        // The latest load only (the log is not kept across loads here), under its own mark.
        EXPECT_TRUE(wait_for(tab_count + " === 'Network2'", 10s)) << eval(tab_count) << " " << eval(rows);
        EXPECT_TRUE(wait_for("(" + summary + ").includes(' · 2 errors · ')", 10s)) << eval(summary);
        EXPECT_EQ(eval(banner_over_rows), "false")
            << "the requests listed contradict the banner: " << eval(drawer + ".innerText");
        const std::string list = eval(nav_rows);
        EXPECT_NE(list.find("/app"), std::string::npos) << list;
        ASSERT_TRUE(show_view(input, drawer, "issues"));
        EXPECT_TRUE(wait_for(issues + " === 2", 10s)) << eval(drawer + ".innerText");
        shoot(std::string(load).starts_with("first") ? "devtools-drawer-first-load.png" : "devtools-drawer-reload.png");
        if (std::string(load).starts_with("reload")) break;
        // Reload from the panel's own button: the list then shows the new load's requests alone.
        ASSERT_TRUE(show_view(input, drawer, "network"));
        const std::string before = eval(ids);
        click(input, panel + ".querySelector('button[aria-label=\"Reload\"]')");
        std::string all_new = ids;
        all_new += ".length > 0 && !";
        all_new += before;
        all_new += ".some(id => ";
        all_new += ids;
        all_new += ".includes(id))";
        ASSERT_TRUE(wait_for(all_new, 30s)) << eval(rows);
    }
}

// A page that throws, logs an error and has three files that do not load, first shown with developer
// mode off (the default): nothing recorded its load, so the drawer, opened after it, says so where its
// lists and counts hold only what came after; its reload is recorded whole.
constexpr const char* broken_page = R"(<!doctype html><title>Broken</title><link rel="stylesheet" href="/gone.css">
<h1>Broken</h1><img src="/hero.png" alt="hero"><script src="/missing.js"></script>
<script>console.error('setup failed'); throw new Error('boom');</script>)";

class DevtoolsDrawerDevModeOffTest : public DevtoolsDrawerTest {
protected:
    bool developer_mode() const override { return false; }
};

TEST_F(DevtoolsDrawerDevModeOffTest, ALoadShownBeforeTheDrawerOpenedIsNeverReportedClean) {
    testing::FixtureServer server;
    server.page("/broken", broken_page);
    XInput input(window());
    ASSERT_TRUE(input.available());
    const std::string panel = open_own_panel(input, server.url("/broken"), "Broken");
    ASSERT_FALSE(HasFailure());
    const std::string drawer = open_drawer(input, panel);
    ASSERT_FALSE(HasFailure());
    const std::string text = drawer + ".innerText";
    const std::string note = drawer + ".querySelector('.orvane-devtools-partial')?.textContent ?? ''";
    const std::string rows = drawer + ".querySelectorAll('tr[data-request-id]').length";

    // Issues: not "no issues", but that recording began when the drawer opened.
    ASSERT_TRUE(show_view(input, drawer, "issues")) << eval(text);
    ASSERT_TRUE(wait_for(drawer + ".querySelector('[role=status]') === null", 30s)) << eval(text);
    EXPECT_TRUE(wait_for("(" + note + ").includes('Recording started when this drawer opened')", 10s)) << eval(text);
    EXPECT_EQ(eval("(" + text + ").includes('No issues on this tab.')"), "false") << eval(text);
    shoot("devtools-drawer-dev-off-first-load.png");
    // Network lists the load's requests from the engine's timing, and says their failures were not recorded.
    ASSERT_TRUE(show_view(input, drawer, "network")) << eval(text);
    EXPECT_TRUE(wait_for(rows + " >= 4", 30s)) << eval(text);
    EXPECT_TRUE(wait_for("(" + note + ").includes('Recording started when this drawer opened')", 10s)) << eval(text);
    shoot("devtools-drawer-dev-off-first-load-network.png");

    // The reload the note offers is recorded whole: the three files and both errors, and no note. Each
    // load's rows carry their own status: the reload's three files did not load, while the first load's
    // copies of them, never recorded, stay unknown.
    click(input, drawer + ".querySelector('.orvane-devtools-partial button')");
    const std::string statuses =
        "(() => { const loads = []; for (const tr of " + drawer +
        ".querySelectorAll('tbody tr')) {"
        " if (tr.dataset.navRow !== undefined) { loads.push([]); continue; }"
        " if (/gone\\.css|hero\\.png|missing\\.js/.test(tr.textContent))"
        " (loads[loads.length - 1] ?? (loads[0] = [])).push(tr.querySelector('td:nth-child(3)').textContent); }"
        " return loads; })()";
    EXPECT_TRUE(
        wait_for("(s => s.length === 2 && s[1].length === 3 && s[1].every(t => t === 'Not loaded'))(" + statuses + ")",
                 30s))
        << eval(statuses);
    shoot("devtools-drawer-dev-off-reload-network.png");
    EXPECT_EQ(eval("(" + statuses + ")[0].filter(t => t === 'Not loaded').length"), "0") << eval(statuses);
    EXPECT_TRUE(wait_for(drawer + ".querySelector('.orvane-devtools-partial') === null", 10s)) << eval(text);
    ASSERT_TRUE(show_view(input, drawer, "issues")) << eval(text);
    EXPECT_TRUE(wait_for(drawer + ".querySelectorAll('.orvane-devtools-issues > li').length >= 4", 10s)) << eval(text);
    EXPECT_EQ(eval("(" + note + ") === ''"), "true") << eval(text);
}

constexpr const char* provider_path = testing::provider_completions_path;

// The in-app agent as start-up assembles it, with the user's provider key, on a fake network that
// records which of the gateway's and the provider's endpoints are called.
class DevtoolsDrawerAgentTest : public DevtoolsDrawerTest {
protected:
    void before_build() override {
        m_env.emplace_back("KIVO_BASE_URL", net.origin());
        m_env.emplace_back("ORVANE_LANDING_URL", net.origin() + "/landing");
        m_env.emplace_back("ORVANE_GATEWAY_URL", net.origin() + "/gw");
        m_env.emplace_back("GATEWAY_API_KEY", std::nullopt);
        if (demo_services()) testing::install_demo_network(net);
        net.route(provider_path, [](const testing::FakeKivoNetwork::Request& r) {
            const json body = json::parse(r.body);
            const bool routing = body["messages"][0]["content"] == testing::router_system_prompt;
            const char* answer = routing ? R"({"conversation":true})" : "The stylesheet and the image did not load.";
            return testing::FakeKivoNetwork::Response{200, testing::provider_completion(answer), {}};
        });
        net.route("/gw/v1/web/search", [](const testing::FakeKivoNetwork::Request&) {
            return testing::FakeKivoNetwork::Response{200, R"({"answer":"Found on the web.","results":[]})", {}};
        });
        platform::install_credential_store(
            std::make_shared<platform::CredentialStore>("app.orvane.test",
                                                        std::make_shared<platform::MemoryCredentials>()));
        ASSERT_TRUE(platform::keychain_set("byok", "openrouter", "sk-drawer-test"));
    }
    // Whether the network has KIVO services; without them discovery finds none, as offline.
    virtual bool demo_services() const { return true; }

    void after_build() override {
        agent_runtime::AgentStateOptions options;
        options.llm.base_urls[llm::LlmProvider::OpenRouter] = net.origin() + "/openrouter/api/v1";
        options.device_id = [] { return std::string("device-drawer-test"); };
        manage_agent_state(*app, std::move(options));
    }

    // Switches the chat to Web mode (pressed again if a press landed while the window was still laying out).
    void use_web_mode(XInput& input) {
        const std::string web =
            "[...document.querySelectorAll('[role=menuitemradio]')].find(b => b.textContent.includes('Web'))";
        bool in_web = false;
        for (int attempt = 0; attempt < 5 && !in_web; ++attempt) {
            if (!wait_for(web, 2s)) click(input, "document.querySelector('.orvane-mode-chip')");
            if (wait_for(web, 3s)) click(input, web);
            in_web = wait_for("document.querySelector('.orvane-mode-chip')?.textContent.includes('Web')", 3s);
        }
        ASSERT_TRUE(in_web) << eval("document.querySelector('.orvane-mode-chip')?.textContent");
    }

    // Presses the drawer's "Ask AI about this tab" once, when it has data and the tab's page no longer
    // lies over it (the page's view moves up out of the opened drawer's way, later on a busy machine). A
    // second press would ask a second time: the question is waited for instead.
    void ask_about_tab(XInput& input, const std::string& drawer) {
        const std::string ask =
            "[..." + drawer +
            ".querySelectorAll('.orvane-devtools-ai button')].find(b => b.textContent === 'Ask AI about this tab')";
        ASSERT_TRUE(wait_for(ask + " && !" + ask + ".disabled", 30s)) << eval(drawer + ".innerText");
        net.clear_requests();
        const std::string questions = "document.querySelectorAll('.orvane-msg.is-user').length";
        const std::string asked = questions + " > " + eval(questions);
        ASSERT_NO_FATAL_FAILURE(press_when_clear(input, ask));
        ASSERT_TRUE(wait_for(asked, 30s))
            << "the question did not reach the chat: " << eval("document.querySelector('.orvane-chat')?.innerText");
    }

    // In Web mode, asks about the styled page's tab from its drawer and waits for the chat's answer.
    void ask_about_styled_tab_in_web_mode() {
        XInput input(window());
        ASSERT_TRUE(input.available());
        const std::string panel = open_own_panel(input, styled.url("/styled"), "Styled");
        ASSERT_FALSE(HasFailure());
        ASSERT_NO_FATAL_FAILURE(use_web_mode(input));
        const std::string drawer = open_drawer(input, panel);
        ASSERT_FALSE(HasFailure());
        ASSERT_NO_FATAL_FAILURE(ask_about_tab(input, drawer));
        ASSERT_TRUE(wait_for_reply()) << eval(
            "document.querySelector('.orvane-chat')?.innerText ?? document.body.innerText");
        EXPECT_NE(last_reply().find("The stylesheet and the image did not load."), std::string::npos) << last_reply();
    }

    testing::FakeKivoNetwork net;

private:
    std::list<testing::ScopedEnv> m_env;
};

TEST_F(DevtoolsDrawerAgentTest, AskingAboutATabInWebModeGoesToTheChatsModelNotToWebSearch) {
    ASSERT_NO_FATAL_FAILURE(ask_about_styled_tab_in_web_mode());

    // The report, with the page's local address, went to the model the user set up, and nothing to web
    // search or to a service's router.
    EXPECT_TRUE(net.requests("/gw/v1/web/search").empty()) << net.requests("/gw/v1/web/search").front().body;
    const auto calls = net.requests(provider_path);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].header("authorization"), "Bearer sk-drawer-test");
    EXPECT_NE(calls[0].body.find(styled.url("/styled")), std::string::npos) << calls[0].body;
    EXPECT_EQ(calls[0].body.find(testing::router_system_prompt), std::string::npos) << calls[0].body;
    shoot("devtools-drawer-ask-ai.png");
}

// A start with no KIVO service within reach (offline, or none published): the question about the tab
// still goes to the chat's model with the user's key, never to discovery's "no data services" answer.
class DevtoolsDrawerNoServicesTest : public DevtoolsDrawerAgentTest {
protected:
    bool demo_services() const override { return false; }
};

TEST_F(DevtoolsDrawerNoServicesTest, AskingAboutATabWithNoServicesAnswersFromTheChatsModel) {
    ASSERT_NO_FATAL_FAILURE(ask_about_styled_tab_in_web_mode());
    const auto calls = net.requests(provider_path);
    ASSERT_EQ(calls.size(), 1u) << "the chat's model was not asked";
    EXPECT_EQ(calls[0].header("authorization"), "Bearer sk-drawer-test");
    EXPECT_NE(calls[0].body.find(styled.url("/styled")), std::string::npos) << calls[0].body;
    EXPECT_TRUE(net.requests("/gw/v1/web/search").empty());
    // No failure card over the canvas: the turn was answered.
    EXPECT_EQ(eval("!!document.querySelector('.orvane-status-card.is-failed')"), "false");
    shoot("devtools-drawer-ask-ai-no-services.png");
}

}  // namespace
}  // namespace orvane::app
