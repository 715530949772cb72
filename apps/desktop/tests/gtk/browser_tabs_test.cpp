// Browser tabs in WebKitGTK under Xvfb, with the program assembled as start-up does: three tabs on
// the default, the private and a project profile against a loopback fixture server, driven by the
// main page's commands exactly as the UI sends them.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/startup.h"
#include "app_commands/whats_new.h"
#include "base/files.h"
#include "browser/profiles.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "shell/headless.h"
#include "testing/fixture_server.h"
#include "testing/glib_pump.h"
#include "testing/loopback_port.h"
#include "testing/web_view.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::FixtureServer;
using nlohmann::json;

// Every file under `dir` whose bytes hold `needle`.
std::vector<fs::path> files_holding(const fs::path& dir, std::string_view needle) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
        if (ec || !it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(needle) != std::string::npos) out.push_back(it->path());
    }
    return out;
}

class BrowserTabsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
            GTEST_SKIP() << "no display: ctest runs these tests under Xvfb";
        }
        m_data = fs::temp_directory_path() / ("orvane-tabs-test-" + std::to_string(::getpid()));
        fs::create_directories(m_data);
        setenv("XDG_DATA_HOME", m_data.c_str(), 1);
        // Start-up's first step: a fresh install records its version, so no what's-new notice covers
        // the tabs.
        ASSERT_TRUE(bootstrap_whats_new());
        // Each tab gets a cookie and a stored value named after its query.
        for (const std::string id : {"d", "e", "p"}) {
            server.route("/set-" + id, [id](const FixtureServer::Request&) {
                FixtureServer::Response r;
                r.body = "<!doctype html><title>set</title><body>stored<script>localStorage.setItem('k', '" + id +
                         "')</script></body>";
                r.headers = {{"Set-Cookie", "who=" + id + "-cookie; Max-Age=3600; Path=/"}};
                return r;
            });
        }
        server.page("/next", "<!doctype html><title>next</title><body>next page</body>");

        app = build_shell(shell::BackendKind::Gtk);
        ASSERT_TRUE(app->ready());
        main = shell::web_view_of(*app->webview("main"));
        orvane::testing::start_past_welcome(main);
        ASSERT_TRUE(orvane::testing::pump_until(
            [&] { return !webkit_web_view_is_loading(main) && eval(main, "document.readyState") == "\"complete\""; }, 30s));
        eval(main, "window.__loaded = []; window.__ORVANE_IPC__.listen('browser:page-loaded', p => window.__loaded.push(p)); 0");
        orvane::testing::pump_for(200ms);
    }

    void TearDown() override {
        app.reset();
        std::error_code ec;
        fs::remove_all(m_data, ec);
    }

    std::string eval(WebKitWebView* view, const std::string& script) { return orvane::testing::eval_js(view, script); }
    WebKitWebView* tab(const std::string& id) {
        shell::Webview* webview = app->webview("orvane-tab-" + id);
        return webview != nullptr ? shell::web_view_of(*webview) : nullptr;
    }

    // Calls a command from the main page; its reply as {"ok": value} or {"err": reason}.
    json invoke(const std::string& cmd, const json& args) {
        const std::string slot = "window.__call_" + std::to_string(++m_calls);
        eval(main, "window.__ORVANE_IPC__.invoke('" + cmd + "', " + args.dump() + ").then(v => " + slot +
                       " = {ok: v === undefined ? null : v}, e => " + slot + " = {err: e}); 0");
        orvane::testing::pump_until([&] { return eval(main, "typeof " + slot) == "\"object\""; }, 30s);
        return json::parse(eval(main, slot));
    }

    // The page-loaded events the main page has heard for a tab.
    std::vector<std::string> loads(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& e : json::parse(eval(main, "window.__loaded"))) {
            if (e["payload"]["tab_id"] == id) out.push_back(e["payload"]["url"]);
        }
        return out;
    }

    GdkRectangle allocation(const std::string& id) {
        GdkRectangle r{};
        gtk_widget_get_allocation(GTK_WIDGET(tab(id)), &r);
        return r;
    }

    FixtureServer server;
    std::unique_ptr<shell::App> app;
    WebKitWebView* main = nullptr;
    fs::path m_data;

