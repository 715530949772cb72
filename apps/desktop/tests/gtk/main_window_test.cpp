// The browser's main window in WebKitGTK, assembled exactly as start-up does, under Xvfb (ctest runs
// this binary through xvfb-run): the embedded UI under its policy, and commands from the page through
// the permission manifest and the dispatcher.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "app/startup.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "shell/headless.h"
#include "testing/glib_pump.h"
#include "testing/web_view.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
            GTEST_SKIP() << "no display: ctest runs these tests under xvfb-run";
        }
        // The main page keeps its website data under the data folder: a fresh one per test.
        m_data = std::filesystem::temp_directory_path() / ("orvane-gtk-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_data);
        setenv("XDG_DATA_HOME", m_data.c_str(), 1);

        app = build_shell(shell::BackendKind::Gtk);
        ASSERT_TRUE(app->ready());
        main = shell::web_view_of(*app->webview("main"));
        testing::start_past_welcome(main);
        ASSERT_TRUE(testing::pump_until(
            [&] { return !webkit_web_view_is_loading(main) && eval("document.readyState") == "\"complete\""; }, 30s));
    }

    void TearDown() override {
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_data, ec);
    }

    // Evaluates a script in the main page; its value as JSON text ("undefined" when it has none).
    std::string eval(const std::string& script) { return testing::eval_js(main, script); }

    // A loaded machine can take a while to paint: shoot again until the picture shows what it should,
    // for up to 20 s (ten tries were too few while the whole suite ran).
    template <typename Check>
    std::optional<testing::WindowShot> shoot_until(std::string_view name, Check check) {
        std::optional<testing::WindowShot> shot;
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            testing::pump_until([] { return false; }, 500ms);
            shot = testing::save_window_shot(shell::gtk_window_of(*app->window("main")), name);
            if (shot && check(*shot)) break;
        }
        return shot;
    }

    // Whether the window shows `colour` in the box of the page's element, every pixel looked at: the
    // screenshot's 4-pixel grid can fall between the strokes of a line of text.
    bool element_shows(const std::string& element, std::uint32_t colour) {
        const auto box = nlohmann::json::parse(
            eval("(() => { const r = " + element +
                 "?.getBoundingClientRect(); return r ? [Math.floor(r.x), "
                 "Math.floor(r.y), Math.ceil(r.width), Math.ceil(r.height)] : null; })()"),
            nullptr, false);
        if (!box.is_array() || box.size() != 4) return false;
        GtkWidget* toplevel = GTK_WIDGET(shell::gtk_window_of(*app->window("main")));
        int x = 0;
        int y = 0;
        if (!gtk_widget_translate_coordinates(GTK_WIDGET(main), toplevel, box[0].get<int>(), box[1].get<int>(), &x, &y))
            return false;
        GdkWindow* window = gtk_widget_get_window(toplevel);
        if (window == nullptr || x < 0 || y < 0) return false;
        const int width = std::min(box[2].get<int>(), gdk_window_get_width(window) - x);
        const int height = std::min(box[3].get<int>(), gdk_window_get_height(window) - y);
        if (width <= 0 || height <= 0) return false;
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, x, y, width, height);
        if (shot == nullptr) return false;
        const int channels = gdk_pixbuf_get_n_channels(shot);
        const int stride = gdk_pixbuf_get_rowstride(shot);
        const guchar* pixels = gdk_pixbuf_read_pixels(shot);
        bool found = false;
        for (int row = 0; row < height && !found; ++row) {
            for (int col = 0; col < width && !found; ++col) {
                const guchar* p = pixels + static_cast<std::ptrdiff_t>(row) * stride +
                                  static_cast<std::ptrdiff_t>(col) * channels;
                found = ((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]) == colour;
            }
        }
        g_object_unref(shot);
        return found;
    }

    // Calls a command from the page and returns {"ok": value} or {"err": reason} as JSON text.
    std::string invoke(const std::string& cmd, const std::string& args_json) {
        const std::string slot = "window.__test_" + std::to_string(++m_calls);
        eval("window.__ORVANE_IPC__.invoke('" + cmd + "', " + args_json + ").then(v => " + slot + " = {ok: v}, e => " +
             slot + " = {err: e}); 0");
        testing::pump_until([&] { return eval("typeof " + slot) == "\"object\""; }, 10s);
        return eval(slot);
    }

    std::unique_ptr<shell::App> app;
    WebKitWebView* main = nullptr;

private:
    std::filesystem::path m_data;
    int m_calls = 0;
};

TEST_F(MainWindowTest, ShowsTheEmbeddedIndexPageAt1200By800) {
    EXPECT_EQ(eval("location.href"), "\"orvane://localhost/index.html\"");
    EXPECT_EQ(eval("document.title"), "\"Orvane\"");
    EXPECT_EQ(eval("document.getElementById('root') !== null"), "true");
    int width = 0, height = 0;
    gtk_window_get_size(shell::gtk_window_of(*app->window("main")), &width, &height);
    EXPECT_EQ(width, 1200);
    EXPECT_EQ(height, 800);
}

TEST_F(MainWindowTest, PolicyHeaderBlocksAnInlineScriptWithoutAHash) {
    EXPECT_EQ(eval("(() => { const s = document.createElement('script'); s.textContent = 'window.__injected = 1';"
                   " document.head.appendChild(s); return typeof window.__injected; })()"),
              "\"undefined\"");
}

