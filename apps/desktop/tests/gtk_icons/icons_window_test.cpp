// The control icons in the real main window on a system without fonts (ctest runs this binary with
// a fontconfig that lists none): the now-playing pill and its popover, the Mini TV's title bar, a
// panel's header, the chat's header and input bar, a chat notice; then the Tests panel, a DevTools
// issue, the Keys tab, a chat trace and a browser turn's steps, the model picker, the Streaming menu
// and the notifications. Each control must show ink in the window's own pixels, and that ink must
// not be the hollow box a missing glyph is drawn as.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "projects/project_list.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "shell/headless.h"
#include "test_records/saved_tests.h"
#include "testing/desktop_window.h"
#include "testing/fixture_server.h"
#include "testing/glib_pump.h"
#include "testing/temp_dir.h"
#include "testing/web_view.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;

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
        before_window();
        if (HasFatalFailure()) return;
        app = build_shell(shell::BackendKind::Gtk);
        open_main();
    }
    // What the data folder holds before the window opens.
    virtual void before_window() {}

    // What a missing glyph looks like in this window (a character no font has, black on white), and a
    // control drawn the old way, with a font's glyph: the check must find the box in both.
    void add_probes() {
        eval(
            "(() => { document.getElementById('glyph-probe')?.remove(); document.getElementById('glyph-control')?.remove();"
            " const s = document.createElement('span'); s.id = 'glyph-probe'; s.textContent = '\\uE000';"
            " s.style.cssText = 'position:fixed;left:8px;bottom:8px;font-size:20px;padding:4px;background:#fff;color:#000;z-index:99999';"
            " document.body.append(s);"
            " const b = document.createElement('button'); b.id = 'glyph-control'; b.className = 'orvane-icon-button'; b.textContent = '\\u27F2';"
            " b.style.cssText = 'position:fixed;left:60px;bottom:8px;z-index:99999'; document.body.append(b); })(); 0");
    }

    // "marker:" before a selector takes the element's first 1.2 em only: where a disclosure's marker is.
    // "arrow:" takes the first "→" in the text of the first element it names that has one.
    std::optional<Ink> ink_of(GdkPixbuf* picture, const std::string& selector) {
        int dx = 0, dy = 0;
        GtkWidget* view = GTK_WIDGET(main);
        gtk_widget_translate_coordinates(view, gtk_widget_get_toplevel(view), 0, 0, &dx, &dy);
        const bool marker = selector.starts_with("marker:");
        const bool arrow = selector.starts_with("arrow:");
        const std::string script =
            arrow
                ? "(() => { for (const el of document.querySelectorAll(" + json(selector.substr(6)).dump() +
                      ")) { const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);"
                      " for (let n = walk.nextNode(); n; n = walk.nextNode()) { const at = n.textContent.indexOf('\u2192');"
                      " if (at < 0) continue; const range = document.createRange(); range.setStart(n, at); range.setEnd(n, at + 1);"
                      " const r = range.getBoundingClientRect();"
                      " return [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.width) + 1, Math.ceil(r.height)]; } }"
                      " return null; })()"
                : "(() => { const el = document.querySelector(" + json(marker ? selector.substr(7) : selector).dump() +
                      "); if (!el) return null; const r = el.getBoundingClientRect();"
                      " const w = " +
                      (marker ? "parseFloat(getComputedStyle(el).fontSize) * 1.2" : "r.width") +
                      ";"
                      " return [Math.floor(r.left), Math.floor(r.top), Math.ceil(w), Math.ceil(r.height)]; })()";
        const json r = json::parse(eval(script));
        if (!r.is_array()) return std::nullopt;
        return ink_in(picture, dx + r[0].get<int>(), dy + r[1].get<int>(), r[2].get<int>(), r[3].get<int>());
    }

    bool all_drawn(GdkPixbuf* picture, const std::vector<std::string>& controls) {
        return std::ranges::all_of(controls, [&](const std::string& selector) {
            const auto ink = ink_of(picture, selector);
            return ink && ink->count >= 8;
        });
    }

    // Shoots the window and checks each control against the missing glyph. A loaded machine can take
    // seconds to paint what the page already holds (the window then shows its bare background, or a
    // list before its scroll), so the window is shot again until the probe, added after everything
    // else, and every control show in the picture.
    void check(const char* name, const std::vector<std::string>& controls) {
        GdkPixbuf* picture = nullptr;
        std::optional<Ink> missing;
        std::filesystem::path path;
        const auto limit = std::chrono::steady_clock::now() + 30s;
        do {
            if (picture != nullptr) g_object_unref(picture);
            testing::pump_until([] { return false; }, 800ms);
            const auto shot = testing::save_window_shot(shell::gtk_window_of(*app->window("main")), name);
            ASSERT_TRUE(shot);
            path = shot->path;
            GError* error = nullptr;
            picture = gdk_pixbuf_new_from_file(path.c_str(), &error);
            ASSERT_NE(picture, nullptr) << (error ? error->message : "");
            missing = ink_of(picture, "#glyph-probe");
        } while (!(missing && missing->count > 0 && all_drawn(picture, controls)) &&
                 std::chrono::steady_clock::now() < limit);
        std::cout << "screenshot: " << path.string() << "\n";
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
            EXPECT_TRUE(ink) << "not on the page";
            if (!ink) continue;
            std::cout << selector << ": " << ink->count << " ink pixels, rim " << ink->rim << ", inside " << ink->inside
                      << "\n";
            EXPECT_GE(ink->count, 8) << "the control shows nothing";
            EXPECT_FALSE(ink->box()) << "the control shows a missing-glyph box";
        }
        g_object_unref(picture);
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
    add_probes();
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


