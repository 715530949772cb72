// A paired music plugin driven from the real main window under Xvfb: its panel and the top bar's pill
// show the cover the core fetched (a data URL that loads), and each control clicked with the mouse
// (X test input) is one request to the fake plugin and one audit line, its answer the new state. Play
// on a library track asks the plugin for that track; Disconnect shows in the open Activity list.
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "base/files.h"
#include "base/paths.h"
#include "plugin_host/plugin_host.h"
#include "plugins/audit.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "shell/headless.h"
#include "testing/desktop_window.h"
#include "testing/fake_plugin.h"
#include "testing/glib_pump.h"
#include "testing/runtime_task.h"
// Last: Xlib defines macros (Bool, None) that other headers use as names.
#include "../gtk/x_input.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

class PluginPanelWindowTest : public testing::DesktopWindowTest {
protected:
    void SetUp() override {
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
            GTEST_SKIP() << "no D-Bus session: ctest runs this under with_keyring.sh";
        app = build_shell(shell::BackendKind::Gtk);
        open_main();
        const auto data = base::data_dir();
        ASSERT_TRUE(data);
        plugins_dir = *data / "plugins";
    }
    void TearDown() override {
        plugin_host::reset_plugin_broker_for_tests();
        DesktopWindowTest::TearDown();
    }

    GtkWindow* window() { return shell::gtk_window_of(*app->window("main")); }

    void click(XInput& input, const std::string& element) {
        ASSERT_TRUE(input.click_element(main, element)) << "nothing to click: " << element;
    }

    std::vector<json> controls(const testing::FakePlugin& plugin) {
        std::vector<json> out;
        for (const auto& r : plugin.requests())
            if (r["method"] == "POST" && r["path"] == "/kivo/v1/playback/control") out.push_back(json::parse(r["body"].get<std::string>()));
        return out;
    }
    // The audit lines of playback controls (the panel's lists are audited too).
    std::vector<plugins::AuditLine> audit() {
        const auto text = base::read_file(plugins_dir / "audit.log");
        std::vector<plugins::AuditLine> out;
        if (!text) return out;
        for (auto& line : plugins::audit_lines_for(*text, "fake-music"))
            if (line.tool == "plugin:fake-music:playback.control") out.push_back(std::move(line));
        return out;
    }

    // Paired through the broker (the pairing dialog has its own window test), with the scopes it offers.
    void pair(testing::FakePlugin& plugin) {
        const auto broker = plugin_host::plugin_broker();
        ASSERT_TRUE(broker);
        ASSERT_TRUE(testing::pump_until([&] { return broker->status_of("fake-music").has_value(); }, 15s));
        const auto begun = testing::run_on_runtime(broker->begin_pairing("fake-music", std::nullopt));
        ASSERT_TRUE(begun) << begun.error().message;
        const auto row = broker->plugin_state_snapshot("fake-music");
        const auto scopes = json(row->at("defaultScopes")).get<std::vector<std::string>>();
        ASSERT_TRUE(testing::run_on_runtime(
            broker->complete_pairing("fake-music", begun->pairing_id, plugin.take_code(), scopes)));
    }

    // Settings → Plugins, with the mouse.
    void open_plugins_tab(XInput& input) {
        click(input, "document.querySelector('.orvane-topbar [data-tour=settings]')");
        ASSERT_TRUE(wait_for("document.querySelector('.orvane-settings [role=tab]') !== null", 30s));
        click(
            input,
            "[...document.querySelectorAll('.orvane-settings [role=tab]')].find(b => b.textContent.trim() === 'Plugins')");
    }

    fs::path plugins_dir;
    const std::string row = "document.querySelector('[data-plugin-id=\"fake-music\"]')";
    const std::string card = "document.querySelector('.orvane-plugin-panel .orvane-music-card')";
};

