// Collection runs with real script runs in the sandbox against a host that stands in for the
// program's tabs and table of running tests: order, skips, the shared tab, the stop, the records
// sent to the window and the report beside the test runs.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.h"
#include "devmcp/collections.h"
#include "devmcp/invoker.h"
#include "devmcp/replay.h"
#include "replay_host.h"
#include "test_records/report_files.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::devmcp {
namespace {

namespace fs = std::filesystem;
namespace tr = test_records;
using nlohmann::json;

// The first tab the run opens is closed before the next test asks for it; later ones stay. Reports
// are found through the replay ids the test maps to run folders.
class CollectionHost : public fakes::FakeReplayHost {
public:
    std::optional<fs::path> test_runs_dir() const override { return runs; }
    asio::awaitable<std::vector<TabInfo>> list_tab_infos() override {
        std::vector<TabInfo> tabs;
        const std::lock_guard lock(mutex);
        // Starts at 1, so t1 is never listed and looks closed. The tab at index i has the id
        // t(i+1), matching what `open_tab` returned: with two opened, the list holds just t2.
        for (std::size_t i = 1; i < opened.size(); ++i) {
            tabs.push_back({"t" + std::to_string(i + 1), "Shop", opened[i], TabKind::browser, true, true});
        }
        co_return tabs;
    }
    asio::awaitable<base::Result<std::string>> open_tab(std::string url) override {
        const std::lock_guard lock(mutex);
        opened.push_back(url);
        // The size is taken after the push, so ids count from t1.
        co_return "t" + std::to_string(opened.size());
    }
    // A replay of a test listed in `folder_of_test` records into that folder.
    std::expected<void, std::string> reserve_replay(const ReplayReservation& reservation) override {
        // The mutex is inherited, so the base call comes first: if the base locks it as well,
        // holding it here would block for good.
        auto reserved_now = FakeReplayHost::reserve_replay(reservation);
        const std::lock_guard lock(mutex);
        // A refused reservation must not be given a folder, or a replay that never ran would seem
        // to have a report.
        if (const auto it = folder_of_test.find(reservation.test_id); reserved_now && it != folder_of_test.end()) {
            folders[reservation.run_id] = it->second;
        }
        return reserved_now;
    }
    std::optional<std::string> run_folder_of(const std::string& live_id) const override {
        const std::lock_guard lock(mutex);
        const auto it = folders.find(live_id);
        // No folder means no report, and the collection run then counts the test as failed even
        // when its script returned normally.
        return it == folders.end() ? std::nullopt : std::optional(it->second);
    }

    std::optional<fs::path> runs;
    // Addresses in the order they were opened; a tab's id comes from its position here.
    std::vector<std::string> opened;
    std::map<std::string, std::string> folders;         // replay id → run folder
    std::map<std::string, std::string> folder_of_test;  // test id → the folder its replays record into
};

class CollectionRunTest : public ::testing::Test {
protected:
    // Builds a project whose tests differ in how they end. The order inside a collection matters,
    // since the tests below address `perTest` by position. Without an env argument a run uses
    // `local`.
    void SetUp() override {
        write(app() / ".orvane/config.json", R"({"project": "Shop",
          "envs": {"local": {"baseUrl": "http://127.0.0.1:4555/"}, "prod": {"baseUrl": "https://shop.test", "protected": true}},
          "defaultEnv": "local",
          "collections": {"smoke": {"name": "Smoke", "tests": ["one", "slow", "three", "four"]},
                          "quick": {"name": "Quick", "tests": ["one", "three", "four"]},
                          "guarded": {"name": "Guarded", "tests": ["three", "one"]},
                          "writers": {"name": "Writers", "tests": ["three", "four"]},
                          "empty": {"name": "Empty", "tests": []}}})");
        host.roots = {app()};
        host.runs = m_dir.path() / "data/orvane/test-runs";
        // The only readOnly test, hence the only one that may run on the protected env `prod`.
        save("one", "return 1", true);
        // Never ends by itself, which gives the tests a moment at which a collection is surely in
        // its second test. Runs that reach it have to be stopped.
        save("slow", "for (;;) await orvane.sleep(100);", false);
        save("three", "return 3", false);
        save("four", "throw new Error('four broke')", false);
    }
    fs::path app() const { return m_dir.path() / "app"; }
    static void write(const fs::path& path, std::string_view text) {
        // An output stream does not create missing folders, so they are made first.
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // This host records no tests: the scripts name the test API in a comment, so they run as written.
    void save(const std::string& id, std::string_view script, bool read_only) {
        // A failing ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(tr::save_saved_test_file(tr::project_tests_dir(app()),
                                             {.id = id, .name = "Test " + id, .readOnly = read_only},
                                             std::string(script) + "\n// not wrapped in orvane.test()",
                                             tr::Replace::yes));
    }
    // A passed report in the test-runs folder, as a replay would have left it.
    void passed_report(const std::string& folder) {
        tr::Report report;
        report.id = folder;
        report.name = "Test one";
        report.status = tr::Status::passed;
        report.durationMs = 42;
        // Needs `host.runs`, which `SetUp` fills, and the folder has to exist before the files are
        // written into it.
        fs::create_directories(*host.runs / folder);
        ASSERT_TRUE(tr::write_report_files(*host.runs / folder, report, {}, false));
    }

    ToolOutcome call(const json& args) { return fakes::invoke_tool(host, "collection_run", args); }
    // Only for a successful outcome: callers assert that first, since the outcome is dereferenced
    // unchecked. `std::get` throws if the tool answered with something other than JSON.
    static json value_of(const ToolOutcome& outcome) { return json(std::get<JsonOutput>(*outcome).value); }

    // The order matters: `m_data` and `SetUp` take their paths from `m_dir`, and destruction in
    // reverse removes the folder last. Pointing `XDG_DATA_HOME` into it keeps the runs out of the
    // user's own data.
    testing::TempDir m_dir;
    testing::ScopedEnv m_data{"XDG_DATA_HOME", (m_dir.path() / "data").string()};
    CollectionHost host;
};

