// The control icons in the real main window on a system without fonts (ctest runs this binary with
// a fontconfig that lists none): the now-playing pill and its popover, the Mini TV's title bar, a
// panel's header, the chat's header and input bar, and a chat notice. Each control must show ink in
// the window's own pixels, and that ink must not be the hollow box a missing glyph is drawn as.
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "shell/headless.h"
#include "testing/desktop_window.h"
#include "testing/glib_pump.h"
#include "testing/web_view.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// The ink of a rectangle of the picture: pixels unlike its corner (the background). A missing glyph
// is drawn as a box: its ink runs almost all round its own bounds while the inside stays mostly
// empty (a small mark in it at most). No icon of the set is drawn that way.
struct Ink {
    int count = 0;
    double rim = 0;     // share of the bounds' outline (2 px deep) that is inked
    double inside = 0;  // share of what lies within that outline that is inked
    bool box() const { return rim >= 0.97 && inside <= 0.4; }
};

Ink ink_in(GdkPixbuf* shot, int x0, int y0, int w, int h) {
    const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    w = std::min(w, gdk_pixbuf_get_width(shot) - x0);
    h = std::min(h, gdk_pixbuf_get_height(shot) - y0);
    if (w <= 2 || h <= 2) return {};
    auto at = [&](int x, int y) {
        return pixels + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * channels;
    };
    const guchar* bg = at(x0, y0);
    auto inked = [&](int x, int y) {
        const guchar* p = at(x0 + x, y0 + y);
        return std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]) >= 90;
    };
    int minx = w, miny = h, maxx = -1, maxy = -1;
    Ink out;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!inked(x, y)) continue;
            ++out.count;
            minx = std::min(minx, x), maxx = std::max(maxx, x), miny = std::min(miny, y), maxy = std::max(maxy, y);
        }
    }
    if (out.count == 0 || maxx - minx < 5 || maxy - miny < 5) return out;
    // The outline counts a pixel as inked when it or its neighbour deeper in is, so that an
    // anti-aliased edge counts once.
    int rim = 0, rim_inked = 0, inside = 0, inside_inked = 0;
    for (int y = miny; y <= maxy; ++y) {
        for (int x = minx; x <= maxx; ++x) {
            const bool edge_x = x == minx || x == maxx, edge_y = y == miny || y == maxy;
            const bool near_edge = x <= minx + 1 || x >= maxx - 1 || y <= miny + 1 || y >= maxy - 1;
            if (edge_x || edge_y) {
                const int ix = x == minx   ? x + 1
                               : x == maxx ? x - 1
                                           : x,
                          iy = y == miny   ? y + 1
                               : y == maxy ? y - 1
                                           : y;
                ++rim;
                rim_inked += inked(x, y) || inked(ix, iy) ? 1 : 0;
            } else if (!near_edge) {
                ++inside;
                inside_inked += inked(x, y) ? 1 : 0;
            }
        }
    }
    out.rim = double(rim_inked) / rim;
    out.inside = inside == 0 ? 0 : double(inside_inked) / inside;
    return out;
}

class IconsWindowTest : public testing::DesktopWindowTest {
protected:
    void SetUp() override {
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        app = build_shell(shell::BackendKind::Gtk);
        open_main();
    }
};

