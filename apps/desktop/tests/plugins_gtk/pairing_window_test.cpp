// Pairing a local plugin in the real main window under Xvfb, with the program's own credential store
// on a real keyring: CTest runs this binary through libs/testing/with_keyring.sh and scripts/with-xvfb.
// The fake plugin starts while Settings → Plugins is open; the user pairs it with the mouse and the
// keyboard (X test input); the row reads Connected, and paired.json, the keyring and audit.log hold
// what they should. Its own binary: the broker is one per process and follows this test's data folder.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "base/files.h"
#include "base/paths.h"
#include "platform/credential_store.h"
#include "plugin_host/plugin_host.h"
#include "plugins/audit.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "shell/headless.h"
#include "testing/keyring.h"
#include "testing/desktop_window.h"
#include "testing/fake_plugin.h"
#include "testing/glib_pump.h"
// Last: Xlib defines macros (Bool, None) that other headers use as names.
#include "../gtk/x_input.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

class PluginPairingWindowTest : public testing::DesktopWindowTest {
protected:
    void SetUp() override {
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
            GTEST_SKIP() << "no D-Bus session: ctest runs this under with_keyring.sh";
        // Start-up's own broker and token store: over this test's data folder and the keyring.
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

    // The centre of the element a script gives, in window coordinates; nullopt when there is none.
    std::optional<std::pair<int, int>> centre_of(const std::string& element) {
        return XInput::centre_of(main, element);
    }
    void click(XInput& input, const std::string& element) {
        ASSERT_TRUE(input.click_element(main, element)) << "nothing to click: " << element;
    }
    // The button with exactly this text inside `scope`.
    static std::string button(const std::string& scope, const std::string& text) {
        return "[...document.querySelectorAll(" + json(scope + " button").dump() +
               ")].find(b => b.textContent.trim() === " + json(text).dump() + ")";
    }

    fs::path plugins_dir;
};

TEST_F(PluginPairingWindowTest, PairsThroughSettingsAndStaysConnected) {
    if (std::getenv("ORVANE_EXPECT_NO_KEYRING") != nullptr) GTEST_SKIP() << "this run has no keyring";
    XInput input(window());
    ASSERT_TRUE(input.available());
    const std::string row = "document.querySelector('[data-plugin-id=\"fake-music\"]')";

    // Settings → Plugins, open before the plugin runs: its row comes with the discovery pass.
    eval("document.querySelector('.orvane-topbar [data-tour=settings]').click(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-settings [role=tab]') !== null", 30s));
    click(input,
          "[...document.querySelectorAll('.orvane-settings [role=tab]')].find(b => b.textContent.trim() === 'Plugins')");
    ASSERT_TRUE(
        wait_for("[...document.querySelectorAll('.orvane-settings h3, .orvane-settings h2')]"
                 ".some(h => h.textContent.startsWith('Local app plugins'))",
                 10s));
    testing::FakePlugin plugin(plugins_dir / "registry");
    ASSERT_TRUE(wait_for(row + " && " + row + ".dataset.status === 'discovered'", 15s)) << "the plugin was not listed";
    EXPECT_EQ(eval(row + ".querySelector('.orvane-plugin-name').textContent"), R"("Fake Music")");
    EXPECT_EQ(eval(row + ".querySelector('.orvane-tag').textContent"), R"("Music")");
    EXPECT_EQ(eval(row + ".querySelector('.orvane-plugin-version').textContent"), R"("v1.0.0")");
    EXPECT_EQ(eval(row + ".querySelector('.orvane-plugin-status').textContent"), R"("Discovered")");
    EXPECT_NE(eval(row + ".querySelector('.orvane-plugin-scopes').textContent").find("See what is playing"),
              std::string::npos);

    // Pair: the type's four scopes start ticked; the user unticks the two that change things.
    click(input, button("[data-plugin-id=\"fake-music\"]", "Pair"));
    const std::string dialog = "document.querySelector('.orvane-pair-dialog')";
    ASSERT_TRUE(wait_for(dialog + " !== null", 10s));
    const std::string ticked =
        "JSON.stringify([..." + dialog +
        ".querySelectorAll('input[type=checkbox]')].filter(e => e.checked).map(e => e.dataset.scope))";
    EXPECT_EQ(json::parse(json::parse(eval(ticked)).get<std::string>()),
              json({"player:read", "player:control", "queue:write", "library:read"}));
    for (const char* scope : {"player:control", "queue:write"})
        click(input, dialog + ".querySelector('input[data-scope=\"" + scope + "\"]')");
    ASSERT_TRUE(wait_for(ticked + " === '[\"player:read\",\"library:read\"]'", 5s));
    click(input, button(".orvane-pair-dialog", "Show the code in Fake Music"));