TEST_F(PluginPanelWindowTest, ThePanelAndThePillDriveThePlugin) {
    XInput input(window());
    ASSERT_TRUE(input.available());
    testing::FakePlugin plugin(plugins_dir / "registry");
    ASSERT_NO_FATAL_FAILURE(pair(plugin));
    plugin.command({{"cmd", "player"}});

    // The pill comes with the plugin's state, its cover a data URL that loads.
    const std::string pill = "document.querySelector('.orvane-nowplaying.is-plugin')";
    ASSERT_TRUE(wait_for(pill + " && " + pill + ".querySelector('img') && " + pill + ".querySelector('img').naturalWidth > 0", 20s));
    EXPECT_TRUE(eval(pill + ".querySelector('img').src.startsWith('data:image/png;base64,')") == "true");
    EXPECT_EQ(eval(pill + ".querySelector('.orvane-np-title').textContent"), R"("Track 1")");

    // Settings → Plugins → Open panel.
    ASSERT_NO_FATAL_FAILURE(open_plugins_tab(input));
    const std::string open_panel = "document.querySelector('[data-plugin-id=\"fake-music\"] [data-row-action=\"open-panel\"]')";
    ASSERT_TRUE(wait_for(open_panel + " !== null", 15s));
    click(input, open_panel);
    ASSERT_TRUE(wait_for(card + " && " + card + ".querySelector('img.orvane-music-art') && " + card +
                         ".querySelector('img.orvane-music-art').naturalWidth > 0", 15s));
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-settings') === null", 5s));

    // Next, from the panel: one request, one audit line, and its answer is what the card shows.
    const std::size_t lines = audit().size();
    click(input, card + ".querySelector('[data-control=\"next\"]')");
    ASSERT_TRUE(wait_for(card + ".querySelector('.orvane-music-title').textContent === 'Track 2'", 10s)) << eval(card + ".textContent");
    EXPECT_EQ(controls(plugin), std::vector<json>{json({{"action", "next"}})});
    // The call's audit line is written when the call ends, which can be just after the card shows its answer.
    ASSERT_TRUE(testing::pump_until([&] { return audit().size() >= lines + 1; }, 5s));
    ASSERT_EQ(audit().size(), lines + 1);
    EXPECT_EQ(audit().back().tool, "plugin:fake-music:playback.control");
    EXPECT_TRUE(audit().back().ok);

    // Play from the pill.
    click(input, "[..." + pill + ".querySelectorAll('button')].find(b => b.getAttribute('aria-label') === 'Play or pause')");
    ASSERT_TRUE(wait_for("!!" + pill + ".querySelector('button[aria-label=\"Play or pause\"] [data-icon=pause]')", 10s))
        << eval(pill + ".innerHTML");
    EXPECT_EQ(controls(plugin), (std::vector<json>{json({{"action", "next"}}), json({{"action", "toggle"}})}));
    ASSERT_TRUE(testing::pump_until([&] { return audit().size() >= lines + 2; }, 5s));
    EXPECT_EQ(audit().size(), lines + 2);
    EXPECT_EQ(eval(pill + ".querySelector('.orvane-np-title').textContent"), R"("Track 2")");
    shoot("plugins-panel-and-pill.png");
}