private:
    int m_calls = 0;
};

TEST_F(BrowserTabsTest, ThreeProfilesKeepTheirOwnSiteData) {
    const std::map<std::string, json> profiles = {
        {"d", nullptr}, {"e", {{"kind", "ephemeral"}}}, {"p", {{"kind", "project"}, {"id", "ITest"}, {"label", "Tests"}}}};
    int x = 0;
    for (const auto& [id, profile] : profiles) {
        json args = {{"tabId", id}, {"url", server.url("/set-" + id)}, {"x", x}, {"y", 40}, {"w", 300}, {"h", 200}};
        if (!profile.is_null()) args["profile"] = profile;
        ASSERT_EQ(invoke("browser_tab_open", args), (json{{"ok", nullptr}})) << id;
        x += 320;
    }
    for (const auto& [id, _] : profiles) {
        ASSERT_TRUE(orvane::testing::pump_until([&] { return !loads(id).empty(); }, 20s)) << id;
    }
    orvane::testing::pump_for(500ms);
    for (const auto& [id, _] : profiles) EXPECT_EQ(loads(id), std::vector<std::string>{server.url("/set-" + id)}) << id;

    // Placed where asked; hidden off-screen and shown again with the page still alive.
    EXPECT_EQ(allocation("e").x, 320);
    EXPECT_EQ(allocation("e").width, 300);
    eval(tab("e"), "window.pageVar = 'kept'; 0");
    ASSERT_EQ(invoke("browser_tab_hide", {{"tabId", "e"}}), (json{{"ok", nullptr}}));
    ASSERT_TRUE(orvane::testing::pump_until([&] { return allocation("e").x < -49999; }));
    ASSERT_EQ(invoke("browser_tab_set_bounds", {{"tabId", "e"}, {"x", 20}, {"y", 300}, {"w", 280}, {"h", 180}}),
              (json{{"ok", nullptr}}));
    ASSERT_TRUE(orvane::testing::pump_until([&] { return allocation("e").x == 20 && allocation("e").height == 180; }));
    EXPECT_EQ(eval(tab("e"), "window.pageVar"), "\"kept\"");
    EXPECT_EQ(loads("e").size(), 1u);  // moving never reloads

    // Each profile sees its own cookie and stored value.
    for (const auto& [id, _] : profiles) {
        EXPECT_EQ(eval(tab(id), "document.cookie"), "\"who=" + id + "-cookie\"") << id;
        EXPECT_EQ(eval(tab(id), "localStorage.getItem('k')"), "\"" + id + "\"") << id;
    }

    // The project profile's cookies land in its own folder; the private one writes nothing.
    const fs::path project = m_data / "orvane" / "browser-profiles" / browser::profile_uuid("itest");
    ASSERT_TRUE(orvane::testing::pump_until([&] { return !files_holding(project, "p-cookie").empty(); }, 10s));
    EXPECT_TRUE(files_holding(m_data, "e-cookie").empty());
    for (const auto& file : files_holding(m_data, "p-cookie")) EXPECT_TRUE(file.string().starts_with(project.string())) << file;
    EXPECT_NE(base::read_file(m_data / "orvane" / "browser-profiles.json").value_or("").find("\"label\": \"Tests\""),
              std::string::npos);

    // Clearing one tab's cookies and local storage leaves the others theirs.
    const json cleared = invoke("browser_tab_clear_site_data",
                                {{"tabId", "d"}, {"kinds", {"cookies", "localStorage"}}, {"reload", true}});
    ASSERT_TRUE(cleared.contains("ok")) << cleared;
    EXPECT_EQ(cleared["ok"]["host"], "127.0.0.1");
    EXPECT_EQ(cleared["ok"]["cleared"], (json{server.origin(), "127.0.0.1"}));
    EXPECT_EQ(cleared["ok"]["reloaded"], true);
    ASSERT_TRUE(orvane::testing::pump_until([&] { return loads("d").size() == 2; }, 20s));
    // The reload stored a new value and got a new cookie from the server: clear once more, no reload.
    const json again = invoke("browser_tab_clear_site_data", {{"tabId", "d"}, {"kinds", {"cookies", "localStorage"}}});
    ASSERT_TRUE(again.contains("ok")) << again;
    // The page's process hears of the cleared cookies a moment after the store has dropped them.
    orvane::testing::pump_until([&] { return eval(tab("d"), "document.cookie") == "\"\""; }, 5s);
    EXPECT_EQ(eval(tab("d"), "document.cookie"), "\"\"");
    EXPECT_EQ(eval(tab("d"), "localStorage.getItem('k')"), "null");
    for (const std::string id : {"e", "p"}) {
        EXPECT_EQ(eval(tab(id), "document.cookie"), "\"who=" + id + "-cookie\"") << id;
        EXPECT_EQ(eval(tab(id), "localStorage.getItem('k')"), "\"" + id + "\"") << id;
    }

    // Following a link inside a tab is a load too.
    eval(tab("p"), "location.href = '/next'; 0");
    ASSERT_TRUE(orvane::testing::pump_until([&] { return loads("p").size() == 2; }, 20s));
    EXPECT_EQ(loads("p")[1], server.url("/next"));
    orvane::testing::pump_for(300ms);
    EXPECT_EQ(loads("d").size(), 2u);
    EXPECT_EQ(loads("e").size(), 1u);
    EXPECT_EQ(loads("p").size(), 2u);

    // A closed tab frees its webview, and then its profile can be deleted for good.
    ASSERT_EQ(invoke("browser_tab_close", {{"tabId", "p"}}), (json{{"ok", nullptr}}));
    EXPECT_EQ(tab("p"), nullptr);
    orvane::testing::pump_for(500ms);
    const json deleted = invoke("browser_profile_delete", {{"id", "itest"}});
    ASSERT_TRUE(deleted.contains("ok")) << deleted;
    EXPECT_EQ(deleted["ok"]["wiped"], true);
    orvane::testing::pump_for(1s);
    EXPECT_FALSE(fs::exists(project));
}

