// The Tests panel in the real main window under Xvfb, over the program's own test commands and its
// developer-mode host with the MCP server running: a saved test played step by step in a visible tab
// with pause, next step, resume and stop; a collection followed in its one tab and stopped during its
// second test; the confirmation before a collection plays on a protected environment; an agent's
// test_save over MCP showing in the open panel, and the greyed Test runs switch saying why; a Play
// while the secrets kept for a restored tab wait for a locked keyring (a real one). The pages
// are on loopback fixture servers; the system's default handlers are a recorder that GIO finds in
// this binary's folders. Its own binary: the developer-mode host is one per process and starts with
// the settings of the first test's data folder. Screenshots go to $ORVANE_SCREENSHOT_DIR.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "base/files.h"
#include "base/runtime.h"
#include "devhost/host.h"
#include "devmcp/handler.h"
#include "pagedata/kept_entry.h"
#include "platform/credential_store.h"
#include "projects/project_list.h"
#include "shell/builder.h"
#include "test_records/saved_tests.h"
#include "testing/desktop_window.h"
#include "testing/fixture_server.h"
#include "testing/glib_pump.h"
#include "testing/keyring.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/web_view.h"
// Last: Xlib defines macros (Bool, None) that other headers use as names.
#include "../gtk/x_input.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
namespace tr = test_records;

constexpr auto patience = 30s;

