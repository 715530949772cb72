// The run job and the script tools through the real dispatcher: run_script's reply, its tool calls
// behind the same gate as MCP calls, batch steps, and the engine's limits seen from the tool.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.h"
#include "devmcp/catalogue.h"
#include "devmcp/invoker.h"
#include "devmcp/script.h"
#include "devmcp/script_runner.h"
#include "devmcp/tools.h"
#include "test_runner/host.h"

namespace orvane::devmcp {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Calls run_script and batch through ToolInvoker against an in-memory host, then checks the reply,
// the page operations that reached the host and the activity it recorded. The run_script helper
// adds the code to the arguments and passes them to call_tool, which spawns the invoker on the
// shared runtime, blocks the test thread on a future and flattens the outcome into a Reply. The
// host's recorded lists and settings sit behind a mutex, because a run can use them while a test
// thread looks on. TestingHost and RunnerHost change where a script's tool calls go. The replay
// and cancellation tests call run_script_job directly with a ScriptRun they fill in themselves.
struct Activity {
    std::string tool;
    std::optional<std::string> tab_id;
    std::optional<std::string> error;
};

// A program with two tabs whose pages answer `find` and `info` from canned replies.
class FakeHost : public HostWithOwnRoles<ToolHost> {
public:
    // Public for easy reading, but once a run has started change it through set_settings:
    // settings_snapshot may be reading it under the mutex on another thread.
    Settings settings;
    FakeHost() {
        settings.enabled = true;
        // The other groups keep their defaults, under which find runs and evaluate is refused; the
        // gate test expects exactly that.
        settings.groups.script = true;
    }
    Settings settings_snapshot() const override {
        const std::lock_guard lock(m_mutex);
        return settings;
    }
    // Replaces the whole struct under the lock, so a concurrent settings_snapshot returns either
    // the old or the new settings and not a mix. A run already under way meets the change the next
    // time it takes a snapshot.
    void set_settings(const Settings& next) {
        const std::lock_guard lock(m_mutex);
        settings = next;
    }
    asio::awaitable<std::vector<TabInfo>> list_tab_infos() override {
        // The two tabs differ in their last two flags, true for t1 and false for t2. A script call
        // that names t2 is refused with tab_unavailable_text, so t2 serves as the tab a tool must
        // not reach.
        TabInfo shared{"t1", "Shop", "http://127.0.0.1:9/a", TabKind::browser, true, true};
        TabInfo other{"t2", "Other", "http://127.0.0.1:9/b", TabKind::browser, false, false};
        co_return std::vector<TabInfo>{shared, other};
    }
    asio::awaitable<base::Result<std::string>> run_page_op(std::string tab_id, std::string op, std::string args,
                                                           std::chrono::milliseconds) override {
        {
            const std::lock_guard lock(m_mutex);
            // Recorded before the answer is chosen, so ops() also lists operations that end in an
            // error. The entry is tab, operation and arguments joined by spaces, which lets tests
            // match on a prefix such as "t1 find ".
            page_ops.push_back(tab_id + " " + op + " " + args);
        }
        if (op == "find") {
            // The member order of this text matters: doc, count, matches is not alphabetical, so
            // the member order test can tell a kept order from a sorted one.
            co_return std::string(
                R"({"ok":true,"value":{"doc":"d1","count":1,"matches":[{"ref":"e1","role":"button","name":"Buy","text":"Buy","value":null,"states":[]}]}})");
        }
        // A page that refuses is still a successful Result whose text says ok false. For
        // focusField the text is {"ok":false,"error":"unknown op focusField"}. The name goes in
        // unescaped, so this stays valid JSON as long as operation names hold no quotes or
        // backslashes.
        co_return std::string(R"({"ok":false,"error":"unknown op )") + op + "\"}";
    }
    asio::awaitable<base::Result<std::pair<std::string, bool>>> tab_page_state(std::string) override {
        co_return std::pair<std::string, bool>{page_url, false};
    }
    void record_activity(std::uint64_t, const std::string& tool, const std::optional<std::string>& tab_id,
                         const std::optional<std::string>& error) override {
        const std::lock_guard lock(m_mutex);
        activity.push_back({tool, tab_id, error});
    }
    // Returns a copy made under the lock, so a test can walk the list while a run is still adding
    // to it.
    std::vector<Activity> activities() const {
        const std::lock_guard lock(m_mutex);
        return activity;
    }
    std::vector<std::string> ops() const {
        const std::lock_guard lock(m_mutex);
        return page_ops;
    }

