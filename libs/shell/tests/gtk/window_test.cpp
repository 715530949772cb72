// The shell in WebKitGTK, under Xvfb (ctest runs this binary through xvfb-run).
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/builder.h"
#include "shell/gtk.h"
#include "shell/headless.h"
#include "shell/modules.h"
#include "test_site.h"
#include "testing/child_process.h"
#include "testing/fixture_server.h"
#include "testing/glib_pump.h"
#include "testing/scoped_env.h"
#include "testing/web_view.h"

namespace orvane::shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The bridges of this test's program: its own page "main" and streaming tabs.
BridgeKind test_bridges(std::string_view label) {
    if (label == "main") return BridgeKind::App;
    return label.starts_with("orvane-tab-streaming-app-") ? BridgeKind::Streaming : BridgeKind::None;
}

// "main" may call anything but secret_get; streaming surfaces only streaming_media_report.
class TestAuthority final : public CommandAuthority {
public:
    std::optional<Grants> admit(std::string_view command, const Caller& caller) const override {
        if (caller.webview_label == "main" && caller.local && command != "secret_get") return Grants{};
        if (test_bridges(caller.webview_label) == BridgeKind::Streaming && command == "streaming_media_report") {
            return Grants{};
        }
        return std::nullopt;
    }
};

struct Recorded {
    std::vector<std::pair<std::string, json>> calls;  // name, payload
    std::optional<json> find(std::string_view name) const {
        for (const auto& [n, payload] : calls) {
            if (n == name) return payload;
        }
        return std::nullopt;
    }
};

class GtkShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
            GTEST_SKIP() << "no display: ctest runs these tests under xvfb-run";
        }
        Context context;
        context.config.product_name = "Shell test";
        WindowConfig main;
        main.label = "main";
        main.url = "index.html";
        main.title = "Shell test";
        main.width = 1200;
        main.height = 800;
        main.min_width = 800;
        main.min_height = 500;
        context.config.windows.push_back(main);
        context.config.csp = "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; frame-src 'self'";
        context.assets = test_site_assets();
        context.authority = std::make_unique<TestAuthority>();
        auto built = Builder()
                         .backend(BackendKind::Gtk)
                         .bridge_policy(test_bridges)
                         .with_opener()
                         .invoke_handler([this](CommandCall& call) {
                             if (call.name == "no_such_command") return false;
                             recorded.calls.emplace_back(call.name, std::get<json>(call.payload));
                             call.reply.ok(call.name == "ping" ? json("pong") : json(nullptr));
                             return true;
                         })
                         .build(std::move(context));
        ASSERT_TRUE(built) << built.error().message;
        app = std::move(*built);
        ASSERT_TRUE(app->ready());
    }

    void TearDown() override { app.reset(); }

    WebKitWebView* view(std::string_view label) { return web_view_of(*app->webview(label)); }

    // Evaluates a script and returns its value as JSON text ("undefined" when it has none).
    std::string eval(std::string_view label, const std::string& script, const char* world = nullptr) {
        return testing::eval_js(view(label), script, world);
    }

    void load_html(std::string_view label, const char* html, const char* base) {
        webkit_web_view_load_html(view(label), html, base);
        // The new load starts later: until then the previous document reads as loaded.
        ASSERT_TRUE(testing::pump_until(
            [&] {
                const char* uri = webkit_web_view_get_uri(view(label));
                return !webkit_web_view_is_loading(view(label)) && uri != nullptr && std::string_view(uri) == base &&
                       eval(label, "document.readyState") == "\"complete\"";
            },
            10s))
            << "the page at " << base << " did not load";
    }

    bool wait_for_report() {
        return testing::pump_until([&] { return recorded.find("report").has_value(); }, 30s);
    }

    Recorded recorded;
    std::unique_ptr<App> app;
};

