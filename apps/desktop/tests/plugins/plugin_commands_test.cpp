/*
 * Exercises the plugin commands as the main window calls them, from argument checks through
 * pairing, actions and revocation to launching an app. The fixture builds a headless desktop and
 * an in-memory credential store over a temporary folder; each command goes through the desktop's
 * dispatcher, and the events that follow are read back from the "main" page. A fake plugin in the
 * registry folder plays the local app. The broker runs only after start(), so a test can call
 * commands without it or prepare the registry and config first. What happens in the background is
 * awaited with pump_until. The last test uses the token store directly, with no desktop or broker.
 */
#include "plugin_host/plugin_commands.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <csignal>
#include <fstream>

#include "../dispatch_test_support.h"
#include "../headless_desktop.h"
#include "base/dotenv.h"
#include "base/files.h"
#include "context/labels.h"
#include "platform/memory_credentials.h"
#include "platform/secret_service.h"
#include "plugin_host/plugin_host.h"
#include "testing/fake_plugin.h"
#include "testing/glib_pump.h"
#include "testing/temp_dir.h"

namespace orvane::plugin_host {
namespace {

using app::Dispatcher;
using app::testing_support::HeadlessDesktop;
using nlohmann::json;
using testing::FakePlugin;
using testing::TempDir;

// The whole reply of a well-formed command while no broker is running. An id that fails the syntax
// check gets a different error even then, which is how the tests tell the two checks apart.
const json not_available = {{"error", "storage"}, {"message", "local plugins are not available"}};

// Members are built in declaration order and destroyed in reverse: `backend` has to precede
// `credentials`, which is constructed from it, and `data` comes first so that the folder outlives
// what uses it.
class PluginCommands : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = std::make_unique<HeadlessDesktop>([](Dispatcher& d) { ASSERT_TRUE(register_plugin_commands(d)); });
        // Subscribed before any broker exists, so the page does not miss the events of the first
        // discovery pass.
        for (const char* event : {"plugin:presence", "plugin:state", "plugin:queue"}) desktop->listen("main", event);
        config.data_dir = data.path() / "orvane" / "plugins";
        config.registry_dir = config.data_dir / "registry";
    }
    void TearDown() override {
        // The broker was started with this desktop's app, so it goes while that app still exists.
        reset_plugin_broker_for_tests();
        desktop.reset();
    }
    void start() {
        auto tokens = std::make_shared<CredentialTokenStore>(credentials);
        ASSERT_TRUE(start_plugin_broker(desktop->app(), config, std::move(tokens)));
    }
    // Returns a value, so it cannot use the ASSERT macros: after a failed call the test goes on
    // with the error as its value. Polling through it in pump_until therefore also demands that
    // every single poll succeeds.
    json ok(std::string_view command, json args = json::object()) {
        const auto reply = desktop->call("main", command, std::move(args));
        EXPECT_TRUE(reply.ok) << command << ": " << reply.value;
        return reply.value;
    }
    json error(std::string_view command, json args = json::object()) {
        const auto reply = desktop->call("main", command, std::move(args));
        EXPECT_FALSE(reply.ok) << command;
        return reply.value;
    }
    // A call from another webview, straight to a dispatcher (the shell's own grants would stop most).
    static json from_webview(std::string label, std::string command, json args) {
        // A private loop: run() returns once the call has no work left, so the replies can be
        // counted right after it.
        boost::asio::io_context io;
        Dispatcher d{io.get_executor(), context::main_label};
        EXPECT_TRUE(register_plugin_commands(d));
        auto call = app::testing_support::make_call(std::move(command), std::move(args), std::move(label));
        EXPECT_TRUE(d.invoke(call.call));
        io.run();
        EXPECT_EQ(call.replies->count(), 1u);
        // With no reply, or with several, null is returned, and the caller's comparison fails
        // instead of reading a reply that is not there.
        return call.replies->count() == 1 ? call.replies->value() : json();
    }
    std::vector<json> events(const char* name) { return desktop->page("main").events(name); }

    TempDir data;
    plugins::BrokerConfig config;
    std::shared_ptr<platform::MemoryCredentials> backend = std::make_shared<platform::MemoryCredentials>();
    std::shared_ptr<platform::CredentialStore> credentials = std::make_shared<platform::CredentialStore>("app.orvane.test", backend);
    std::unique_ptr<HeadlessDesktop> desktop;
};