    // Reported for whichever tab is asked about, and read without the mutex. Change it between
    // calls, as the site test does, and not while one is running.
    std::string page_url = "http://127.0.0.1:9/a";

private:
    mutable std::mutex m_mutex;
    std::vector<Activity> activity;
    std::vector<std::string> page_ops;
};

// Takes one of three shapes. A refused call sets just error; a success sets title and value; a
// tool that ran and failed sets title, value, failed and error. An empty error therefore means
// success, and failed tells the two kinds of error apart.
struct Reply {
    std::string error;  // a tool error, or
    std::string title;
    json value;
    bool failed = false;
};

// One call as a coding agent's session makes it; `sites` stands for a chat's allowed sites.
Reply call_tool(FakeHost& host, SessionContext& session, const std::string& name, json args,
                std::set<std::string> sites = {}) {
    EXPECT_NE(find_tool(name), nullptr) << name;
    // The caller points at the session without owning it, so the session has to outlive the call.
    // That holds because this function does not return before the outcome is there.
    const ToolCaller caller{.kind = CallerKind::session, .session = &session, .session_id = session.session_id,
                            .allowed_origins = std::move(sites)};
    // A coroutine lambda reaches its captures through the closure object, so the closure must live
    // until the coroutine ends. Keeping it in a named local and waiting below ensures that;
    // spawning a temporary lambda would leave the references dangling after the first suspension.
    auto task = [&]() -> asio::awaitable<ToolOutcome> {
        ToolInvoker invoker(host);
        co_return co_await invoker.invoke(caller, name, args);
    };
    // Blocks the calling thread until the tool is done, so call this from a test thread and not
    // from the runtime's own executor.
    const ToolOutcome outcome =
        asio::co_spawn(base::shared_runtime().executor(), task(), asio::use_future).get();
    Reply reply;
    if (!outcome) {
        reply.error = outcome.error().message;
        return reply;
    }
    if (const auto* ok = std::get_if<JsonOutput>(&*outcome)) {
        reply.title = ok->title;
        // Parsing the dump back gives a plain nlohmann json, which sorts object keys, so
        // expectations need not follow the reply's member order. A test that cares about order has
        // to carry it in an array.
        reply.value = json::parse(ok->value.dump());
    } else if (const auto* failed = std::get_if<FailureOutput>(&*outcome)) {
        reply.title = failed->title;
        reply.value = json::parse(failed->value.dump());
        reply.failed = true;
        reply.error = failed->message;
    }
    return reply;
}

// Takes the extra arguments by value because it adds the code to them, and uses a fresh session
// for each run, so nothing kept in a session passes from one script to the next.
Reply run_script(FakeHost& host, const std::string& code, json extra = json::object()) {
    SessionContext session;
    extra["code"] = code;
    return call_tool(host, session, "run_script", extra);
}

TEST(RunScript, RepliesWithTheValueLogsAndCounts) {
    FakeHost host;
    const Reply reply = run_script(host, "console.log('hi'); return 1 + 1");
    ASSERT_TRUE(reply.error.empty()) << reply.error;
    const std::string run_id = reply.value["runId"].get<std::string>();
    EXPECT_EQ(run_id.size(), 8u);
    EXPECT_EQ(reply.title, "the result of run_script " + run_id + " (built from tool results, so it carries page content)");
    EXPECT_EQ(reply.value["result"], json(2));
    EXPECT_EQ(reply.value["logs"], json::parse(R"(["log: hi"])"));
    EXPECT_EQ(reply.value["calls"], json(0));
    EXPECT_TRUE(reply.value["ms"].is_number_unsigned());
    EXPECT_FALSE(reply.value.contains("logsDropped"));

    const Reply quiet = run_script(host, "return null");
    EXPECT_FALSE(quiet.value.contains("logs"));

    // 20000 characters of JSON pass whole; one more is cut to a string with a note.
    const Reply exact = run_script(host, "return 'x'.repeat(19998)");
    // The limit applies to the JSON text, quotes included: 19998 characters plus two quotes is
    // exactly 20000.
    EXPECT_EQ(exact.value["result"], json(std::string(19998, 'x')));
    EXPECT_FALSE(exact.value.contains("truncated"));
    const Reply cut = run_script(host, "return 'x'.repeat(19999)");
    // Here the JSON text is 20001 characters. Keeping the first 20000 drops the closing quote, so
    // the result is a string made of the opening quote and 19999 x.
    EXPECT_EQ(cut.value["result"], json("\"" + std::string(19999, 'x')));
    EXPECT_EQ(cut.value["truncated"], json(true));
    EXPECT_EQ(cut.value["note"], json("the result was longer than 20000 characters and was cut: return less (filter or "
                                      "summarize in the script)"));

    const Reply failed = run_script(host, "throw 'e'.repeat(5000)");
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(failed.error, "script exception");
    EXPECT_EQ(failed.value["ok"], json(false));
    EXPECT_EQ(failed.value["errorKind"], json("exception"));
    // The thrown text is 5000 characters long and is cut to 4000 in the reply, while the tool's
    // own error stays the short "script exception".
    EXPECT_EQ(failed.value["error"].get<std::string>().size(), 4000u);
}

TEST(RunScript, ArgumentsAreCheckedBeforeAnythingRuns) {
    FakeHost host;
    SessionContext session;
    struct Case {
        json args;
        const char* error;
    };
    // Each case breaks one rule and compares the whole message. The long code is one character
    // over its limit, and test is tried both as a plain string and as an object without a name. An
    // env that is a name rather than a URL needs a project to look it up in, which this host
    // lacks.
    const Case cases[] = {
        {json::object(), "missing string argument `code`"},
        {{{"code", std::string(100001, 'x')}}, "code longer than 100000 characters"},
        {{{"code", "1"}, {"test", "Login"}},
         R"(test must be an object with a name, e.g. {name: "Login", continueOnFailure: true, record: "actions"})"},
        {{{"code", "1"}, {"test", json::object()}},
         R"(test must be an object with a name, e.g. {name: "Login", continueOnFailure: true, record: "actions"})"},
        {{{"code", "1"}, {"env", "staging"}},
         "no project: the client advertised no roots with .orvane/ or a git repo and the user added none in Orvane"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump().substr(0, 80));
        EXPECT_EQ(call_tool(host, session, "run_script", c.args).error, c.error);
    }
    // 100000 two-byte characters are within the limit; an https env gives the script its env.
    std::string wide;
    for (int i = 0; i < 99990; ++i) wide += "é";
    // "return 1//" is 10 characters, so with 99990 of the wide ones the code is exactly 100000
    // characters but 199990 bytes. A check that counted bytes would refuse it. The slashes turn
    // the padding into a comment, so the script still just returns 1.
    const Reply long_code = call_tool(host, session, "run_script", {{"code", "return 1//" + wide}});
    EXPECT_TRUE(long_code.error.empty()) << long_code.error;
    const Reply env = call_tool(host, session, "run_script",
                                {{"code", "return [orvane.env().name, orvane.url('/x')]"}, {"env", "https://app.test/base/"}});
    // An environment given as a URL is named "url". The path '/x' is joined to the base path
    // instead of replacing it, so the result keeps /base/.
    EXPECT_EQ(env.value["result"], json::parse(R"(["url","https://app.test/base/x"])"));
    // The test option wraps the script; a program that records no tests has nowhere to put the run.
    const Reply wrapped = call_tool(host, session, "run_script", {{"code", "return 5"}, {"test", {{"name", "T"}}}});
    EXPECT_EQ(wrapped.value["errorKind"], json("exception"));
    EXPECT_NE(wrapped.value["error"].get<std::string>().find("this Orvane has no folder to save test runs in"),
              std::string::npos);
}

// The test state a host hands the job: test operations and tool calls go through it, and its end
// hears why the script ended.
class RecordingTests final : public ScriptTests {
public:
    RecordingTests(test_runner::RunContext run, ScriptToolCaller call_tool)
        : m_run(std::move(run)), m_call_tool(std::move(call_tool)) {}
    asio::awaitable<ScriptCallReply> test_op(std::string name, nlohmann::json arguments) override {
        ops.push_back(name + " " + arguments.dump());
        // Only begin has a meaningful answer, a folder and an id for the run; the other test
        // operations get null, which is enough for the script to carry on.
        if (name == "begin") co_return nlohmann::ordered_json{{"dir", "/runs/x"}, {"id", "x"}};
        co_return nlohmann::ordered_json(nullptr);
    }
    asio::awaitable<ScriptCallReply> tool_call(std::string tool, nlohmann::json arguments) override {
        // Logged before the call is made, so a call that the gate or the page refuses is listed
        // too. It must also come before the name is moved away on the next line.
        ops.push_back("tool " + tool);
        auto calling = m_call_tool(std::move(tool), std::move(arguments), m_run.default_tab);
        test_runner::ToolAnswer answer = co_await std::move(calling);
        // A failed tool is handed back as its message alone, which the script sees as a thrown
        // error.
        if (!answer.value) co_return std::unexpected(std::move(answer.value).error().message);
        co_return nlohmann::ordered_json(*answer.value);
    }
    asio::awaitable<std::vector<nlohmann::json>> finish(std::optional<std::string> error) override {
        finished = true;
        ended = error;
        // This summary is what the reply shows as testRuns, whether the script returned or threw.
        co_return std::vector<nlohmann::json>{json{{"id", "x"}, {"status", "failed"}}};
    }
    std::vector<std::string> ops;
    bool finished = false;
    std::optional<std::string> ended;

private:
    test_runner::RunContext m_run;
    ScriptToolCaller m_call_tool;
};

class TestingHost final : public FakeHost {
public:
    std::shared_ptr<ScriptTests> script_tests(const test_runner::RunContext& run,
                                              const std::optional<test_runner::PlayContext>& /*play*/,
                                              const ScriptToolCaller& call_tool) override {
        // Notes the run id and the default tab, with "-" when the run has none, so a test can
        // compare the id with the runId in the reply.
        starts.push_back(run.script_run_id + " " + run.default_tab.value_or("-"));
        // Each run gets a new object, and the host keeps a share of it so that a test can inspect
        // it after the run. After a second run_script, tests points at the second run's state and
        // the first one's records are gone from here.
        tests = std::make_shared<RecordingTests>(run, call_tool);
        return tests;
    }
    std::vector<std::string> starts;
    std::shared_ptr<RecordingTests> tests;
};

TEST(RunScript, TestsOfTheHostServeTheScriptAndHearItsEnd) {
    TestingHost host;
    // The test is started without await, yet its find still has to run before the reply is built.
    // The two finds, one in the test body and one in the script itself, give two "tool find"
    // entries and calls 2; the begin operation goes through test_op and does not count as a call.
    const Reply reply = run_script(host, R"(
        orvane.test('Unawaited', async () => { await orvane.find({text: 'Buy'}); });
        return await orvane.find({text: 'Buy'}).then((r) => r.count);)",
                                   json{{"tabId", "t1"}});
    ASSERT_TRUE(reply.error.empty()) << reply.error;
    ASSERT_EQ(host.starts.size(), 1u);
    EXPECT_EQ(host.starts[0], reply.value["runId"].get<std::string>() + " t1");
    ASSERT_GE(host.tests->ops.size(), 2u);
    EXPECT_TRUE(host.tests->ops[0].starts_with("begin ")) << host.tests->ops[0];
    EXPECT_EQ(std::ranges::count(host.tests->ops, std::string("tool find")), 2);
    EXPECT_EQ(reply.value["result"], json(1));
    EXPECT_EQ(reply.value["calls"], json(2));
    // The script returned: its end carries no error of the script's.
    EXPECT_TRUE(host.tests->finished);
    EXPECT_EQ(host.tests->ended, std::nullopt);
    EXPECT_EQ(reply.value["testRuns"], json::parse(R"([{"id":"x","status":"failed"}])"));

    // A script error reaches the end as its message.
    const Reply failed = run_script(host, "throw new Error('broken cart')");
    ASSERT_TRUE(host.tests->ended.has_value());
    EXPECT_TRUE(host.tests->ended->starts_with("Error: broken cart")) << *host.tests->ended;
    EXPECT_TRUE(failed.value.contains("testRuns"));
}

// orvane.call names type by its alias too; the test state and the tool hear type.
TEST(RunScript, TheFillAliasReachesTheTestsAsType) {
    TestingHost host;
    // FakeHost answers operations other than find with a failure, so the script catches the error
    // to keep the run from ending as an exception. The call still counts, because it passed the
    // gate and reached the page.
    const Reply reply = run_script(
        host, "try { await orvane.call('fill', {ref: 'e1', text: 'abc'}); } catch (e) { return e.message; }",
        json{{"tabId", "t1"}});
    ASSERT_TRUE(reply.error.empty()) << reply.error;
    EXPECT_EQ(std::ranges::count(host.tests->ops, std::string("tool type")), 1);
    EXPECT_EQ(std::ranges::count(host.tests->ops, std::string("tool fill")), 0);
    // The type tool ran in the run's tab: its first page operation focuses the field.
    EXPECT_EQ(reply.value["calls"], json(1));
    ASSERT_FALSE(host.ops().empty());
    EXPECT_TRUE(host.ops()[0].starts_with("t1 focusField ")) << host.ops()[0];
}

// A program whose own test runner serves the script's tool calls, as the desktop's does.
class RunnerHost final : public FakeHost {
public:
    TestRuns& test_runs() override { return m_runs; }
    // The Tests panel's events of that name so far.
    std::vector<json> events_named(const std::string& name) const {
        const std::lock_guard lock(m_events_mutex);
        std::vector<json> out;
        for (const auto& [event, payload] : m_events)
            if (event == name) out.push_back(payload);
        return out;
    }

private:
    mutable std::mutex m_events_mutex;
    std::vector<std::pair<std::string, json>> m_events;
    // Declared after the mutex and the event list on purpose. Members are destroyed in reverse
    // order, so the runner, whose hook writes to both through this, goes first and cannot report
    // an event into a destroyed list.
    RunnerTestRuns m_runs{*this, RunnerHooks{.client_name = [](std::uint64_t) { return std::optional<std::string>(); },
                                             .emit_event =
                                                 [this](const std::string& event, const nlohmann::ordered_json& payload) {
                                                     const std::lock_guard lock(m_events_mutex);
                                                     m_events.emplace_back(event, json(payload));
                                                 },
                                             .resource_updated = [](const std::string&) {},
                                             .resource_list_changed = [] {}}};
};

// A replay whose script returns without beginning its test tells the panel the test recorded no run;
// one whose script fails first tells it why.
TEST(RunScript, AReplayThatBeganNoTestEndsAsOneThatRecordedNoRun) {
    const std::pair<const char*, const char*> cases[] = {
        {"return 1", "the test recorded no run"},
        {"throw new Error('no cart')", "Error: no cart"},
    };
    for (const auto& [code, error] : cases) {
        SCOPED_TRACE(code);
        // A new host for each case keeps the event list empty at the start, so exactly one
        // finished event can be expected.
        RunnerHost host;
        SessionContext session;
        ScriptRun run;
        run.script = code;
        run.run_id = "play-0123456789ab";
        run.tab_id = "t1";
        run.replay = test_runner::PlayContext{.testId = "checkout"};
        auto task = [&]() -> asio::awaitable<ToolOutcome> { co_return co_await run_script_job(host, session, run); };
        const ToolOutcome outcome = asio::co_spawn(base::shared_runtime().executor(), task(), asio::use_future).get();
        // A script that throws still gives an outcome with a value, a failure output and not a
        // tool error, so this holds for both cases.
        ASSERT_TRUE(outcome) << outcome.error().message;
        const std::vector<json> finished = host.events_named("tests:finished");
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0]["testId"], "checkout");
        EXPECT_EQ(finished[0]["status"], "failed");
        EXPECT_TRUE(finished[0]["error"].get<std::string>().starts_with(error)) << finished[0].dump();
    }
}