TEST_F(BrowserTabsTest, AFailedLoadShowsAnErrorPageAtTheFailingAddress) {
    // A loopback port nothing listens on, which no test beside this one can take meanwhile.
    const orvane::testing::RefusedPort refused;
    ASSERT_NE(refused.port(), 0);
    const std::string dead = refused.url("/");
    ASSERT_EQ(invoke("browser_tab_open", {{"tabId", "x"}, {"url", dead}, {"x", 0}, {"y", 0}, {"w", 400}, {"h", 300}}),
              (json{{"ok", nullptr}}));
    ASSERT_TRUE(orvane::testing::pump_until([&] { return !loads("x").empty(); }, 20s));
    // Not a blank page: the error page names what failed, at the failing address.
    ASSERT_TRUE(orvane::testing::pump_until([&] {
        const char* title = webkit_web_view_get_title(tab("x"));
        return title != nullptr && std::string_view(title) == "Page not available";
    }, 10s)) << (webkit_web_view_get_title(tab("x")) ? webkit_web_view_get_title(tab("x")) : "(no title)");
    EXPECT_EQ(std::string(webkit_web_view_get_uri(tab("x"))), dead);
    orvane::testing::pump_for(300ms);
    EXPECT_EQ(loads("x"), std::vector<std::string>{dead});
}