TEST_F(GtkShellTest, MainPageRunsUnderThePolicyAndCallsThroughTheBridge) {
    ASSERT_TRUE(wait_for_report()) << "the page never reported";
    const json report = recorded.find("report").value();
    SCOPED_TRACE(report.dump(2));

    // The policy travels as a header: the page's own inline script (hashed at build time) runs, one
    // added at run time (not hashed) is blocked.
    EXPECT_TRUE(report["hashedInlineRan"].get<bool>());
    EXPECT_FALSE(report["unhashedRan"].get<bool>());
    EXPECT_NE(std::find(report["violations"].begin(), report["violations"].end(), "script-src-elem"),
              report["violations"].end());

    EXPECT_TRUE(report["hasIpc"].get<bool>());
    EXPECT_EQ(report["ping"], (json{{"ok", "pong"}}));
    EXPECT_EQ(report["refused"], (json{{"err", "Command secret_get not allowed by ACL"}}));
    EXPECT_EQ(report["unknown"],
              (json{{"err", {{"error", "unknown_command"}, {"message", "Command no_such_command not found"}}}}));
    EXPECT_EQ(recorded.find("ping"), (json{{"value", "x"}}));

    // A frame of the page has no bridge, and what it posts without the launch secret is dropped.
    EXPECT_FALSE(report["frame"]["hasIpc"].get<bool>());
    EXPECT_TRUE(report["frame"]["hasHandler"].get<bool>()) << "the frame could not even try";
    testing::pump_until([] { return false; }, 200ms);
    EXPECT_FALSE(recorded.find("report_frame").has_value());

    // Events reach the listening page.
    app->emit("test:event", {{"n", 1}});
    ASSERT_TRUE(testing::pump_until([&] { return recorded.find("report_event").has_value(); }, 10s));
    EXPECT_EQ(recorded.find("report_event"), (json{{"event", "test:event"}, {"payload", {{"n", 1}}}}));
}

TEST_F(GtkShellTest, MainWindowHasItsConfiguredSize) {
    ASSERT_TRUE(wait_for_report());
    int width = 0, height = 0;
    gtk_window_get_size(gtk_window_of(*app->window("main")), &width, &height);
    EXPECT_EQ(width, 1200);
    EXPECT_EQ(height, 800);
    EXPECT_EQ(eval("main", "document.title"), "\"Shell test page\"");
    EXPECT_EQ(eval("main", "location.href"), "\"orvane://localhost/index.html\"");
}

TEST_F(GtkShellTest, ScreenshotOfTheWindowIsNotBlank) {
    ASSERT_TRUE(wait_for_report());
    GtkWindow* window = gtk_window_of(*app->window("main"));
    // Shoots again until the compositor has put the page's frame on screen (a loaded machine takes a while).
    std::optional<testing::WindowShot> shot;
    testing::pump_until(
        [&] {
            shot = testing::save_window_shot(window, "shell-main-window.png");
            return shot && shot->colours.size() > 3u && shot->colours.contains(0x1d3557);
        },
        10s);
    ASSERT_TRUE(shot);
    std::cout << "screenshot: " << shot->path.string() << "\n";
    // Non-blank: the page's colours are there, not one flat colour.
    EXPECT_GT(shot->colours.size(), 3u);
    EXPECT_TRUE(shot->colours.contains(0x1d3557)) << "the page background is missing";
}

// A blinking caret repaints its view for as long as the window sits idle: it rests after the desktop's
// blink time-out without input, and the next key press wakes it at the desktop's own pace. It rests
// with blinking still on: a caret that may not blink is painted at every frame.
TEST_F(GtkShellTest, CaretRestsAfterTheBlinkTimeOutAndBlinksAgainOnAKey) {
    GtkSettings* settings = gtk_settings_get_default();
    gint saved_timeout = 0, desktop_time = 0;
    g_object_get(settings, "gtk-cursor-blink-timeout", &saved_timeout, "gtk-cursor-blink-time", &desktop_time, nullptr);
    g_object_set(settings, "gtk-cursor-blink-timeout", 1, nullptr);
    // Blinking, at the desktop's pace or one too slow to see.
    const auto pace = [settings]() -> std::optional<gint> {
        gboolean on = FALSE;
        gint time = 0;
        g_object_get(settings, "gtk-cursor-blink", &on, "gtk-cursor-blink-time", &time, nullptr);
        return on != FALSE ? std::optional<gint>(time) : std::nullopt;
    };
    const auto blinks = [&] { return pace() == desktop_time; };
    const auto rests = [&] { return pace() > std::optional<gint>(60 * 60 * 1000); };
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(gtk_window_of(*app->window("main"))));
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(window)));
    const auto press_shift = [&] {
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.keyval = GDK_KEY_Shift_L;
        event->key.time = GDK_CURRENT_TIME;
        gdk_event_set_device(event, keyboard);
        gdk_event_put(event);
        gdk_event_free(event);
    };

    press_shift();  // restarts the time-out at its new length
    EXPECT_TRUE(testing::pump_until(rests, 5s)) << "the caret never rested with blinking on";
    press_shift();
    EXPECT_TRUE(testing::pump_until(blinks, 2s)) << "a key press did not wake the caret";
    g_object_set(settings, "gtk-cursor-blink-timeout", saved_timeout, nullptr);
}

