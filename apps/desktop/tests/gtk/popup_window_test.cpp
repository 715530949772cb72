// Windows that a browser panel's page opens, in WebKitGTK under Xvfb with the program assembled as
// start-up does, against pages of a loopback server.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "shell/headless.h"
#include "testing/desktop_window.h"
#include "testing/fixture_server.h"
#include "testing/glib_pump.h"
#include "x_input.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using orvane::testing::FixtureServer;

struct Toplevel {
    GtkWindow* window;
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
};

// The program's windows on the screen other than `main`.
std::vector<Toplevel> other_windows(GtkWindow* main) {
    std::vector<Toplevel> out;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
        auto* window = GTK_WINDOW(l->data);
        if (window == main || gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL ||
            !gtk_widget_get_mapped(GTK_WIDGET(window))) {
            continue;
        }
        Toplevel t{window, gtk_window_get_title(window) != nullptr ? gtk_window_get_title(window) : ""};
        GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
        gdk_window_get_origin(own, &t.x, &t.y);
        t.width = gdk_window_get_width(own);
        t.height = gdk_window_get_height(own);
        out.push_back(t);
    }
    g_list_free(all);
    return out;
}

// A window's content area on the screen.
GdkRectangle frame_of(GtkWindow* window) {
    GdkRectangle r{};
    GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
    gdk_window_get_origin(own, &r.x, &r.y);
    r.width = gdk_window_get_width(own);
    r.height = gdk_window_get_height(own);
    return r;
}

// Whether a window lies over another: its centre inside the other's content area.
bool over(const Toplevel& window, const GdkRectangle& under) {
    const int cx = window.x + window.width / 2, cy = window.y + window.height / 2;
    return cx >= under.x && cx < under.x + under.width && cy >= under.y && cy < under.y + under.height;
}

std::string title_of(GtkWindow* window) {
    const gchar* title = gtk_window_get_title(window);
    return title != nullptr ? title : "";
}

WebKitWebView* page_of(GtkWindow* window) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    return child != nullptr && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

// Whether a menu's own window is still mapped.
bool menu_on_screen() {
    bool on = false;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
        auto* window = GTK_WINDOW(l->data);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(GTK_WIDGET(window)) &&
            child != nullptr && GTK_IS_MENU(child)) {
            on = true;
        }
    }
    g_list_free(all);
    return on;
}

class PopupWindowTest : public testing::DesktopWindowTest {
protected:
    void SetUp() override {
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        server.page("/links",
                    "<!doctype html><title>Links</title><style>a{display:block;font-size:40px;padding:20px}</style>"
                    "<body><a id=target href='/target'>the target</a></body>");
        server.page("/target", "<!doctype html><title>Target page</title><body>target</body>");
        app = build_shell(shell::BackendKind::Gtk);
        open_main();
        // Away from the screen's corner, where a window nobody placed goes.
        gtk_window_move(main_window(), 200, 100);
        ASSERT_TRUE(testing::pump_until([&] { return frame_of(main_window()).x == 200; }, 10s));
        input.emplace(main_window());
        ASSERT_TRUE(input->available());
        const json panel = {{"id", "links"},
                            {"serviceId", "browser"},
                            {"kind", "browser"},
                            {"title", "Links"},
                            {"browserUrl", server.url("/links")},
                            {"x", 20},
                            {"y", 20},
                            {"width", 600},
                            {"height", 400},
                            {"zIndex", 10}};
        const json saved = {{"v", 1}, {"ts", 1}, {"data", {{"panels", json::array({panel})}, {"nextZ", 11}}}};
        ASSERT_TRUE(
            reload_main("localStorage.setItem('orvane:session:workspace', " + json(saved.dump()).dump() + ")", 30s));
        ASSERT_TRUE(testing::pump_until(
            [&] {
                shell::Webview* webview = app->webview("orvane-tab-links");
                tab = webview != nullptr ? shell::web_view_of(*webview) : nullptr;
                return tab != nullptr && !webkit_web_view_is_loading(tab) &&
                       testing::eval_js(tab, "document.title") == "\"Links\"";
            },
            30s));
        // The tab sits over its panel's page area before anything aims at it.
        const std::string area =
            "(() => { const r = document.querySelector('[data-browser-tab=links] "
            ".orvane-browser-surface').getBoundingClientRect();"
            " return [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)]; })()";
        ASSERT_TRUE(testing::pump_until(
            [&] {
                GdkRectangle a{};
                gtk_widget_get_allocation(GTK_WIDGET(tab), &a);
                return json::parse(eval(area)) == json{a.x, a.y, a.width, a.height};
            },
            20s));
    }

    GtkWindow* main_window() { return shell::gtk_window_of(*app->window("main")); }

    // The link's centre in the main window's coordinates.
    std::pair<int, int> link_centre() {
        const json r = json::parse(
            testing::eval_js(tab,
                             "(() => { const r = document.getElementById('target').getBoundingClientRect();"
                             " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()"));
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(tab), GTK_WIDGET(main_window()), r[0].get<int>(), r[1].get<int>(),
                                         &x, &y);
        return {x, y};
    }

    void TearDown() override {
        // Popup windows are the user's, not the program's: they outlive its end.
        if (app && app->window("main") != nullptr) {
            for (const auto& w : other_windows(main_window())) gtk_widget_destroy(GTK_WIDGET(w.window));
        }
        DesktopWindowTest::TearDown();
    }

    FixtureServer server;
    std::optional<XInput> input;
    WebKitWebView* tab = nullptr;
};

