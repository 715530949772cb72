/*
 * Checks the resource snapshot and the watcher that sends it to the main page at intervals. The
 * first tests call the classifying and measuring functions directly; the others send commands
 * through a headless desktop and pump the main loop so that timed updates can arrive. A watch
 * fills one slot, a second watch replaces it, and an unwatch answers whether there was something
 * to stop. The tests use that answer to see whether a watcher that ended by itself left the slot
 * empty.
 */
#include "app_commands/resource_monitor.h"
#include "browser/tab_commands.h"

#include <gtest/gtest.h>

#include "dispatch_test_support.h"
#include "headless_desktop.h"
#include "testing/glib_pump.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::app {
namespace {

using nlohmann::json;
using testing_support::HeadlessDesktop;

TEST(ResourceMonitor, ClassifiesLabels) {
    struct Case {
        const char* label;
        WebviewKind kind;
        std::optional<std::string> tab_id;
    };
    // Matching is case-sensitive, and a tab prefix with nothing after it is `Other`, not a tab
    // with an empty id. A streaming tab keeps its whole remainder as the id, `streaming-app-`
    // included.
    const Case cases[] = {
        {"main", WebviewKind::Main, std::nullopt},
        {"pip", WebviewKind::Pip, std::nullopt},
        {"orvane-tab-a1", WebviewKind::Browser, "a1"},
        {"orvane-tab-streaming-app-netflix", WebviewKind::Streaming, "streaming-app-netflix"},
        {"orvane-tab-", WebviewKind::Other, std::nullopt},
        {"orvane-app-netflix", WebviewKind::AppWindow, std::nullopt},
        {"Main", WebviewKind::Other, std::nullopt},
        {"orvane-TAB-x", WebviewKind::Other, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_window_label(c.label), (WindowLabelClass{c.kind, c.tab_id})) << c.label;
    }
}

TEST(ResourceMonitor, SnapshotListsWebviewsByRoleWithoutFigures) {
    // The labels go in shuffled, so the order checked below comes from the snapshot: main, browser
    // tabs by label, streaming tabs, app windows, pip, then the rest.
    const auto snapshot = measure_resources(
        {"pip", "zzz", "orvane-tab-streaming-app-netflix", "orvane-tab-b", "orvane-app-max", "main", "orvane-tab-a"});
    // Converted to plain `json`, whose comparison does not depend on the order in which keys were
    // written. The key order is checked separately on the direct dump.
    const json j = json(to_json(snapshot));
    std::vector<std::string> order;
    for (const auto& t : j.at("tabs")) order.push_back(t.at("label"));
    EXPECT_EQ(order, (std::vector<std::string>{"main", "orvane-tab-a", "orvane-tab-b", "orvane-tab-streaming-app-netflix",
                                               "orvane-app-max", "pip", "zzz"}));
    // Figures that were not measured are null, so the UI can tell them from a real zero.
    EXPECT_EQ(j.at("tabs")[3], (json{{"label", "orvane-tab-streaming-app-netflix"}, {"tabId", "streaming-app-netflix"},
                                     {"kind", "streaming"}, {"pid", nullptr}, {"sharedWith", json::array()},
                                     {"footprintBytes", nullptr}, {"cpuPercent", nullptr}}));
    EXPECT_EQ(j.at("tabs")[4].at("kind"), "app-window");
    // The byte total is a sum over nothing and so 0, while the CPU total stays null.
    EXPECT_EQ(j.at("totals"), (json{{"footprintBytes", 0}, {"cpuPercent", nullptr}}));
    EXPECT_EQ(j.at("processes"), json::array());
    EXPECT_EQ(j.at("platformSupported"), false);
    EXPECT_EQ(j.at("notes"), json::array({"Resource measurement is not supported on this platform yet."}));
    // The timestamp is in milliseconds; a value in seconds would be a thousand times smaller and
    // fail here.
    EXPECT_GT(j.at("ts").get<std::uint64_t>(), 1'700'000'000'000u);
    // The declared key order of the record.
    EXPECT_EQ(to_json(snapshot).dump().substr(0, 6), R"({"ts":)");
    EXPECT_NE(to_json(snapshot).dump().find(R"("processes":[],"tabs":[{"label":"main","tabId":null,"kind":"main")"),
              std::string::npos);

    // NaN has no JSON form. The check is on the value, not the text, because the library dumps NaN
    // as `null` anyway while still holding it as a number.
    ProcessUsage odd;
    odd.cpu_percent = std::numeric_limits<double>::quiet_NaN();
    ResourceSnapshot with_process;
    with_process.processes.push_back(odd);
    EXPECT_EQ(json(to_json(with_process)).at("processes")[0].at("cpuPercent"), nullptr);
}

class ResourceCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // A real tab, opened as the UI opens one.
        const auto opened = desktop.call("main", "browser_tab_open",
                                         {{"tabId", "t1"}, {"url", "https://example.com/"}, {"x", 0}, {"y", 0}, {"w", 400}, {"h", 300}});
        ASSERT_TRUE(opened.ok) << opened.value;
        desktop.listen("main", "resources:update");
    }
    // Stops a watcher the test left running, so that it does not reach into the next test.
    void TearDown() override { unwatch_as_main(); }

    // What the main webview would get, without needing its page.
    json unwatch_as_main() {
        // Goes straight to the dispatcher with the caller's app filled in, so it also works after
        // a test has closed the main webview.
        auto call = testing_support::make_call("resources_unwatch", json::object());
        call.call.caller.app = &desktop.app();
        EXPECT_TRUE(desktop.dispatcher().invoke(call.call));
        // The string stands for a missing reply: it compares unequal to true and false and shows
        // up in the failure text.
        return call.replies->count() == 1 ? call.replies->value() : json("no reply");
    }

    std::size_t updates() { return desktop.page("main").events("resources:update").size(); }
    // The tab's profile folder goes under the data folder.
    testing::TempDir data;
    // The order of these members matters: the folder exists before the variable names it, and the
    // desktop is built last, with the variable already set, and destroyed first.
    testing::ScopedEnv data_home{"XDG_DATA_HOME", data.path().string()};
    HeadlessDesktop desktop{[](Dispatcher& d) {
        ASSERT_TRUE(register_resource_commands(d));
        ASSERT_TRUE(browser::register_tab_commands(d));
    }};
};