// A crash of the program's own page leaves a window that shows its last frame and takes no input: the
// page loads again by itself, at once the first time and after a pause when it ends again soon after,
// and knows it came back; a reload after that is an ordinary one.
TEST_F(GtkShellTest, TheProgramsPageLoadsAgainAfterItsProcessCrashes) {
    ASSERT_TRUE(wait_for_report());
    EXPECT_EQ(recorded.find("report")->value("recovered", true), false);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        recorded.calls.clear();
        const auto victims = testing::engine_page_processes();
        ASSERT_FALSE(victims.empty());
        for (const pid_t pid : victims) kill(pid, SIGKILL);
        const auto killed = std::chrono::steady_clock::now();
        ASSERT_TRUE(wait_for_report()) << "the page did not come back";
        if (round == 1) {
            EXPECT_GE(std::chrono::steady_clock::now() - killed, 1500ms) << "a second crash came back at once";
        }
        EXPECT_EQ(recorded.find("ping"), (json{{"value", "x"}}))
            << "the page that came back cannot call through the bridge";
        EXPECT_EQ(recorded.find("report")->value("recovered", false), true) << "the page was not told it came back";
    }
    recorded.calls.clear();
    app->webview("main")->reload();
    ASSERT_TRUE(wait_for_report());
    EXPECT_EQ(recorded.find("report")->value("recovered", true), false) << "a plain reload counted as a recovery";
}

// Lines of a /proc file whose entries end in NUL (environ) or newline.
std::vector<std::string> proc_entries(const std::filesystem::path& path, char end) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string entry; std::getline(in, entry, end);) out.push_back(entry);
    return out;
}

// How the engine paints is left to the environment where it says; otherwise chosen from the GL there.
class PagePaintingTest : public GtkShellTest {
protected:
    void SetUp() override {
        m_env.emplace("WEBKIT_SKIA_ENABLE_CPU_RENDERING", configured());
        GtkShellTest::SetUp();
    }
    void TearDown() override {
        GtkShellTest::TearDown();
        m_env.reset();
    }
    virtual std::optional<std::string> configured() const { return std::nullopt; }

    // The painting variable and the painting threads of each page process, once the page has painted.
    std::vector<std::pair<std::string, std::vector<std::string>>> page_processes() {
        EXPECT_TRUE(wait_for_report());
        std::vector<std::pair<std::string, std::vector<std::string>>> out;
        for (const pid_t pid : testing::engine_page_processes()) {
            const std::filesystem::path proc = "/proc/" + std::to_string(pid);
            std::string painting = "(unset)";
            for (const auto& entry : proc_entries(proc / "environ", '\0')) {
                if (entry.starts_with("WEBKIT_SKIA_ENABLE_CPU_RENDERING=")) painting = entry;
            }
            std::vector<std::string> threads;
            for (const auto& task : std::filesystem::directory_iterator(proc / "task")) {
                const auto name = proc_entries(task.path() / "comm", '\n');
                if (!name.empty() && name[0].starts_with("Skia")) threads.push_back(name[0]);
            }
            out.emplace_back(painting, threads);
        }
        return out;
    }

private:
    std::optional<testing::ScopedEnv> m_env;
};