// The big-endian number at `at` of a PNG's bytes.
std::uint32_t png_u32(const std::string& bytes, std::size_t at) {
    return (std::uint32_t{static_cast<std::uint8_t>(bytes[at])} << 24) |
           (std::uint32_t{static_cast<std::uint8_t>(bytes[at + 1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(bytes[at + 2])} << 8) |
           std::uint32_t{static_cast<std::uint8_t>(bytes[at + 3])};
}

// What an animated PNG holds: the frame count its header announces, and each frame's size as its
// frame-control chunk gives it.
struct Animation {
    std::uint32_t announced = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> frames;
};
Animation read_animation(const fs::path& file) {
    const std::string bytes = base::read_file(file).value_or("");
    Animation out;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = png_u32(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        if (type == "acTL") out.announced = png_u32(bytes, at + 8);
        if (type == "fcTL") out.frames.emplace_back(png_u32(bytes, at + 12), png_u32(bytes, at + 16));
        at += 12 + std::size_t{length};
    }
    return out;
}

// A shop page: a counter the steps click up, a checkout, and a note the test writes when a step that
// waits for it may go on.
constexpr std::string_view shop_page = R"html(<!doctype html><html><head><title>Shop</title></head><body>
<h1>Shop</h1><p id="cart">0 in the cart</p><p id="note"></p>
<button onclick="n += 1; document.getElementById('cart').textContent = n + ' in the cart'">Add</button>
<button onclick="document.getElementById('note').insertAdjacentHTML('afterend', '<p>Thank you</p>')">Check out</button>
<script>let n = 0;</script></body></html>)html";

// What the whole binary shares. The developer-mode host is one per process and keeps the settings
// and audit files of the data folder it started in, so every test's data folder lives until the
// binary ends; the socket folder and the default handlers' configuration are the same for all. The
// handlers GIO finds for a report, a folder and a recording are one script that writes each path it
// gets to a file.
class SharedFolders {
public:
    // Without `handlers` the system has no program for any file: only the MIME and settings data of
    // the system's data folders stay in sight.
    explicit SharedFolders(bool handlers) : m_handlers(handlers) {
        if (!handlers) {
            const fs::path system = m_root.path() / "system";
            fs::create_directories(system);
            for (const char* kept : {"mime", "glib-2.0", "icons"}) {
                std::error_code ec;
                fs::create_directory_symlink(fs::path("/usr/share") / kept, system / kept, ec);
            }
            m_data_dirs.emplace("XDG_DATA_DIRS", system.string());
            m_config_dirs.emplace("XDG_CONFIG_DIRS", system.string());
            return;
        }
        std::ofstream(m_recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
        fs::permissions(m_recorder, fs::perms::owner_all);
        std::ofstream(m_root.path() / "mimeapps.list") << "[Default Applications]\ntext/html=orvane-recorder.desktop\n"
                                                      << "inode/directory=orvane-recorder.desktop\n"
                                                      << "image/png=orvane-recorder.desktop\n";
    }

    // A new data folder with developer mode on (scripts and tests too) and the recording handler.
    fs::path fresh_data_folder() {
        fs::path data = m_root.path() / ("data-" + std::to_string(++m_folders));
        fs::create_directories(data / "orvane");
        std::ofstream(data / "orvane" / "devmcp-settings.json")
            << R"({"enabled": true, "scope": "shared", "groups": {"script": true, "tests": true}})";
        if (!m_handlers) return data;
        // GIO reads the folders of the data home it first saw; each test's has the handler.
        fs::create_directories(data / "applications");
        std::ofstream(data / "applications" / "orvane-recorder.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << m_recorder.string() << " %f\n"
            << "MimeType=text/html;inode/directory;image/png;\nNoDisplay=true\n";
        return data;
    }

private:
    orvane::testing::TempDir m_root{"ovtp"};
    bool m_handlers;
    fs::path m_recorder = m_root.path() / "record-path";
    int m_folders = 0;
    orvane::testing::ScopedEnv m_config_home{"XDG_CONFIG_HOME", m_root.path().string()};
    orvane::testing::ScopedEnv m_dev_dir{"ORVANE_DEV_DIR", (m_root.path() / "dev").string()};
    std::optional<orvane::testing::ScopedEnv> m_data_dirs;
    std::optional<orvane::testing::ScopedEnv> m_config_dirs;

public:
    const fs::path opened = m_root.path() / "opened.txt";
};

class TestsPanelWindowTest : public orvane::testing::DesktopWindowTest {
protected:
    static void SetUpTestSuite() { s_shared = new SharedFolders(true); }
    static void TearDownTestSuite() {
        delete s_shared;
        s_shared = nullptr;
    }
    std::optional<fs::path> kept_data_folder() override {
        data = s_shared->fresh_data_folder();
        return data;
    }

    void SetUp() override {
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        std::error_code ec;
        fs::remove(s_shared->opened, ec);
        root = project_dir.path() / "shop";
        fs::create_directories(root / ".orvane");
        shop.page("/", std::string(shop_page));
        shop.page("/shop", std::string(shop_page));
    }

    // Lists this test's project alone, writes its configuration, then opens the window.
    void open_window(const std::string& config) {
        std::ofstream(root / ".orvane" / "config.json") << config;
        const auto listed = projects::save_project_list(data / "orvane" / "projects.json",
                                                        {{.root = root.string(), .added_at = 1}});
        ASSERT_TRUE(listed) << listed.error().message;
        app = build_shell(shell::BackendKind::Gtk);
        open_main();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(orvane::testing::pump_until(
            [] {
                const auto host = devhost::dev_mode_host();
                return host && host->server_running();
            },
            patience))
            << "the developer-mode server did not start";
    }

    void save_test(const tr::Meta& meta, const std::string& script) {
        const auto saved = tr::save_saved_test_file(tr::project_tests_dir(root), meta, script, tr::Replace::yes);
        ASSERT_TRUE(saved) << saved.error().message;
    }

    // The top bar's button shows the workspace sidebar, whose Tests row opens the panel; the list
    // shows once it has loaded.
    void open_tests_panel() {
        if (eval("document.querySelector('[data-tour=\"workspace\"]')?.getAttribute('aria-pressed')") != "\"true\"") {
            click("document.querySelector('[data-tour=\"workspace\"]')");
            if (HasFatalFailure()) return;
        }
        click("document.querySelector('.orvane-tests-ws button')");
        if (HasFatalFailure()) return;
        ASSERT_TRUE(wait_for(panel + "?.querySelector('.orvane-tests-row') != null", patience)) << text_of(panel);
    }

    // The sidebar's Tests row brings the panel to the front; a tab that covered it is then out of sight.
    void bring_panel_forward() {
        click("document.querySelector('.orvane-tests-ws button')");
        ASSERT_TRUE(orvane::testing::pump_until(
            [&] {
                for (const auto& id : tab_ids()) {
                    if (tab_covers_panel(id)) return false;
                }
                return true;
            },
            patience))
            << "a tab still covers the Tests panel";
    }
    // The tab is on screen over part of the Tests panel.
    bool tab_covers_panel(const std::string& id) {
        if (!tab_on_screen(id)) return false;
        const json r = json::parse(eval("(() => { const b = " + panel +
                                        ".getBoundingClientRect(); return [b.x, b.y, b.width, b.height]; })()"),
                                   nullptr, false);
        if (!r.is_array() || r.size() != 4) return true;
        const auto t = app->webview("orvane-tab-" + id)->bounds();
        const double px = r[0], py = r[1], pw = r[2], ph = r[3];
        return t.x < px + pw && px < t.x + t.width && t.y < py + ph && py < t.y + t.height;
    }

    // Clicks the element the script names once it is there and enabled.
    void click(const std::string& element) {
        ASSERT_TRUE(wait_for("(" + element + ") && !(" + element + ").disabled", patience))
            << "nothing to click: " << element << "\n" << text_of(panel);
        eval("(" + element + ").click(); 0");
    }
    // The button with this text inside the element the script names.
    static std::string button(const std::string& scope, const std::string& text) {
        return "[...(" + scope + ")?.querySelectorAll('button') ?? []].find(b => b.textContent.trim() === " +
               json(text).dump() + ")";
    }
    // A script's string value; what the page answered, as it stands, when that is no string.
    std::string string_of(const std::string& script) {
        const std::string answer = eval(script);
        const json value = json::parse(answer, nullptr, false);
        return value.is_string() ? value.get<std::string>() : answer;
    }
    // The text as drawn (what the user reads).
    std::string text_of(const std::string& element) { return string_of("(" + element + ")?.innerText ?? '(none)'"); }
    std::string attribute(const std::string& element, const std::string& name) {
        return string_of("(" + element + ")?.getAttribute(" + json(name).dump() + ") ?? ''");
    }

    // Sets a form control as a user would; `event` is the one the view listens to.
    void set_value(const std::string& control, const std::string& value, const char* event) {
        eval("(() => { const f = " + control + "; const proto = Object.getPrototypeOf(f);"
             " Object.getOwnPropertyDescriptor(proto, 'value').set.call(f, " + json(value).dump() + ");"
             " f.dispatchEvent(new Event('" + event + "', {bubbles: true})); })()");
    }

    // The browser tabs on the canvas, by id.
    std::vector<std::string> tab_ids() {
        const json ids = json::parse(
            eval("[...document.querySelectorAll('[data-browser-tab]')].map(e => e.dataset.browserTab)"), nullptr, false);
        std::vector<std::string> out;
        if (!ids.is_array()) return out;
        for (const auto& id : ids) out.push_back(id.is_string() ? id.get<std::string>() : id.dump());
        return out;
    }
    WebKitWebView* tab_view(const std::string& id) {
        shell::Webview* view = app->webview("orvane-tab-" + id);
        return view ? shell::web_view_of(*view) : nullptr;
    }
    // On screen: shown where the canvas put it, not parked out of sight.
    bool tab_on_screen(const std::string& id) {
        shell::Webview* view = app->webview("orvane-tab-" + id);
        if (view == nullptr) return false;
        const auto bounds = view->bounds();
        return bounds.y >= 0 && bounds.x >= 0 && bounds.width > 0 && bounds.height > 0;
    }
    std::string tab_eval(const std::string& id, const std::string& script) {
        WebKitWebView* view = tab_view(id);
        return view ? orvane::testing::eval_js(view, script) : "no tab";
    }

    // The paths the default handlers were given, in order.
    static std::vector<std::string> opened_paths() {
        std::vector<std::string> out;
        std::ifstream in(s_shared->opened);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Waits until the handlers got `count` paths in all.
    bool wait_opened(std::size_t count) {
        return orvane::testing::pump_until([&] { return opened_paths().size() >= count; }, patience);
    }

    static json read_json(const fs::path& path) {
        return json::parse(base::read_file(path).value_or("null"), nullptr, false);
    }

    // A project with this one test on the local env, its detail open in the panel; the detail's selector.
    std::string open_test_detail(const tr::Meta& meta, const std::string& script) {
        save_test(meta, script);
        open_window(R"({"project": "Shop", "envs": {"local": {"baseUrl": ")" + shop.origin() +
                    R"("}}, "defaultEnv": "local"})");
        if (HasFatalFailure()) return {};
        open_tests_panel();
        if (HasFatalFailure()) return {};
        click(panel + ".querySelector('.orvane-tests-row[data-test-id=" + json(meta.id).dump() + "]')");
        std::string detail = panel + "?.querySelector('[data-view=\"detail\"][data-test-id=" + json(meta.id).dump() +
                             "]')";
        EXPECT_TRUE(wait_for(detail + "?.querySelector('[data-action=\"play\"]')", patience)) << text_of(panel);
        return detail;
    }
    // Plays the test whose detail is open with the pointer and waits for its run to fail; the run card's selector.
    std::string play_until_failed(const std::string& detail) {
        XInput input(shell::gtk_window_of(*app->window("main")));
        const std::string play = detail + ".querySelector('[data-action=\"play\"]')";
        if (!input.available() || !wait_for(play + " && !" + play + ".disabled", patience) ||
            !input.click_element(main, play)) {
            ADD_FAILURE() << "the test could not be played: " << text_of(detail);
            return {};
        }
        std::string card = detail + "?.querySelector('section.orvane-tests-run')";
        EXPECT_TRUE(wait_for(card + "?.dataset.phase === 'failed'", patience)) << text_of(card);
        return card;
    }
    // The detail's record mode ("off", "steps", "video").
    void choose_record(const std::string& detail, const std::string& mode) {
        set_value("[..." + detail +
                      ".querySelectorAll('.orvane-tests-options select')].find(s => [...s.options].some(o => o.value "
                      "=== 'video'))",
                  mode, "change");
    }

    // The collection "smoke": four tests of which only the first changes nothing, and the second never
    // ends on its own; `prod` is a protected env on a server of its own.
    void open_smoke_project() {
        save_test({.id = "browse", .name = "Browse", .readOnly = true},
                  "return await orvane.test('Browse', async () => {\n"
                  "  await orvane.step('Open the shop', () => orvane.navigate({url: orvane.url('/shop')}));\n"
                  "  await orvane.step('See the cart', () => orvane.expect.text('0 in the cart'));\n});");
        save_test({.id = "wait", .name = "Wait"},
                  "return await orvane.test('Wait', async () => {\n"
                  "  await orvane.step('Wait', async () => { for (;;) await orvane.sleep(50); });\n});");
        save_test({.id = "add", .name = "Add"},
                  "return await orvane.test('Add', async () => {\n"
                  "  await orvane.step('Add', () => orvane.click({locator: {role: 'button', name: 'Add'}}));\n});");
        save_test({.id = "pay", .name = "Pay"},
                  "return await orvane.test('Pay', async () => {\n"
                  "  await orvane.step('Pay', () => orvane.click({locator: {role: 'button', name: 'Check out'}}));\n});");
        prod.page("/", std::string(shop_page));
        prod.page("/shop", std::string(shop_page));
        open_window(R"({"project": "Shop", "envs": {"local": {"baseUrl": ")" + shop.origin() +
                    R"("}, "prod": {"baseUrl": ")" + prod.origin() + R"(", "protected": true}}, "defaultEnv": "local",
  "collections": {"smoke": {"name": "Smoke", "tests": ["browse", "wait", "add", "pay"]}}})");
        if (HasFatalFailure()) return;
        open_tests_panel();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(wait_for(collection + "?.querySelectorAll('.orvane-tests-row').length === 4", patience))
            << text_of(panel);
    }
    // The row of one test in the collection view.
    std::string col_test(const std::string& id) const {
        return view + "?.querySelector('.orvane-tests-col-test[data-test-id=\"" + id + "\"]')";
    }

    const std::string panel = "document.querySelector('.orvane-panel[data-kind=\"tests\"]')";
    const std::string collection = panel + "?.querySelector('[data-collection-id=\"smoke\"]')";
    const std::string view = panel + "?.querySelector('[data-view=\"collection\"]')";
    static SharedFolders* s_shared;
    fs::path data;
    orvane::testing::TempDir project_dir{"ovtpp"};
    fs::path root;
    orvane::testing::FixtureServer shop;
    orvane::testing::FixtureServer prod;
};

SharedFolders* TestsPanelWindowTest::s_shared = nullptr;