TEST_F(PluginPanelWindowTest, LibraryPlayPlaysThatTrackAndDisconnectShowsInActivity) {
    XInput input(window());
    ASSERT_TRUE(input.available());
    testing::FakePlugin plugin(plugins_dir / "registry");
    ASSERT_NO_FATAL_FAILURE(pair(plugin));
    plugin.command({{"cmd", "player"}});
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-nowplaying.is-plugin')", 20s));

    ASSERT_NO_FATAL_FAILURE(open_plugins_tab(input));
    ASSERT_TRUE(wait_for(row + "?.querySelector('[data-row-action=\"open-panel\"]')", 15s));
    click(input, row + ".querySelector('[data-row-action=\"open-panel\"]')");
    ASSERT_TRUE(wait_for(card, 15s));
    click(
        input,
        "[...document.querySelectorAll('.orvane-plugin-panel [role=tab]')].find(b => b.textContent.trim() === 'Library')");
    const std::string track = "document.querySelector('.orvane-plugin-panel .orvane-plugin-track[data-item-id=\"t5\"]')";
    ASSERT_TRUE(wait_for(track, 15s)) << eval("document.querySelector('.orvane-plugin-panel')?.innerText");

    // Play on the fifth track: that track, asked for by id, and no skip to whatever comes next.
    const std::size_t before = plugin.requests().size();
    click(input, "[..." + track + ".querySelectorAll('button')].find(b => b.textContent.trim() === 'Play')");
    click(
        input,
        "[...document.querySelectorAll('.orvane-plugin-panel [role=tab]')].find(b => b.textContent.trim() === 'Now playing')");
    EXPECT_TRUE(wait_for(card + "?.querySelector('.orvane-music-title')?.textContent === 'Track 5'", 10s))
        << eval(card + "?.textContent");
    std::vector<json> sent;
    const auto requests = plugin.requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
        const json& r = requests[i];
        if (r["method"] == "POST")
            sent.push_back({{"path", r["path"]}, {"body", json::parse(r["body"].get<std::string>())}});
    }
    EXPECT_EQ(sent, (std::vector<json>{{{"path", "/kivo/v1/queue/play"}, {"body", {{"item_id", "t5"}}}}}));
    EXPECT_TRUE(controls(plugin).empty()) << "no playback control";

    // Settings → Plugins → Activity, then Disconnect: the open list gains the disconnect.
    ASSERT_NO_FATAL_FAILURE(open_plugins_tab(input));
    ASSERT_TRUE(wait_for(row + "?.querySelector('[data-row-action=\"activity\"]')", 15s));
    click(input, row + ".querySelector('[data-row-action=\"activity\"]')");
    const std::string lines = "[..." + row + ".querySelectorAll('.orvane-plugin-audit li')].map(l => l.textContent)";
    ASSERT_TRUE(wait_for(lines + ".length > 0", 10s)) << eval(row + ".innerText");
    EXPECT_EQ(eval(lines + ".filter(l => l.includes('plugin:fake-music:revoke')).length"), "0");
    click(input, row + ".querySelector('[data-row-action=\"disconnect\"]')");
    ASSERT_TRUE(wait_for(row + ".querySelector('[data-confirm=\"disconnect\"]')", 5s));
    click(input, row + ".querySelector('[data-confirm=\"disconnect\"]')");
    ASSERT_TRUE(wait_for(row + ".dataset.status === 'discovered'", 15s)) << eval(row + ".innerText");
    // The list had none before; the open panel's own reads can land just after it, refused as not paired.
    EXPECT_TRUE(wait_for(lines + ".some(l => l.includes('plugin:fake-music:revoke'))", 10s)) << eval(lines);
    shoot("plugins-disconnect-activity.png");
}