// A project with one saved test, and a page that keeps reporting an error, for the Tests panel and a
// DevTools issue.
class MoreIconsWindowTest : public IconsWindowTest {
protected:
    std::optional<fs::path> kept_data_folder() override { return data_dir.path(); }
    void before_window() override {
        root = project_dir.path() / "shop";
        fs::create_directories(root / ".orvane");
        std::ofstream(root / ".orvane" / "config.json") << R"({"project": "Shop", "envs": {"local": {"baseUrl": ")"
                                                        << server.origin() << R"("}}, "defaultEnv": "local"})";
        const auto listed = projects::save_project_list(data_dir.path() / "orvane" / "projects.json",
                                                        {{.root = root.string(), .added_at = 1}});
        ASSERT_TRUE(listed) << listed.error().message;
        const auto saved = test_records::save_saved_test_file(
            test_records::project_tests_dir(root), {.id = "browse", .name = "Browse"},
            "return await orvane.test('Browse', async () => {\n"
            "  await orvane.step('Open the shop', () => orvane.navigate({url: orvane.url('/shop')}));\n});",
            test_records::Replace::yes);
        ASSERT_TRUE(saved) << saved.error().message;
        server.page("/shop",
                    "<!doctype html><title>Shop</title><body>Shop"
                    "<script>setInterval(() => console.error('cart failed'), 300);</script></body>");
    }

    testing::TempDir data_dir{"ovicons"};
    testing::TempDir project_dir{"ovicons-project"};
    fs::path root;
    testing::FixtureServer server;
};