// One step that opens the shop.
constexpr std::string_view browse_script = R"(return await orvane.test('Browse', async () => {
  await orvane.step('Open the shop', () => orvane.navigate({url: orvane.url('/shop')}));
});)";

// Three steps; the second waits, polling, until the page says it may go on, so that a pause or a
// stop lands inside it whatever the machine's speed.
constexpr std::string_view cart_script = R"(return await orvane.test('Cart', async () => {
  await orvane.step('Open the shop', () => orvane.navigate({url: orvane.url('/shop')}));
  await orvane.step('Add to the cart', async () => {
    await orvane.click({locator: {role: 'button', name: 'Add'}});
    await orvane.expect.text('1 in the cart');
    while (!(await orvane.verifyText({text: 'Go on'})).pass) await orvane.sleep(50);
  });
  await orvane.step('Check out', async () => {
    await orvane.click({locator: {role: 'button', name: 'Check out'}});
    await orvane.expect.text('Thank you');
  });
});)";

TEST_F(TestsPanelWindowTest, PlaysASavedTestStepByStepInAVisibleTabAndOpensItsReport) {
    const std::string detail = open_test_detail({.id = "cart", .name = "Cart"}, std::string(cart_script));
    if (HasFailure()) return;
    // Step by step, quick between actions, with a recording.
    const std::string options = detail + ".querySelector('.orvane-tests-options')";
    choose_record(detail, "video");
    set_value(options + ".querySelector('input[type=range]')", "100", "input");
    click(options + ".querySelector('input[type=checkbox]')");
    ASSERT_TRUE(wait_for(options + ".querySelector('input[type=checkbox]').checked", 5s));
    click(detail + ".querySelector('[data-action=\"play\"]')");

    const std::string card = detail + "?.querySelector('section.orvane-tests-run')";
    const auto step = [&](int i) { return card + "?.querySelectorAll('.orvane-tests-step')[" + std::to_string(i) + "]"; };
    const auto step_status = [&](int i) { return attribute(step(i), "data-status"); };
    // From the moment the run's tab is on the canvas until the run holds, it never lies over the
    // Tests panel: not even its empty frame while the page is still coming.
    // Where the canvas put each panel (a panel that moves slides there).
    const std::string overlap =
        "(() => { const t = document.querySelector('.orvane-panel[data-kind=\"browser\"]'); if (!t) return null;"
        " const box = (e) => ({x: parseFloat(e.style.left), y: parseFloat(e.style.top), width: parseFloat(e.style.width),"
        " height: parseFloat(e.style.height)}); const a = box(t), b = box(" +
        panel +
        ");"
        " return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height"
        " ? [Math.round(a.x), Math.round(a.width)] : false; })()";
    std::string covered;
    ASSERT_TRUE(orvane::testing::pump_until(
        [&] {
            const std::string now = eval(overlap);
            if (now.starts_with("[") && covered.empty()) covered = now;
            return eval(card + "?.dataset.phase === 'paused' && " + step(0) + "?.dataset.status === 'paused'") ==
                   "true";
        },
        patience))
        << text_of(card);
    EXPECT_EQ(covered, "") << "the run's tab frame lay over the Tests panel at [x, width] " << covered;
    // Held before the first step, in the tab that came forward with the env's page.
    EXPECT_EQ(eval(card + ".querySelectorAll('.orvane-tests-step').length"), "3") << text_of(card);
    const std::string first_run = attribute(card, "data-run-id");
    auto tabs = tab_ids();
    ASSERT_EQ(tabs.size(), 1u);
    const std::string tab = tabs[0];
    ASSERT_TRUE(orvane::testing::pump_until([&] { return tab_on_screen(tab); }, patience)) << "the run's tab is not shown";
    EXPECT_EQ(tab_eval(tab, "location.href"), json(shop.url("/")).dump());
    // Beside the panel, whose controls stay in sight while the page plays.
    EXPECT_TRUE(orvane::testing::pump_until([&] { return !tab_covers_panel(tab); }, patience))
        << "the tab covers the Tests panel";
    EXPECT_EQ(eval("(() => { const b = " + card +
                   ".querySelector('[data-control=\"step\"]').getBoundingClientRect();"
                   " const hit = document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2);"
                   " return hit?.closest('[data-control]')?.dataset.control; })()"),
              "\"step\"");
    shoot("tests-play-beside.png");
    click(card + ".querySelector('[data-control=\"keep-tab\"]')");

    // Next step: the first one alone runs, and the run holds before the second.
    click(card + ".querySelector('[data-control=\"step\"]')");
    ASSERT_TRUE(wait_for(step(0) + "?.dataset.status === 'passed' && " + step(1) + "?.dataset.status === 'paused'",
                         patience))
        << text_of(card);
    EXPECT_EQ(attribute(card, "data-phase"), "paused");
    EXPECT_EQ(tab_eval(tab, "location.pathname"), "\"/shop\"");
    EXPECT_EQ(tab_eval(tab, "document.getElementById('cart').textContent"), "\"0 in the cart\"");
    // The tab's header says whose run acts in it.
    const std::string badge = "document.querySelector('.orvane-panel[data-panel-id=" + json(tab).dump() +
                              "] .orvane-ai-badge')";
    EXPECT_TRUE(wait_for(badge + "?.textContent === 'Your test run'", patience)) << text_of(badge);
    // With the workspace sidebar open the tab's header is whole: its badge beside the title, not over
    // it, and its buttons, the close button last, inside the tab.
    const std::string tab_panel = "document.querySelector('.orvane-panel[data-panel-id=" + json(tab).dump() + "]')";
    const json header = json::parse(
        eval(
            "(() => { const p = " + tab_panel + ".getBoundingClientRect(), h = " + tab_panel +
            ".querySelector('.orvane-panel-header'), title = h.querySelector('.orvane-panel-title').getBoundingClientRect(),"
            " badgeEl = h.querySelector('.orvane-ai-badge'), badge = badgeEl.getBoundingClientRect(),"
            " close = [...h.querySelectorAll('button')].pop().getBoundingClientRect();"
            " return {width: p.width, right: p.right, titleRight: title.right, badgeLeft: badge.left,"
            " badgeCut: badgeEl.scrollWidth > badgeEl.clientWidth + 1,"
            " closeLeft: close.left, closeRight: close.right, closeLabel: [...h.querySelectorAll('button')].pop().getAttribute('aria-label')}; })()"),
        nullptr, false);
    ASSERT_TRUE(header.is_object()) << header.dump();
    std::cout << "run tab header: " << header.dump() << "\n";
    EXPECT_EQ(header.value("closeLabel", ""), "Close panel");
    EXPECT_LE(header.value("closeRight", 0.0), header.value("right", 0.0)) << header.dump();
    EXPECT_LE(header.value("titleRight", 0.0), header.value("badgeLeft", 0.0)) << header.dump();
    EXPECT_FALSE(header.value("badgeCut", true)) << "the badge does not show its whole text: " << header.dump();
    shoot("tests-run-tab-header.png");

    // Resume: the second step clicks and then waits for the page inside the step.
    click(card + ".querySelector('[data-control=\"resume\"]')");
    ASSERT_TRUE(orvane::testing::pump_until(
        [&] { return tab_eval(tab, "document.getElementById('cart').textContent") == "\"1 in the cart\""; }, patience))
        << text_of(card);
    ASSERT_TRUE(wait_for(card + "?.dataset.phase === 'running' && " + step(1) + "?.dataset.status === 'running'", patience))
        << text_of(card);
    // Pause while the step runs: it is asked for now and taken before the next step.
    click(card + ".querySelector('[data-control=\"pause\"]')");
    ASSERT_TRUE(wait_for(card + "?.querySelector('[data-control=\"pause\"]')?.textContent.includes('Pausing')", patience))
        << text_of(card);
    tab_eval(tab, "document.getElementById('note').textContent = 'Go on'; 0");
    ASSERT_TRUE(wait_for(card + "?.dataset.phase === 'paused' && " + step(1) + "?.dataset.status === 'passed'", patience))
        << text_of(card);
    EXPECT_EQ(step_status(2), "paused") << text_of(card);
    EXPECT_EQ(tab_eval(tab, "document.body.innerText.includes('Thank you')"), "false");

    click(card + ".querySelector('[data-control=\"resume\"]')");
    ASSERT_TRUE(wait_for(card + "?.dataset.phase === 'passed'", patience)) << text_of(card);
    EXPECT_EQ(step_status(2), "passed");
    EXPECT_EQ(tab_eval(tab, "document.body.innerText.includes('Thank you')"), "true");
    EXPECT_EQ(tab_ids(), std::vector<std::string>{tab}) << "the kept tab is gone, or the run opened a second one";

    // The history lists the run; its report, folder and recording go to the system's handlers.
    const std::string history = detail + "?.querySelector('[data-list=\"runs\"]')";
    ASSERT_TRUE(wait_for(history + "?.querySelector('li[data-status=\"passed\"]')", patience)) << text_of(detail);
    ASSERT_TRUE(wait_for(detail + "?.querySelector('[data-list=\"recent\"] li[data-status=\"passed\"]')", patience))
        << text_of(detail);
    click(button(card, "View report"));
    ASSERT_TRUE(wait_opened(1)) << text_of(card);
    click(button(card, "Show folder"));
    ASSERT_TRUE(wait_opened(2)) << text_of(card);
    click(button(card, "Watch recording"));
    ASSERT_TRUE(wait_opened(3)) << text_of(card);
    const auto opened = opened_paths();
    const fs::path report = opened[0];
    EXPECT_EQ(report.filename(), "report.html");
    EXPECT_EQ(report.parent_path().parent_path(), data / "orvane" / "test-runs");
    EXPECT_EQ(fs::path(opened[1]), report.parent_path());
    EXPECT_EQ(fs::path(opened[2]), report.parent_path() / "recording.png");
    EXPECT_TRUE(fs::is_regular_file(opened[2]));
    const json stored = read_json(report.parent_path() / "report.json");
    // The recording of this first Play holds every frame the report counts, whatever size the tab
    // had while its place on the canvas settled.
    const json frames = stored.value("video", json::object()).value("frames", json::array());
    const Animation animation = read_animation(opened[2]);
    EXPECT_GE(frames.size(), 2u) << stored.value("video", json::object()).dump();
    EXPECT_EQ(animation.announced, frames.size()) << stored.value("video", json::object()).dump();
    EXPECT_EQ(animation.frames.size(), frames.size());
    std::set<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (const auto& frame : frames) {
        const std::string png = base::read_file(report.parent_path() / frame.value("file", "")).value_or("");
        if (png.size() >= 24) sizes.emplace(png_u32(png, 16), png_u32(png, 20));
    }
    // Kept beside the screenshots, to be looked at.
    if (const char* shots = std::getenv("ORVANE_SCREENSHOT_DIR")) {
        std::error_code ec;
        fs::create_directories(shots, ec);
        fs::copy_file(opened[2], fs::path(shots) / "tests-first-play-recording.png",
                      fs::copy_options::overwrite_existing, ec);
    }
    std::cout << "recording: " << frames.size() << " frames in the report, " << animation.frames.size()
              << " in recording.png, " << sizes.size() << " sizes among the frames\n";
    EXPECT_EQ(stored.value("status", ""), "passed") << stored.dump();
    EXPECT_EQ(stored.value("steps", json::array()).size(), 3u) << stored.dump();

    // A second Play, stopped while the second step waits: the card says stopped, the history keeps both.
    click(options + ".querySelector('input[type=checkbox]')");
    ASSERT_TRUE(wait_for("!" + options + ".querySelector('input[type=checkbox]').checked", 5s));
    click(detail + ".querySelector('[data-action=\"play\"]')");
    ASSERT_TRUE(wait_for(card + "?.dataset.runId !== " + json(first_run).dump() + " && " + step(1) +
                             "?.dataset.status === 'running'",
                         patience))
        << text_of(card);
    tabs = tab_ids();
    ASSERT_EQ(tabs.size(), 2u) << "each Play opens its own tab at the env's page";
    const std::string second_tab = tabs[0] == tab ? tabs[1] : tabs[0];
    EXPECT_TRUE(orvane::testing::pump_until([&] { return tab_on_screen(second_tab); }, patience));
    ASSERT_TRUE(orvane::testing::pump_until(
        [&] { return tab_eval(second_tab, "document.getElementById('cart').textContent") == "\"1 in the cart\""; },
        patience));
    click(card + ".querySelector('[data-control=\"stop\"]')");
    ASSERT_TRUE(wait_for(card + "?.dataset.phase === 'stopped'", patience)) << text_of(card);
    // Not kept: the tab goes with its run.
    EXPECT_TRUE(orvane::testing::pump_until([&] { return tab_ids() == std::vector<std::string>{tab}; }, patience))
        << "the stopped run's tab stays";
    EXPECT_EQ(step_status(0), "passed");
    EXPECT_EQ(step_status(1), "failed") << text_of(card);
    EXPECT_EQ(step_status(2), "pending");
    ASSERT_TRUE(wait_for(history + "?.querySelectorAll('li').length === 2", patience)) << text_of(history);
    EXPECT_EQ(attribute(history + ".querySelectorAll('li')[0]", "data-status"), "stopped") << text_of(history);
    EXPECT_EQ(attribute(history + ".querySelectorAll('li')[1]", "data-status"), "passed") << text_of(history);
    ASSERT_TRUE(wait_for(card + "?.querySelector('.orvane-tests-summary')", patience)) << text_of(card);
    shoot("tests-run-stopped.png");
    // The figures agree: one of the three steps passed before the stop, and the summary's Markdown is
    // drawn (its table a table) without a title line of its own figures.
    EXPECT_EQ(text_of(card + ".querySelector('.orvane-tests-phase')"), "Stopped · 1 of 3 steps passed");
    const std::string summary = card + ".querySelector('.orvane-tests-summary')";
    EXPECT_EQ(eval(summary + "?.querySelector('table tbody tr') != null"), "true") << text_of(summary);
    for (const char* mark : {"###", "|---", "FAILED", "\\#"}) {
        EXPECT_EQ(text_of(summary).find(mark), std::string::npos) << mark << " in " << text_of(summary);
    }
    // The history says each run's status in words beside its mark.
    EXPECT_EQ(text_of(history + ".querySelectorAll('li')[0].querySelector('.orvane-tests-history-status')"), "Stopped");
    EXPECT_EQ(text_of(history + ".querySelectorAll('li')[1].querySelector('.orvane-tests-history-status')"), "Passed");
}