TEST_F(PluginCommands, ChecksInOrderBeforeTheBrokerIsReached) {
    EXPECT_EQ(error("plugins_list"), not_available);
    EXPECT_EQ(error("plugin_state", {{"pluginId", "fake-music"}}), not_available);
    // No broker runs yet, but these ids get unknown_plugin and not not_available: the syntax is
    // checked before the broker is looked for. They are an empty id, an upper-case letter, a
    // leading underscore and a space.
    for (const char* id : {"", "Fake", "_x", "a b"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(error("plugin_state", {{"pluginId", id}}), (json{{"error", "unknown_plugin"}, {"message", "invalid plugin id"}}));
        EXPECT_EQ(error("plugin_pair_begin", {{"pluginId", id}})["message"], "invalid plugin id");
    }
    // Arguments are decoded first, then the window, then the id.
    EXPECT_TRUE(error("plugin_pair_complete", {{"pluginId", "x"}, {"pairingId", "p"}, {"code", "123456"}}).is_string());
    // "Bad Id" would fail the id check too, so the forbidden reply shows that the window is
    // checked first. "Main" shows that the label's case counts.
    for (const char* label : {"Main", "pip", "orvane-tab-1"}) {
        EXPECT_EQ(from_webview(label, "plugin_state", {{"pluginId", "Bad Id"}}),
                  (json{{"error", "forbidden"}, {"message", "plugin commands are only available to Orvane's main window"}}));
    }
    // With the broker up, a valid id that nobody registered keeps the code unknown_plugin, but the
    // message now names the id.
    start();
    EXPECT_EQ(ok("plugins_list"), json::array());
    EXPECT_EQ(error("plugin_state", {{"pluginId", "nobody"}}), (json{{"error", "unknown_plugin"}, {"message", "unknown plugin nobody"}}));
    EXPECT_EQ(error("plugin_pair_begin", {{"pluginId", "nobody"}}), (json{{"error", "unknown_plugin"}, {"message", "unknown plugin nobody"}}));
}

TEST_F(PluginCommands, PairsAPluginFromTheMainWindow) {
    // Made before start() so that its registry entry is there for the first pass.
    FakePlugin plugin(config.registry_dir);
    start();  // the first discovery pass runs at once
    ASSERT_TRUE(testing::pump_until([&] { return !events("plugin:presence").empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(events("plugin:presence").at(0), (json{{"pluginId", "fake-music"}, {"type", "music"}, {"status", "discovered"}}));
    const json listed = ok("plugins_list");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["status"], "discovered");
    EXPECT_EQ(listed[0]["version"], "1.0.0");

    // Two scopes are asked for here and one is approved on completion; the row must end up with
    // the approved one alone.
    const json begun = ok("plugin_pair_begin", {{"pluginId", "fake-music"}, {"scopes", {"player:read", "player:control"}}});
    EXPECT_EQ(begun["expiresIn"], 300);
    // The wrong guess below is 000000, or 111111 if the real code happens to be 000000, so it can
    // never match by chance.
    const std::string code = plugin.take_code();
    // A wrong code is the plugin's own refusal, with the tries it leaves.
    EXPECT_EQ(error("plugin_pair_complete", {{"pluginId", "fake-music"}, {"pairingId", begun["pairingId"]},
                                             {"code", code == "000000" ? "111111" : "000000"}, {"scopes", {"player:read"}}}),
              (json{{"attempts_left", 2}, {"error", "code_invalid"}, {"message", "that code is not right"}}));
    // The same pairing id is used again: one wrong code does not end the pairing.
    const json row = ok("plugin_pair_complete", {{"pluginId", "fake-music"}, {"pairingId", begun["pairingId"]}, {"code", code},
                                                 {"scopes", {"player:read"}}});
    EXPECT_EQ(row["paired"], true);
    EXPECT_EQ(row["scopes"], json({"player:read"}));

    // The token is in the credential store's "plugin" scope, listed in its index, and nowhere else.
    const auto token = platform::generic_value(credentials->credential_get("plugin", "fake-music"));
    // Two layers: the read itself succeeded, and it found a value.
    ASSERT_TRUE(token && *token);
    EXPECT_EQ(credentials->credential_index_read("plugin").value(), std::vector<std::string>{"fake-music"});

    // The event task connects and the plugin's state reaches the page.
    ASSERT_TRUE(testing::pump_until([&] { return !events("plugin:state").empty(); }, std::chrono::seconds(10)));
    const json state = events("plugin:state").back();
    EXPECT_EQ(state["pluginId"], "fake-music");
    EXPECT_EQ(state["type"], "music");
    EXPECT_EQ(state["state"]["kivo_type"], "kivo:playback_state");
    ASSERT_TRUE(testing::pump_until([&] { return ok("plugin_state", {{"pluginId", "fake-music"}}).is_object(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(testing::pump_until([&] { return ok("plugins_list")[0]["status"] == "connected"; }, std::chrono::seconds(10)));
    // Events reach the page a moment after the listing changes.
    ASSERT_TRUE(testing::pump_until([&] { return events("plugin:presence").back()["status"] == "connected"; },
                                    std::chrono::seconds(10)));
    // The whole sequence is compared, so a repeated or missing event fails as well. Pairing goes
    // back through "discovered" before "connected".
    std::vector<std::string> statuses;
    for (const auto& e : events("plugin:presence")) statuses.push_back(e["status"]);
    EXPECT_EQ(statuses, (std::vector<std::string>{"discovered", "pairing", "discovered", "connected"}));
}

// Pairs the fake with its default scopes through the commands and waits until it is connected.
void pair_through_commands(const std::function<json(std::string_view, json)>& ok, FakePlugin& plugin) {
    // Row 0 is read next, so the list must hold exactly one plugin. The empty arguments are
    // spelled out because a std::function does not carry the default argument of the fixture's
    // ok().
    ASSERT_TRUE(testing::pump_until([&] { return ok("plugins_list", json::object()).size() == 1; }, std::chrono::seconds(10)));
    const json row = ok("plugins_list", json::object())[0];
    const json begun = ok("plugin_pair_begin", {{"pluginId", plugin.id()}});
    ok("plugin_pair_complete", {{"pluginId", plugin.id()}, {"pairingId", begun["pairingId"]}, {"code", plugin.take_code()},
                                {"scopes", row["defaultScopes"]}});
    ASSERT_TRUE(testing::pump_until([&] { return ok("plugins_list", json::object())[0]["status"] == "connected"; }, std::chrono::seconds(10)));
}

TEST_F(PluginCommands, ActionsOptionsAuditAndRevokeFromTheMainWindow) {
    FakePlugin plugin(config.registry_dir);
    start();
    auto call = [&](std::string_view c, json a) { return ok(c, std::move(a)); };
    pair_through_commands(call, plugin);

    EXPECT_EQ(error("plugin_action", {{"pluginId", "fake-music"}, {"action", ""}}),
              (json{{"error", "unknown_action"}, {"message", "invalid action name"}}));
    // A name of 129 letters gets the same code as the empty one.
    EXPECT_EQ(error("plugin_action", {{"pluginId", "fake-music"}, {"action", std::string(129, 'a')}})["error"], "unknown_action");
    const json reply = ok("plugin_action", {{"pluginId", "fake-music"}, {"action", "playback.control"}, {"params", {{"action", "play"}}}});
    EXPECT_EQ(reply["playing"], true);
    EXPECT_TRUE(reply["item"]["thumbnail_url"].get<std::string>().starts_with("data:image/png;base64,"));
    EXPECT_EQ(error("plugin_action", {{"pluginId", "fake-music"}, {"action", "playback.control"}, {"params", {{"action", "volume"}, {"value", 2}}}}),
              (json{{"error", "invalid_params"}, {"message", "invalid parameters: volume value must be between 0 and 1"}}));
    // Newest first: entry 0 is the refused volume change, entry 1 the play before it. At least two
    // are required and not exactly two, since other steps can leave lines of their own.
    const json audit = ok("plugin_audit", {{"pluginId", "fake-music"}});
    ASSERT_GE(audit.size(), 2u);
    // The timestamp cannot be known beforehand, so it is copied from the entry; comparing the
    // whole object still proves that there are no other fields.
    EXPECT_EQ(audit[0], (json{{"ts", audit[0]["ts"]}, {"plugin", "fake-music"}, {"tool", "plugin:fake-music:playback.control"},
                              {"via", "ui"}, {"ok", false}, {"error", "invalid_params"}}));
    EXPECT_EQ(audit[1]["ok"], true);
    EXPECT_EQ(ok("plugin_audit", {{"pluginId", "fake-music"}, {"limit", 1}}).size(), 1u);
    // Unlike plugin_state, an unknown plugin is no error here: it simply has no history.
    EXPECT_EQ(ok("plugin_audit", {{"pluginId", "nobody"}}), json::array());

    EXPECT_EQ(ok("plugin_set_option", {{"pluginId", "fake-music"}, {"key", "pauseOrvaneVideo"}, {"value", true}}), nullptr);
    EXPECT_EQ(ok("plugins_list")[0]["options"], (json{{"pauseOrvaneVideo", true}}));
    // The string "true" is not converted to a boolean.
    EXPECT_EQ(error("plugin_set_option", {{"pluginId", "fake-music"}, {"key", "pauseOrvaneVideo"}, {"value", "true"}}),
              (json{{"error", "invalid_params"}, {"message", "invalid parameters: pauseOrvaneVideo is a boolean"}}));

    // Read before the revocation deletes it; it is needed to check the header of the DELETE
    // request.
    const std::string token = *platform::generic_value(credentials->credential_get("plugin", "fake-music")).value();
    EXPECT_EQ(ok("plugin_revoke", {{"pluginId", "fake-music"}}), nullptr);
    std::vector<json> deletes;
    for (const auto& r : plugin.requests())
        if (r["method"] == "DELETE") deletes.push_back(r);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]["path"], "/kivo/v1/pair");
    EXPECT_EQ(deletes[0]["authorization"], "Bearer " + token);
    EXPECT_EQ(platform::generic_value(credentials->credential_get("plugin", "fake-music")).value(), std::nullopt);
    EXPECT_EQ(base::read_file(config.data_dir / "paired.json").value().find("fake-music"), std::string::npos);
    // The app is still running, so it stays listed as discovered, but its pairing and options are
    // gone.
    const json row = ok("plugins_list")[0];
    EXPECT_EQ(row["paired"], false);
    EXPECT_EQ(row["status"], "discovered");
    EXPECT_EQ(row["options"], json::object());
    ASSERT_TRUE(testing::pump_until([&] { return events("plugin:presence").back()["status"] == "discovered"; }, std::chrono::seconds(10)));
    // The audit history outlives the pairing.
    EXPECT_EQ(ok("plugin_audit", {{"pluginId", "fake-music"}})[0]["tool"], "plugin:fake-music:revoke");
}

TEST_F(PluginCommands, OpenStartsTheAppWithoutWhatADotEnvFileSet) {
    const auto dir = data.path() / "cwd";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is loaded.
    std::ofstream(dir / ".env") << "ORVANE_DOTENV_ONLY=from-dotenv\nGATEWAY_API_KEY=gw-secret\n";
    ASSERT_TRUE(base::dotenv::load_file(dir / ".env"));
    ASSERT_STREQ(std::getenv("ORVANE_DOTENV_ONLY"), "from-dotenv");

    const auto dump = data.path() / "env.json";
    const auto exe = data.path() / "fake-player";
    // Options of the process that plugin_launch will start. No FakePlugin object owns that one, so
    // the test ends it by pid.
    testing::FakePluginOptions launched;
    launched.exe = exe.string();
    launched.env_dump = dump;
    launched.take_commands = false;
    {
        // exec puts the fake in the shell's place, with the environment the launcher gave it. The
        // single quotes keep paths with spaces whole and rely on arguments that contain no single
        // quote.
        std::string script = "#!/bin/sh\nexec";
        for (const auto& arg : testing::fake_plugin_argv(config.registry_dir, data.path() / "launched.log", launched)) script += " '" + arg + "'";
        // Closed at once here too: Linux refuses to execute a file that is still open for writing.
        std::ofstream(exe) << script << "\n";
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    }
    {
        testing::FakePluginOptions first;
        // The running fake registers the script as its executable, so a later launch runs the
        // script.
        first.exe = exe.string();
        FakePlugin plugin(config.registry_dir, first);
        // Set before start(); frequent passes let the plugin's exit and return show within the
        // waits below.
        config.scan_interval = std::chrono::seconds(1);
        start();
        auto call = [&](std::string_view c, json a) { return ok(c, std::move(a)); };
        pair_through_commands(call, plugin);
        EXPECT_EQ(ok("plugin_launch", {{"pluginId", "fake-music"}}), nullptr);  // running: nothing started
        plugin.kill();
    }
    ASSERT_TRUE(testing::pump_until([&] { return ok("plugins_list")[0]["status"] == "absent"; }, std::chrono::seconds(15)));
    EXPECT_EQ(ok("plugins_list")[0]["canLaunch"], true);
    EXPECT_EQ(ok("plugin_launch", {{"pluginId", "fake-music"}}), nullptr);
    // The started app registers again and discovery finds it.
    ASSERT_TRUE(testing::pump_until([&] { return ok("plugins_list")[0]["status"] != "absent"; }, std::chrono::seconds(15)));
    const json env = json::parse(base::read_file(dump).value());
    EXPECT_FALSE(env.contains("ORVANE_DOTENV_ONLY"));
    EXPECT_FALSE(env.contains("GATEWAY_API_KEY"));
    // PATH shows that the environment was filtered and not just emptied.
    EXPECT_TRUE(env.contains("PATH"));
    EXPECT_EQ(ok("plugin_audit", {{"pluginId", "fake-music"}})[0]["tool"], "plugin:fake-music:launch");
    // The entry was written by the launched process, so its pid is the one to end. The variables
    // are unset because the environment belongs to the whole process and would carry over into
    // later tests.
    const json entry = json::parse(base::read_file(config.registry_dir / "fake-music.json").value());
    ::kill(entry["pid"].get<pid_t>(), SIGTERM);
    ::unsetenv("ORVANE_DOTENV_ONLY");
    ::unsetenv("GATEWAY_API_KEY");
}

TEST(CredentialTokens, KeepsOnlyUsableTokensUnderValidIds) {
    auto backend = std::make_shared<platform::MemoryCredentials>();
    auto store = std::make_shared<platform::CredentialStore>("app.orvane.test", backend);
    CredentialTokenStore tokens(store);
    // A token that was never stored is a success without a value, not an error.
    EXPECT_EQ(tokens.get("player").value(), std::nullopt);
    ASSERT_TRUE(tokens.set("player", "abcdefghijklmnop"));
    EXPECT_EQ(tokens.get("player").value(), "abcdefghijklmnop");
    // Written straight to the store, past the token store's own set(): a value with spaces in it
    // reads as no token.
    ASSERT_TRUE(store->credential_set("plugin", "odd", "has a space in it"));
    EXPECT_EQ(tokens.get("odd").value(), std::nullopt);
    // Reading, writing and removing each check the id themselves, whatever the commands have
    // checked before.
    for (const char* id : {"Player", "a b", "__index"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(tokens.get(id).error().message, "storage error: invalid plugin id");
        EXPECT_EQ(tokens.set(id, "abcdefghijklmnop").error().message, "storage error: invalid plugin id");
        EXPECT_EQ(tokens.remove(id).error().message, "storage error: invalid plugin id");
    }
    ASSERT_TRUE(tokens.remove("player"));
    ASSERT_TRUE(tokens.remove("player"));  // already gone
    EXPECT_EQ(tokens.get("player").value(), std::nullopt);
    // A locked keyring whose dialog the user dismissed: no dialog at the plugin's start, and its own
    // code, whose sentence says to unlock it in the window.
    ASSERT_TRUE(tokens.set("player", "abcdefghijklmnop"));
    backend->set_locked(true);
    platform::keyring_dialog_was_dismissed();
    const auto locked = tokens.get("player");
    // Called before the assertion, which would leave the test on failure and skip it.
    platform::keyring_dialog_asked();
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().code_name, "keyring_locked");
    EXPECT_NE(locked.error().message.find("Unlock in Orvane's window"), std::string::npos) << locked.error().message;
    EXPECT_EQ(backend->dialogs_shown(), 0);
    // Unlocked again, so that the next failure comes from the hook alone. Its text is "locked",
    // but the code is "storage": the wording of a failure does not make it a locked keyring.
    backend->set_locked(false);
    backend->set_failure_hook([](platform::MemoryCredentials::Op, const platform::CredentialEntry&) { return std::optional<std::string>("locked"); });
    EXPECT_EQ(tokens.get("player").error().code_name, "storage");
}

}  // namespace
}  // namespace orvane::plugin_host