TEST_F(ResourceCommands, SnapshotThroughTheDispatcher) {
    const auto reply = desktop.call("main", "resources_snapshot");
    ASSERT_TRUE(reply.ok) << reply.value;
    std::vector<std::string> labels;
    for (const auto& t : reply.value.at("tabs")) labels.push_back(t.at("label"));
    EXPECT_EQ(labels, (std::vector<std::string>{"main", "orvane-tab-t1"}));
    EXPECT_EQ(reply.value.at("tabs")[1].at("tabId"), "t1");
}

TEST_F(ResourceCommands, WatchClampsAndSendsAtOnce) {
    struct Case {
        json interval;
        std::uint64_t answer;
    };
    // The answer is the interval in force after clamping to 1000 to 60000 ms: 0 becomes 1000, 1001
    // stays, and 120000 becomes 60000.
    for (const auto& c : {Case{0, 1000}, Case{1001, 1001}, Case{60000, 60000}, Case{120000, 60000}}) {
        // Counted afresh each round, since the page keeps the events of earlier rounds.
        const std::size_t before = updates();
        const auto reply = desktop.call("main", "resources_watch", {{"intervalMs", c.interval}});
        ASSERT_TRUE(reply.ok) << reply.value;
        EXPECT_EQ(reply.value, c.answer);
        EXPECT_TRUE(testing::pump_until([&] { return updates() == before + 1; }));
    }
    EXPECT_EQ(desktop.page("main").events("resources:update").back().at("platformSupported"), false);
    // True because a watcher was stopped; the second call finds none and answers false.
    EXPECT_EQ(desktop.call("main", "resources_unwatch").value, true);
    EXPECT_EQ(desktop.call("main", "resources_unwatch").value, false);

    // Values that are not whole non-negative numbers are refused, not clamped: 0 is raised to 1000
    // but -1 is an error.
    for (const json& bad : {json(-1), json(1.5), json("1000"), json(nullptr)}) {
        const auto reply = desktop.call("main", "resources_watch", {{"intervalMs", bad}});
        ASSERT_FALSE(reply.ok);
        EXPECT_TRUE(reply.value.get<std::string>().starts_with("invalid args `intervalMs` for command `resources_watch`: "))
            << reply.value;
    }
}