// A test whose second step fails, played from a panel of the default width.
constexpr std::string_view failing_script = R"(return await orvane.test('Checkout', async () => {
  await orvane.step('Open the shop', () => orvane.navigate({url: orvane.url('/shop')}));
  await orvane.step('Press Checkout', async () => {
    await orvane.click({locator: {role: 'button', name: 'Check out'}});
    await orvane.expect.text('Order confirmed', {timeoutMs: 500});
  });
});)";

// The card of a failed run at the panel's default width: the summary's tables keep every word whole
// on one line, and its Markdown is drawn whole, emphasis included.
TEST_F(TestsPanelWindowTest, AFailedRunsSummaryReadsWholeAtThePanelsDefaultWidth) {
    const std::string detail = open_test_detail({.id = "checkout", .name = "Checkout"}, std::string(failing_script));
    if (HasFailure()) return;
    const std::string card = play_until_failed(detail);
    if (HasFailure()) return;
    const std::string summary = card + ".querySelector('.orvane-tests-summary')";
    ASSERT_TRUE(wait_for(summary + "?.querySelector('table tbody tr')", patience)) << text_of(card);
    bring_panel_forward();
    eval(card + ".scrollIntoView({block: 'start'}); 0");
    shoot("tests-failed-run-card.png");

    // Words of the card's step names and of the summary's table cells that the layout broke over two
    // lines or more.
    const std::string broken =
        "(() => { const out = []; for (const cell of " + card +
        ".querySelectorAll('.orvane-tests-step-name, .orvane-tests-summary td, .orvane-tests-summary th')) {"
        " const walk = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);"
        " for (let n; (n = walk.nextNode());) { const words = /\\S+/g; let m;"
        " while ((m = words.exec(n.data))) { const r = document.createRange();"
        " r.setStart(n, m.index); r.setEnd(n, m.index + m[0].length);"
        " const lines = new Set([...r.getClientRects()].filter(b => b.width > 0).map(b => Math.round(b.top)));"
        " if (lines.size > 1) out.push(m[0]); } } } return out; })()";
    EXPECT_EQ(eval(broken), "[]");
    const std::string step_row = "[..." + summary +
                                 ".querySelectorAll('tbody tr')].find(tr => tr.textContent.includes('Press'))";
    EXPECT_EQ(string_of(step_row + "?.querySelectorAll('td')[1]?.innerText"), "Press Checkout");
    // The Markdown is drawn: no emphasis or escape marks left as text.
    const std::string text = text_of(summary);
    for (const char* mark : {"_n/a", "._", "**", "\\"})
        EXPECT_EQ(text.find(mark), std::string::npos) << mark << " in " << text;
    if (text.find("not measured") != std::string::npos) {
        EXPECT_NE(string_of(summary + ".querySelector('em')?.textContent ?? ''").find("n/a: not measured"),
                  std::string::npos)
            << text;
    }
    EXPECT_EQ(text_of(card + ".querySelector('.orvane-tests-phase')"), "Failed · 1 of 2 steps passed");
    eval(summary + ".scrollIntoView({block: 'start'}); 0");
    shoot("tests-failed-run-summary.png");
}

