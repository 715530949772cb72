// The web UI's main views inside the real main window under Xvfb: the top bar with its URL bar,
// the chat sidebar with its input bar and the canvas show; settings open on the General tab; a
// question with no agent behind it gets an answer in the chat instead of a spinner; Help shows the
// welcome guide. Screenshots go to $ORVANE_SCREENSHOT_DIR for CI to keep.
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "shell/builder.h"
#include "shell/headless.h"
#include "testing/desktop_window.h"
#include "testing/glib_pump.h"
#include "testing/web_view.h"
#include "x_input.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;

class UiViewsTest : public testing::DesktopWindowTest {
protected:
    void SetUp() override {
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        app = build_shell(shell::BackendKind::Gtk);
        open_main();
    }

    // Whether the element is laid out with a size and inside the window.
    bool shown(const std::string& selector) {
        return eval("(() => { const el = document.querySelector('" + selector +
                    "'); if (!el) return false; const r = el.getBoundingClientRect();"
                    " return r.width > 0 && r.height > 0 && r.left >= 0 && r.right <= innerWidth + 1; })()") == "true";
    }

    // The picture must show the views, not one flat colour.
    void shoot_painted(const char* name) {
        const auto shot = shoot(name);
        ASSERT_TRUE(shot);
        EXPECT_GT(shot->colours.size(), 8u) << "the window shows (almost) one flat colour";
    }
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
    shoot_painted("desktop-ui-main.png");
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
    shoot_painted("desktop-ui-settings.png");
}

// Demo Mode switched off in Settings with the pointer: the empty canvas and the notifications follow
// at once, without a restart.
TEST_F(UiViewsTest, DemoModeSwitchedInSettingsChangesTheCanvasAndTheNotificationsAtOnce) {
    XInput input(shell::gtk_window_of(*app->window("main")));
    ASSERT_TRUE(input.available());
    const std::string subtitle = "document.querySelector('.orvane-canvas-empty p').textContent";
    EXPECT_EQ(eval(subtitle),
              "\"Try the demo services: ask about news, music, shopping or your inbox, and the answers land here as "
              "panels.\"");
    ASSERT_TRUE(input.click_element(main, "document.querySelector('.orvane-topbar [data-tour=settings]')"));
    const std::string demo_switch = "document.querySelector('.orvane-settings [role=switch][aria-label=\"Demo Mode\"]')";
    ASSERT_TRUE(wait_for(demo_switch, 30s)) << "no Demo Mode switch in Settings";
    // The Version section's answer arrives later and moves the switch down: a press aimed before that
    // lands above it, as a person's would.
    ASSERT_TRUE(
        wait_for("document.querySelector('.orvane-settings-card .orvane-error-text') !== null ||"
                 " /You are running Orvane/.test(document.querySelector('.orvane-settings-card').textContent)",
                 30s));
    ASSERT_TRUE(input.click_element(main, demo_switch));
    ASSERT_TRUE(wait_for(demo_switch + ".getAttribute('aria-checked') === 'false'", 10s)) << "the switch stayed on";
    input.key("Escape");
    ASSERT_TRUE(wait_for("!document.querySelector('.orvane-settings')", 10s)) << "Escape left Settings open";
    EXPECT_EQ(eval(subtitle), "\"Ask anything in the chat, and the answers land here as panels.\"");

    ASSERT_TRUE(input.click_element(main, "document.querySelector('.orvane-topbar [data-tour=notifications]')"));
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-drawer')", 10s)) << "the bell opened no drawer";
    EXPECT_EQ(eval("document.querySelectorAll('.orvane-drawer li').length"), "0");
    EXPECT_EQ(eval("document.querySelector('.orvane-drawer .orvane-notif-empty')?.textContent"), "\"No notifications yet.\"");
    shoot_painted("desktop-ui-notifications-demo-off.png");
}

TEST_F(UiViewsTest, AQuestionWithoutAnAgentGetsAnAnswerNotASpinner) {
    enter(".orvane-input-field", "What is new today?");
    ASSERT_TRUE(wait_for("document.querySelectorAll('.orvane-msg.is-user').length === 1", 30s));
    // Without an agent body the shell declines the command; with one and no network the agent
    // reports why. Either way the reply fills in and the field is usable again.
    ASSERT_TRUE(wait_for_complete_reply(90s));
    const std::string reply = last_reply();
    std::cout << "reply: " << reply << "\n";
    EXPECT_EQ(eval("document.querySelector('.orvane-msg.is-user').textContent"), "\"What is new today?\"");
    shoot_painted("desktop-ui-chat.png");
}