TEST_F(CollectionRunTest, StopDuringTheSecondTestSkipsTheRest) {
    // The call returns only when the collection has ended, and slow never ends, so it needs its
    // own thread while this one sends the stop.
    auto future = std::async(std::launch::async, [&] { return call({{"id", "smoke"}}); });
    std::string collection_run_id;
    // Polls for about ten seconds at most (1000 × 10 ms). The id is first known from the records
    // sent to the window, because the answer comes at the end.
    for (int i = 0; i < 1000 && collection_run_id.empty(); ++i) {
        for (const json& event : host.events_copy()) {
            const json& record = event["payload"];
            if (record["perTest"][1]["status"] == "running") collection_run_id = record["collectionRunId"];
        }
        if (collection_run_id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(collection_run_id.empty()) << "the second test never started";
    ASSERT_TRUE(stop_collection_run(collection_run_id));
    const ToolOutcome outcome = future.get();
    ASSERT_TRUE(outcome) << outcome.error().message;
    const json record = value_of(outcome);

    EXPECT_EQ(record["status"], "stopped");
    EXPECT_EQ(record["env"], "local");
    // The id is `col-` plus digits. Replay ids reuse those digits and add the test's position from
    // 1, as in `play-<digits>-2` for slow.
    const std::string digits = collection_run_id.substr(4);
    // Two entries, not four: tests after the stop are not even reserved.
    EXPECT_EQ(host.reserved, (std::vector<std::string>{"play-" + digits + "-1", "play-" + digits + "-2"}));
    const json& tests = record["perTest"];
    // The script of one returns normally, but no folder is mapped to its replay, and without a
    // report a test does not count as passed.
    EXPECT_EQ(tests[0]["status"], "failed");
    EXPECT_EQ(tests[0]["reason"], "the test recorded no report");
    EXPECT_EQ(tests[0]["replayId"], "play-" + digits + "-1");
    EXPECT_EQ(tests[1]["status"], "stopped");
    for (int i : {2, 3}) {
        EXPECT_EQ(tests[i]["status"], "skipped");
        EXPECT_EQ(tests[i]["reason"], "the collection was stopped before this test");
        EXPECT_FALSE(tests[i].contains("replayId"));
    }
    EXPECT_EQ(record["skipped"], 2);
    // The stopped test has to give its reservation back, or it would look busy to the next run.
    EXPECT_TRUE(host.running.empty());
    // A finished run is gone from the table, so a late stop is an error and not a silent success.
    EXPECT_EQ(stop_collection_run(collection_run_id).error().message, "no running collection " + collection_run_id);

    // Written beside the test runs, and named in the answer.
    const fs::path report = record["reportHtml"].get<std::string>();
    // Two levels up from the report file: the run's own folder, then `collection-runs`, which lies
    // next to `test-runs`.
    EXPECT_EQ(report.parent_path().parent_path(), host.runs->parent_path() / "collection-runs");
    EXPECT_TRUE(fs::exists(report));
    EXPECT_NE(record["summary"].get<std::string>().find("\nreport: " + report.string()), std::string::npos);
}

TEST_F(CollectionRunTest, TestsShareOneTabAndALostTabIsOpenedAgain) {
    const ToolOutcome outcome = call({{"id", "quick"}, {"record", "always"}});
    ASSERT_TRUE(outcome) << outcome.error().message;
    const json record = value_of(outcome);
    // t1 is gone when the second test asks for it: it opens t2, which the third one reuses.
    EXPECT_EQ(host.opened, (std::vector<std::string>{"http://127.0.0.1:4555/", "http://127.0.0.1:4555/"}));
    EXPECT_EQ(record["tabId"], "t2");
    EXPECT_EQ(record["perTest"][2]["status"], "failed");
    // Only the beginning is compared, as more text may follow the message.
    EXPECT_TRUE(record["perTest"][2]["reason"].get<std::string>().starts_with("Error: four broke"));
    EXPECT_EQ(record["status"], "failed");
    EXPECT_EQ(record["startedBy"], "claude-code");

    // Every record sent carries the run's id; the last one is the answer's.
    const auto events = host.events_copy();
    // Fatal, because `front` and `back` below need a non-empty list.
    ASSERT_EQ(events.size(), 8U);  // start, 3 × (running, ended), end
    for (const json& event : events) {
        EXPECT_EQ(event["event"], "tests:collection");
        EXPECT_EQ(event["payload"]["collectionRunId"], record["collectionRunId"]);
    }
    EXPECT_EQ(events.front()["payload"]["status"], "running");
    // The window learns the report's path from the last record, so that record must already
    // contain it.
    EXPECT_EQ(events.back()["payload"]["reportHtml"], record["reportHtml"]);
}

TEST_F(CollectionRunTest, ReportsRunningTestsAndProtectedEnvs) {
    // A passed report for the first test; "three" already runs in the Tests panel.
    passed_report("20261219-101500-one");
    // Holds three as another run would. The collection's own reservation is then refused, and it
    // skips the test instead of failing it.
    ASSERT_TRUE(host.reserve_replay({.run_id = "play-aaaaaaaaaaaa", .test_id = "three", .exclusive = true}));
    host.folder_of_test["one"] = "20261219-101500-one";
    const ToolOutcome outcome = call({{"id", "guarded"}});
    ASSERT_TRUE(outcome) << outcome.error().message;
    const json record = value_of(outcome);
    EXPECT_EQ(record["perTest"][0]["status"], "skipped");
    EXPECT_EQ(record["perTest"][0]["reason"], "three was already running");
    // The second position's id: skipped tests count.
    EXPECT_TRUE(record["perTest"][1]["replayId"].get<std::string>().ends_with("-2"));
    // The replay reserved for one maps to the prepared folder, so the status is taken from the
    // report lying there.
    EXPECT_EQ(record["perTest"][1]["status"], "passed");
    EXPECT_EQ(record["perTest"][1]["runId"], "20261219-101500-one");
    // Comes from the report's 42 ms, not from the time the replay really took.
    EXPECT_EQ(record["perTest"][1]["durationMs"], 42);
    EXPECT_EQ(record["perTest"][1]["reportPath"], (*host.runs / "20261219-101500-one/report.html").string());
    // A skipped test does not spoil the result as long as one passed and none failed.
    EXPECT_EQ(record["status"], "passed");
    // Frees three, so below nothing but the env rule can skip it.
    host.release_replay("play-aaaaaaaaaaaa");

    // On the protected env only the readOnly test runs.
    const ToolOutcome guarded = call({{"id", "smoke"}, {"env", "prod"}});
    ASSERT_TRUE(guarded) << guarded.error().message;
    const json on_prod = value_of(guarded);
    EXPECT_EQ(on_prod["protected"], true);
    EXPECT_EQ(on_prod["total"], 4);
    // Only one is readOnly, so 4 − 1 = 3 are skipped. Slow is among them, which is why this run
    // ends without a stop.
    EXPECT_EQ(on_prod["skipped"], 3);
    EXPECT_NE(on_prod["perTest"][1]["reason"].get<std::string>().find("is not marked readOnly and env \"prod\""),
              std::string::npos);
    // The tab is opened at the base address of the chosen env, not of the default one.
    EXPECT_EQ(host.opened.back(), "https://shop.test/");
}

TEST_F(CollectionRunTest, RefusalsComeBeforeAnything) {
    // A stray file among the tests; none of the refusals below may be disturbed by it.
    write(app() / ".orvane/tests/five.test.js", "not a saved test");
    // Names in the messages are sorted, not in the order of the config file. With `writers` on
    // `prod` no test at all could run, so the call is refused up front; smoke, with one readOnly
    // test, is allowed to start there and skips the others.
    const struct {
        json args;
        std::string error;
    } cases[] = {
        {json::object(), "missing string argument `id`"},
        {{{"id", "smoke"}, {"slowMoMs", 5001}}, "slowMoMs must be an integer from 0 to 5000"},
        {{{"id", "smoke"}, {"record", "Video"}}, "record must be 'off', 'steps', 'actions' or 'video'"},
        {{{"id", "nope"}},
         "no collection nope in .orvane/config.json (collections: empty, guarded, quick, smoke, writers)"},
        {{{"id", "smoke"}, {"env", "staging"}}, "no env \"staging\" in .orvane/config.json (envs: local, prod)"},
        // A caller's long env text comes back cut, as test_run cuts it.
        {{{"id", "smoke"}, {"env", std::string(1000, 'x')}},
         "no env \"" + std::string(200, 'x') + "…\" in .orvane/config.json (envs: local, prod)"},
        {{{"id", "writers"}, {"env", "prod"}},
         "nothing to run: env \"prod\" is protected and no test of collection writers is readOnly (test three is not "
         "marked readOnly and env \"prod\" is protected: only tests with \"readOnly\": true in their header may run "
         "on a protected env. Run it on another env, or (if it really changes nothing) save it again with readOnly: "
         "true.)"},
    };
    for (const auto& c : cases) {
        const ToolOutcome outcome = call(c.args);
        ASSERT_FALSE(outcome) << c.args.dump();
        EXPECT_EQ(outcome.error().message, c.error) << c.args.dump();
    }
    // A refusal must come before the first record and the first reservation, or the window would
    // show a run that never was.
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(host.reserved.empty());

    // A project without a config and no project at all are different errors, so the file goes
    // first and the root after it.
    fs::remove(app() / ".orvane/config.json");
    EXPECT_EQ(call({{"id", "smoke"}}).error().message, "this project has no .orvane/config.json, so no collections");
    host.roots.clear();
    EXPECT_EQ(call({{"id", "smoke"}}).error().message,
              "no project: collections live in a project's .orvane/config.json");
}

TEST_F(CollectionRunTest, AnEmptyCollectionEndsSkippedWithAReport) {
    const ToolOutcome outcome = call({{"id", "empty"}});
    ASSERT_TRUE(outcome) << outcome.error().message;
    const json record = value_of(outcome);
    // The tool accepts an empty collection and writes its report, but opens no tab. The panel's
    // start refuses the same collection.
    EXPECT_EQ(record["status"], "skipped");
    EXPECT_EQ(record["total"], 0);
    EXPECT_TRUE(fs::exists(record["reportJson"].get<std::string>()));
    EXPECT_TRUE(host.opened.empty());
}

TEST_F(CollectionRunTest, ThePanelsStartAnswersAtOnceAndRefusesWhatCannotRun) {
    // Waits only for the start to be answered, with an id or an error text; the run itself goes on
    // in the background.
    const auto start = [&](CollectionStart s) {
        return asio::co_spawn(base::shared_runtime().executor(), start_collection_run(host, std::move(s)),
                              asio::use_future)
            .get();
    };
    EXPECT_EQ(start({.project_root = app(), .collection_id = "empty"}).error(), "collection empty has no tests");
    EXPECT_EQ(start({.project_root = app(), .collection_id = "writers", .env = "prod"}).error(),
              "nothing to run: env prod is protected and no test of collection writers is readOnly");
    host.settings.groups.tests = false;
    EXPECT_EQ(start({.project_root = app(), .collection_id = "smoke"}).error(),
              "tests are off: turn on Developer mode, scripts and tests in Orvane → Settings → Developer");
    host.settings.groups.tests = true;
    // None of the three refused starts may have sent a record.
    EXPECT_TRUE(host.events.empty());

    // The panel's start accepts a slow-motion value that the tool would refuse, as its limit is
    // 5000.
    const auto started = start({.project_root = app(), .collection_id = "smoke", .slow_mo_ms = 20000});
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(started->starts_with("col-"));
    // `col-` and twelve more characters: 4 + 12 = 16.
    EXPECT_EQ(started->size(), 16U);
    bool stopped = false;
    for (int i = 0; i < 1000 && !stopped; ++i) {
        const auto events = host.events_copy();
        // `back` needs at least one record, and the start may be answered before the first one is
        // sent.
        if (!events.empty() && events.back()["payload"]["perTest"][1]["status"] == "running") {
            ASSERT_TRUE(stop_collection_run(*started));
            stopped = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(stopped);
    // The run leaves the table of running collections once it has ended.
    base::Result<void> again;
    // Stopping again succeeds while the run is still in the table, so the loop ends at the first
    // error. The wait is needed: the background run uses `host`, which is destroyed with the
    // fixture, and the record read below has to be the last.
    for (int i = 0; i < 1000 && (again = stop_collection_run(*started)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Tells a run that has ended from a loop that merely used up its 1000 tries.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "no running collection " + *started);
    const json last = host.events_copy().back()["payload"];
    EXPECT_EQ(last["status"], "stopped");
    EXPECT_EQ(last["startedBy"], "claude-code");
}

}  // namespace
}  // namespace orvane::devmcp
