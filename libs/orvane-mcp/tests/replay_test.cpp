// The replay of a saved test: its preparation's checks in order, the script it builds, and test_run's
// reservation in the table of running tests.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.h"
#include "devmcp/invoker.h"
#include "devmcp/replay.h"
#include "devmcp/tools.h"
#include "replay_host.h"
#include "test_runner/host.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::devmcp {
namespace {

namespace fs = std::filesystem;
namespace tr = test_records;
using nlohmann::json;

// The stream is a temporary, so the file is closed and complete when this returns.
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Three tabs (one on the protected env's site, one not shared); a tab it opens is t9.
class ReplayHost : public fakes::FakeReplayHost {
public:
    // SetUp points this at a folder outside the project, which holds the temporary tests.
    std::optional<fs::path> tests_dir() const override { return temporary; }
    asio::awaitable<std::vector<TabInfo>> list_tab_infos() override {
        co_return std::vector<TabInfo>{{"t1", "Shop", "http://127.0.0.1:4555/cart", TabKind::browser, true, true},
                                       {"t2", "Live", "https://shop.test/account", TabKind::browser, true, false},
                                       {"t3", "Private", "http://127.0.0.1:4555/", TabKind::browser, false, false}};
    }
    asio::awaitable<base::Result<std::string>> open_tab(std::string url) override {
        // Keeps the URLs in the order they were opened, so a test can check where a replay went
        // and also that a refusal opened nothing.
        opened.push_back(url);
        co_return std::string("t9");
    }
    // The sites that wait for the secrets a restored tab kept, and how their read stands.
    asio::awaitable<RestoredTabSecrets> wait_for_restored_tab_secrets(std::chrono::milliseconds,
                                                                      std::optional<std::string> tab_id,
                                                                      std::optional<std::string> url) override {
        // Notes what the wait was for: the URL when there is one, else the tab, as in "tab t2",
        // and "tab *" when neither is given.
        asked.push_back(url.value_or("tab " + tab_id.value_or("*")));
        co_return url && url->starts_with(waiting_site) ? waiting : RestoredTabSecrets::known;
    }

    std::optional<fs::path> temporary;
    // No http URL starts with a dash, so with this default the secrets count as known at once for
    // any site a test opens.
    std::string waiting_site = "-";
    RestoredTabSecrets waiting = RestoredTabSecrets::known;
    std::vector<std::string> asked;
    std::vector<std::string> opened;
};

// Returns void because ASSERT_TRUE needs that. A failed save ends this helper but not the SetUp
// that called it.
void save(const fs::path& folder, const tr::Meta& meta, std::string_view script) {
    ASSERT_TRUE(tr::save_saved_test_file(folder, meta, script, tr::Replace::yes));
}

class ReplayPrepareTest : public ::testing::Test {
protected:
    void SetUp() override {
        // prod is protected, so it takes read-only tests alone. The default env is local, and demo
        // is the one credential the project declares.
        write(app() / ".orvane/config.json", R"({"project": "Shop",
          "envs": {"local": {"baseUrl": "http://127.0.0.1:4555/"}, "prod": {"baseUrl": "https://shop.test", "protected": true}},
          "defaultEnv": "local",
          "credentials": {"demo": {"username": "demo@shop.test", "password": {"keychain": "demo-pw"}}}})");
        host.roots = {app()};
        host.temporary = m_dir.path() / "data/orvane/tests";
        // The quotes and the line break in the name are there to show that the replay's wrapper
        // escapes it. The script uses a credential, so the replay also has to hand over what it
        // may know of demo.
        save(tr::project_tests_dir(app()), {.id = "login", .name = "Log \"in\"\n", .env = "local"},
             "await orvane.fill({locator: '#pw', credential: 'demo'});\nreturn 7");
        // This script calls orvane.test itself, which is the case where no wrapper is put round
        // it. It is also the read-only test that may run on prod.
        save(tr::project_tests_dir(app()), {.id = "browse", .name = "Browse", .readOnly = true},
             "return await orvane.test('Browse', async () => 1);");
        // The two temporary tests belong to no project, so they have no envs and no declared
        // credentials to draw on.
        save(*host.temporary, {.id = "scratch", .name = "Scratch", .temporary = true}, "return 1");
        save(*host.temporary, {.id = "scratch-login", .name = "Scratch login", .temporary = true},
             "await orvane.fill({credential: 'demo'})");
    }
    fs::path app() const { return m_dir.path() / "app"; }

    // Calls prepare_replay directly, without the invoker and without a reservation in the table of
    // running tests. The run id is fixed so that a test can compare it, which is why the request
    // is taken by value.
    std::expected<ReplayJob, ToolError> prepare(ReplayRequest request) {
        request.run_id = "play-000000000001";
        auto task = [&]() -> asio::awaitable<std::expected<ReplayJob, ToolError>> {
            co_return co_await prepare_replay(host, session, request);
        };
        return asio::co_spawn(base::shared_runtime().executor(), task(), asio::use_future).get();
    }

    testing::TempDir m_dir;
    // Stands after m_dir because its value is built from that folder's path, and members are built
    // in the order they are declared.
    testing::ScopedEnv m_data{"XDG_DATA_HOME", (m_dir.path() / "data").string()};
    ReplayHost host;
    SessionContext session;
};

TEST_F(ReplayPrepareTest, PreparationRefusesInStepOrder) {
    const std::string protected_text =
        "test login is not marked readOnly and env \"prod\" is protected: only tests with \"readOnly\": true in their "
        "header may run on a protected env. Run it on another env, or (if it really changes nothing) save it again with "
        "readOnly: true.";
    // "Login" fails on the shape of the id, while nope is well formed but has no file. An ftp
    // address is no http URL, so it is looked up as an env name. scratch-login has two faults, an
    // undeclared credential and no page to open, and the credential is reported first.
    const struct {
        ReplayRequest request;
        std::string error;
    } cases[] = {
        {{.test_id = "Login"},
         "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)"},
        {{.test_id = "nope"}, "no saved test nope (test_list lists them)"},
        {{.test_id = "login", .env = "staging"}, "no env \"staging\" in .orvane/config.json (envs: local, prod)"},
        {{.test_id = "login", .env = "ftp://shop.test/"},
         "no env \"ftp://shop.test/\" in .orvane/config.json (envs: local, prod)"},
        {{.test_id = "login", .env = "prod"}, protected_text},
        {{.test_id = "scratch-login"},
         "the test uses credential \"demo\", which the project's .orvane/config.json does not declare"},
        {{.test_id = "login", .record = "Steps"}, "record must be 'off', 'steps', 'actions' or 'video'"},
        {{.test_id = "login", .tab_id = "t3"}, test_runner::tab_unavailable_text("t3")},
        // The chosen env is local, but the tab already shows the protected env's site.
        {{.test_id = "login", .tab_id = "t2"}, protected_text},
        {{.test_id = "scratch"},
         "this test has no env or base URL to open: pass tabId, or env (a name from .orvane/config.json or a URL)"},
    };
    for (const auto& c : cases) {
        const auto job = prepare(c.request);
        ASSERT_FALSE(job) << c.request.test_id;
        EXPECT_EQ(job.error().message, c.error) << c.request.test_id;
    }
    // The request is otherwise good, so the switched-off group alone causes this refusal.
    host.settings.groups.tests = false;
    EXPECT_EQ(prepare({.test_id = "login"}).error().message,
              "tests are off: turn on Developer mode, scripts and tests in Orvane → Settings → Developer");
    // Covers the refusals above as well: each was made before a tab was opened.
    EXPECT_TRUE(host.opened.empty());
}

TEST_F(ReplayPrepareTest, ASavedScriptIsWrappedAndRunsInANewTabAtTheEnvsBase) {
    // The value "always" is taken and becomes the steps mode checked below, although the refusal
    // text for a bad value does not list it.
    const auto job = prepare({.test_id = "login", .record = "always"});
    ASSERT_TRUE(job) << job.error().message;
    EXPECT_EQ(host.opened, std::vector<std::string>{"http://127.0.0.1:4555/"});
    EXPECT_EQ(job->tab_id, "t9");
    EXPECT_EQ(job->run.tab_id, "t9");
    EXPECT_EQ(job->run.run_id, "play-000000000001");
    // The name goes in as a JSON literal, so its quotes and line break cannot end the string
    // early. The body is followed by two line breaks, the saved file's own and one from the
    // wrapper, so a closing // comment could not swallow the brackets. The script's return value
    // is carried out through __orvaneValue, here 7.
    EXPECT_EQ(job->run.script,
              "const __orvaneSaved = {\"name\":\"Log \\\"in\\\"\\n\",\"record\":\"steps\"}; let __orvaneValue; await "
              "orvane.test(__orvaneSaved.name, async () => { __orvaneValue = await (async () => {await "
              "orvane.fill({locator: '#pw', credential: 'demo'});\nreturn 7\n\n})(); }, __orvaneSaved); return "
              "__orvaneValue;");
    // The context gives the username in clear but the password as a field name alone, so the
    // script can ask for it without seeing its value.
    EXPECT_EQ(job->run.context.dump(),
              R"({"credentials":{"demo":{"fields":["username","password"],"name":"demo","username":"demo@shop.test"}},)"
              R"("env":{"baseUrl":"http://127.0.0.1:4555/","name":"local"}})");
    // Stops the test here when there is no replay data, because the lines below dereference it.
    ASSERT_TRUE(job->run.replay);
    EXPECT_EQ(job->run.replay->testId, "login");
    EXPECT_EQ(job->run.replay->env, "local");
    EXPECT_EQ(job->run.replay->projectRoot, app().string());
    EXPECT_EQ(job->run.replay->record, tr::RecordMode::steps);

    // A script that calls the test API runs as it is; a URL env needs no project env and is never protected.
    const auto own = prepare({.test_id = "browse", .env = "https://shop.test//"});
    // The two trailing slashes are cut to one before the page is opened. The recorded env is the
    // word url and not the address.
    ASSERT_TRUE(own) << own.error().message;
    EXPECT_EQ(own->run.script, "return await orvane.test('Browse', async () => 1);\n");
    EXPECT_EQ(own->run.replay->env, "url");
    EXPECT_EQ(host.opened.back(), "https://shop.test/");

    // A read-only test may run in a tab on the protected env.
    const auto in_tab = prepare({.test_id = "browse", .tab_id = "t2"});
    // The tab t2 shows the protected site, where the login test was refused because it is not
    // marked readOnly.
    ASSERT_TRUE(in_tab) << in_tab.error().message;
    EXPECT_EQ(in_tab->tab_id, "t2");
}

// The env's site waits for the secrets a restored tab kept: the replay opens nothing, and its refusal
// keeps the code the Tests panel tells it by; another site's test opens as before.
TEST_F(ReplayPrepareTest, AnEnvWhoseSiteWaitsForKeptSecretsIsRefusedWithItsCode) {
    host.waiting_site = "http://127.0.0.1:4555";
    // The three states differ in their message but share one code name, so a caller can recognise
    // the case without reading the text.
    for (const auto state : {RestoredTabSecrets::locked, RestoredTabSecrets::reading, RestoredTabSecrets::unreadable}) {
        host.waiting = state;
        const auto job = prepare({.test_id = "login"});
        ASSERT_FALSE(job);
        EXPECT_EQ(job.error().code_name, "keyring_unreadable") << job.error().message;
        EXPECT_EQ(job.error().message, restored_secrets_refusal(state)->message);
    }
    EXPECT_TRUE(host.opened.empty());
    // The wait was asked about the URL to be opened and not about a tab, since the tab does not
    // exist yet.
    EXPECT_EQ(host.asked.back(), "http://127.0.0.1:4555/");

    // The host still reports unreadable secrets for the first site. This URL does not start with
    // that site, so its replay goes ahead.
    const auto elsewhere = prepare({.test_id = "browse", .env = "https://shop.test/"});
    ASSERT_TRUE(elsewhere) << elsewhere.error().message;
    EXPECT_EQ(host.opened, std::vector<std::string>{"https://shop.test/"});
}

TEST_F(ReplayPrepareTest, TestRunReservesTheTestBeforePreparingAndReleasesItOnFailure) {
    const auto call = [&](const json& args) { return fakes::invoke_tool(host, "test_run", args); };
    const ToolOutcome refused = call({{"id", "login"}, {"env", "staging"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "no env \"staging\" in .orvane/config.json (envs: local, prod)");
    // The host keeps ids in reserved even after a release, so one entry here together with an
    // empty table shows that the test was reserved and then released.
    ASSERT_EQ(host.reserved.size(), 1u);
    EXPECT_TRUE(host.reserved[0].starts_with("play-"));
    // "play-" is 5 characters, which leaves 12 for the part that differs between runs.
    EXPECT_EQ(host.reserved[0].size(), 17u);
    EXPECT_TRUE(host.running.empty());

    // Plays the part of another run that already holds the test; its reservation is made by hand
    // and stays in the table.
    ASSERT_TRUE(host.reserve_replay({.run_id = "play-aaaaaaaaaaaa", .test_id = "login", .exclusive = true}));
    const ToolOutcome busy = call({{"id", "login"}});
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message,
              "login is already running in Orvane; wait for it to finish (test_runs_list) or let the user stop it");
    // The refused call must not remove the other run's entry, so that one is still there.
    EXPECT_EQ(host.running.size(), 1u);
}

// The env is an env's name or a URL, whichever tool hands the test over; what is refused is refused
// before anything starts, and the answer repeats no more of the caller's text than an event would.
TEST_F(ReplayPrepareTest, TestRunAndOpenInOrvaneRefuseAnEnvTheRunCouldNotUse) {
    const std::string not_text = "env must be a string: an env name of .orvane/config.json or an http(s) URL";
    // The name of 100000 characters comes back as 200 and an ellipsis. scratch has no project, so
    // its list of envs is empty even though login's project has a local one. In the last row three
    // options are wrong, and record is the one reported.
    const struct {
        const char* tool;
        json args;
        std::string error;
    } cases[] = {
        {"test_run", {{"id", "login"}, {"env", {{"name", "prod"}}}}, not_text},
        {"test_run", {{"id", "login"}, {"env", std::string(100000, 'x')}},
         "no env \"" + std::string(200, 'x') + "…\" in .orvane/config.json (envs: local, prod)"},
        {"test_open_in_orvane", {{"id", "login"}, {"env", json::array({"local"})}}, not_text},
        {"test_open_in_orvane", {{"id", "login"}, {"env", "staging"}},
         "no env \"staging\" in .orvane/config.json (envs: local, prod)"},
        {"test_open_in_orvane", {{"id", "scratch"}, {"env", "local"}},
         "no env \"local\" in .orvane/config.json (envs: )"},
        {"test_open_in_orvane", {{"id", "login"}, {"env", "staging"}, {"play", true}},
         "no env \"staging\" in .orvane/config.json (envs: local, prod)"},
        {"test_open_in_orvane", {{"id", "login"}, {"record", "bogus"}, {"slowMoMs", -1}, {"stepMode", "yes"}},
         "record is not an option of test_open_in_orvane: the user chooses it in the Tests panel (test_run takes "
         "record)"},
    };
    for (const auto& c : cases) {
        // The arguments are cut because one case holds 100000 characters.
        SCOPED_TRACE(c.args.dump().substr(0, 120));
        const ToolOutcome refused = fakes::invoke_tool(host, c.tool, c.args);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, c.error);
    }
    EXPECT_TRUE(host.events_copy().empty());
    EXPECT_TRUE(host.opened.empty());
    EXPECT_TRUE(host.running.empty());
    // A URL is an env of its own, and a name of the project is taken.
    EXPECT_TRUE(fakes::invoke_tool(host, "test_open_in_orvane", {{"id", "login"}, {"env", "http://127.0.0.1:4555/x"}}));
    // login is not read-only and prod is protected, so a replay there is refused. Without play the
    // tool shows the test and runs nothing, so the env is accepted.
    EXPECT_TRUE(fakes::invoke_tool(host, "test_open_in_orvane", {{"id", "login"}, {"env", "prod"}}));
}

TEST(PlayOptions, PlayAndSlowMotionAreCheckedTogether) {
    // No value in slow_mo means that nothing is to be played. With play and no speed the result is
    // 600, and 0 is a real speed, distinct from no value. The range includes 5000 and ends there,
    // 1.5 is refused and not rounded, and a null play counts as left out.
    const struct {
        json args;
        std::optional<std::uint64_t> slow_mo;
        std::string error;
    } cases[] = {
        {json::object(), std::nullopt, ""},
        {{{"play", nullptr}}, std::nullopt, ""},
        {{{"play", true}}, 600, ""},
        {{{"play", true}, {"slowMoMs", 0}}, 0, ""},
        {{{"play", true}, {"slowMoMs", 5000}}, 5000, ""},
        {{{"play", true}, {"slowMoMs", 5001}}, std::nullopt, "slowMoMs must be an integer from 0 to 5000"},
        {{{"play", true}, {"slowMoMs", -1}}, std::nullopt, "slowMoMs must be an integer from 0 to 5000"},
        {{{"play", true}, {"slowMoMs", 1.5}}, std::nullopt, "slowMoMs must be an integer from 0 to 5000"},
        {{{"slowMoMs", 300}}, std::nullopt, "slowMoMs needs play: true (without play the user picks the speed)"},
        {{{"play", "yes"}}, std::nullopt, "play must be a boolean"},
        {{{"play", true}, {"record", "bogus"}}, std::nullopt,
         "record is not an option of test_open_in_orvane: the user chooses it in the Tests panel (test_run takes "
         "record)"},
        {{{"play", true}, {"stepMode", "yes"}}, std::nullopt,
         "stepMode is not an option of test_open_in_orvane: the user chooses it in the Tests panel (test_run takes "
         "record)"},
    };
    for (const auto& c : cases) {
        const auto checked = check_play_options(c.args);
        if (c.error.empty()) {
            ASSERT_TRUE(checked) << c.args.dump();
            // The checked result holds an optional inside it, so this compares "no play" with an
            // empty optional as well as the numbers.
            EXPECT_EQ(*checked, c.slow_mo) << c.args.dump();
        } else {
            ASSERT_FALSE(checked) << c.args.dump();
            EXPECT_EQ(checked.error(), c.error) << c.args.dump();
        }
    }
}

TEST_F(ReplayPrepareTest, OpenInOrvaneShowsTheTestAndStartsItOnlyForProjectTests) {
    const auto call = [&](const json& args) { return fakes::invoke_tool(host, "test_open_in_orvane", args); };
    // The play options come first: a test that does not exist is not even looked up.
    EXPECT_EQ(call({{"id", "nope"}, {"slowMoMs", 300}}).error().message,
              "slowMoMs needs play: true (without play the user picks the speed)");
    const ToolOutcome opened = call({{"id", "login"}});
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(
        json(std::get<PlainOutput>(*opened).value),
        (json{{"note",
               "Orvane shows the Tests panel with this test loaded and paused. Nothing runs until the user presses "
               "▶ Play (they can slow it down, pause and step through it). Tell the user it is ready."},
              {"opened", "login"}}));
    // Read without the lock because no run has been started yet, so nothing writes to the lists in
    // the background.
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0]["event"], "tests:open");
    const json& payload = host.events[0]["payload"];
    EXPECT_EQ(payload["testId"], "login");
    EXPECT_EQ(payload["env"], "local");
    EXPECT_EQ(payload["projectRoot"], app().string());
    // The key is left out altogether when the test is not played, so its presence marks a started
    // run.
    EXPECT_FALSE(payload.contains("play"));
    // Showing a test takes no place in the table of running tests.
    EXPECT_TRUE(host.reserved.empty());
    // The env the panel shows is cleaned and cut.
    const std::string long_url = "http://127.0.0.1:4555/\u200b\u202e" + std::string(300, 'e');
    ASSERT_TRUE(call({{"id", "login"}, {"env", long_url}}));
    EXPECT_EQ(host.events.back()["payload"]["env"], "http://127.0.0.1:4555/" + std::string(178, 'e') + "…");