TEST_F(IconsWindowTest, ControlIconsShowWithoutAnySystemFont) {
    std::cout << "fontconfig: " << (std::getenv("FONTCONFIG_FILE") ? std::getenv("FONTCONFIG_FILE") : "(system)")
              << "\n";
    // A chat notice and a data panel come back with the window.
    eval(
        "localStorage.setItem('orvane:session:chat', JSON.stringify({v: 1, ts: Date.now(), data: {messages: ["
        "{id: 'n1', role: 'assistant', variant: 'notice', content: 'The services are out of reach.', timestamp: 1},"
        " {id: 'a1', role: 'assistant', content: 'Here is the weather.', timestamp: 2}]}}));"
        " localStorage.setItem('orvane:session:workspace', JSON.stringify({v: 1, ts: Date.now(), data: {nextZ: 11, panels: [{"
        "id: 'panel-news-1', serviceId: 'news', title: 'News', kind: 'data', x: 24, y: 24, width: 420, height: 260, zIndex: 10,"
        " items: [{id: 'i1', serviceId: 'news', kivoType: 'kivo:thing', data: {title: 'Rain'}}, {id: 'i2', serviceId: 'news',"
        " kivoType: 'kivo:thing', data: {title: 'Sun'}}]}]}})); location.reload(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-notice .orvane-notice-icon svg')", 30s));
    ASSERT_TRUE(wait_for("document.querySelector(\".orvane-panel [aria-label='Close panel'] svg\")", 30s));
    // A video playing on a mounted surface puts the pill in the top bar.
    app->emit_to("main", "streaming:nowplaying",
                 {{"serviceId", "youtube"},
                  {"serviceName", "YouTube"},
                  {"tabId", "streaming-app-youtube"},
                  {"surface", "mounted"},
                  {"title", "Song"},
                  {"artist", "Band"},
                  {"artwork", nullptr},
                  {"playing", true},
                  {"muted", false},
                  {"position", 30},
                  {"duration", 120},
                  {"live", false},
                  {"hasVideo", true}});
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-nowplaying [data-action=popover]')", 30s));
    // The Mini TV, opened as a user does, on an address that need not play for its title bar to show.
    eval(
        "window.dispatchEvent(new CustomEvent('orvane:open-link', {cancelable: true, detail: {url: 'http://127.0.0.1:9/clip.mp4',"
        " title: 'Clip', readable: true, modifiers: {shiftKey: true}}})); 0");
    ASSERT_TRUE(wait_for("document.querySelector('[data-option=minitv]')", 10s));
    eval("document.querySelector('[data-option=minitv]').click(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-minitv-bar [data-action=close] svg')", 10s));
    // What a missing glyph looks like in this window: a character no font has, black on white.
    eval(
        "(() => { const s = document.createElement('span'); s.id = 'glyph-probe'; s.textContent = '\\uE000';"
        " s.style.cssText = 'position:fixed;left:8px;bottom:8px;font-size:20px;padding:4px;background:#fff;color:#000;z-index:99999';"
        " document.body.append(s);"
        // And a control drawn the old way, with a font's glyph: the check must find its box.
        " const b = document.createElement('button'); b.id = 'glyph-control'; b.className = 'orvane-icon-button'; b.textContent = '\\u27F2';"
        " b.style.cssText = 'position:fixed;left:60px;bottom:8px;z-index:99999'; document.body.append(b); })(); 0");

    int dx = 0, dy = 0;
    GtkWidget* view = GTK_WIDGET(main);
    gtk_widget_translate_coordinates(view, gtk_widget_get_toplevel(view), 0, 0, &dx, &dy);
    auto ink_of = [&](GdkPixbuf* picture, const std::string& selector) -> std::optional<Ink> {
        const json r = json::parse(
            eval("(() => { const el = document.querySelector(" + json(selector).dump() +
                 "); if (!el) return null; const r = el.getBoundingClientRect();"
                 " return [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.width), Math.ceil(r.height)]; })()"));
        if (!r.is_array()) return std::nullopt;
        return ink_in(picture, dx + r[0].get<int>(), dy + r[1].get<int>(), r[2].get<int>(), r[3].get<int>());
    };
    // Shoots the window and checks each control against the missing glyph.
    auto check = [&](const char* name, const std::vector<std::string>& controls) {
        testing::pump_until([] { return false; }, 800ms);
        const auto shot = testing::save_window_shot(shell::gtk_window_of(*app->window("main")), name);
        ASSERT_TRUE(shot);
        std::cout << "screenshot: " << shot->path.string() << "\n";
        GError* error = nullptr;
        GdkPixbuf* picture = gdk_pixbuf_new_from_file(shot->path.c_str(), &error);
        ASSERT_NE(picture, nullptr) << (error ? error->message : "");
        const auto missing = ink_of(picture, "#glyph-probe");
        ASSERT_TRUE(missing && missing->count > 0) << "the probe drew nothing to compare with";
        std::cout << "missing glyph: rim " << missing->rim << ", inside " << missing->inside << "\n";
        EXPECT_TRUE(missing->box()) << "this window draws a missing glyph in a way the check does not know";
        const auto glyph = ink_of(picture, "#glyph-control");
        ASSERT_TRUE(glyph);
        std::cout << "a glyph control: rim " << glyph->rim << ", inside " << glyph->inside << "\n";
        EXPECT_TRUE(glyph->box()) << "the check does not tell a control drawn with a missing glyph";
        for (const auto& selector : controls) {
            SCOPED_TRACE(selector);
            const auto ink = ink_of(picture, selector);
            ASSERT_TRUE(ink) << "not on the page";
            std::cout << selector << ": " << ink->count << " ink pixels, rim " << ink->rim << ", inside " << ink->inside
                      << "\n";
            EXPECT_GE(ink->count, 8) << "the control shows nothing";
            EXPECT_FALSE(ink->box()) << "the control shows a missing-glyph box";
        }
        g_object_unref(picture);
    };
    check("icons-bare-fonts.png",
          {".orvane-nowplaying [aria-label='Previous']", ".orvane-nowplaying [aria-label='Play or pause']",
           ".orvane-nowplaying [aria-label='Next']", ".orvane-minitv-handle", ".orvane-minitv-bar [data-action=size]",
           ".orvane-minitv-bar [data-action=popout]", ".orvane-minitv-bar [data-action=fullscreen]",
           ".orvane-minitv-bar [data-action=close]", ".orvane-notice-icon",
           ".orvane-chat-header [aria-label='Clear the conversation']",
           ".orvane-chat-header [aria-label='Hide the chat']", ".orvane-input-examples .orvane-icon-button",
           ".orvane-panel [aria-label='Minimize']", ".orvane-panel [aria-label='Move to the workspace sidebar']",
           ".orvane-panel [aria-label='Close panel']", ".orvane-speak-button .orvane-icon"});
    // The popover opens over the chat, so its controls are checked in a picture of their own.
    eval("document.querySelector('.orvane-nowplaying [data-action=popover]').click(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-np-popover .orvane-np-controls svg')", 10s));
    check("icons-bare-fonts-popover.png",
          {".orvane-np-popover [aria-label='Back 10 seconds']", ".orvane-np-popover [aria-label='Previous']",
           ".orvane-np-popover [data-action=toggle]", ".orvane-np-popover [aria-label='Next']",
           ".orvane-np-popover [aria-label='Forward 10 seconds']"});
}

}  // namespace
}  // namespace orvane::app