// Play makes room for the run's tab beside the panel, narrowing it when the canvas must; once the run
// has ended and its tab has closed, the panel is as it was before the run.
TEST_F(TestsPanelWindowTest, ThePanelGetsItsPlaceBackWhenTheRunsTabCloses) {
    const std::string detail = open_test_detail({.id = "browse", .name = "Browse"}, std::string(browse_script));
    if (HasFailure()) return;
    const std::string box = "(() => { const e = " + panel + "; return [e.style.left, e.style.width].join(' '); })()";
    const std::string before = string_of(box);
    XInput input(shell::gtk_window_of(*app->window("main")));
    const std::string play = detail + ".querySelector('[data-action=\"play\"]')";
    ASSERT_TRUE(input.available() && wait_for(play + " && !" + play + ".disabled", patience) &&
                input.click_element(main, play));
    // Room is made while the run's tab is there.
    std::string during;
    ASSERT_TRUE(orvane::testing::pump_until(
        [&] {
            if (!tab_ids().empty()) during = string_of(box);
            return !during.empty() && during != before;
        },
        patience))
        << "the panel kept " << before << " beside the tab";
    const std::string card = detail + "?.querySelector('section.orvane-tests-run')";
    ASSERT_TRUE(wait_for(card + "?.dataset.phase === 'passed'", patience)) << text_of(card);
    ASSERT_TRUE(orvane::testing::pump_until([&] { return tab_ids().empty(); }, patience)) << "the run's tab stayed";
    EXPECT_TRUE(orvane::testing::pump_until([&] { return string_of(box) == before; }, 10s))
        << "left and width were " << before << ", " << during << " during the run, and are " << string_of(box);
}

TEST_F(TestsPanelWindowTest, FollowsACollectionInOneTabAndStopsItDuringItsSecondTest) {
    open_smoke_project();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(tab_ids().empty());

    click(collection + ".querySelector('[data-action=\"collection-play\"]')");
    ASSERT_TRUE(wait_for(view, patience)) << text_of(panel);
    EXPECT_EQ(attribute(view, "data-status"), "running");
    // The first test passes, the second takes over the tab and its card shows its step.
    ASSERT_TRUE(wait_for(col_test("browse") + "?.dataset.status === 'passed' && " + col_test("wait") +
                             "?.dataset.status === 'running'",
                         patience))
        << text_of(view);
    const std::string card = view + "?.querySelector('section.orvane-tests-run')";
    ASSERT_TRUE(wait_for(card + "?.querySelector('.orvane-tests-step[data-status=\"running\"]')", patience))
        << text_of(view);
    const std::string collection_run = attribute(view, "data-collection-run-id");
    EXPECT_EQ(attribute(card, "data-run-id"), "play-" + collection_run.substr(4) + "-2");
    EXPECT_EQ(attribute(col_test("add"), "data-status"), "pending");
    EXPECT_EQ(attribute(col_test("pay"), "data-status"), "pending");
    const auto tabs = tab_ids();
    ASSERT_EQ(tabs.size(), 1u) << "each test of a collection plays in the one tab";
    EXPECT_TRUE(orvane::testing::pump_until([&] { return tab_on_screen(tabs[0]); }, patience));
    EXPECT_EQ(tab_eval(tabs[0], "location.href"), json(shop.url("/shop")).dump());
    // The run's tab came forward over the panel; the user brings the panel back to watch it.
    bring_panel_forward();
    shoot("tests-panel-collection-running.png");

    click(view + ".querySelector('[data-control=\"collection-stop\"]')");
    ASSERT_TRUE(wait_for(view + "?.dataset.status === 'stopped'", patience)) << text_of(view);
    EXPECT_EQ(attribute(col_test("browse"), "data-status"), "passed");
    EXPECT_EQ(attribute(col_test("wait"), "data-status"), "stopped") << text_of(view);
    for (const char* id : {"add", "pay"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(attribute(col_test(id), "data-status"), "skipped");
        EXPECT_NE(text_of(col_test(id)).find("the collection was stopped before this test"), std::string::npos)
            << text_of(col_test(id));
    }
    EXPECT_EQ(eval(view + ".querySelector('[data-control=\"collection-stop\"]') === null"), "true");
    EXPECT_EQ(tab_ids(), tabs);
    const std::string summary = view + "?.querySelector('[data-part=\"collection-summary\"]')";
    ASSERT_TRUE(wait_for(button(summary, "View report"), patience)) << text_of(view);
    bring_panel_forward();
    shoot("tests-panel-collection-stopped.png");

    // The collection's report, written beside the test runs, links the reports of the two that ran.
    click(button(summary, "View report"));
    ASSERT_TRUE(wait_opened(1)) << text_of(view);
    const fs::path report = opened_paths()[0];
    EXPECT_EQ(report.filename(), "report.html");
    EXPECT_EQ(report.parent_path().parent_path(), data / "orvane" / "collection-runs");
    const std::string html = base::read_file(report).value_or("");
    const std::regex link(R"re(href="\.\./\.\./test-runs/([^/"]+)/report\.html")re");
    std::vector<std::string> linked;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), link); it != std::sregex_iterator(); ++it) {
        linked.push_back((*it)[1]);
    }
    ASSERT_EQ(linked.size(), 2u) << html;
    for (const std::string& id : linked) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(fs::is_regular_file(report.parent_path() / "../../test-runs" / id / "report.html"));
    }
    EXPECT_EQ(read_json(report.parent_path() / "../../test-runs" / linked[0] / "report.json").value("status", ""),
              "passed");
    EXPECT_EQ(read_json(report.parent_path() / "../../test-runs" / linked[1] / "report.json").value("stopped", false),
              true);
    EXPECT_EQ(read_json(report.parent_path() / "report.json").value("collectionRunId", ""), collection_run);
    click(button(summary, "Show folder"));
    ASSERT_TRUE(wait_opened(2)) << text_of(view);
    EXPECT_EQ(fs::path(opened_paths()[1]), report.parent_path());
    // The per-test report buttons open the tests' own reports.
    click(button(col_test("browse"), "Report"));
    ASSERT_TRUE(wait_opened(3)) << text_of(view);
    EXPECT_EQ(fs::path(opened_paths()[2]), data / "orvane" / "test-runs" / linked[0] / "report.html");
}