    const ToolOutcome temporary = call({{"id", "scratch"}, {"play", true}});
    ASSERT_FALSE(temporary);
    EXPECT_TRUE(
        temporary.error().message.starts_with("scratch is not saved in a project: play: true only starts tests"));

    const ToolOutcome played = call({{"id", "login"}, {"play", true}, {"slowMoMs", 250}});
    ASSERT_TRUE(played) << played.error().message;
    const json answer(std::get<PlainOutput>(*played).value);
    EXPECT_EQ(answer["playing"]["tabId"], "t9");
    EXPECT_EQ(answer["playing"]["slowMoMs"], 250);
    EXPECT_TRUE(
        answer["note"].get<std::string>().starts_with("Orvane shows the Tests panel with this test running, "
                                                      "exactly as if the user pressed ▶ Play"));
    // The list was empty before this call, so the refused play of the temporary test reserved
    // nothing and this id belongs to the run just started.
    ASSERT_EQ(host.reserved.size(), 1u);
    EXPECT_EQ(answer["playing"]["runId"], host.reserved[0]);
    // One event for each of the three calls that succeeded; the refused ones sent none.
    // events_copy takes the host's mutex itself, so it must not be called while the test holds it.
    EXPECT_EQ(host.events_copy().size(), 3u);
    {
        // From here on the run works in the background and may write to these lists, so they are
        // read under the host's lock.
        const std::lock_guard lock(host.mutex);
        EXPECT_NE(std::ranges::find(host.script_activity, "test_play t9 ok test_open_in_orvane:" + host.reserved[0]),
                  host.script_activity.end())
            << ::testing::PrintToString(host.script_activity);
        // Checks the text as it was sent, because the copy in events is plain json, which sorts
        // its keys and loses the order.
        EXPECT_NE(host.event_texts.back().find(R"("play":{"runId":")" + host.reserved[0] +
                                               R"(","tabId":"t9","slowMoMs":250,"startedBy":"claude-code"})"),
                  std::string::npos)
            << host.event_texts.back();
    }
    // The run goes on in the background and leaves the table when it ends.
    for (int i = 0; i < 2000; ++i) {
        {
            const std::lock_guard lock(host.mutex);
            if (host.running.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::lock_guard lock(host.mutex);
    // Fails when the wait above ran out, as the loop itself reports nothing.
    EXPECT_TRUE(host.running.empty());
    // The event that announced the play is still the last one after the run has ended. This
    // comparison ignores the order of keys, which the text check above covers.
    const json& play = host.events.back()["payload"]["play"];
    EXPECT_EQ(play,
              (json{{"runId", host.reserved[0]}, {"tabId", "t9"}, {"startedBy", "claude-code"}, {"slowMoMs", 250}}));
}

}  // namespace
}  // namespace orvane::devmcp