TEST_F(MainWindowTest, CommandsPassThePermissionManifestAndTheDispatcher) {
    EXPECT_EQ(invoke("ping", "{value: 1}"), R"({"ok":"pong"})");
    EXPECT_EQ(invoke("secret_get", "{scope: 'byok', key: 'x'}"), R"({"err":"Command secret_get not allowed by ACL"})");
    EXPECT_EQ(invoke("Ping", "{}"), R"({"err":"Command Ping not allowed by ACL"})");
    EXPECT_EQ(invoke("streaming_media_report", "{report: {}}"),
              R"({"err":"Command streaming_media_report not allowed by ACL"})");
}

TEST_F(MainWindowTest, ScreenshotOfTheMainWindowIsNotBlank) {
    const auto shot = shoot_until("desktop-main-window.png",
                                  [](const testing::WindowShot& s) { return s.colours.size() > 8u; });
    ASSERT_TRUE(shot);
    std::cout << "screenshot: " << shot->path.string() << "\n";
    EXPECT_GT(shot->colours.size(), 8u) << "the window shows (almost) one flat colour";
}

// The bookmarks overlay in the real window, over the real commands and store.
TEST_F(MainWindowTest, BookmarksOverlayListsWhatTheCommandsStored) {
    const std::string bar = "00000000-0000-4000-8000-000000000001";
    const std::string folder = invoke("bookmarks_add", "{input: {kind: 'folder', title: 'Recetas', parentId: '" + bar + "'}}");
    ASSERT_NE(folder.find("\"ok\""), std::string::npos) << folder;
    const std::string id = folder.substr(folder.find("\"id\":\"") + 6, 36);
    ASSERT_NE(invoke("bookmarks_add", "{input: {title: 'Café con leche', url: 'https://cafe.example/', parentId: '" + id + "'}}")
                  .find("\"ok\""),
              std::string::npos);
    ASSERT_NE(invoke("bookmarks_add", "{input: {title: 'Noticias', url: 'https://news.example/'}}").find("\"ok\""),
              std::string::npos);
    eval("document.querySelector('[aria-label=\"Show the open panels\"]')?.click(); 0");
    ASSERT_TRUE(testing::pump_until([&] { return eval("!!document.querySelector('.orvane-bm-section-open')") == "true"; }, 10s));
    eval("document.querySelector('.orvane-bm-section-open').click(); 0");
    ASSERT_TRUE(testing::pump_until(
        [&] { return eval("document.querySelector('.orvane-bm-overlay h2')?.textContent ?? ''") == "\"Bookmarks (2)\""; }, 10s));
    EXPECT_EQ(eval("document.querySelector('.orvane-bm-overlay').textContent.includes('Café con leche')"), "true");
    testing::pump_until([] { return false; }, 500ms);
    const auto shot = testing::save_window_shot(shell::gtk_window_of(*app->window("main")), "desktop-bookmarks-overlay.png");
    ASSERT_TRUE(shot);
    std::cout << "screenshot: " << shot->path.string() << "\n";
}

// The Developer tab over the real host: developer mode switched on from the tab starts the MCP
// socket, and the connection card says so.
TEST_F(MainWindowTest, DeveloperTabTurnsDeveloperModeOn) {
    eval("window.dispatchEvent(new CustomEvent('orvane:open-settings', {detail: {tab: 'developer'}})); 0");
    const std::string mode_switch = "document.querySelector('.orvane-devmode-tab [role=switch][aria-label=\"Developer mode\"]')";
    ASSERT_TRUE(testing::pump_until([&] { return eval("!!" + mode_switch) == "true"; }, 10s));
    EXPECT_EQ(eval(mode_switch + ".getAttribute('aria-checked')"), "\"false\"");
    eval(mode_switch + ".click(); 0");
    ASSERT_TRUE(testing::pump_until(
        [&] { return eval("document.querySelector('.orvane-devmode-status')?.textContent ?? ''") == "\"Listening for agents\""; },
        15s)) << eval("document.querySelector('.orvane-devmode-status')?.textContent ?? ''");
    EXPECT_EQ(eval(mode_switch + ".getAttribute('aria-checked')"), "\"true\"");
    EXPECT_EQ(eval("document.querySelector('.orvane-devmode-tab').textContent.includes('No agent is connected.')"), "true");
    // Brought to the middle before each look: the tab's cards can still be filling in and move it
    // after one scroll. The what's-new notice of a first start comes 1.5 s after the page, which a
    // loaded machine makes the middle of this test, and lies over the line: closed as a person would.
    const std::string status = "document.querySelector('.orvane-devmode-status')";
    const bool green = testing::pump_until(
        [&] {
            eval("document.querySelector('.orvane-whats-new .orvane-button.is-accent')?.click(); 0");
            eval(status + ".scrollIntoView({block: 'center'}); 0");
            testing::pump_until([] { return false; }, 500ms);
            return element_shows(status, 0x10b981);
        },
        30s);
    const auto shot = testing::save_window_shot(shell::gtk_window_of(*app->window("main")),
                                                "desktop-developer-tab.png");
    ASSERT_TRUE(shot);
    std::cout << "screenshot: " << shot->path.string() << "\n";
    EXPECT_TRUE(green) << "the green listening line is not on screen";

    // The host lives as long as the process: the tests after this one find developer mode off again.
    eval(mode_switch + ".click(); 0");
    EXPECT_TRUE(testing::pump_until(
        [&] { return eval("document.querySelector('.orvane-devmode-status')?.textContent ?? ''") == "\"Off\""; }, 15s));
}

}  // namespace
}  // namespace orvane::app