TEST_F(TestsPanelWindowTest, AsksBeforeACollectionPlaysOnAProtectedEnvAndRunsOnlyItsReadOnlyTests) {
    open_smoke_project();
    if (HasFatalFailure()) return;
    set_value(panel + ".querySelector('.orvane-tests-env-row select')", "prod", "change");
    ASSERT_TRUE(wait_for("[..." + collection + ".querySelectorAll('.orvane-tests-row')].filter(r => "
                         "r.textContent.includes('skipped here')).length === 3",
                         patience))
        << text_of(collection);

    const std::string play = collection + ".querySelector('[data-action=\"collection-play\"]')";
    const std::string confirm = collection + "?.querySelector('[role=alertdialog]')";
    click(play);
    ASSERT_TRUE(wait_for(confirm, patience)) << text_of(collection);
    // What the card says, once drawn: the group's rows are laid out lazily, so the text is read as shown.
    ASSERT_TRUE(wait_for(confirm + ".innerText.includes('Run on prod?')", patience)) << text_of(confirm);
    EXPECT_EQ(text_of(confirm + ".querySelector('[data-part=\"will-run\"]')"), "Runs 1: Browse");
    EXPECT_EQ(text_of(confirm + ".querySelector('[data-part=\"will-skip\"]')"), "Skips 3 (not read-only): Wait, Add, Pay");
    EXPECT_NE(text_of(confirm).find(prod.url("/")), std::string::npos) << text_of(confirm);
    shoot("tests-panel-protected-confirm.png");
    click(button(confirm, "Cancel"));
    ASSERT_TRUE(wait_for("!" + confirm, 10s));
    EXPECT_EQ(eval(view + " == null"), "true");

    click(play);
    click(button(confirm, "Run on prod"));
    ASSERT_TRUE(wait_for(view, patience)) << text_of(panel);
    ASSERT_TRUE(wait_for(view + "?.dataset.status !== 'running'", patience)) << text_of(view);
    EXPECT_EQ(attribute(view, "data-status"), "passed") << text_of(view);
    EXPECT_NE(text_of(view).find("protected"), std::string::npos) << text_of(view);
    EXPECT_EQ(attribute(col_test("browse"), "data-status"), "passed") << text_of(view);
    for (const char* id : {"wait", "add", "pay"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(attribute(col_test(id), "data-status"), "skipped");
        EXPECT_NE(text_of(col_test(id)).find("is not marked readOnly and env \"prod\" is protected"), std::string::npos)
            << text_of(col_test(id));
    }
    EXPECT_GE(prod.hits("/shop"), 1u);
    EXPECT_EQ(shop.requests().size(), 0u) << "the collection reached the unprotected env";
}

// The same window on a system with no program for any file: reports and recordings open in the
// window's own browser panels, and a folder, which nothing can show, comes with its path to copy.
class TestsPanelNoHandlerTest : public TestsPanelWindowTest {
protected:
    static void SetUpTestSuite() { s_shared = new SharedFolders(false); }
};

TEST_F(TestsPanelNoHandlerTest, ShowsReportsAndRecordingsInPanelsAndOffersTheFolderPath) {
    const std::string detail = open_test_detail({.id = "browse", .name = "Browse"}, std::string(browse_script));
    if (HasFailure()) return;
    choose_record(detail, "video");
    click(detail + ".querySelector('[data-action=\"play\"]')");
    const std::string card = detail + "?.querySelector('section.orvane-tests-run')";
    ASSERT_TRUE(wait_for(card + "?.dataset.phase === 'passed'", patience)) << text_of(card);
    const std::string history = detail + "?.querySelector('[data-list=\"runs\"]')";
    ASSERT_TRUE(wait_for(history + "?.querySelector('li[data-status=\"passed\"]')", patience)) << text_of(detail);
    const fs::path runs = data / "orvane" / "test-runs";
    fs::path run_dir;
    for (const auto& entry : fs::directory_iterator(runs)) run_dir = entry.path();
    ASSERT_FALSE(run_dir.empty());

    // Each press opens a panel of its own on the file, or ends in a line that says why.
    const std::string error_line = detail + "?.querySelector('.orvane-tests-error')";
    const auto panel_on = [&](const std::string& press, const fs::path& file, const char* shot) -> std::string {
        const auto before = tab_ids();
        click(press);
        std::string opened;
        const bool shown = orvane::testing::pump_until(
            [&] {
                for (const auto& id : tab_ids()) {
                    if (std::find(before.begin(), before.end(), id) == before.end()) opened = id;
                }
                return !opened.empty() || eval(error_line + " != null") == "true";
            },
            patience);
        EXPECT_TRUE(shown && !opened.empty()) << text_of(error_line);
        if (!opened.empty()) {
            EXPECT_TRUE(orvane::testing::pump_until(
                [&] {
                    return tab_eval(opened, "location.href + ' ' + document.readyState") ==
                           json("file://" + file.string() + " complete").dump();
                },
                patience))
                << tab_eval(opened, "location.href");
            EXPECT_TRUE(tab_on_screen(opened));
        } else {
            bring_panel_forward();
        }
        if (shot != nullptr) shoot(shot);
        return opened;
    };
    const std::string report_tab = panel_on(button(card, "View report"), run_dir / "report.html", nullptr);
    if (!report_tab.empty()) {
        EXPECT_EQ(tab_eval(report_tab, "document.querySelector('h1')?.textContent.startsWith('Browse')"), "true");
        // The recording beside it (the screenshots further down load as they come into view).
        EXPECT_TRUE(orvane::testing::pump_until(
            [&] { return tab_eval(report_tab, "document.images[0]?.naturalWidth > 0") == "true"; }, patience));
        shoot("tests-report-no-handler.png");
    }
    const std::string video_tab = panel_on(button(card, "Watch recording"), run_dir / "recording.png", nullptr);
    if (!video_tab.empty()) {
        EXPECT_EQ(tab_eval(video_tab, "document.images[0]?.naturalWidth > 0"), "true");
    }
    panel_on(button(history + "?.querySelector('li')", "View report"), run_dir / "report.html", nullptr);
    EXPECT_EQ(eval(error_line + " == null"), "true") << text_of(error_line);

    // Nothing shows a folder: pressed with the mouse, Show folder says so beside itself, in sight, once,
    // with the path for copying; the history's Show folder says it under its row instead.
    bring_panel_forward();
    XInput input(shell::gtk_window_of(*app->window("main")));
    ASSERT_TRUE(input.available());
    const std::string says = "No program on this system shows folders. The folder is here:";
    const auto lines_saying = [&] {
        return eval("[..." + panel + ".querySelectorAll('.orvane-tests-error')].filter(e => e.innerText.includes(" +
                    json(says).dump() + ")).length");
    };
    // The line is on screen: what is drawn at its centre is the line itself.
    const auto in_sight = [&](const std::string& line) {
        return eval("(() => { const l = " + line + "; if (!l) return false; const r = l.getBoundingClientRect();"
                    " return l.contains(document.elementFromPoint(r.x + r.width / 2, r.y + Math.min(r.height / 2, 10))); })()") ==
               "true";
    };
    struct Press {
        std::string button;
        std::string line;
        const char* shot;
    };
    const std::string row = history + "?.querySelector('li')";
    const Press presses[] = {
        {button(card, "Show folder"), card + "?.querySelector('.orvane-tests-error')", "tests-folder-no-handler.png"},
        {button(row, "Show folder"), row + "?.querySelector('.orvane-tests-error')", "tests-folder-no-handler-history.png"},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.button);
        ASSERT_TRUE(wait_for(p.button, patience));
        ASSERT_TRUE(input.click_element(main, p.button));
        ASSERT_TRUE(wait_for(p.line, patience)) << text_of(detail);
        EXPECT_TRUE(orvane::testing::pump_until([&] { return in_sight(p.line); }, 5s)) << "the line is out of sight";
        shoot(p.shot);
        EXPECT_EQ(text_of(p.line + ".querySelector('p')"), says);
        EXPECT_EQ(string_of(p.line + ".querySelector('input')?.value"), run_dir.string());
        EXPECT_EQ(text_of(p.line).find("ould not"), std::string::npos) << text_of(p.line);
        EXPECT_EQ(lines_saying(), "1");
    }
}

