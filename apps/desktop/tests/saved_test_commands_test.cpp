#include "recorded_tests/saved_test_commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "context/labels.h"
#include "devmcp/collections.h"
#include "devmcp/script_runner.h"
#include "dispatch_test_support.h"
#include "test_records/history.h"
#include "test_records/saved_tests.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::recorded_tests {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace tr = test_records;
using app::testing_support::Replies;
using devmcp::RunnerHooks;
using nlohmann::json;

void write(const fs::path& path, std::string_view text) {
    // Parents are created first, as opening a file does not create folders. The temporary stream
    // closes at the end of the next statement, so the content is on disk when this returns.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The developer-mode host as the replays see it: one shared tab, the data folders, the process's test
// runner over the host's roles, and the events it sends to the window.
class PlayHost final : public devmcp::HostWithOwnRoles<devmcp::ToolHost> {
public:
    explicit PlayHost(fs::path data) : m_data(std::move(data)) {
        // Playing a test needs these three switches together. The navigate group is not set here;
        // the collection test turns it on itself.
        settings.enabled = true;
        settings.groups.script = true;
        settings.groups.tests = true;
    }
    // Returns a copy of the current values, so a test can change `settings` between two commands
    // and the next snapshot shows it.
    devmcp::Settings settings_snapshot() const override { return settings; }
    asio::awaitable<std::vector<devmcp::TabInfo>> list_tab_infos() override {
        co_return std::vector<devmcp::TabInfo>{
            {"t1", "Shop", "http://127.0.0.1:9/", devmcp::TabKind::browser, true, true}};
    }
    devmcp::TestRuns& test_runs() override { return m_tests; }
    // A collection's first test opens its tab: the one shared tab stands in for it.
    asio::awaitable<base::Result<std::string>> open_tab(std::string) override { co_return std::string("t1"); }
    // There is no real page behind the tab, so asking for its state is a normal failure that a run
    // has to cope with.
    asio::awaitable<base::Result<std::pair<std::string, bool>>> tab_page_state(std::string tab) override {
        co_return base::fail(base::ErrorCode::NotFound, "no page in tab " + tab);
    }
    test_runner::TestRunner& runner() { return m_tests.runner(); }

    // Waits until an event of that name with that status arrives (10 s at most); its payload.
    json wait_event(const std::string& name, const std::string& status) {
        // The wait gives up the lock while it sleeps, so `add_event` can get in. The search starts
        // at the oldest event kept: one that came before the call is found, and so is a stale one
        // unless `clear_events` was called. On timeout the result is a null JSON value, which
        // callers test for.
        std::unique_lock lock(m_mutex);
        json found;
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const json& event : m_events) {
                // The default covers payloads without a status; they compare as an empty string
                // instead of throwing.
                if (event["event"] == name && event["payload"].value("status", "") == status) {
                    found = event["payload"];
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // A copy taken under the lock, so the caller can loop over it while a run adds more.
    std::vector<json> events() const {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }
    void clear_events() {
        const std::lock_guard lock(m_mutex);
        m_events.clear();
    }

    devmcp::Settings settings;

private:
    // The process's runner over the host's roles, with the host's data folders; the runner's events
    // and the Tests panel's are kept alike.
    class Runs final : public devmcp::RunnerTestRuns {
    public:
        // The hooks go to the base class before this object is complete, which is why `hooks` is
        // static and takes the host as an argument.
        explicit Runs(PlayHost& host) : RunnerTestRuns(host, hooks(host)), m_host(host) {}
        std::optional<fs::path> tests_dir() const override { return m_host.m_data / "tests"; }
        std::optional<fs::path> test_runs_dir() const override { return m_host.m_data / "test-runs"; }
        void emit_tests_event(const std::string& name, const nlohmann::ordered_json& payload) override {
            m_host.add_event(name, payload);
        }

    private:
        static RunnerHooks hooks(PlayHost& host) {
            RunnerHooks hooks;
            // Captures the host by reference, so the host must outlive the runner; as a member of
            // the host, the runner does end first.
            hooks.emit_event = [&host](const std::string& name, const nlohmann::ordered_json& payload) {
                host.add_event(name, payload);
            };
            return hooks;
        }
        PlayHost& m_host;
    };

    void add_event(const std::string& name, const nlohmann::ordered_json& payload) {
        const std::lock_guard lock(m_mutex);
        // The payload becomes plain `json`, so checks look keys up by name and the sent key order
        // is lost.
        m_events.push_back(json{{"event", name}, {"payload", json(payload)}});
        m_changed.notify_all();
    }

    fs::path m_data;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<json> m_events;
    // Must stay the last member. Its events use the mutex, condition and list above, which are
    // then built before it and are still there while it is destroyed.
    Runs m_tests{*this};
};

constexpr std::string_view tests_off_sentence =
    "tests run through Developer mode: turn it on (with scripts and tests) in Settings → Developer";

// The steps are empty and recording is off, so a run needs nothing from a page and its progress
// events follow from the three step names alone.
constexpr std::string_view three_steps =
    "return await orvane.test('Three steps', async () => {\n"
    "  await orvane.step('one', async () => {});\n"
    "  await orvane.step('two', async () => {});\n"
    "  await orvane.step('three', async () => {});\n"
    "}, {record: 'off'});\n";

class SavedTestCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The project's `local` environment gives the base address that its tests run against.
        write(app_dir() / ".orvane/config.json", R"({"envs": {"local": {"baseUrl": "http://127.0.0.1:9"}}})");
        // Makes the app folder a known project. Commands refuse a `projectRoot` that is not
        // listed.
        write(data() / "projects.json", R"([{"root": ")" + app_dir().string() + R"(", "addedAt": 1}])");
        ASSERT_TRUE(tr::save_saved_test_file(tr::project_tests_dir(app_dir()),
                                             {.id = "steps", .name = "Three steps", .ticket = "Shop#12"}, three_steps,
                                             tr::Replace::no));
        // The folders given here are the ones `PlayHost` uses, so the commands read back what the
        // runner wrote. Host and runner are looked up through `host_ready` at each call, so a test
        // can take the host away and bring it back without registering again.
        SavedTestCommandDeps deps{
            .projects = {.client_roots = [] { return std::vector<fs::path>{}; },
                         .projects_file = [this] { return std::optional(data() / "projects.json"); },
                         .now_ms = [] { return std::int64_t{1700000000000}; }},
            .tests_dir = [this] { return std::optional(data() / "tests"); },
            .runs_dir = [this] { return std::optional(data() / "test-runs"); },
            .tool_host = [this]() -> devmcp::ToolHost* { return host_ready ? &m_host : nullptr; },
            .runner = [this]() -> test_runner::TestRunner* { return host_ready ? &m_host.runner() : nullptr; },
            .opener = {.reveal = [this](shell::App*, const fs::path& path) -> base::Result<void> {
                           // Writes down the request instead of starting a desktop program, so a
                           // test can compare the exact path.
                           opened.push_back("reveal " + path.string());
                           return {};
                       },
                       .open = [this](shell::App*, const fs::path& path) -> base::Result<void> {
                           opened.push_back("open " + path.string());
                           return {};
                       }},
        };
        m_dispatcher.set_host_check([this] { return host_ready; });
        ASSERT_TRUE(register_saved_test_commands(m_dispatcher, std::move(deps)));
        ASSERT_TRUE(register_collection_stop(m_dispatcher));
    }
    fs::path app_dir() const { return m_dir.path() / "app"; }
    // The data folder, where the replays' own project lookup reads projects.json too.
    fs::path data() const { return m_dir.path() / "orvane"; }

    Replies call(const std::string& name, json payload, std::string webview = "main") {
        auto c = app::testing_support::make_call(name, std::move(payload), std::move(webview));
        EXPECT_TRUE(m_dispatcher.invoke(c.call));
        // Runs until no work is left, so the reply has arrived when this returns. After that the
        // context counts as stopped, and without `restart` the next `run` would return at once and
        // the following command would get no answer.
        m_io.run();
        m_io.restart();
        // Exactly one reply: a command that answered twice would fail here as well as one that
        // stayed silent.
        EXPECT_EQ(c.replies->count(), 1u) << name;
        return *c.replies;
    }
    json ok(const std::string& name, json payload) {
        const Replies replies = call(name, std::move(payload));
        EXPECT_TRUE(replies.ok()) << name << ": " << replies.value().dump();
        return replies.value();
    }
    std::string error(const std::string& name, json payload, std::string webview = "main") {
        const Replies replies = call(name, std::move(payload), std::move(webview));
        EXPECT_FALSE(replies.ok()) << name;
        // A failure may be an object with a code; it is dumped to text so that the comparison
        // shows it whole.
        return replies.value().is_string() ? replies.value().get<std::string>() : replies.value().dump();
    }

    testing::TempDir m_dir;
    // Replays find the data folder through this variable. With it set to the temporary folder,
    // their lookup lands in the same `orvane` folder that `data()` names.
    testing::ScopedEnv m_data{"XDG_DATA_HOME", m_dir.path().string()};
    bool host_ready = true;
    std::vector<std::string> opened;
    // Needs `m_dir` above it, as its data folder is made from that path.
    PlayHost m_host{m_dir.path() / "orvane"};
    boost::asio::io_context m_io;
    app::Dispatcher m_dispatcher{m_io.get_executor(), context::main_label};
};

TEST_F(SavedTestCommandsTest, GuardsComeInOrder) {
    // Arguments first, then the window, then the host, then the command's own checks.
    EXPECT_NE(error("tests_run", {{"id", "steps"}, {"slowMoMs", -5}}, "pip").find("slowMoMs"), std::string::npos);
    // The same call without the bad number now gets the window's refusal, so the arguments were
    // read first.
    EXPECT_EQ(error("tests_run", {{"id", "steps"}}, "pip"),
              "Developer mode commands are only available to Orvane's main window");
    // The id is bad as well, but the window check answers before the id is looked at.
    EXPECT_EQ(error("tests_get", {{"id", "Bad id"}}, "pip"),
              "Developer mode commands are only available to Orvane's main window");
    // From here the window is right, and the missing host is the next thing to refuse.
    host_ready = false;
    EXPECT_EQ(error("tests_run", {{"id", "steps"}}), "Developer mode is not initialised yet");
    EXPECT_EQ(error("tests_stop", {{"runId", "play-0"}}), "Developer mode is not initialised yet");
    host_ready = true;
    EXPECT_EQ(error("tests_run", {{"id", "steps"}, {"projectRoot", "/nowhere"}}),
              "/nowhere is not one of Orvane's projects");
    // The developer-mode settings alone decide: the fixture has no MCP socket at all.
    const devmcp::Settings on = m_host.settings;
    // Points into the live settings. One switch is turned off per pass and the saved copy put
    // back, so a refusal comes from that switch alone.
    for (bool* off : {&m_host.settings.enabled, &m_host.settings.groups.script, &m_host.settings.groups.tests}) {
        *off = false;
        EXPECT_EQ(error("tests_run", {{"id", "steps"}}), tests_off_sentence);
        m_host.settings = on;
    }
    EXPECT_EQ(error("tests_run", {{"id", "nope"}, {"tabId", "t1"}}), "no saved test nope (test_list lists them)");
    // The refused runs sent nothing to the panel.
    EXPECT_TRUE(m_host.events().empty());
    // A long id is cut to 40 characters and an ellipsis before it is quoted back.
    EXPECT_EQ(error("tests_stop", {{"runId", std::string(100, 'x')}}), "no running test " + std::string(40, 'x') + "…");
}

TEST_F(SavedTestCommandsTest, ListAndGetShowTheProjectsTests) {
    // The filter ignores case and matches part of a ticket: `shop#` finds `Shop#12`.
    const json list = ok("tests_list", {{"ticket", "shop#"}});
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["id"], "steps");
    EXPECT_EQ(list[0]["projectRoot"], app_dir().string());
    EXPECT_EQ(ok("tests_list", {{"ticket", "other"}}), json::array());
    // A trailing slash on the root still finds the same project.
    EXPECT_EQ(ok("tests_list", {{"projectRoot", app_dir().string() + "/"}}).size(), 1u);
    const json detail = ok("tests_get", {{"id", "steps"}});
    // The step names are there although the test has not been run.
    EXPECT_EQ(detail["steps"], json::array({"one", "two", "three"}));
    EXPECT_EQ(detail["source"], three_steps);
    EXPECT_EQ(error("tests_get", {{"id", "-x"}}),
              "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)");
}

// ▶ Play in step mode: the run is in the table when the answer comes, holds at each step start, and
// each step, resume and stop reaches it; the history and the panel hear how it ended.
TEST_F(SavedTestCommandsTest, PlayIsSteeredStepByStepAndEnds) {
    const json started = ok("tests_run", {{"id", "steps"}, {"tabId", "t1"}, {"stepMode", true}, {"slowMoMs", 0}});
    const std::string run_id = started["runId"];
    EXPECT_EQ(run_id.size(), 17u);
    EXPECT_EQ(started["tabId"], "t1");
    // Registered before the answer: a control command at once finds it.
    EXPECT_EQ(call("tests_pause", {{"runId", run_id}}).value(), json(nullptr));

    const json held = m_host.wait_event("tests:progress", "paused");
    ASSERT_FALSE(held.is_null()) << json(m_host.events()).dump();
    EXPECT_EQ(held["stepName"], "one");
    // A handle on the live run, used below to ask whether it is really holding.
    const auto control = m_host.runner().running(run_id);
    ASSERT_TRUE(control);
    // Each step lets exactly one step start, then the run holds at the next one.
    for (const char* next : {"two", "three"}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The paused event and the hold itself are separate signals, so the test waits for the
        // hold before it sends a step.
        while (!control->waiting_at_step() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Without this, `wait_event` would find the older pause again: when expecting `two` it
        // would return the one at `one`.
        m_host.clear_events();
        EXPECT_EQ(call("tests_step", {{"runId", run_id}}).value(), json(nullptr));
        const json at_next = m_host.wait_event("tests:progress", "paused");
        EXPECT_EQ(at_next["stepName"], next) << json(m_host.events()).dump();
    }
    // The run holds at `three` here; resuming lets it play to the end without further holds.
    EXPECT_EQ(call("tests_resume", {{"runId", run_id}}).value(), json(nullptr));
    const json finished = m_host.wait_event("tests:finished", "passed");
    ASSERT_FALSE(finished.is_null()) << json(m_host.events()).dump();
    EXPECT_EQ(finished["runId"], run_id);
    EXPECT_EQ(finished["testId"], "steps");

    // The run left the table; its history line names it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The finished event can arrive while the run is still in the table, so its removal is waited
    // for before the next command expects it gone.
    while (m_host.runner().running(run_id) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(error("tests_step", {{"runId", run_id}}), "no running test " + run_id);
    const json history = ok("tests_history", {{"id", "steps"}, {"projectRoot", app_dir().string()}});
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["runId"], run_id);
    EXPECT_EQ(history[0]["status"], "passed");
    EXPECT_EQ(history[0]["projectRoot"], app_dir().string());
    const json recent = ok("tests_history_recent", json::object());
    EXPECT_EQ(recent["steps"].size(), 1u);

    // The report opens by the live id as well as by its folder.
    EXPECT_EQ(call("tests_open_report", {{"runId", run_id}}).value(), json(nullptr));
    // The history line carries two ids: `runId` for the live run and `reportId` for the folder its
    // report is in.
    const std::string report_id = history[0]["reportId"];
    // Opening by the live id must lead to the report's folder, and it must have made a single call
    // to the opener.
    EXPECT_EQ(opened, std::vector<std::string>{"open " + (data() / "test-runs" / report_id / "report.html").string()});
    EXPECT_EQ(call("devtools_test_run_open", {{"id", report_id}, {"reveal", true}}).value(), json(nullptr));
    EXPECT_EQ(error("devtools_test_run_open", {{"id", "nope"}}), "not a test run id");
    // A limit of 0 still lists the run; it does not mean an empty list.
    const json runs = ok("devtools_test_runs_list", {{"limit", 0}});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["id"], report_id);
}

TEST_F(SavedTestCommandsTest, AStopRightAfterTheStartEndsTheRunStopped) {
    // No wait for the first pause: the stop may reach the run before it has come to its first
    // step.
    const json started = ok("tests_run", {{"id", "steps"}, {"tabId", "t1"}, {"stepMode", true}});
    const std::string run_id = started["runId"];
    EXPECT_EQ(call("tests_stop", {{"runId", run_id}}).value(), json(nullptr));
    const json finished = m_host.wait_event("tests:finished", "stopped");
    ASSERT_FALSE(finished.is_null()) << json(m_host.events()).dump();
    EXPECT_EQ(finished["runId"], run_id);
    // Two ▶ Play runs of one test may run side by side: the panel does not refuse.
    const json first = ok("tests_run", {{"id", "steps"}, {"tabId", "t1"}, {"stepMode", true}});
    const json second = ok("tests_run", {{"id", "steps"}, {"tabId", "t1"}, {"stepMode", true}});
    EXPECT_NE(first["runId"], second["runId"]);
    EXPECT_EQ(call("tests_stop", {{"runId", first["runId"]}}).value(), json(nullptr));
    EXPECT_EQ(call("tests_stop", {{"runId", second["runId"]}}).value(), json(nullptr));
    // Waits for the three runs to leave the table, each with its own deadline, so none is still
    // playing when the fixture is taken down.
    for (const json& run : {started, first, second}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_host.runner().running(run["runId"].get<std::string>()) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(m_host.runner().running(run["runId"].get<std::string>()));
    }
}

TEST_F(SavedTestCommandsTest, APlayStoppedBeforeItsTestBeganIsInTheHistoryAsStopped) {
    // The first click waits out its slow motion before the script reaches orvane.test.
    ASSERT_TRUE(tr::save_saved_test_file(tr::project_tests_dir(app_dir()), {.id = "early", .name = "Early"},
                                         "await orvane.click({text: 'Go'});\n"
                                         "return await orvane.test('Early', async () => {}, {record: 'off'});\n",
                                         tr::Replace::no));
    // The slow motion of 5000 ms holds the script at its click, which leaves ample time for the
    // stop to land before `orvane.test` is called.
    const json started = ok("tests_run", {{"id", "early"}, {"tabId", "t1"}, {"slowMoMs", 5000}});
    const std::string run_id = started["runId"];
    EXPECT_EQ(call("tests_stop", {{"runId", run_id}}).value(), json(nullptr));
    const json finished = m_host.wait_event("tests:finished", "stopped");
    ASSERT_FALSE(finished.is_null()) << json(m_host.events()).dump();
    EXPECT_EQ(finished["runId"], run_id);
    // The test never began, so there is no report to link, but the run must still be finished for
    // the panel and kept in the history.
    EXPECT_FALSE(finished.contains("reportId"));
    const json history = ok("tests_history", {{"id", "early"}, {"projectRoot", app_dir().string()}});
    ASSERT_EQ(history.size(), 1u) << history.dump();
    EXPECT_EQ(history[0]["runId"], run_id);
    EXPECT_EQ(history[0]["status"], "stopped");
    EXPECT_FALSE(history[0].contains("reportId"));
    EXPECT_EQ(history[0]["durationMs"], 0);
    const auto all = m_host.events();
    // Counts the end events: a run stopped this early must not be reported as finished twice.
    EXPECT_EQ(std::ranges::count_if(all, [](const json& e) { return e["event"] == "tests:finished"; }), 1)
        << json(all).dump();
}

TEST_F(SavedTestCommandsTest, ACollectionStoppedInItsSecondTestSkipsTheRestAndLinksTheReports) {
    // Replaces the fixture's config, so the environment is repeated beside the two collections.
    // `none` has a name but no tests, for the refusal below.
    write(app_dir() / ".orvane/config.json", R"({"envs": {"local": {"baseUrl": "http://127.0.0.1:9"}},
        "collections": {"smoke": {"name": "Smoke", "tests": ["steps", "slow", "third", "fourth"]},
                        "none": {"name": "None", "tests": []}}})");
    const auto save = [&](const std::string& id, std::string_view script) {
        ASSERT_TRUE(tr::save_saved_test_file(tr::project_tests_dir(app_dir()), {.id = id, .name = id}, script,
                                             tr::Replace::no));
    };
    // Loops without end in short sleeps, so the second test stays in its step until it is stopped
    // and cannot finish by chance.
    save("slow",
         "return await orvane.test('Slow', async () => { await orvane.step('wait', async () => { for (;;) await "
         "orvane.sleep(50); }); }, {record: 'off'});");
    // These two are valid and would pass, so their being skipped can come only from the stop.
    save("third", three_steps);
    save("fourth", three_steps);
    // A collection opens its own tab, so the navigate group is on here besides the switches the
    // fixture sets.
    m_host.settings.groups.navigate = true;
    const std::string root = app_dir().string();

    EXPECT_EQ(error("tests_collection_run", {{"projectRoot", root}, {"collectionId", "none"}}),
              "collection none has no tests");
    // The record mode is case-sensitive: `Video` is refused where `video` is listed as valid.
    EXPECT_EQ(error("tests_collection_run", {{"projectRoot", root}, {"collectionId", "smoke"}, {"record", "Video"}}),
              "record must be 'off', 'steps', 'actions' or 'video'");
    m_host.settings.groups.tests = false;
    EXPECT_EQ(error("tests_collection_run", {{"projectRoot", root}, {"collectionId", "smoke"}}), tests_off_sentence);
    m_host.settings.groups.tests = true;

    const json started = ok("tests_collection_run", {{"projectRoot", root}, {"collectionId", "smoke"}, {"slowMoMs", 0}});
    const std::string id = started["collectionRunId"];
    // Stopped once the second test is inside its step: the panel's stop goes through the collection.
    json running;
    bool in_step = false;
    // Waits for two signals that come as separate events: the collection shows its second test as
    // running, and that test reports its step. At 1000 rounds of 10 ms it gives up after roughly
    // ten seconds.
    for (int i = 0; i < 1000 && !(in_step && !running.is_null()); ++i) {
        for (const json& event : m_host.events()) {
            const json& payload = event["payload"];
            // `perTest` counts from 0, so index 1 is `slow`. The last matching payload wins, as
            // later events overwrite earlier ones.
            if (event["event"] == "tests:collection" && payload["perTest"][1]["status"] == "running") running = payload;
            if (event["event"] == "tests:progress" && payload["testId"] == "slow" && payload["stepName"] == "wait") {
                in_step = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(in_step && !running.is_null()) << json(m_host.events()).dump();
    // The replay's id is made from the collection's: its first four characters are dropped and the
    // test's place, counted from 1, is added. Index 1 therefore ends in `-2`.
    EXPECT_EQ(running["perTest"][1]["replayId"], "play-" + id.substr(4) + "-2");
    EXPECT_EQ(call("tests_collection_stop", {{"collectionRunId", id}}).value(), json(nullptr));
    const json last = m_host.wait_event("tests:collection", "stopped");
    ASSERT_FALSE(last.is_null()) << json(m_host.events()).dump();

    const json& tests = last["perTest"];
    EXPECT_EQ(tests[0]["status"], "passed");
    EXPECT_EQ(tests[1]["status"], "stopped");
    // Tests that had not started carry a reason, which tells them apart from the one that was
    // stopped while running.
    for (int i : {2, 3}) EXPECT_EQ(tests[i]["reason"], "the collection was stopped before this test");
    EXPECT_EQ(last["tabId"], "t1");
    // The report links each test's own report, which is there.
    const fs::path html = last["reportHtml"].get<std::string>();
    // The report sits in a folder of its own under `collection-runs`, two levels below the data
    // folder. That is why its links begin with `../../` to reach `test-runs`.
    EXPECT_EQ(html.parent_path().parent_path(), data() / "collection-runs");
    std::ifstream in(html);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first two tests are the ones that ran, so they have a report to link. Here `runId` names
    // the folder under `test-runs`.
    for (int i : {0, 1}) {
        ASSERT_TRUE(tests[i].contains("runId")) << tests.dump();
        const std::string run = tests[i]["runId"];
        EXPECT_NE(page.find("../../test-runs/" + run + "/report.html"), std::string::npos) << run;
        // Follows the link from the report's own folder, so a link that is written correctly but
        // leads nowhere fails too.
        EXPECT_TRUE(fs::exists(html.parent_path() / "../../test-runs" / run / "report.html")) << run;
    }
    // The history line of a collection's test names the collection run.
    const json history = ok("tests_history", {{"id", "steps"}, {"projectRoot", root}});
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["collectionRunId"], id);
    base::Result<void> again;
    // A stop succeeds while the collection is still registered, so it is repeated until it fails.
    // That failure means the run has ended, and the command below can then be expected to find
    // none.
    for (int i = 0; i < 1000 && (again = devmcp::stop_collection_run(id)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(error("tests_collection_stop", {{"collectionRunId", id}}), "no running collection " + id);
}

TEST(ExpiredTestsPurge, DeletesExpiredTemporaryTestsAndLogsTheCount) {
    testing::TempDir dir;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Expiry times are in milliseconds: one just past, one a day past (86,400,000 ms) and one a
    // day ahead. Two of the three are due.
    for (const auto& [id, expires] :
         {std::pair{"old", now - 1}, std::pair{"older", now - 86'400'000}, std::pair{"fresh", now + 86'400'000}}) {
        ASSERT_TRUE(tr::save_saved_test_file(dir.path(),
                                             {.id = id, .name = id, .temporary = true, .expiresAt = expires},
                                             "return 1", tr::Replace::no));
    }
    {
        // This capture ends with its block, so the one below starts empty and cannot see this
        // line.
        testing::LogCapture log;
        EXPECT_EQ(purge_expired_temporary_tests(dir.path()), 2u);
        EXPECT_TRUE(log.contains("devmcp: expired temporary tests deleted (count: 2)")) << log.text();
    }
    EXPECT_TRUE(fs::exists(dir.path() / "fresh.orvane.js"));
    EXPECT_FALSE(fs::exists(dir.path() / "old.orvane.js"));
    // With nothing left to delete the purge returns 0 and writes no line, so a normal start adds
    // nothing to the log.
    testing::LogCapture quiet;
    EXPECT_EQ(purge_expired_temporary_tests(dir.path()), 0u);
    EXPECT_FALSE(quiet.contains("expired temporary tests")) << quiet.text();
}

}  // namespace
}  // namespace orvane::recorded_tests
