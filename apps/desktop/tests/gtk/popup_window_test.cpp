// Windows that a browser panel's page opens, in WebKitGTK under Xvfb with the program assembled as
// start-up does, against pages of a loopback server.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "pagedata/secret_scope.h"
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

// The work area of the monitor a window is on.
GdkRectangle work_area_of(GtkWindow* window) {
    GdkRectangle area{};
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(window))),
                             &area);
    return area;
}

// A new window stands visibly off its opener, as a person sees two windows, and lies whole on the
// screen.
void expect_beside_opener(const Toplevel& window, const GdkRectangle& opener, const GdkRectangle& screen) {
    constexpr int visible = 16;
    EXPECT_GE(std::abs(window.x - opener.x), visible) << window.x << " against the opener's " << opener.x;
    EXPECT_GE(std::abs(window.y - opener.y), visible) << window.y << " against the opener's " << opener.y;
    EXPECT_GE(window.x, screen.x);
    EXPECT_GE(window.y, screen.y);
    EXPECT_LE(window.x + window.width, screen.x + screen.width) << window.x << "+" << window.width;
    EXPECT_LE(window.y + window.height, screen.y + screen.height) << window.y << "+" << window.height;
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
                    "<body><a id=target href='/target'>the target</a>"
                    "<a id=blank href='/target' target=_blank>in a new window</a></body>");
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

    // A link's centre in the main window's coordinates.
    std::pair<int, int> link_centre(const std::string& id = "target") {
        const json r = json::parse(
            testing::eval_js(tab, "(() => { const r = document.getElementById('" + id +
                                      "').getBoundingClientRect();"
                                      " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()"));
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(tab), GTK_WIDGET(main_window()), r[0].get<int>(), r[1].get<int>(),
                                         &x, &y);
        return {x, y};
    }

    // The loopback server's site as a window's title names it ("127.0.0.1:port").
    std::string site() {
        std::string url = server.url("");
        url = url.substr(url.find("://") + 3);
        return url.substr(0, url.find('/'));
    }

    // The single window opened beside the main one, once the engine has said twice that it may show.
    std::optional<Toplevel> the_new_window() {
        if (!testing::pump_until([&] { return !other_windows(main_window()).empty(); }, 20s)) return std::nullopt;
        testing::pump_for(1500ms);
        const auto windows = other_windows(main_window());
        if (windows.size() != 1) return std::nullopt;
        return windows[0];
    }

    // Ctrl+W, typed into the window with the keyboard's focus on its page as a person would put it
    // there, closes that window alone: its page ends, and the main window and its panel stay.
    void expect_ctrl_w_closes_only(const Toplevel& popup) {
        WebKitWebView* page = page_of(popup.window);
        ASSERT_NE(page, nullptr);
        gtk_window_present(popup.window);
        XInput keys(popup.window);
        keys.click(popup.width / 2, popup.height / 2);
        ASSERT_TRUE(testing::pump_until([&] { return gtk_widget_has_focus(GTK_WIDGET(page)) != FALSE; }, 10s))
            << "the new window's page never took the keyboard";
        g_object_add_weak_pointer(G_OBJECT(page), reinterpret_cast<gpointer*>(&page));
        keys.key("w", {"Control_L"});
        EXPECT_TRUE(testing::pump_until([&] { return page == nullptr; }, 10s)) << "Ctrl+W left the window open";
        if (page != nullptr) g_object_remove_weak_pointer(G_OBJECT(page), reinterpret_cast<gpointer*>(&page));
        EXPECT_TRUE(other_windows(main_window()).empty());
        testing::pump_for(500ms);
        ASSERT_NE(app->window("main"), nullptr) << "Ctrl+W closed the main window";
        EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(main_window())));
        EXPECT_NE(app->webview("orvane-tab-links"), nullptr) << "Ctrl+W closed the main window's panel";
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