    // The code the plugin shows, typed into the field that has the focus, then Enter.
    const std::string field = dialog + ".querySelector('.orvane-pair-code input')";
    ASSERT_TRUE(wait_for(field + " !== null && document.activeElement === " + field, 10s));
    const std::string code = plugin.take_code();
    ASSERT_EQ(code.size(), 6u);
    for (const char digit : code) input.key(std::string(1, digit));
    // The last keys can still be on their way to the page on a loaded machine.
    EXPECT_TRUE(wait_for(field + ".value === " + json(code).dump(), 5s)) << eval(field + ".value");
    input.key("Return");
    ASSERT_TRUE(wait_for(dialog + ".querySelector('.orvane-pair-done') !== null", 15s))
        << eval(dialog + ".textContent");
    EXPECT_EQ(eval(dialog + ".querySelector('.orvane-pair-done').textContent"), R"("Fake Music is connected.")");
    click(input, button(".orvane-pair-dialog", "Close"));
    ASSERT_TRUE(wait_for(dialog + " === null", 5s));

    ASSERT_TRUE(wait_for(row + ".dataset.status === 'connected'", 15s)) << eval(row + ".textContent");
    EXPECT_EQ(eval(row + ".querySelector('.orvane-plugin-status').textContent"), R"("Connected")");
    EXPECT_EQ(eval(row + ".querySelector('.orvane-plugin-scopes').textContent"),
              R"("Permissions: See what is playing · Browse your library and playlists")");

    // The plugin's next state event reaches the page as plugin:state.
    eval("window.__states = []; window.__ORVANE_IPC__.listen('plugin:state', e => window.__states.push(e.payload)); 0");
    testing::pump_for(200ms);
    plugin.command({{"cmd", "state"}, {"state", {{"kivo_type", "kivo:playback_state"}, {"playing", true}}}});
    ASSERT_TRUE(
        wait_for("window.__states.some(s => s.pluginId === 'fake-music' && s.state && s.state.playing === true)", 10s))
        << eval("JSON.stringify(window.__states)");
    shoot("plugins-connected.png");

    // What pairing left behind: the record with the approved scopes, the token in the keyring and
    // nowhere else, and the two audit lines.
    std::string bearer;
    for (const auto& r : plugin.requests())
        if (r["path"] == "/kivo/v1/state") bearer = r["authorization"].get<std::string>();
    ASSERT_TRUE(bearer.starts_with("Bearer ")) << bearer;
    const std::string token = bearer.substr(7);
    const std::string service = std::string(platform::application_identifier()) + ".plugin";
    EXPECT_EQ(orvane::testing::secret_tool_lookup(service, "fake-music"), token);

    const auto paired = base::read_file(plugins_dir / "paired.json");
    ASSERT_TRUE(paired);
    const json records = json::parse(*paired).at("plugins");
    ASSERT_EQ(records.size(), 1u) << *paired;
    const json& record = records.begin().value();
    EXPECT_EQ(record.at("id"), "fake-music");
    EXPECT_EQ(record.at("plugin_type"), "music");
    EXPECT_EQ(record.at("scopes"), json({"player:read", "library:read"}));
    EXPECT_EQ(paired->find(token), std::string::npos);

    const auto audit = base::read_file(plugins_dir / "audit.log");
    ASSERT_TRUE(audit);
    EXPECT_EQ(audit->find(token), std::string::npos);
    const auto lines = plugins::audit_lines_for(*audit, "fake-music");
    ASSERT_EQ(lines.size(), 2u) << *audit;
    EXPECT_EQ(lines[0].tool, "plugin:fake-music:pair.begin");
    EXPECT_EQ(lines[1].tool, "plugin:fake-music:pair.complete");
    for (const auto& l : lines) {
        EXPECT_TRUE(l.ok);
        EXPECT_EQ(l.via, "ui");
    }