TEST_F(MoreIconsWindowTest, TestsPanelDevtoolsKeysChatMarksAndMenusShowWithoutAnySystemFont) {
    // A chat trace with a step done and one failed, and a browser turn with a step of each kind.
    eval(
        "localStorage.setItem('orvane:session:chat', JSON.stringify({v: 1, ts: Date.now(), data: {messages: ["
        "{id: 'u1', role: 'user', content: 'Weather?', timestamp: 1},"
        " {id: 'a1', role: 'assistant', content: 'Sunny.', timestamp: 2, phases: ["
        "{id: 'p1', type: 'identify', label: 'phase.identify', status: 'done', timestamp: 2},"
        " {id: 'p2', type: 'discover', label: 'phase.discover', status: 'error', timestamp: 3}]},"
        " {id: 'a2', role: 'assistant', content: '', timestamp: 4, browser: {chatId: 'c1', status: 'done', steps: ["
        "{index: 1, tool: 'navigate', args: '/shop', status: 'ok', result: 'ok', ts: 4},"
        " {index: 2, tool: 'click', args: 'Add', status: 'error', result: 'no such button', ts: 5},"
        " {index: 3, tool: 'type', args: 'x', status: 'error', errorCode: 'not_run', ts: 6}]}}]}})); location.reload(); 0");
    ASSERT_TRUE(
        wait_for("document.querySelector('.orvane-input-field') && document.querySelector('.orvane-step-row')", 30s));
    eval("document.querySelectorAll('.orvane-trace, .orvane-turn-steps').forEach(d => d.open = true); 0");
    ASSERT_TRUE(wait_for("document.querySelectorAll('.orvane-phase-mark svg').length === 2", 10s));

    // Something typed, so that the send button's arrow shows at full strength.
    eval(
        "(() => { const f = document.querySelector('.orvane-input-field'); const proto = Object.getPrototypeOf(f);"
        " Object.getOwnPropertyDescriptor(proto, 'value').set.call(f, 'weather'); f.dispatchEvent(new Event('input', {bubbles: true})); })(); 0");
    ASSERT_TRUE(wait_for("!document.querySelector('.orvane-send').disabled", 10s));

    // The Tests panel on the saved test: its list row, then the test with Play and the way back.
    app->emit_to("main", "tests:open", {{"testId", "browse"}, {"projectRoot", root.string()}});
    const std::string tests = "document.querySelector('.orvane-panel [data-action=play]')";
    ASSERT_TRUE(wait_for(tests + " && " + tests + ".querySelector('svg')", 30s))
        << eval("document.querySelector('.orvane-panel')?.innerText ?? 'no panel'");
    add_probes();
    check("icons-bare-fonts-tests.png",
          {".orvane-panel [data-action=play] svg", ".orvane-tests-back svg", ".orvane-phase.is-done .orvane-phase-mark",
           ".orvane-phase.is-error .orvane-phase-mark", ".orvane-step-row.is-ok .orvane-step-mark",
           ".orvane-step-row.is-error .orvane-step-mark", ".orvane-step-row.is-not_run .orvane-step-mark",
           "marker:.orvane-trace summary", "marker:.orvane-turn-steps summary", ".orvane-send svg"});
    if (HasFatalFailure()) return;
    eval("document.querySelector('.orvane-tests-back').click(); 0");
    ASSERT_TRUE(
        wait_for("document.querySelector('.orvane-tests-row[data-test-id=browse] .orvane-tests-mark svg')", 30s));
    check("icons-bare-fonts-tests-list.png", {".orvane-tests-row[data-test-id=browse] .orvane-tests-mark"});
    if (HasFatalFailure()) return;
    eval("document.querySelector(\".orvane-panel[data-kind=tests] [aria-label='Close panel']\").click(); 0");
    ASSERT_TRUE(wait_for("!document.querySelector('.orvane-panel[data-kind=tests]')", 10s));

    // A DevTools issue: the drawer of a tab whose page keeps reporting an error.
    eval("window.dispatchEvent(new CustomEvent('orvane:open-link', {detail: {url: " + json(server.url("/shop")).dump() +
         ", modifiers: {ctrlKey: true}}, cancelable: true})); 0");
    ASSERT_TRUE(wait_for("document.querySelector('[data-browser-tab] button[aria-label=\"Developer tools\"]')", 30s));
    eval("document.querySelector('[data-browser-tab] button[aria-label=\"Developer tools\"]').click(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('section.orvane-devtools [role=tab][data-view=issues]')", 30s));
    eval("document.querySelector('section.orvane-devtools [role=tab][data-view=issues]').click(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-issue .orvane-issue-icon svg')", 30s))
        << eval("document.querySelector('section.orvane-devtools')?.innerText ?? 'no drawer'");
    add_probes();
    check("icons-bare-fonts-devtools.png", {".orvane-issue .orvane-issue-icon"});
    if (HasFatalFailure()) return;
    // The workspace sidebar with the tab's row: its hide and close buttons, the sidebar's own close and
    // the bookmarks' star.
    eval("document.querySelector('.orvane-topbar [data-tour=workspace]').click(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-ws-row .orvane-icon-button svg')", 10s));
    check("icons-bare-fonts-workspace.png",
          {".orvane-ws-row .orvane-icon-button:nth-of-type(2)", ".orvane-ws-row .orvane-icon-button:last-child",
           ".orvane-workspace-header .orvane-icon-button", ".orvane-bm-section-open svg"});
    if (HasFatalFailure()) return;
    eval("document.querySelector('.orvane-workspace-header .orvane-icon-button').click(); 0");
    eval(
        "document.querySelector('[data-browser-tab]').closest('.orvane-panel').querySelector(\"[aria-label='Close panel']\").click(); 0");
    ASSERT_TRUE(wait_for("!document.querySelector('[data-browser-tab]')", 10s));

    // The Keys tab's show-key mark.
    eval("window.dispatchEvent(new CustomEvent('orvane:open-settings', {detail: {tab: 'keys'}})); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-key-entry .orvane-icon-button svg')", 30s));
    add_probes();
    check("icons-bare-fonts-keys.png",
          {".orvane-key-entry .orvane-icon-button", ".orvane-settings header .orvane-icon-button"});
    if (HasFatalFailure()) return;
    eval("document.querySelector('.orvane-settings header .orvane-icon-button').click(); 0");
    ASSERT_TRUE(wait_for("!document.querySelector('.orvane-key-entry')", 10s));

    // The model picker's tick beside the model in use, and the Streaming menu's way to the Services tab.
    eval("document.querySelector('.orvane-model-chip').click(); 0");
    ASSERT_TRUE(
        wait_for("document.querySelector('.orvane-model-picker .orvane-model-row[aria-pressed=true] svg')", 10s));
    add_probes();
    // The picker's note points the way with an arrow, which the interface's own font now carries.
    ASSERT_EQ(
        eval("[...document.querySelectorAll('.orvane-model-picker p')].some((p) => p.textContent.includes('\u2192'))"),
        "true");
    check("icons-bare-fonts-model-picker.png",
          {".orvane-model-picker .orvane-model-row[aria-pressed=true] svg",
           ".orvane-model-picker header .orvane-icon-button", "arrow:.orvane-model-picker p"});
    if (HasFatalFailure()) return;
    eval("document.querySelector('.orvane-model-picker header .orvane-icon-button').click(); 0");
    ASSERT_TRUE(wait_for("!document.querySelector('.orvane-model-picker')", 10s));
    eval("document.querySelector('[data-action=streaming-menu]').click(); 0");
    const std::string to_services = ".orvane-connectors [aria-label='Open Settings \u2192 Services']";
    ASSERT_TRUE(wait_for("document.querySelector(\"" + to_services + " svg\")", 10s));
    add_probes();
    check("icons-bare-fonts-streaming-menu.png", {".orvane-connectors header .orvane-icon-button"});
    if (HasFatalFailure()) return;
    // Its search field spans the menu at a field's height, fonts or none.
    const json search = json::parse(eval(
        "(() => { const m = document.querySelector('.orvane-connectors'); const f = m.querySelector('input[type=search]');"
        " const st = getComputedStyle(m); const inner = m.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight);"
        " const r = f.getBoundingClientRect(); return {share: r.width / inner, height: r.height}; })()"));
    EXPECT_GE(search["share"].get<double>(), 0.95) << "the search field is a sliver: " << search.dump();
    EXPECT_GE(search["height"].get<double>(), 28) << "the search field is a sliver: " << search.dump();
    // The way to the Services tab closes the menu's last section: scrolled to, once the rows above it settled.
    const std::string shown =
        "(() => { const d = document.querySelector('.orvane-connectors'); d.scrollTop = d.scrollHeight;"
        " const r = document.querySelector(\"" +
        to_services +
        "\").getBoundingClientRect();"
        " const b = d.getBoundingClientRect(); return r.top >= b.top && r.bottom <= b.bottom; })()";
    ASSERT_TRUE(wait_for(shown, 10s));
    check("icons-bare-fonts-streaming-menu-end.png", {to_services + " svg"});
    if (HasFatalFailure()) return;
    eval("document.querySelector('.orvane-connectors').scrollTop = 0; 0");
    eval("document.querySelector('.orvane-connectors header .orvane-icon-button').click(); 0");
    ASSERT_TRUE(wait_for("!document.querySelector('.orvane-connectors')", 10s));

    // The notifications' demo icons.
    eval("document.querySelector('.orvane-topbar [aria-label=Notifications]')?.click(); 0");
    if (wait_for("document.querySelector('.orvane-drawer li button svg')", 10s)) {
        add_probes();
        check("icons-bare-fonts-notifications.png", {".orvane-drawer li:nth-child(1) button > span:first-child",
                                                     ".orvane-drawer li:nth-child(2) button > span:first-child",
                                                     ".orvane-drawer header .orvane-icon-button"});
    } else {
        ADD_FAILURE()
            << "the notifications did not open: "
            << eval(
                   "[...document.querySelectorAll('.orvane-topbar button')].map(b => b.getAttribute('aria-label')).join('|')");
    }
}

}  // namespace
}  // namespace orvane::app