// The pill that comes with a playing plugin takes the room the top bar has: the Open URL field and
// the status beside it stay where they were, and the pill's title is whole.
TEST_F(PluginPanelWindowTest, ThePillTakesTheBarsRoomAndLeavesOpenUrlWhereItWas) {
    const std::string url = "document.querySelector('.orvane-url-pill')";
    const std::string status = "document.querySelector('.orvane-status-text')";
    const std::string pill = "document.querySelector('.orvane-nowplaying.is-plugin')";
    const auto box = [&](const std::string& element) {
        return json::parse(eval("(() => { const r = (" + element +
                                ").getBoundingClientRect();"
                                " return [r.left, r.right, r.top, r.bottom]; })()"));
    };
    // What the status line shows of its text, in pixels.
    const auto shown = [&] { return json::parse(eval("[" + status + ".clientWidth, " + status + ".scrollWidth]")); };
    const auto resize = [&](int w, int h) {
        // A loaded machine can take seconds to hand the window its new size, and a request made while
        // an earlier one is still being configured can be dropped: ask again until the page has it.
        const std::string has_size = "innerWidth === " + std::to_string(w) + " && innerHeight === " + std::to_string(h);
        bool sized = false;
        for (int attempt = 0; attempt < 6 && !sized; ++attempt) {
            gtk_window_resize(window(), w, h);
            sized = wait_for(has_size, 5s);
        }
        ASSERT_TRUE(sized) << eval("[innerWidth, innerHeight]");
        testing::pump_for(200ms);
    };
    const std::pair<int, int> sizes[] = {{1200, 800}, {1400, 900}, {1920, 1080}};
    // The longest status a turn leaves there.
    app->emit_to("main", "agent:error", {{"message", "offline"}, {"kind", "services_unreachable"}});
    ASSERT_TRUE(wait_for(status + ".textContent.includes('check your network')", 5s)) << eval(status + ".textContent");
    // Without the pill first, at each size.
    std::vector<std::pair<json, json>> before;
    for (const auto& [w, h] : sizes) {
        ASSERT_NO_FATAL_FAILURE(resize(w, h));
        before.emplace_back(box(url), shown());
    }

    testing::FakePlugin plugin(plugins_dir / "registry");
    ASSERT_NO_FATAL_FAILURE(pair(plugin));
    plugin.command({{"cmd", "player"}});
    ASSERT_TRUE(wait_for(pill + "?.querySelector('.orvane-np-title')?.textContent === 'Track 1'", 20s));
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const auto [w, h] = sizes[i];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        ASSERT_NO_FATAL_FAILURE(resize(w, h));
        const json field = box(url);
        EXPECT_NEAR(field[0].get<double>(), before[i].first[0].get<double>(), 0.5) << "Open URL moved";
        EXPECT_NEAR(field[1].get<double>(), before[i].first[1].get<double>(), 0.5);
        EXPECT_EQ(shown(), before[i].second) << "the status line shows less of its text";
        // The pill lies inside the bar, beside the field and clear of the buttons after it.
        const json p = box(pill);
        EXPECT_GE(p[0].get<double>(), field[1].get<double>()) << p.dump();
        EXPECT_LE(p[1].get<double>(),
                  box("document.querySelector('.orvane-topbar [data-resources-opener]')")[0].get<double>())
            << p.dump();
        // Its parts that are cut or stick out of it.
        std::string cut = "[...";
        cut += pill;
        cut += ".children, ...";
        cut += pill;
        cut += ".querySelectorAll('.orvane-np-title, .orvane-np-artist')].filter(c => c.scrollWidth > "
               "c.clientWidth + 1 || c.getBoundingClientRect().right > ";
        cut += pill;
        cut += ".getBoundingClientRect().right + 0.5 || c.getBoundingClientRect().left < ";
        cut += pill;
        cut += ".getBoundingClientRect().left - 0.5).map(c => c.className + ': ' + c.textContent)";
        // The title is whole; with the room of a wider window, everything is.
        EXPECT_EQ(eval(cut + ".filter(c => !c.includes('orvane-np-artist'))"), "[]") << p.dump();
        if (w >= 1400) {
            EXPECT_EQ(eval(cut), "[]") << p.dump();
        }
        shoot(("plugins-pill-" + std::to_string(w) + ".png").c_str());
    }
    // A click where the field was before the pill came opens it.
    XInput input(window());
    ASSERT_TRUE(input.available());
    const json& field = before.back().first;
    input.click(static_cast<int>((field[0].get<double>() + field[1].get<double>()) / 2),
                static_cast<int>((field[2].get<double>() + field[3].get<double>()) / 2));
    EXPECT_TRUE(wait_for("document.activeElement?.classList.contains('orvane-url-field') === true", 5s));
}

}  // namespace
}  // namespace orvane::app