// A tool's value reaches the script with its members in the order the tool gave them (the page's own
// order here, not sorted), whichever way the call goes: straight to the tool, through a host's test
// state, or through the program's test runner.
TEST(RunScript, AToolReplyKeepsTheToolsMemberOrder) {
    const std::string code = R"(
        const found = await orvane.find({text: 'Buy'});
        return [Object.keys(found), Object.keys(found.matches[0])];)";
    // The script returns the key names as arrays because call_tool's Reply sorts object members.
    // Sorting anywhere on the way would give count, doc, matches instead.
    const json order = json::parse(R"([["doc","count","matches"],["ref","role","name","text","value","states"]])");
    FakeHost plain;
    TestingHost testing;
    RunnerHost runner;
    const std::pair<const char*, FakeHost*> hosts[] = {{"no tests", &plain},
                                                       {"host tests", &testing},
                                                       {"runner", &runner}};
    for (const auto& [name, host] : hosts) {
        SCOPED_TRACE(name);
        const Reply reply = run_script(*host, code, json{{"tabId", "t1"}});
        ASSERT_TRUE(reply.error.empty()) << reply.error;
        EXPECT_EQ(reply.value["result"], order);
    }
}

TEST(RunScript, ToolCallsPassTheGateTakeTheRunsTabAndAreRecorded) {
    FakeHost host;
    const Reply reply = run_script(host, R"(
        const found = await orvane.find({role: 'button'});
        const errors = [];
        for (const [tool, args] of [['run_script', {code: '1'}], ['test_run', {id: 'x'}], ['find', {tabId: 't2', text: 'a'}],
                                    ['no_such_tool', {}], ['evaluate', {expression: '1'}]]) {
          try { await orvane.call(tool, args); } catch (e) { errors.push(e.message); }
        }
        return {found, errors};)",
                                   {{"tabId", "t1"}});
    ASSERT_TRUE(reply.error.empty()) << reply.error;
    EXPECT_EQ(reply.value["result"]["found"]["matches"][0]["ref"], json("e1"));
    // Each refusal reaches the script as an exception, so the messages come back in the order of
    // the calls. The find on t2 is refused for its tab although find itself is allowed.
    EXPECT_EQ(reply.value["result"]["errors"],
              (json{"run_script cannot call itself",
                    "test_run cannot run inside a script: call the test_run tool directly",
                    test_runner::tab_unavailable_text("t2"), "unknown tool no_such_tool",
                    "the evaluate tool is turned off by the user (Orvane → Settings → Developer)"}));
    // Only the find ran; the gate refused the other five.
    EXPECT_EQ(reply.value["calls"], json(1));
    ASSERT_EQ(host.ops().size(), 1u);
    EXPECT_TRUE(host.ops()[0].starts_with("t1 find ")) << host.ops()[0];

    const auto activity = host.activities();
    // Six script calls, then the run_script call itself.
    ASSERT_EQ(activity.size(), 7u);
    // The run's own entry comes last because it is recorded when the run ends, after the calls
    // made inside it.
    EXPECT_EQ(activity[6].tool, "run_script");
    EXPECT_EQ(activity[0].tool, "run_script:find");
    EXPECT_EQ(activity[0].tab_id, "t1");
    EXPECT_FALSE(activity[0].error);
    EXPECT_EQ(activity[1].tool, "run_script:run_script");
    EXPECT_EQ(activity[1].error, "run_script cannot call itself");

    // Calls over the run's limit are refused before they reach the job and are not counted either.
    FakeHost busy;
    const Reply limited = run_script(busy, R"(
        let refused = 0;
        for (let i = 0; i < 203; i++) { try { await orvane.find({text: 'a'}); } catch (e) { refused++; } }
        return refused;)",
                                     {{"tabId", "t1"}});
    // 203 attempts against a limit of 200 leave 3 that throw.
    EXPECT_EQ(limited.value["result"], json(3));
    EXPECT_EQ(limited.value["calls"], json(200));
}