TEST_F(UiViewsTest, HelpShowsTheWelcomeGuide) {
    eval("document.querySelector('.orvane-topbar [data-tour=help]').click()");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-welcome[role=dialog]') !== null", 30s));
    EXPECT_TRUE(shown(".orvane-welcome"));
    EXPECT_EQ(eval("document.querySelector('.orvane-welcome h2').textContent"), "\"Welcome to Orvane\"");
    shoot_painted("desktop-ui-welcome.png");
}

// The hostile HTML shared with the real-browser suite: links, then vectors, each in a paragraph of
// its own, then the unclosed one.
std::string hostile_html() {
    std::ifstream in(ORVANE_UI_FIXTURES "/hostile-html.json");
    const auto fixture = nlohmann::json::parse(in);
    std::string html;
    for (const char* list : {"links", "vectors"}) {
        for (const auto& entry : fixture.at(list)) html += "<p>" + entry.at("html").get<std::string>() + "</p>\n";
    }
    if (!html.empty()) html.pop_back();
    return html + fixture.at("unclosed").get<std::string>();
}

// What could run under `root`: active elements, handler attributes, and addresses that are not web
// addresses or "#".
constexpr const char* kLiveDanger =
    "((root) => { const found = []; for (const el of document.querySelector(root).querySelectorAll('*')) {"
    " if (/^(script|iframe|object|embed|svg|math|form|input|button|style|video|source|details)$/i.test(el.localName)) found.push(el.localName);"
    " for (const a of el.attributes) { if (/^on/i.test(a.name)) found.push(el.localName + '[' + a.name + ']');"
    " if (/^(href|src|action|srcdoc|data)$/i.test(a.name) && !/^(https?:|#$)/.test(a.value)) found.push(el.localName + '[' + a.name + ']'); } }"
    " return found; })";

// An image added after the content reports its error through a listener; once it has, the
// content's own images have had their turn.
constexpr const char* kCanary =
    "(() => { const img = document.createElement('img'); img.addEventListener('error', () => window.__ran.push('canary'));"
    " img.src = ''; document.body.appendChild(img); })()";

TEST_F(UiViewsTest, HostileServiceHtmlNeverRunsInTheEngine) {
    eval("window.__ran = []");
    const nlohmann::json article = {{"kivo_type", "kivo:article"},
                                    {"id", "a1"},
                                    {"title", "Hostile"},
                                    {"source_url", "https://news.example/a"},
                                    {"body_html", "<p>Readable text</p>" + hostile_html()}};
    app->emit_to("main", "agent:action_result",
                 {{"results", nlohmann::json::array({{{"success", true},
                                                      {"service", "dailo"},
                                                      {"hints", {{"category", "news"}}},
                                                      {"data", {{"items", nlohmann::json::array({article})}}}}})}});
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-article-card')", 30s));
    eval("document.querySelector('.orvane-article-card').click()");
    ASSERT_TRUE(wait_for("/Readable text/.test(document.querySelector('.orvane-article-body')?.textContent ?? '')", 30s));
    EXPECT_EQ(eval(std::string(kLiveDanger) + "('.orvane-article-body')"), "[]");

    // The refused links lead nowhere; the web address among them would open a page, so it stays
    // unclicked here.
    const std::string before = eval("location.href");
    EXPECT_EQ(eval("(() => { const refused = [...document.querySelectorAll('.orvane-article-body a')].filter((a) => a.getAttribute('href') === '#');"
                   " refused.forEach((a) => a.click()); return refused.length; })()"),
              "4");
    eval(kCanary);
    ASSERT_TRUE(wait_for("window.__ran.includes('canary')", 10s));
    EXPECT_EQ(eval("window.__ran"), "[\"canary\"]");
    EXPECT_EQ(eval("location.href"), before);
    shoot_painted("desktop-ui-hostile-article.png");

    // The same sanitised HTML, live in a page of the engine with no policy at all: an inline handler
    // does run there, the sanitised content still runs nothing.
    const std::string sanitised = nlohmann::json::parse(eval("document.querySelector('.orvane-article-body').innerHTML")).get<std::string>();
    GtkWidget* window = gtk_offscreen_window_new();
    auto* bare = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(bare, ("<!doctype html><html><body><button id=probe onclick=\"window.__ran.push('inline')\">probe</button>"
                                     "<div id=sanitised>" + sanitised + "</div></body></html>").c_str(),
                              "http://127.0.0.1/");
    const auto bare_eval = [&](const std::string& script) { return testing::eval_js(bare, script); };
    ASSERT_TRUE(testing::pump_until([&] { return bare_eval("document.readyState === 'complete' && document.getElementById('probe') !== null") == "true"; }, 30s));
    bare_eval("window.__ran = []; document.getElementById('probe').click()");
    ASSERT_EQ(bare_eval("window.__ran"), "[\"inline\"]");
    bare_eval("document.querySelectorAll('#sanitised a[href=\"#\"]').forEach((a) => a.click())");
    bare_eval(kCanary);
    ASSERT_TRUE(testing::pump_until([&] { return bare_eval("window.__ran.includes('canary')") == "true"; }, 10s));
    EXPECT_EQ(bare_eval("window.__ran"), "[\"inline\",\"canary\"]");
    EXPECT_EQ(bare_eval(std::string(kLiveDanger) + "('#sanitised')"), "[]");
    gtk_widget_destroy(window);
}