    // The plugin comes back as another type: the pairing no longer fits it.
    plugin.kill();
    testing::FakePluginOptions video;
    video.type = "video";
    testing::FakePlugin again(plugins_dir / "registry", video);
    ASSERT_TRUE(wait_for(row + ".dataset.status === 'unauthorized'", 20s)) << eval(row + ".textContent");
    EXPECT_EQ(eval(row + ".querySelector('.orvane-plugin-status').textContent"), R"("Needs reconnecting")");
    EXPECT_TRUE(wait_for(button("[data-plugin-id=\"fake-music\"]", "Reconnect") + " !== undefined", 5s));
}

// Where no keyring runs at all (a session bus that nothing on serves the Secret Service: ctest runs
// this so), a pairing that cannot be kept says why, in the window's language, as Settings → API Keys
// does, and leaves nothing paired behind.
TEST_F(PluginPairingWindowTest, PairingWhereNoKeyringRunsSaysSo) {
    if (std::getenv("ORVANE_EXPECT_NO_KEYRING") == nullptr) {
        GTEST_SKIP() << "runs on a session bus without a Secret Service, with ORVANE_EXPECT_NO_KEYRING=1";
    }
    XInput input(window());
    ASSERT_TRUE(input.available());
    testing::FakePlugin plugin(plugins_dir / "registry");
    const std::string row = "document.querySelector('[data-plugin-id=\"fake-music\"]')";
    const std::string dialog = "document.querySelector('.orvane-pair-dialog')";
    const std::string listed = row + " && " + row + ".dataset.status === 'discovered'";
    const std::string field = dialog + ".querySelector('.orvane-pair-code input')";
    const std::string field_focused = field + " !== null && document.activeElement === " + field;
    const struct {
        const char* language;
        const char* pair;
        const char* request;
        const char* said;
    } cases[] = {
        {"en", "Pair", "Show the code in Fake Music",
         "No keyring is running, so Orvane cannot keep this pairing: start your desktop's keyring or log in to a "
         "full session, then pair again."},
        {"es", "Emparejar", "Mostrar el código en Fake Music",
         "No hay ningún llavero en marcha, así que Orvane no puede guardar este emparejamiento: inicia el llavero de "
         "tu escritorio o entra en una sesión completa y vuelve a emparejar."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_TRUE(
            reload_main(std::string("localStorage.setItem('orvane:voice-language', '") + c.language + "')", 30s));
        eval("document.querySelector('.orvane-topbar [data-tour=settings]').click(); 0");
        ASSERT_TRUE(wait_for("document.querySelector('.orvane-settings [role=tab]') !== null", 30s));
        click(input,
              "[...document.querySelectorAll('.orvane-settings [role=tab]')]"
              ".find(b => b.textContent.trim() === 'Plugins')");
        ASSERT_TRUE(wait_for(listed, 20s)) << "the plugin was not listed";
        click(input, button("[data-plugin-id=\"fake-music\"]", c.pair));
        ASSERT_TRUE(wait_for(dialog + " !== null", 10s));
        click(input, button(".orvane-pair-dialog", c.request));
        ASSERT_TRUE(wait_for(field_focused, 10s));
        const std::string code = plugin.take_code();
        ASSERT_EQ(code.size(), 6u);
        for (const char digit : code) input.key(std::string(1, digit));
        EXPECT_TRUE(wait_for(field + ".value === " + json(code).dump(), 5s)) << eval(field + ".value");
        input.key("Return");
        ASSERT_TRUE(wait_for(dialog + ".querySelector('[role=alert]') !== null", 15s)) << eval(dialog + ".textContent");
        EXPECT_EQ(eval(dialog + ".querySelector('[role=alert] p').textContent"), json(c.said).dump());
        // The system's own words stay under Details.
        EXPECT_NE(eval(dialog + ".querySelector('[role=alert] details code').textContent"), "\"\"");
        shoot((std::string("plugins-pair-no-keyring-") + c.language + ".png").c_str());
        EXPECT_EQ(eval(row + ".dataset.status"), "\"discovered\"") << "a pairing that was not kept counts as made";
    }
    EXPECT_FALSE(fs::exists(plugins_dir / "paired.json") &&
                 base::read_file(plugins_dir / "paired.json").value_or("").find("fake-music") != std::string::npos);
}

}  // namespace
}  // namespace orvane::app