// The engine's own menu item on a link: one window of the opener's size, standing off the main window
// within the screen, titled by its page and site; Ctrl+W closes it alone and ends its page, and nothing
// of the menu stays on the screen.
TEST_F(PopupWindowTest, OpenLinkInNewWindowOpensOneWindowBesideItsOpener) {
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

    const auto opened = the_new_window();
    ASSERT_TRUE(opened) << "not one window per request";
    EXPECT_TRUE(menu_gone);
    g_signal_handler_disconnect(tab, gone);
    EXPECT_FALSE(menu_on_screen()) << "the menu stayed on the screen";

    const Toplevel& popup = *opened;
    const GdkRectangle opener = frame_of(main_window());
    std::cout << "opener " << opener.width << "x" << opener.height << " at " << opener.x << "," << opener.y
              << "; new window " << popup.width << "x" << popup.height << " at " << popup.x << "," << popup.y << "\n";
    EXPECT_EQ(popup.width, opener.width);
    EXPECT_EQ(popup.height, opener.height);
    expect_beside_opener(popup, opener, work_area_of(main_window()));
    WebKitWebView* page = page_of(popup.window);
    ASSERT_NE(page, nullptr);
    const std::string titled = "Target page \u2014 " + site();
    EXPECT_TRUE(testing::pump_until([&] { return title_of(popup.window) == titled; }, 20s))
        << "titled '" << title_of(popup.window) << "'";
    EXPECT_EQ(std::string(webkit_web_view_get_uri(page)), server.url("/target"));
    testing::pump_for(1s);
    if (const auto shot = testing::save_window_shot(popup.window, "popup-open-link-in-new-window.png")) {
        std::cout << "screenshot: " << shot->path.string() << "\n";
    }
    expect_ctrl_w_closes_only(popup);
}

// A link that opens in a new window (target=_blank), clicked: one window beside the main one, at its
// size, named by its page and site; Ctrl+W closes it alone.
TEST_F(PopupWindowTest, ATargetBlankLinkOpensAWindowBesideItsOpener) {
    const GdkRectangle opener = frame_of(main_window());
    const auto [x, y] = link_centre("blank");
    input->click(x, y);
    const auto opened = the_new_window();
    ASSERT_TRUE(opened) << "not one window per click";
    EXPECT_EQ(opened->width, opener.width);
    EXPECT_EQ(opened->height, opener.height);
    expect_beside_opener(*opened, opener, work_area_of(main_window()));
    const std::string titled = "Target page \u2014 " + site();
    EXPECT_TRUE(testing::pump_until([&] { return title_of(opened->window) == titled; }, 20s))
        << "titled '" << title_of(opened->window) << "'";
    expect_ctrl_w_closes_only(*opened);
}

// A secret the program holds (typed by an agent, or kept from an earlier run) is masked in a new
// window's frame as in every answer about a tab: a page that puts it in its title shows the mask there.
TEST_F(PopupWindowTest, ANewWindowsTitleMasksAHeldSecret) {
    const std::string secret = "kept-s3cret-81";
    server.page("/secret", "<!doctype html><title>Hello " + secret + "</title><body>hello</body>");
    const auto scope = pagedata::open_secret_scope();
    scope->add_typed(std::string("links"), secret);
    testing::eval_js(tab, "document.getElementById('blank').href = '/secret'; 0");
    const auto [x, y] = link_centre("blank");
    input->click(x, y);
    const auto opened = the_new_window();
    ASSERT_TRUE(opened) << "not one window per click";
    const std::string titled = "Hello " + std::string(pagedata::typed_secret_mask) + " \u2014 " + site();
    EXPECT_TRUE(testing::pump_until([&] { return title_of(opened->window) == titled; }, 20s))
        << "titled '" << title_of(opened->window) << "'";
    EXPECT_EQ(title_of(opened->window).find(secret), std::string::npos);
}

// A page's own window.open after a click: the size it asks for, else the opener's, standing off the main
// window within the screen.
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
        expect_beside_opener(windows[0], opener, work_area_of(main_window()));
        const std::string titled = "Target page \u2014 " + site();
        EXPECT_TRUE(testing::pump_until([&] { return title_of(windows[0].window) == titled; }, 20s))
            << "titled '" << title_of(windows[0].window) << "'";
        gtk_window_close(windows[0].window);
        ASSERT_TRUE(testing::pump_until([&] { return other_windows(main_window()).empty(); }, 10s));
    }
}

}  // namespace
}  // namespace orvane::app