// Remote text in the data views (comments and slides of a visual post, a ride's places and driver,
// a transaction's labels) is drawn as text: nothing in it becomes an element, handler or address.
TEST_F(UiViewsTest, HostileTextInDataViewsStaysText) {
    eval("window.__ran = []");
    const std::string html = hostile_html();
    const std::string js = "javascript:window.__ran.push('address')";
    const nlohmann::json reel = {{"kivo_type", "kivo:reel"},
                                 {"id", "r1"},
                                 {"media_type", "image"},
                                 {"caption", html},
                                 {"author", {{"name", html}, {"avatar_url", js}}},
                                 {"media_items", nlohmann::json::array({js, {{"url", "data:text/html,<script>opener.__ran.push('data')</script>"}}})},
                                 {"comments", nlohmann::json::array({{{"author", {{"name", html}}}, {"text", html}}})}};
    const nlohmann::json ride = {{"kivo_type", "kivo:ride"},
                                 {"id", "x1"},
                                 {"status", html},
                                 {"origin", {{"name", html}, {"lat", 19.43}, {"lng", -99.13}}},
                                 {"destination", {{"name", html}, {"lat", 19.41}, {"lng", -99.17}}},
                                 {"driver", {{"name", html}, {"vehicle", html}}}};
    const auto result = [](const char* service, const nlohmann::json& item) {
        return nlohmann::json{{"success", true}, {"service", service}, {"data", {{"items", nlohmann::json::array({item})}}}};
    };
    app->emit_to("main", "agent:action_result", {{"results", nlohmann::json::array({result("chirpa", reel), result("ridely", ride)})}});
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-pulse-tile') && document.querySelector('.orvane-ride')", 30s));
    eval("document.querySelector('.orvane-pulse-tile').click(); document.querySelector('.orvane-ride').click()");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-pulse-comments li') && document.querySelector('.orvane-ride-open')", 30s));
    eval("document.querySelectorAll('.orvane-pulse-arrow.is-next').forEach((b) => b.click())");
    EXPECT_EQ(eval("document.querySelector('.orvane-pulse-comments li').textContent.includes('<img')"), "true");

    const std::string found = eval(
        "(() => { const found = []; for (const root of document.querySelectorAll('.orvane-pulse-open, .orvane-ride-open')) {"
        " for (const el of root.querySelectorAll('*')) {"
        " if (/^(script|iframe|object|embed|math|form|style|video|source|details|a)$/i.test(el.localName)) found.push(el.localName);"
        " for (const a of el.attributes) { if (/^on/i.test(a.name)) found.push(el.localName + '[' + a.name + ']');"
        " if (/^(href|src|action|srcdoc|data)$/i.test(a.name) && !/^(https?:|#$)/.test(a.value)) found.push(el.localName + '[' + a.name + ']'); } } }"
        " return found; })()");
    EXPECT_EQ(found, "[]");
    eval(kCanary);
    ASSERT_TRUE(wait_for("window.__ran.includes('canary')", 10s));
    EXPECT_EQ(eval("window.__ran"), "[\"canary\"]");
    // The panels fade in; shoot once they have.
    EXPECT_TRUE(wait_for("[...document.querySelectorAll('.orvane-panel')].every((p) => getComputedStyle(p).opacity === '1')", 10s));
    shoot_painted("desktop-ui-hostile-views.png");
}

}  // namespace
}  // namespace orvane::app