// Xvfb has no GPU, and its only GL is Mesa's software rasteriser: pages paint on the CPU, without the
// engine's GPU painting threads, which crash page processes there under load.
TEST_F(PagePaintingTest, PagesPaintOnTheCpuWhereTheOnlyGlIsASoftwareRasteriser) {
    const auto processes = page_processes();
    ASSERT_FALSE(processes.empty());
    for (const auto& [painting, threads] : processes) {
        EXPECT_EQ(painting, "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1");
        EXPECT_EQ(std::ranges::count(threads, "SkiaGPUWorker"), 0) << ::testing::PrintToString(threads);
    }
}

class ConfiguredPaintingTest : public PagePaintingTest {
    std::optional<std::string> configured() const override { return "0"; }
};

TEST_F(ConfiguredPaintingTest, WhatTheEnvironmentSaysStands) {
    const auto processes = page_processes();
    ASSERT_FALSE(processes.empty());
    for (const auto& [painting, _] : processes) EXPECT_EQ(painting, "WEBKIT_SKIA_ENABLE_CPU_RENDERING=0");
}

TEST_F(GtkShellTest, BrowserTabHasNoBridgeAndCannotLoadTheProgramsPages) {
    WebviewConfig tab;
    tab.label = "orvane-tab-1";
    tab.url = "about:blank";
    tab.bounds = {10, 10, 300, 200};
    ASSERT_TRUE(app->add_child_webview("main", tab));
    load_html("orvane-tab-1", "<html><body>remote</body></html>", "https://example.test/");
    EXPECT_EQ(eval("orvane-tab-1", "typeof window.__ORVANE_IPC__"), "\"undefined\"");
    EXPECT_EQ(eval("orvane-tab-1", "String(!!(window.webkit && window.webkit.messageHandlers && "
                                   "window.webkit.messageHandlers.orvane))"),
              "\"false\"");

    // The program's scheme exists only in its own web context.
    app->webview("orvane-tab-1")->navigate("orvane://localhost/index.html");
    testing::pump_until([] { return false; }, 1s);
    EXPECT_NE(eval("orvane-tab-1", "document.title"), "\"Shell test page\"");
}

TEST_F(GtkShellTest, StreamingSurfaceBridgeLivesOnlyInTheProbeWorld) {
    WebviewConfig surface;
    surface.label = "orvane-tab-streaming-app-test";
    surface.url = "about:blank";
    surface.bounds = {10, 10, 300, 200};
    ASSERT_TRUE(app->add_child_webview("main", surface));
    load_html(surface.label, "<html><body>service</body></html>", "https://www.example.test/watch");

    EXPECT_EQ(eval(surface.label, "typeof window.__ORVANE_IPC__"), "\"undefined\"");
    const char* world = probe_world.data();
    EXPECT_EQ(eval(surface.label, "typeof window.__ORVANE_IPC__", world), "\"object\"");
    eval(surface.label,
         "window.__ORVANE_IPC__.invoke('streaming_media_report', {report: {playing: true}})"
         ".then(v => window.__answer = {ok: v}, e => window.__answer = {err: e}); 0",
         world);
    eval(surface.label,
         "window.__ORVANE_IPC__.invoke('ping', {}).then(v => window.__ping = {ok: v}, e => window.__ping = {err: e}); 0",
         world);
    // The refused ping can answer before the allowed call, which runs its body first.
    std::string seen;
    ASSERT_TRUE(testing::pump_until(
        [&] {
            seen = eval(surface.label, "typeof window.__ping + typeof window.__answer", world);
            return seen == "\"objectobject\"";
        },
        10s))
        << seen;
    EXPECT_EQ(eval(surface.label, "window.__answer", world), R"({"ok":null})");
    EXPECT_EQ(eval(surface.label, "window.__ping", world), R"({"err":"Command ping not allowed by ACL"})");
    EXPECT_EQ(recorded.find("streaming_media_report"), (json{{"report", {{"playing", true}}}}));
}