TEST_F(ResourceCommands, ASecondWatchReplacesTheFirstAndUnwatchStopsIt) {
    const std::size_t before = updates();
    ASSERT_EQ(desktop.call("main", "resources_watch", {{"intervalMs", 1000}}).value, 1000);
    ASSERT_TRUE(testing::pump_until([&] { return updates() == before + 1; }));
    ASSERT_EQ(desktop.call("main", "resources_watch", {{"intervalMs", 1000}}).value, 1000);
    ASSERT_TRUE(testing::pump_until([&] { return updates() == before + 2; }));
    const std::size_t start = updates();
    // 1500 ms holds one tick of a 1000 ms watcher but not its second. Two live watchers would give
    // `start + 2`.
    testing::pump_for(std::chrono::milliseconds(1500));
    // Only the second watcher is left: one more snapshot after its first second, not two.
    EXPECT_EQ(updates(), start + 1);
    EXPECT_EQ(desktop.call("main", "resources_unwatch").value, true);
    const std::size_t stopped = updates();
    // Longer than the interval, so a watcher that was still alive would have sent another update.
    testing::pump_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(updates(), stopped);
}

TEST_F(ResourceCommands, TheWatcherEndsWithTheMainPageAndClearsItsSlot) {
    ASSERT_EQ(desktop.call("main", "resources_watch", {{"intervalMs", 1000}}).value, 1000);
    desktop.app().close_webview("main");
    // The wait must pass the 1000 ms interval: the watcher gets its next turn after the page has
    // closed, and ends there.
    testing::pump_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(unwatch_as_main(), false) << "the watcher left the slot empty";
}

TEST_F(ResourceCommands, OnlyTheMainWebviewIsServed) {
    // A child webview inside the main window is not "main": the dispatcher's family check refuses it.
    for (const char* command : {"resources_snapshot", "resources_watch", "resources_unwatch"}) {
        // The last two arguments are the calling webview and its window: a tab inside the main
        // window.
        auto call = testing_support::make_call(command, json{{"intervalMs", 1000}}, "orvane-tab-t1", "main");
        call.call.caller.app = &desktop.app();
        ASSERT_TRUE(desktop.dispatcher().invoke(call.call));
        testing::pump_until([&] { return call.replies->count() == 1; });
        EXPECT_EQ(call.replies->value(), "resources commands are only available to Orvane's main window") << command;
    }
    EXPECT_EQ(desktop.call("main", "resources_unwatch").value, false) << "the refused watch started nothing";
}

// The watcher's next turn comes from the main loop; an app destroyed meanwhile (a window closed at
// exit, a test's teardown) ends it without being read.
TEST(ResourceWatcher, EndsWhenItsAppIsDestroyed) {
    // Held by pointer so that the test can destroy the app while the watcher is waiting.
    auto desktop = std::make_unique<HeadlessDesktop>([](Dispatcher& d) { ASSERT_TRUE(register_resource_commands(d)); });
    desktop->listen("main", "resources:update");
    ASSERT_EQ(desktop->call("main", "resources_watch", {{"intervalMs", 1000}}).value, 1000);
    // Waits for the first update, so the watcher is between two turns when the app goes.
    ASSERT_TRUE(testing::pump_until([&] { return !desktop->page("main").events("resources:update").empty(); }));
    desktop.reset();
    testing::pump_for(std::chrono::milliseconds(1300));
    // The slot is not tied to one desktop, so a second one can ask whether the first one's watcher
    // left it empty.
    HeadlessDesktop next([](Dispatcher& d) { ASSERT_TRUE(register_resource_commands(d)); });
    EXPECT_EQ(next.call("main", "resources_unwatch").value, false) << "the watcher ended and left the slot empty";
}

}  // namespace
}  // namespace orvane::app