// An agent saves a test over MCP while the user has the Tests panel open: the list shows it without
// Refresh. Then, in Settings → Developer, Scripts (code mode) turned off with the mouse greys the Test
// runs switch, and the switch says why.
TEST_F(TestsPanelWindowTest, AnAgentsSavedTestShowsInTheOpenPanelAndTheGreyedTestRunsSwitchSaysWhy) {
    save_test({.id = "browse", .name = "Browse"}, std::string(browse_script));
    open_window(R"({"project": "Shop", "envs": {"local": {"baseUrl": ")" + shop.origin() +
                R"("}}, "defaultEnv": "local"})");
    if (HasFatalFailure()) return;
    open_tests_panel();
    if (HasFatalFailure()) return;
    const std::string saved_row = panel + "?.querySelector('.orvane-tests-row[data-test-id=\"checkout\"]')";
    ASSERT_EQ(eval("!!" + saved_row), "false");

    // tools/call as an agent's session sends it, to the running developer-mode host.
    const auto state = std::make_shared<devmcp::McpServerState>(devmcp::DevEndpoint{}, devhost::dev_mode_host(),
                                                                data / "agent-audit.log", "t");
    state->sessions[1].id = 1;
    const json arguments = {{"name", "Checkout"}, {"script", std::string(browse_script)}, {"project", root.string()}};
    auto task = devmcp::handle_mcp_request(state, 1, "tools/call", {{"name", "test_save"}, {"arguments", arguments}},
                                           {});
    const auto reply = orvane::testing::wait_pumping(
        boost::asio::co_spawn(base::shared_runtime().executor(), std::move(task), boost::asio::use_future));
    ASSERT_TRUE(reply);
    ASSERT_FALSE((*reply)["isError"].get<bool>()) << reply->dump();
    EXPECT_TRUE(wait_for(saved_row, patience)) << text_of(panel);

    XInput input(shell::gtk_window_of(*app->window("main")));
    ASSERT_TRUE(input.available());
    const auto press = [&](const std::string& element) {
        ASSERT_TRUE(wait_for(element, patience)) << "nothing to click: " << element;
        ASSERT_TRUE(input.click_element(main, element));
    };
    ASSERT_NO_FATAL_FAILURE(press("document.querySelector('.orvane-topbar [data-tour=settings]')"));
    ASSERT_NO_FATAL_FAILURE(press(
        "[...document.querySelectorAll('.orvane-settings [role=tab]')].find(b => b.textContent.trim() === 'Developer')"));
    const std::string scripts =
        "document.querySelector('.orvane-settings [role=switch][aria-label=\"Scripts (code mode)\"]')";
    const std::string tests = "document.querySelector('.orvane-settings [role=switch][aria-label=\"Test runs\"]')";
    ASSERT_TRUE(wait_for(scripts + "?.getAttribute('aria-checked') === 'true' && !" + tests + ".disabled", patience));
    // One press: the status the tab asked for as it opened may come back after it, and must not
    // turn the switch on again.
    ASSERT_NO_FATAL_FAILURE(press(scripts));
    ASSERT_TRUE(wait_for(tests + "?.disabled", patience)) << text_of("document.querySelector('.orvane-settings')");
    EXPECT_EQ(string_of(scripts + "?.getAttribute('aria-checked')"), "false");
    const std::string why = "Tests play through Scripts (code mode): turn it on to use this.";
    EXPECT_EQ(attribute(tests, "title"), why);
    EXPECT_EQ(string_of(tests + ".parentElement.querySelector('[data-note=\"tests\"]')?.textContent.trim()"), why);
    eval(tests + ".scrollIntoView({block: 'center'}); 0");
    shoot("tests-switch-greyed.png");
}

// Six steps over three pages, the last one failing: a summary with a long step table and a table of
// performance per navigation.
constexpr std::string_view long_script = R"(return await orvane.test('Long checkout', async () => {
  await orvane.step('Open the home page', () => orvane.navigate({url: orvane.url('/')}));
  await orvane.step('Open the shop', () => orvane.navigate({url: orvane.url('/shop')}));
  await orvane.step('Add to the cart', () => orvane.click({locator: {role: 'button', name: 'Add'}}));
  await orvane.step('See the cart', () => orvane.expect.text('1 in the cart'));
  await orvane.step('Back to the home page', () => orvane.navigate({url: orvane.url('/')}));
  await orvane.step('Press Checkout', async () => {
    await orvane.click({locator: {role: 'button', name: 'Check out'}});
    await orvane.expect.text('Order confirmed', {timeoutMs: 500});
  });
});)";

// The finished run's card has one vertical scroll, the panel's: the mouse wheel over its summary
// moves the steps and the summary's tables together, down to the end and back up to the steps.
TEST_F(TestsPanelWindowTest, TheWheelOverAFinishedRunsCardScrollsTheWholeCard) {
    const std::string detail = open_test_detail({.id = "long", .name = "Long checkout"}, std::string(long_script));
    if (HasFailure()) return;
    const std::string card = play_until_failed(detail);
    if (HasFailure()) return;
    XInput input(shell::gtk_window_of(*app->window("main")));
    const std::string summary = card + ".querySelector('.orvane-tests-summary')";
    ASSERT_TRUE(wait_for("[..." + summary + "?.querySelectorAll('table') ?? []].length >= 2", patience))
        << text_of(card);
    bring_panel_forward();
    if (HasFatalFailure()) return;

    // The panel's own scroller, and every box of the card that scrolls vertically on its own.
    const std::string scroller = panel + ".querySelector('.orvane-tests-panel')";
    const std::string inner_scrolls =
        "[...(" + card +
        ").querySelectorAll('*')].filter(e => /auto|scroll/.test(getComputedStyle(e).overflowY)"
        " && e.scrollHeight > e.clientHeight + 1).map(e => e.className)";
    const std::string inner_scrolled = "[...(" + card +
                                       ").querySelectorAll('*')].filter(e => e.scrollTop > 0).map(e => e.className)";
    const auto top = [&] { return std::stod(eval(scroller + ".scrollTop")); };
    const auto at_end = [&] {
        return eval("(() => { const s = " + scroller +
                    "; return s.scrollTop + s.clientHeight >= s.scrollHeight - 1; })()") == "true";
    };
    const std::string steps = card + ".querySelector('.orvane-tests-steps')";
    // The top of the steps' list is inside the panel's view.
    const auto steps_in_view = [&] {
        return eval("(() => { const v = " + scroller + ".getBoundingClientRect(), s = " + steps +
                    ".getBoundingClientRect(); return s.top >= v.top - 1 && s.top < v.bottom; })()") == "true";
    };
    EXPECT_EQ(eval(inner_scrolls), "[]") << "a box of the card scrolls on its own";

    // The card's head at the top of the panel's view, the pointer over the summary's first table.
    eval(card + ".scrollIntoView({block: 'start'}); 0");
    ASSERT_TRUE(steps_in_view()) << text_of(card);
    const json cell = json::parse(
        eval("(() => { const v = " + scroller + ".getBoundingClientRect(), t = " + summary +
             ".querySelector('table').getBoundingClientRect();"
             " const y = Math.min(t.bottom - 4, v.bottom - 20);"
             " return y > Math.max(t.top, v.top) ? [Math.round(t.left + t.width / 2), Math.round(y)] : null; })()"));
    ASSERT_TRUE(cell.is_array()) << "the summary's table is out of the panel's view: " << text_of(card);
    input.move(cell[0].get<int>(), cell[1].get<int>());

    // Down, a notch at a time: each moves the panel, none a box inside the card, until the panel's end.
    int notches = 0;
    bool shot = false;
    for (double before = top(); !at_end() && notches < 60; ++notches) {
        // The card after five notches, as the user sees it.
        if (notches == 5) shot = shoot("tests-run-card-wheel.png").has_value();
        input.wheel(1);
        ASSERT_TRUE(orvane::testing::pump_until([&] { return top() > before || eval(inner_scrolled) != "[]"; }, 5s))
            << "a notch of the wheel over the card moved nothing";
        if (eval(inner_scrolled) != "[]") {
            // What the user sees while wheeling on: the box scrolls, the card stands still.
            input.wheel(4);
            shoot("tests-run-card-wheel.png");
            FAIL() << "the wheel scrolled a box inside the card, after " << notches
                   << " notches: " << eval(inner_scrolled);
        }
        before = top();
    }
    EXPECT_TRUE(at_end()) << "the panel did not reach its end";
    EXPECT_GT(notches, 0);
    if (!shot) shoot("tests-run-card-wheel.png");

    // Back up over the same place: the steps come back into view.
    for (int up = 0; up < notches + 5 && !steps_in_view(); ++up) {
        const double before = top();
        input.wheel(-1);
        ASSERT_TRUE(orvane::testing::pump_until([&] { return top() < before || eval(inner_scrolled) != "[]"; }, 5s))
            << "a notch up moved nothing";
        ASSERT_EQ(eval(inner_scrolled), "[]");
    }
    EXPECT_TRUE(steps_in_view()) << "the wheel did not bring the steps back";
}

