// Pairing a local plugin through the commands with its token in a real keyring: CTest runs this binary
// through libs/testing/with_keyring.sh (a private D-Bus session with an unlocked gnome-keyring).

#include <gtest/gtest.h>

#include "../headless_desktop.h"
#include "base/files.h"
#include "platform/credential_store.h"
#include "platform/secret_service.h"
#include "plugin_host/plugin_commands.h"
#include "plugin_host/plugin_host.h"
#include "testing/keyring.h"
#include "testing/fake_plugin.h"
#include "testing/glib_pump.h"
#include "testing/temp_dir.h"

namespace orvane::plugin_host {
namespace {

using app::testing_support::HeadlessDesktop;
using nlohmann::json;

TEST(PluginTokensInTheKeyring, PairingStoresTheTokenAndARestartUsesIt) {
    auto store = std::make_shared<platform::CredentialStore>("app.orvane.test.plugins", platform::make_secret_service_backend());
    // Installed before any CredentialTokenStore is made: that class is built without arguments, so
    // nothing in this test hands it the store directly.
    platform::install_credential_store(store);
    testing::TempDir data;
    plugins::BrokerConfig config;
    config.data_dir = data.path() / "plugins";
    config.registry_dir = config.data_dir / "registry";
    // The plugin and the broker meet through registry_dir, so both must be given the same folder.
    testing::FakePlugin plugin(config.registry_dir);

    HeadlessDesktop desktop([](app::Dispatcher& d) { ASSERT_TRUE(register_plugin_commands(d)); });
    // Listening starts before the broker does, so an early state event is not missed.
    desktop.listen("main", "plugin:state");
    ASSERT_TRUE(start_plugin_broker(desktop.app(), config, std::make_shared<CredentialTokenStore>()));
    auto call = [&](std::string_view command, json args = json::object()) { return desktop.call("main", command, std::move(args)); };
    ASSERT_TRUE(testing::pump_until([&] { return call("plugins_list").value.size() == 1; }, std::chrono::seconds(10)));

    const auto begun = call("plugin_pair_begin", {{"pluginId", "fake-music"}});
    ASSERT_TRUE(begun.ok) << begun.value;
    // The code is taken from the plugin only after plugin_pair_begin has succeeded, and pairingId
    // ties this call to that attempt.
    const auto paired = call("plugin_pair_complete", {{"pluginId", "fake-music"}, {"pairingId", begun.value["pairingId"]},
                                                      {"code", plugin.take_code()}, {"scopes", {"player:read"}}});
    ASSERT_TRUE(paired.ok) << paired.value;
    ASSERT_TRUE(testing::pump_until([&] { return !desktop.page("main").events("plugin:state").empty(); }, std::chrono::seconds(10)));

    std::string bearer;
    // With no break, the last matching request wins. If none matches, bearer stays empty and the
    // prefix assertion stops the test before substr(7) could throw.
    for (const auto& r : plugin.requests())
        if (r["path"] == "/kivo/v1/state") bearer = r["authorization"].get<std::string>();
    ASSERT_TRUE(bearer.starts_with("Bearer "));
    // "Bearer " is 7 characters, so "Bearer abc" yields "abc".
    const std::string token = bearer.substr(7);
    // Looks the token up without going through store: the service is the store's name plus
    // ".plugin", the same scope whose index is read next, and the key is the plugin id.
    EXPECT_EQ(orvane::testing::secret_tool_lookup("app.orvane.test.plugins.plugin", "fake-music"), token);
    EXPECT_EQ(store->credential_index_read("plugin").value(), std::vector<std::string>{"fake-music"});
    // The token lives only in the keyring.
    EXPECT_EQ(base::read_file(config.data_dir / "paired.json")->find(token), std::string::npos);
    EXPECT_EQ(base::read_file(config.data_dir / "audit.log")->find(token), std::string::npos);

    // A new broker over the same folder follows the plugin again with the stored token.
    reset_plugin_broker_for_tests();
    // The token store is a new object and no pairing command follows, so reaching "connected"
    // depends on what the first run saved.
    ASSERT_TRUE(start_plugin_broker(desktop.app(), config, std::make_shared<CredentialTokenStore>()));
    ASSERT_TRUE(testing::pump_until([&] {
        const auto listed = call("plugins_list").value;
        // The size check comes first because listed[0] on an empty const array is undefined
        // behaviour.
        return listed.size() == 1 && listed[0]["status"] == "connected";
    }, std::chrono::seconds(10)));
    // Done while desktop, plugin and data still exist, since the broker was started with desktop's
    // app and data's folders.
    reset_plugin_broker_for_tests();
}

}  // namespace
}  // namespace orvane::plugin_host