TEST(RunScript, ASettingChangeReachesTheNextToolCall) {
    FakeHost host;
    SessionContext session;
    // The call blocks its thread, so it runs on another one while this thread changes the setting.
    // The future from std::async waits in its destructor, so if the assertion below ends the test
    // early, the thread still finishes before host and session, declared earlier, are destroyed.
    auto pending = std::async(std::launch::async, [&] {
        return call_tool(host, session, "run_script",
                         {{"code", R"(
                             await orvane.find({text: 'a'});
                             await orvane.sleep(600);
                             try { await orvane.find({text: 'a'}); return 'ran'; } catch (e) { return e.message; })"},
                          {"tabId", "t1"}});
    });
    // Turn scripts off once the run is past its own gate (its first tool call reached the host).
    for (int i = 0; i < 500 && host.ops().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(host.ops().size(), 1u);
    Settings off = host.settings_snapshot();
    off.groups.script = false;
    host.set_settings(off);
    const Reply reply = pending.get();
    ASSERT_TRUE(reply.error.empty()) << reply.error;
    // The run itself is not stopped: its next tool call throws, and the script returns the message
    // as an ordinary result. Reading with a default gives null instead of an exception if the
    // result is missing.
    EXPECT_EQ(reply.value.value("result", json()),
              json("run_script was turned off by the user (Orvane → Settings → Developer)"));
}

TEST(RunScript, HostileScriptsEndWithTheirKindAndTheHostKeepsServing) {
    FakeHost host;
    struct Case {
        const char* code;
        const char* kind;
        const char* or_kind = nullptr;  // for a case whose limit depends on the build's speed
    };
    // The limits show up under different kinds. Endless recursion is an exception, endless growth
    // is memory, and a promise that nothing can settle is stalled instead of waiting for the
    // clock. The sleep of 5000 ms outlasts the 1000 ms allowed, and catching its error does not
    // let the script go on to return 1.
    const Case cases[] = {
        {"for (;;) {}", "timeout"},
        {"function f(n) { return f(n + 1) + 1; } return f(0)", "exception"},
        {"let s = 'x'; for (;;) s += s", "memory"},
        {"const a = []; for (let i = 0; i < 5e6; i++) a.push(i * 7 % 1000); a.sort(); return a.length", "memory",
         "timeout"},
        {"const keep = []; while (1) keep.push(new ArrayBuffer(1e6))", "memory"},
        {"await new Promise(() => {})", "stalled"},
        {"throw null", "exception"},
        {"throw {toString() { for (;;) {} }}", "exception"},
        {"try { await orvane.sleep(5000); } catch (e) {} return 1", "timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const Reply reply = run_script(host, c.code, {{"timeoutMs", 1000}});
        const json kind = reply.value["errorKind"];
        EXPECT_TRUE(kind == json(c.kind) || (c.or_kind != nullptr && kind == json(c.or_kind)))
            << reply.error << reply.value.dump().substr(0, 300);
    }
    // Uses the same host after all the failing runs, to show that none of them keeps a later
    // script from running.
    EXPECT_EQ(run_script(host, "return 1 + 1").value["result"], json(2));
}

// A caller that goes away (a cancelled MCP request) stops the script at its next interrupt check.
TEST(RunScript, ACancelledCallerStopsTheScript) {
    FakeHost host;
    SessionContext session;
    ScriptRun run;
    run.script = "for (;;) {}";
    run.run_id = "cancel01";
    // Far longer than the 10 seconds waited below, so a run that ends in time was ended by the
    // cancellation and not by its own deadline.
    run.timeout = 60s;
    // Copied before run is moved into the job. The copy shares the flag with the run, so the test
    // can still read it at the end.
    const auto stop = run.stop;
    asio::cancellation_signal cancel;
    auto done = asio::co_spawn(base::shared_runtime().executor(), run_script_job(host, session, std::move(run)),
                               asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    std::this_thread::sleep_for(200ms);
    // Asio's cancellation signals are not thread-safe, so the emit is posted to the executor
    // instead of being called from the test thread. Terminal is the type a spawned coroutine
    // reacts to by default.
    asio::post(base::shared_runtime().executor(), [&] { cancel.emit(asio::cancellation_type::terminal); });
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(stop->load());
}

// Threads of this process that run a script now.
int script_threads() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // Linux keeps 15 characters of a thread's name, and "orvane-run-scri" is exactly 15, so a
        // longer name is compared in its cut form. Renaming the thread means changing this text,
        // or the count stays at 0 and the check passes for nothing.
        if (name == "orvane-run-scri") ++count;
    }
    return count;
}

// Processor time summed over the threads of the process, not elapsed time: 1 second and 500000000
// nanoseconds give 1.5, and a sleeping process adds next to nothing.
double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A regular expression that would backtrack for hours ends at the run's deadline like any runaway
// script: the reply is the time-out failure, no thread is left running it, and the process goes back
// to idle at once.
TEST(RunScript, RunawayRegularExpressionsEndAtTheDeadlineWithTheirThreads) {
    FakeHost host;
    // The nested plus signs let 64 letters be split into groups in 2^63 ways, and the final b
    // makes each of them fail, so a backtracking engine cannot finish by itself.
    const std::string regex = "return /^(a+)+$/.test('a'.repeat(64) + 'b')";
    std::vector<std::future<Reply>> runs;
    runs.reserve(max_stuck_script_threads);
    // Starts as many runs at once as the limit on stuck threads. If their threads were left
    // behind, that limit would be used up, which the count of 0 and the final script below rule
    // out.
    for (int i = 0; i < max_stuck_script_threads; ++i) {
        runs.push_back(std::async(std::launch::async, [&] { return run_script(host, regex, {{"timeoutMs", 1000}}); }));
    }
    for (auto& run : runs) {
        const Reply reply = run.get();
        EXPECT_EQ(reply.error, "script timeout");
        EXPECT_EQ(reply.value["error"], json("the script was stopped after 1000 ms (timeoutMs; max 120000)"));
    }
    EXPECT_EQ(stuck_script_threads(), 0);
    // Each thread ends right after it has sent its outcome.
    for (int i = 0; i < 100 && script_threads() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(script_threads(), 0);
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(1s);
    const double used = process_cpu_seconds() - before;
    RecordProperty("cpu_seconds_in_the_next_second", std::to_string(used));
    // One thread still spinning would use about a full second of processor time here; a quarter
    // leaves room for the runtime's own work.
    EXPECT_LT(used, 0.25);
    EXPECT_EQ(run_script(host, "return 1").value["result"], json(1));
}

TEST(Batch, StopsAtTheFirstFailingStepAndRecordsEachStep) {
    FakeHost host;
    SessionContext session;
    const Reply reply = call_tool(host, session, "batch",
                                  {{"tabId", "t1"},
                                   {"steps", json::parse(R"([
                                       {"tool": "find", "args": {"text": "Buy", "tabId": "t2"}},
                                       {"tool": "find", "args": {"role": "button"}},
                                       {"tool": "find", "args": {}},
                                       {"tool": "find", "args": {"text": "never"}}])")}});
    ASSERT_TRUE(reply.error.empty()) << reply.error;
    EXPECT_EQ(reply.title, "the results of a batch of 4 steps in tab t1");
    EXPECT_EQ(reply.value["ok"], json(false));
    // Steps are numbered from 0. Steps 0 and 1 succeed, so completed is 2; step 2 has no locator
    // and fails, so stoppedAt is 2. The results hold the failing step as well, which makes 3, and
    // the fourth step is not run.
    EXPECT_EQ(reply.value["completed"], json(2));
    EXPECT_EQ(reply.value["stoppedAt"], json(2));
    EXPECT_EQ(reply.value["results"].size(), 3u);
    EXPECT_EQ(reply.value["results"][2],
              json::parse(R"({"error":"a locator needs at least one of role, name, text","ok":false,"step":2,"tool":"find"})"));
    // Every step ran on the batch's tab, whatever its own args said.
    for (const std::string& op : host.ops()) EXPECT_TRUE(op.starts_with("t1 find")) << op;
    const auto activity = host.activities();
    // Three steps that ran plus the batch itself, whose entry comes last. The step that was not
    // reached leaves no entry.
    ASSERT_EQ(activity.size(), 4u);
    EXPECT_EQ(activity[3].tool, "batch");
    EXPECT_EQ(activity[2].tool, "batch:find");
    EXPECT_EQ(activity[2].error, "a locator needs at least one of role, name, text");

    struct Case {
        json steps;
        const char* error;
    };
    // The steps are null, an empty list, and 31 entries, one over the maximum. The count is
    // checked before the entries, so the empty objects in the long list do not matter.
    const Case malformed[] = {{json(), "`steps` must be an array of {tool, args}"},
                              {json::array(), "a batch has 1 to 30 steps"},
                              {json(std::vector<json>(31, json::object())), "a batch has 1 to 30 steps"}};
    for (const Case& c : malformed) EXPECT_EQ(call_tool(host, session, "batch", {{"tabId", "t1"}, {"steps", c.steps}}).error, c.error);

    // The batch stops at evaluate, so the second step, which names no tool, does not turn the
    // answer into an error about malformed steps. The refusal is a step result and not an error of
    // the whole batch.
    const Reply refused = call_tool(host, session, "batch",
                                    {{"tabId", "t1"}, {"steps", json::parse(R"([{"tool": "evaluate"}, {"args": {}}])")}});
    EXPECT_EQ(refused.value["results"][0]["error"],
              json("\"evaluate\" cannot run in a batch: use one of snapshot, snapshot_diff, find, navigate, back, "
                   "forward, reload, hard_reload, click, type, select, press_key, scroll, wait_for, verify_text_visible, "
                   "verify_element, verify_value, verify_url"));
    EXPECT_EQ(refused.value["completed"], json(0));
    EXPECT_EQ(refused.value["stoppedAt"], json(0));
}

TEST(Batch, EveryStepIsCheckedAgainstTheChatsSitesOnTheTabsCurrentPage) {
    FakeHost host;
    SessionContext session;
    // A site is scheme, host and port without a path, so it covers the page /a that the tab shows
    // at first.
    const std::set<std::string> sites = {"http://127.0.0.1:9"};
    const json steps = json::parse(R"([
        {"tool": "find", "args": {"text": "a"}},
        {"tool": "navigate", "args": {"url": "https://elsewhere.test/"}}])");
    const Reply first = call_tool(host, session, "batch", {{"tabId", "t1"}, {"steps", steps}}, sites);
    // The find passes because the tab is on the allowed site. The navigate is judged by its target
    // as well, so it is refused while the current page is still fine.
    EXPECT_EQ(first.value["stoppedAt"], json(1));
    EXPECT_EQ(first.value["results"][1]["error"],
              json("navigate to https://elsewhere.test is not allowed: it is a site this chat may not use"));

    // The page moved off the allowed site: even a read step is refused.
    host.page_url = "https://elsewhere.test/x";
    const Reply moved = call_tool(host, session, "batch", {{"tabId", "t1"}, {"steps", steps}}, sites);
    EXPECT_EQ(moved.value["stoppedAt"], json(0));
    EXPECT_EQ(moved.value["results"][0]["error"], json("tab t1 shows https://elsewhere.test, a site this chat may not use"));
}

}  // namespace
}  // namespace orvane::devmcp