// The engine's own menu item on a link: one window of the opener's size, over the main window, titled
// by its page; closing it ends its page, and nothing of the menu stays on the screen.
TEST_F(PopupWindowTest, OpenLinkInNewWindowOpensOneWindowOfTheOpenersSize) {
    // Where the engine's menu puts the item, and when the menu is gone.
    static int position = -1;
    static bool menu_gone = false;
    const gulong shown = g_signal_connect(tab, "context-menu",
                                          G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                                         WebKitHitTestResult*, gpointer) -> gboolean {
                                              int i = 0;
                                              for (GList* l = webkit_context_menu_get_items(menu); l != nullptr;
                                                   l = l->next, ++i) {
                                                  auto* item = static_cast<WebKitContextMenuItem*>(l->data);
                                                  if (webkit_context_menu_item_get_stock_action(item) ==
                                                      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW) {
                                                      position = i;
                                                  }
                                              }
                                              return FALSE;
                                          }),
                                          nullptr);
    const gulong gone = g_signal_connect(tab, "context-menu-dismissed",
                                         G_CALLBACK(+[](WebKitWebView*, gpointer) { menu_gone = true; }), nullptr);
    const auto [x, y] = link_centre();
    input->move(x, y);
    input->button(3, true);
    input->button(3, false);
    ASSERT_TRUE(testing::pump_until([&] { return position >= 0; }, 10s)) << "no menu with the item on the link";
    // The keys go to the menu once it is on the screen.
    ASSERT_TRUE(testing::pump_until(menu_on_screen, 10s)) << "the menu did not show";
    testing::pump_for(200ms);
    for (int i = 0; i <= position; ++i) input->key("Down");
    input->key("Return");
    g_signal_handler_disconnect(tab, shown);

    ASSERT_TRUE(testing::pump_until([&] { return !other_windows(main_window()).empty(); }, 20s)) << "no window opened";
    // The engine says twice that the window may show; wait past both.
    testing::pump_for(1500ms);
    const auto windows = other_windows(main_window());
    ASSERT_EQ(windows.size(), 1u) << "not one window per request";
    EXPECT_TRUE(menu_gone);
    g_signal_handler_disconnect(tab, gone);
    EXPECT_FALSE(menu_on_screen()) << "the menu stayed on the screen";

    const Toplevel& popup = windows[0];
    const GdkRectangle opener = frame_of(main_window());
    EXPECT_EQ(popup.width, opener.width);
    EXPECT_EQ(popup.height, opener.height);
    EXPECT_TRUE(over(popup, opener)) << popup.x << "," << popup.y << " against " << opener.x << "," << opener.y;
    WebKitWebView* page = page_of(popup.window);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(testing::pump_until([&] { return title_of(popup.window) == "Target page"; }, 20s))
        << "titled '" << title_of(popup.window) << "'";
    EXPECT_EQ(std::string(webkit_web_view_get_uri(page)), server.url("/target"));
    testing::pump_for(1s);
    if (const auto shot = testing::save_window_shot(popup.window, "popup-open-link-in-new-window.png")) {
        std::cout << "screenshot: " << shot->path.string() << "\n";
    }

    // Closing the window, as its close button does, ends its page.
    g_object_add_weak_pointer(G_OBJECT(page), reinterpret_cast<gpointer*>(&page));
    gtk_window_close(popup.window);
    EXPECT_TRUE(testing::pump_until([&] { return page == nullptr; }, 10s)) << "the page outlived its window";
    if (page != nullptr) g_object_remove_weak_pointer(G_OBJECT(page), reinterpret_cast<gpointer*>(&page));
    EXPECT_TRUE(other_windows(main_window()).empty());
}

// A page's own window.open after a click: the size it asks for, else the opener's, over the main window.
TEST_F(PopupWindowTest, APagesOwnWindowOpenGetsTheSizeItAsksForElseTheOpeners) {
    const GdkRectangle opener = frame_of(main_window());
    const struct {
        const char* features;
        int width, height;
    } cases[] = {{"", opener.width, opener.height},
                 {"width=500,height=400", 500, 400},
                 {"popup", opener.width, opener.height}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.features);
        testing::eval_js(tab, std::string("document.getElementById('target').onclick = (e) => { e.preventDefault();"
                                          " window.open('/target', '_blank', '") +
                                  c.features + "'); }; 0");
        const auto [x, y] = link_centre();
        input->click(x, y);
        ASSERT_TRUE(testing::pump_until([&] { return !other_windows(main_window()).empty(); }, 20s)) << "no window";
        testing::pump_for(500ms);
        const auto windows = other_windows(main_window());
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_EQ(windows[0].width, c.width);
        EXPECT_EQ(windows[0].height, c.height);
        EXPECT_TRUE(over(windows[0], opener));
        EXPECT_TRUE(testing::pump_until([&] { return title_of(windows[0].window) == "Target page"; }, 20s));
        gtk_window_close(windows[0].window);
        ASSERT_TRUE(testing::pump_until([&] { return other_windows(main_window()).empty(); }, 10s));
    }
}

}  // namespace
}  // namespace orvane::app
