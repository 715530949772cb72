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

// The DevTools drawer's performance commands, over records the host ingested from drained snapshots.
TEST(DevtoolsPerfCommands, ListRecordsSinceASequenceAndThePagesHistory) {
    const orvane::testing::TempDir dir;
    auto host = DevModeHost::create({dir.path() / "settings.json", dir.path() / "audit.log"});
    app::testing_support::HeadlessDesktop desktop(
        [&](app::Dispatcher& d) { ASSERT_TRUE(register_tab_commands(d, [host] { return host; })); });
    desktop.dispatcher().set_host_check([] { return true; });
    host->attach_tabs(shell_tab_access(desktop.app()), nullptr);
    desktop.listen("main", "devtools:activity");

    const std::int64_t now = 1'760'000'000'000;
    const auto snapshot = [&](const char* doc, const char* url, std::int64_t origin, const char* phase) {
        return json{{"doc", doc}, {"url", url}, {"timeOrigin", origin}, {"phase", phase}, {"types", {"navigation"}},
                    {"nav", {{"ttfb", 120}, {"load", 300}}}};
    };
    host->ingest_perf_snapshot("t1", snapshot("d1", "http://shop.test/a?x=1", now - 5000, "loading"), now);
    host->ingest_perf_snapshot("t1", snapshot("d1", "http://shop.test/a?x=1", now - 5000, "loading"), now + 250);  // unchanged
    host->ingest_perf_snapshot("t1", snapshot("d1", "http://shop.test/a?x=1", now - 5000, "loaded"), now + 500);
    host->ingest_perf_snapshot("t2", snapshot("d9", "http://shop.test/a", now - 1000, "loaded"), now);
    host->ingest_perf_snapshot("t1", snapshot("d2", "http://shop.test/b", now, "loading"), now);

    auto listed = desktop.call("main", "devtools_perf_list", {{"tabId", "t1"}});
    ASSERT_TRUE(listed.ok) << listed.value;
    ASSERT_EQ(listed.value["records"].size(), 2u);
    EXPECT_EQ(listed.value["records"][0]["id"], "d1");
    EXPECT_EQ(listed.value["records"][0]["phase"], "loaded");
    EXPECT_EQ(listed.value["records"][0]["navId"], 1);
    EXPECT_EQ(listed.value["records"][1]["navId"], 2);
    const json last_seq = listed.value["lastSeq"];
    EXPECT_EQ(last_seq, listed.value["records"][1]["seq"]);
    listed = desktop.call("main", "devtools_perf_list", {{"tabId", "t1"}, {"sinceSeq", last_seq}});
    EXPECT_EQ(listed.value, (json{{"records", json::array()}, {"lastSeq", last_seq}}));
    listed = desktop.call("main", "devtools_perf_list", {{"tabId", "nobody"}});
    EXPECT_EQ(listed.value, (json{{"records", json::array()}, {"lastSeq", 0}}));

    // The history of a page from every tab, newest first.
    auto history = desktop.call("main", "devtools_perf_history", {{"url", "http://shop.test/a#top"}});
    ASSERT_TRUE(history.ok) << history.value;
    ASSERT_EQ(history.value.size(), 2u);
    EXPECT_EQ(history.value[0]["tabId"], "t2");
    EXPECT_EQ(history.value[1]["tabId"], "t1");
    EXPECT_EQ(history.value[1]["phase"], "loaded");
    EXPECT_EQ(desktop.call("main", "devtools_perf_history", {{"url", "http://shop.test/a"}, {"limit", 0}}).value.size(), 1u);
    EXPECT_EQ(desktop.call("main", "devtools_perf_history", {{"url", "about:blank"}}).value, json::array());
    EXPECT_FALSE(desktop.call("main", "devtools_perf_history", {{"url", "http://shop.test/a"}, {"limit", -1}}).ok);

    // Four changes reached the drawer as activity, each with its record.
    const json events = desktop.page("main").events("devtools:activity");
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0]["tabId"], "t1");
    EXPECT_EQ(events[0]["perf"][0]["id"], "d1");
}

}  // namespace
}  // namespace orvane::devhost