TEST_F(BrowserTabsTest, ABrowserPanelOpenedFromTheCanvasShowsTheRealPageOverItsBody) {
    server.page("/shot", "<!doctype html><html><head><title>Fixture shop</title><style>"
                         "body{margin:0;background:#1f7a4d;color:#fff;font:28px sans-serif}"
                         "h1{margin:0;padding:40px;background:#f2a516;color:#222}p{padding:0 40px}</style></head><body>"
                         "<h1>Fixture shop</h1><p>A real page served from 127.0.0.1, drawn by the tab's own web view "
                         "over the browser panel's body.</p></body></html>");
    // A view of the page asks to open a link with Ctrl held: the app opens it in a browser panel on
    // the canvas without asking.
    eval(main, "window.dispatchEvent(new CustomEvent('orvane:open-link', {detail: {url: '" + server.url("/shot") +
                   "', modifiers: {ctrlKey: true}}, cancelable: true})); 0");
    std::string label;
    ASSERT_TRUE(orvane::testing::pump_until([&] {
        for (const auto& l : app->webview_labels()) {
            if (l.starts_with("orvane-tab-")) label = l;
        }
        return !label.empty() && !loads(label.substr(11)).empty();
    }, 20s));
    const std::string id = label.substr(11);
    EXPECT_EQ(loads(id), std::vector<std::string>{server.url("/shot")});

    // The tab sits exactly over the panel's page area.
    const std::string area_script = "(() => { const r = document.querySelector('[data-browser-tab=\"" + id +
                                    "\"] .orvane-browser-surface').getBoundingClientRect();"
                                    " return [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)]; })()";
    ASSERT_TRUE(orvane::testing::pump_until([&] {
        const auto area = json::parse(eval(main, area_script));
        const GdkRectangle a = allocation(id);
        return area == json{a.x, a.y, a.width, a.height};
    }, 10s)) << eval(main, area_script) << " vs " << allocation(id).x << "," << allocation(id).y << " "
             << allocation(id).width << "x" << allocation(id).height;
    EXPECT_EQ(eval(tab(id), "document.title"), "\"Fixture shop\"");

    orvane::testing::pump_for(1500ms);  // let both pages paint
    const auto shot = orvane::testing::save_window_shot(shell::gtk_window_of(*app->window("main")), "desktop-browser-panel.png");
    ASSERT_TRUE(shot);
    std::cout << "screenshot: " << shot->path.string() << "\n";
    EXPECT_TRUE(shot->colours.contains(0x1f7a4d)) << "the page's own background is not on screen";
    EXPECT_TRUE(shot->colours.contains(0xf2a516)) << "the page's heading is not on screen";
}

// A coding agent's open_tab reaches the UI as an event; the UI opens a browser panel under exactly
// the requested id, so the new webview completes the agent's request. Malformed requests open nothing.
TEST_F(BrowserTabsTest, AnOpenTabRequestOpensABrowserTabUnderTheRequestedId) {
    server.page("/agent", "<!doctype html><title>Agent page</title><body>asked for by an agent</body>");
    for (const json& bad : {json{{"requestId", "panel-mcp-bad1"}, {"tabId", "panel-mcp-bad1"}, {"url", "javascript:alert(1)"}},
                            json{{"requestId", "x"}, {"tabId", "streaming-app-netflix"}, {"url", server.url("/agent")}},
                            json{{"requestId", "x"}, {"tabId", "panel-mcp-bad2"}, {"url", server.url("/agent")},
                                 {"owner", {{"kind", "plugin"}}}}}) {
        app->emit_to("main", "devmcp:open-tab-request", bad);
    }
    app->emit_to("main", "devmcp:open-tab-request",
                 {{"requestId", "panel-mcp-0123456789"}, {"tabId", "panel-mcp-0123456789"}, {"url", server.url("/agent")}});
    ASSERT_TRUE(orvane::testing::pump_until([&] { return !loads("panel-mcp-0123456789").empty(); }, 20s));
    EXPECT_EQ(loads("panel-mcp-0123456789"), std::vector<std::string>{server.url("/agent")});
    EXPECT_EQ(eval(main, "!!document.querySelector('[data-browser-tab=\"panel-mcp-0123456789\"]')"), "true");
    for (const auto& label : app->webview_labels()) {
        EXPECT_FALSE(label.find("bad") != std::string::npos || label.find("netflix") != std::string::npos) << label;
    }
}

}  // namespace
}  // namespace orvane::app