// A page script runs in the page's own world of every frame before the page's scripts, and what it
// sends as a DOM event with a JSON string reaches a script of the probe world in the top frame.
TEST_F(GtkShellTest, PageScriptsRunInEveryFrameAndHandOverToTheProbeWorld) {
    testing::FixtureServer server;
    server.page("/top", "<script>window.pageSaw = typeof window.__early;</script><iframe src='/child'></iframe>");
    server.page("/child", "<script>parent.postMessage('child:' + typeof window.__early, '*');</script>");
    WebviewConfig surface;
    surface.label = "orvane-tab-streaming-app-test";
    surface.url = server.url("/top");
    surface.bounds = {10, 10, 300, 200};
    surface.page_scripts = {
        "window.__early = 1; if (window.top === window) addEventListener('message', (e) => { window.childSaid = e.data; "
        "window.dispatchEvent(new CustomEvent('orvane-media-report', {detail: JSON.stringify({from: 'page'})})); });"};
    surface.probe_scripts = {
        "addEventListener('orvane-media-report', (e) => { window.relayed = typeof e.detail === 'string' ? "
        "JSON.parse(e.detail) : null; });"};
    ASSERT_TRUE(app->add_child_webview("main", surface));
    const char* world = probe_world.data();
    ASSERT_TRUE(testing::pump_until([&] { return eval(surface.label, "window.childSaid") != "undefined"; }, 10s));
    EXPECT_EQ(eval(surface.label, "window.pageSaw"), "\"number\"");
    EXPECT_EQ(eval(surface.label, "window.childSaid"), "\"child:number\"");
    ASSERT_TRUE(testing::pump_until([&] { return eval(surface.label, "window.relayed", world) != "undefined"; }, 5s));
    EXPECT_EQ(eval(surface.label, "window.relayed", world), R"({"from":"page"})");
    // The page's own world does not see the probe world's globals.
    EXPECT_EQ(eval(surface.label, "typeof window.relayed"), "\"undefined\"");
}

// The navigation hook hears the top frame's loads and a server redirect's new address before its
// page commits, never a frame's own; a refused redirect leaves the page that was there.
TEST_F(GtkShellTest, NavigationHookSeesRedirectsOfTheTopFrameAndMayStopThem) {
    testing::FixtureServer server;
    server.page("/top", "<title>top</title><iframe src='/frame'></iframe><a id='go' href='/jump'>go</a>");
    server.page("/frame", "<title>frame</title>");
    server.page("/landed", "<title>landed</title><script>fetch('/ran');</script>");
    testing::FixtureServer::Response jump;
    jump.status = 302;
    jump.headers = {{"Location", server.url("/landed")}};
    server.set("/jump", jump);
    std::vector<Navigation> seen;
    WebviewConfig tab;
    tab.label = "orvane-tab-guarded";
    tab.url = server.url("/top");
    tab.bounds = {10, 10, 300, 200};
    tab.on_navigation = [&](Webview&, const Navigation& n) {
        seen.push_back(n);
        return n.url.find("/landed") == std::string::npos;
    };
    ASSERT_TRUE(app->add_child_webview("main", tab));
    ASSERT_TRUE(testing::pump_until([&] { return server.hits("/frame") > 0 && !webkit_web_view_is_loading(view(tab.label)); }, 10s));
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].url, server.url("/top"));
    EXPECT_FALSE(seen[0].redirect);

    app->webview(tab.label)->navigate(server.url("/jump"));
    ASSERT_TRUE(testing::pump_until([&] { return seen.size() >= 3 && !webkit_web_view_is_loading(view(tab.label)); }, 10s));
    EXPECT_EQ(seen[1].url, server.url("/jump"));
    EXPECT_TRUE(seen[2].redirect);
    EXPECT_EQ(seen[2].url, server.url("/landed"));
    // The engine may already have asked for it, but nothing of it ran.
    testing::pump_until([] { return false; }, 500ms);
    EXPECT_EQ(server.hits("/ran"), 0U) << "the refused page ran";
    EXPECT_EQ(app->webview(tab.label)->url(), server.url("/top"));
    EXPECT_EQ(eval(tab.label, "document.title"), "\"top\"");
}

TEST_F(GtkShellTest, ClosingTheMainWindowEndsTheLoopThroughTheExitEvent) {
    ASSERT_TRUE(wait_for_report());
    std::vector<RunEvent> events;
    app->window("main")->close();
    const auto status = app->run([&](App&, RunEvent event) { events.push_back(event); });
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(events, std::vector<RunEvent>{RunEvent::Exit});
    EXPECT_EQ(app->window("main"), nullptr);
}

}  // namespace
}  // namespace orvane::shell