// The window's next start after a secret was typed into a tab of the shop: the keyring is locked and
// the user cancels its password dialog, so the shop's site waits for the kept secrets. The user's own
// ▶ Play of a shop test says so in the window's language (Spanish here) with the window's Unlock,
// never the agents' refusal; once the user unlocks the keyring, it plays. Its own process, started by
// CTest under scripts/with-xvfb and `libs/testing/with_keyring.sh --asking` (the keyring asks on this
// display), as the first test of that process: the kept secrets are read once, when the developer-mode
// host starts.
class TestsPanelKeyringTest : public TestsPanelWindowTest {
protected:
    void SetUp() override {
        if (std::getenv("ORVANE_TEST_ASKING_KEYRING") == nullptr ||
            std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            GTEST_SKIP() << "ctest runs this under with_keyring.sh --asking, in a process of its own";
        }
        // The keyring's files are where with_keyring.sh put them; the window's data folder is another.
        if (const char* keyring_data = std::getenv("XDG_DATA_HOME")) keyring_files = keyring_data;
        TestsPanelWindowTest::SetUp();
    }

    // What the last run left: its entry in the keyring, for the shop's tab "kept" (as the release
    // before the folder's own entries wrote it), and the data folder's word that it wrote one. The
    // keyring's daemon then starts again on its file, locked, as after a log-in that does not unlock it.
    void leave_a_kept_entry() {
        const std::string entry = pagedata::kept_entry_text({{"kept", {"Qz7!kept secret"}}});
        const std::string store = "secret-tool store --label='Orvane typed secrets' service '" +
                                  std::string(platform::application_identifier()) +
                                  ".session' account typed-secrets-of-open-tabs";
        FILE* pipe = ::popen(store.c_str(), "w");
        ASSERT_NE(pipe, nullptr);
        std::fputs(entry.c_str(), pipe);
        ASSERT_EQ(::pclose(pipe), 0) << store;
        ASSERT_NE(orvane::testing::secret_tool_lookup(std::string(platform::application_identifier()) + ".session",
                                                      "typed-secrets-of-open-tabs"),
                  "");
        std::ofstream(data / "orvane" / "kept-secrets-entry") << "written";
        const std::string restart = "XDG_DATA_HOME='" + keyring_files +
                                    "' gnome-keyring-daemon --replace --components=secrets </dev/null >/dev/null 2>&1";
        ASSERT_EQ(std::system(restart.c_str()), 0);
    }

    // The window comes back as the user left it: the shop's tab "kept" on the canvas, in Spanish.
    void before_main_loads() override {
        const json kept = {{"id", "kept"},
                           {"serviceId", "browser"},
                           {"kind", "browser"},
                           {"title", "Shop"},
                           {"browserUrl", shop.url("/shop")},
                           {"x", 8},
                           {"y", 8},
                           {"width", 400},
                           {"height", 300},
                           {"zIndex", 10}};
        const json saved = {{"v", 1}, {"ts", 1}, {"data", {{"panels", json::array({kept})}, {"nextZ", 11}}}};
        const std::string script =
            "try { if (!localStorage.getItem('orvane:session:workspace')) {"
            " localStorage.setItem('orvane:session:workspace', " +
            json(saved.dump()).dump() + "); localStorage.setItem('orvane:voice-language', 'es'); } } catch (e) {}";
        WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(main), user);
        webkit_user_script_unref(user);
    }

    static std::string output_of(const std::string& command) {
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
            ::pclose(pipe);
        }
        return out;
    }
    // The keyring's password dialog on the display, or "" while none shows.
    static std::string prompt_window() {
        std::istringstream ids(output_of("xdotool search --onlyvisible --class gcr-prompter 2>/dev/null"));
        for (std::string id; std::getline(ids, id);) {
            const std::string geometry = output_of("xdotool getwindowgeometry " + id + " 2>/dev/null");
            const auto at = geometry.find("Geometry: ");
            if (at != std::string::npos && std::atoi(geometry.c_str() + at + 10) > 100) return id;
        }
        return "";
    }
    // Keys sent to the dialog as the user types them: without a window manager it is raised by hand
    // and takes the keys under the pointer.
    static bool at_prompt(const std::string& id, const std::string& keys) {
        return std::system(("xdotool windowraise " + id + " mousemove --window " + id + " 200 60 " + keys).c_str()) ==
               0;
    }
    std::string wait_for_prompt() {
        std::string id;
        EXPECT_TRUE(orvane::testing::pump_until([&] { return !(id = prompt_window()).empty(); }, patience))
            << "the keyring never asked for its password";
        // The dialog takes a moment to take keys once it shows.
        orvane::testing::pump_for(500ms);
        return id;
    }
    bool prompt_gone() {
        return orvane::testing::pump_until([] { return prompt_window().empty(); }, patience);
    }

    std::string keyring_files;
};

TEST_F(TestsPanelKeyringTest, APlayOnASiteThatWaitsForTheKeyringOffersUnlockInTheWindowsLanguageThenPlays) {
    save_test({.id = "browse", .name = "Browse"}, std::string(browse_script));
    leave_a_kept_entry();
    if (HasFatalFailure()) return;
    open_window(R"({"project": "Shop", "envs": {"local": {"baseUrl": ")" + shop.origin() +
                R"("}}, "defaultEnv": "local"})");
    if (HasFatalFailure()) return;
    // The start reads the kept secrets and the keyring asks; the user cancels.
    const std::string first = wait_for_prompt();
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(at_prompt(first, "key Escape"));
    ASSERT_TRUE(prompt_gone()) << "the dialog stays after Cancel";
    const std::string line = "document.querySelector('.orvane-keyring-line')";
    ASSERT_TRUE(wait_for(line + "?.dataset.state === 'locked'", patience)) << text_of(line);
    ASSERT_TRUE(wait_for("document.querySelector('[data-browser-tab=\"kept\"]')", patience))
        << "the shop's tab is not back";

    open_tests_panel();
    if (HasFatalFailure()) return;
    click(panel + ".querySelector('.orvane-tests-row[data-test-id=\"browse\"]')");
    const std::string detail = panel + "?.querySelector('[data-view=\"detail\"][data-test-id=\"browse\"]')";
    const std::string play = detail + "?.querySelector('[data-action=\"play\"]')";
    ASSERT_TRUE(wait_for(play, patience)) << text_of(panel);
    XInput input(shell::gtk_window_of(*app->window("main")));
    ASSERT_TRUE(input.available());
    ASSERT_TRUE(input.click_element(main, play));

    // What the panel says, in the window's language, with the window's Unlock; no red line, no run.
    const std::string wait = detail + "?.querySelector('.orvane-tests-keyring')";
    ASSERT_TRUE(wait_for(wait, patience)) << text_of(detail);
    EXPECT_EQ(text_of(wait + "?.querySelector('p')"),
              "El llavero está bloqueado: el sitio de esta prueba espera los secretos escritos en las pestañas "
              "restauradas de tu última sesión. Desbloquéalo y la prueba se ejecuta.");
    const std::string unlock = wait + "?.querySelector('[data-action=\"unlock\"]')";
    EXPECT_EQ(text_of(unlock), "Desbloquear");
    EXPECT_EQ(eval(detail + "?.querySelectorAll('.orvane-tests-error').length"), "0") << text_of(detail);
    EXPECT_EQ(eval(detail + "?.querySelector('section.orvane-tests-run') === null"), "true") << text_of(detail);
    EXPECT_EQ(tab_ids(), std::vector<std::string>{"kept"}) << "the refused Play opened a tab";
    EXPECT_EQ(shop.hits("/"), 0u) << "the refused Play reached the shop";
    shoot("tests-keyring-wait.png");

    // The user presses Unlock and gives the keyring's password: the test plays and passes, and the
    // waiting line goes with the window's keyring line.
    ASSERT_TRUE(input.click_element(main, unlock));
    const std::string asked = wait_for_prompt();
    ASSERT_FALSE(asked.empty());
    ASSERT_TRUE(at_prompt(asked, "type --delay 40 pass") && at_prompt(asked, "key Return"));
    ASSERT_TRUE(prompt_gone()) << "the dialog stays after its password";
    const std::string card = detail + "?.querySelector('section.orvane-tests-run')";
    ASSERT_TRUE(wait_for(card, patience)) << text_of(detail);
    ASSERT_TRUE(wait_for(card + "?.dataset.phase === 'passed'", patience)) << text_of(card);
    EXPECT_EQ(eval(wait + " === null"), "true") << text_of(detail);
    EXPECT_EQ(eval(detail + "?.querySelectorAll('.orvane-tests-error').length"), "0") << text_of(detail);
    EXPECT_EQ(eval(line + " === null"), "true") << text_of(line);
    EXPECT_GE(shop.hits("/"), 1u) << "the run's tab never opened the shop";
    shoot("tests-keyring-played.png");
}

}  // namespace
}  // namespace orvane::app
