// Sharing a tab with coding agents: the command from the main page of the headless shell, the
// shared set it changes and the event the main window hears.
#include "devhost/tab_commands.h"

#include <gtest/gtest.h>

#include "devhost/host.h"
#include "headless_desktop.h"
#include "testing/temp_dir.h"

namespace orvane::devhost {
namespace {

using nlohmann::json;

TEST(TabSharingCommand, SharesAndUnsharesAndTellsTheMainWindow) {
    const orvane::testing::TempDir dir;
    auto host = DevModeHost::create({dir.path() / "settings.json", dir.path() / "audit.log"});
    app::testing_support::HeadlessDesktop desktop(
        [&](app::Dispatcher& d) { ASSERT_TRUE(register_tab_commands(d, [host] { return host; })); });
    desktop.dispatcher().set_host_check([] { return true; });
    host->attach_tabs(shell_tab_access(desktop.app()), nullptr);
    desktop.listen("main", "devmcp:tab-shared");

    const auto share = [&](json tab_id, json shared) {
        return desktop.call("main", "devmcp_set_tab_shared", {{"tabId", std::move(tab_id)}, {"shared", std::move(shared)}});
    };
    const auto shared = share("t1", true);
    EXPECT_TRUE(shared.ok);
    EXPECT_EQ(shared.value, nullptr);
    EXPECT_TRUE(host->is_shared_tab("t1"));
    // Sharing twice, and unsharing what is not shared, are no errors and still tell the window.
    EXPECT_TRUE(share("t1", true).ok);
    EXPECT_TRUE(share("t1", false).ok);
    EXPECT_FALSE(host->is_shared_tab("t1"));
    EXPECT_TRUE(share("never-shared", false).ok);
    EXPECT_TRUE(host->shared_tabs().empty());

    const json events = desktop.page("main").events("devmcp:tab-shared");
    const json expected = json::array({json{{"tabId", "t1"}, {"shared", true}}, json{{"tabId", "t1"}, {"shared", true}},
                                       json{{"tabId", "t1"}, {"shared", false}},
                                       json{{"tabId", "never-shared"}, {"shared", false}}});
    EXPECT_EQ(events, expected);

    // Ids without a webview label are refused with the id in the text; bad arguments by the decoder.
    const std::pair<std::string, std::string> not_tabs[] = {{"", " is not a tab"},
                                                             {"orvane-app-nosuchservice", "orvane-app-nosuchservice is not a tab"}};
    for (const auto& [id, text] : not_tabs) {
        const auto refused = share(id, true);
        EXPECT_FALSE(refused.ok) << id;
        EXPECT_EQ(refused.value, text) << id;
    }
    EXPECT_TRUE(host->shared_tabs().empty());
    // A streaming app window is a tab by its own label.
    EXPECT_TRUE(share("orvane-app-youtube", true).ok);
    EXPECT_TRUE(share("orvane-app-youtube", false).ok);
    EXPECT_FALSE(share("t2", "yes").ok);
    EXPECT_FALSE(desktop.call("main", "devmcp_set_tab_shared", {{"tabId", "t2"}}).ok);
    EXPECT_FALSE(host->is_shared_tab("t2"));
    EXPECT_EQ(desktop.page("main").events("devmcp:tab-shared").size(), expected.size() + 2);
}

TEST(TabSharingCommand, WaitsForTheHost) {
    app::testing_support::HeadlessDesktop desktop(
        [](app::Dispatcher& d) { ASSERT_TRUE(register_tab_commands(d, [] { return std::shared_ptr<DevModeHost>(); })); });
    desktop.dispatcher().set_host_check([] { return true; });
    const auto refused = desktop.call("main", "devmcp_set_tab_shared", {{"tabId", "t1"}, {"shared", true}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Developer mode is not initialised yet");
}

}  // namespace
}  // namespace orvane::devhost
