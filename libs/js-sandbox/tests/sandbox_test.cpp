// The script sandbox: the engine's outcomes and limits, the host functions and the prelude, and the
// syntax check.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/sandbox.h"

namespace orvane::sandbox {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Answers each request on the script thread itself, as the run job would.
class AnsweringSink : public ScriptEventSink {
public:
    explicit AnsweringSink(std::function<ScriptReply(const std::string&, const json&)> answer)
        : m_answer(std::move(answer)) {}
    // The reply is stored before send returns, so the script finds it waiting and no second thread
    // is needed. Events other than requests are accepted and ignored.
    bool send(ScriptEvent event) override {
        if (auto* request = std::get_if<ScriptRequest>(&event)) {
            requests.push_back(request->name);
            request->reply->send(m_answer(request->name, request->arguments));
        }
        return true;
    }
    // Tool names in the order they arrived. A call that was refused before it reached the host is
    // missing here, and several tests rely on that.
    std::vector<std::string> requests;

private:
    std::function<ScriptReply(const std::string&, const json&)> m_answer;
};

// A few functions of `orvane` as the tool API names them.
std::vector<ScriptApiEntry> test_api() {
    // The first name is what a script calls and the second what the host receives; fill becomes
    // type, so the two need not resemble each other. Functions not listed, such as runScript, are
    // undefined in the script.
    return {{"listTabs", "list_tabs"}, {"snapshot", "snapshot"}, {"find", "find"}, {"click", "click"}, {"fill", "type"}};
}

struct SandboxRun {
    ScriptOutcome outcome;
    std::vector<std::string> requests;
};

// Runs a script on the test's own thread with a stop flag that nobody sets. Without an answer
// function the host echoes the arguments back, and the null context stands for a run with no
// project.
SandboxRun sandbox(const std::string& script, std::chrono::milliseconds timeout = 5000ms,
            std::function<ScriptReply(const std::string&, const json&)> answer = nullptr,
            json context = nullptr) {
    if (!answer) answer = [](const std::string&, const json& args) -> ScriptReply { return json{{"echo", args}}; };
    auto sink = std::make_shared<AnsweringSink>(answer);
    ScriptLimits limits;
    limits.timeout = timeout;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    SandboxHost host{std::move(context), sink, test_api(), [](std::string_view topic) { return "help on " + std::string(topic); }};
    // The host is moved into the run, but the sink is still held here, so the list of requests can
    // be copied once the run is over.
    SandboxRun run{run_sandbox(script, limits, stop, std::move(host)), {}};
    run.requests = sink->requests;
    return run;
}

// Gives a text for either ending, because asking a result that holds a value for its error is not
// allowed.
std::string error_of(const ScriptOutcome& outcome) {
    return outcome.result ? "(returned " + outcome.result->dump() + ")" : outcome.result.error().message;
}

struct OutcomeCase {
    const char* script;
    // When this is set, the kind and the message of the row are not looked at, so they are left
    // blank in those rows.
    std::optional<json> value;          // the returned value, or
    ScriptErrorKind kind;               // the error kind
    const char* message_starts_with;
};

// Goes through both ways a script can end. A missing return value arrives as null and a bigint as
// a string, since the wrapper sends results as JSON. "return (" fails to compile and is a syntax
// error, while JSON.parse('{') fails at run time and is an exception. The assignment to an
// undeclared name throws because scripts are evaluated in strict mode.
TEST(Sandbox, ScriptsEndWithTheirValueOrTheirErrorKind) {
    const OutcomeCase cases[] = {
        {"return 1 + 1", json(2), {}, ""},
        // Each run has an engine of its own: nothing of the previous run is left.
        {"globalThis.leak = 1; Object.prototype.polluted = 1; return 1", json(1), {}, ""},
        {"return [typeof leak, typeof ({}).polluted]", json::parse(R"(["undefined","undefined"])"), {}, ""},
        {"const x = 1;", json(nullptr), {}, ""},
        {"return 10n ** 20n", json("100000000000000000000"), {}, ""},
        {"const a = {}; a.self = a; return a", json("[the result could not be serialized: circular reference]"), {}, ""},
        {"await orvane.sleep(0); return [1, 'a', {b: null}]", json::parse(R"([1,"a",{"b":null}])"), {}, ""},
        {"throw 'boom'", std::nullopt, ScriptErrorKind::exception, "boom"},
        {"throw undefined", std::nullopt, ScriptErrorKind::exception, "undefined"},
        // Only the engine's own out-of-memory is a memory error.
        {"throw null", std::nullopt, ScriptErrorKind::exception, "null"},
        {"throw 'out of memory'", std::nullopt, ScriptErrorKind::exception, "out of memory"},
        {"throw new Error('x')", std::nullopt, ScriptErrorKind::exception, "Error: x\n"},
        {"JSON.parse('{')", std::nullopt, ScriptErrorKind::exception, "SyntaxError: "},
        {"return (", std::nullopt, ScriptErrorKind::syntax, "SyntaxError: "},
        {"undeclared = 1", std::nullopt, ScriptErrorKind::exception, "ReferenceError: "},
        {"await new Promise(() => {})", std::nullopt, ScriptErrorKind::stalled,
         "the script awaited a promise that can never settle: there are no timers here (use await orvane.sleep(ms) to "
         "wait)"},
        {"return typeof __orvane_call + typeof __orvane_log + typeof __orvane_ctx", json("undefinedundefinedundefined"),
         {}, ""},
        {"orvane.find = 1", std::nullopt, ScriptErrorKind::exception, "TypeError: "},
        {"console.log = 1", std::nullopt, ScriptErrorKind::exception, "TypeError: "},
        {"return [typeof orvane.listTabs, typeof orvane.fill, typeof orvane.runScript, orvane.help('find'), orvane.help()]",
         json::parse(R"(["function","function","undefined","help on find","help on "])"), {}, ""},
    };
    // The order of the rows matters in one place: the row that sets a global must run before the
    // one that looks for it.
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.script);
        const SandboxRun run = sandbox(c.script);
        if (c.value) {
            ASSERT_TRUE(run.outcome.result) << error_of(run.outcome);
            EXPECT_EQ(*run.outcome.result, *c.value);
        } else {
            ASSERT_FALSE(run.outcome.result) << run.outcome.result->dump();
            EXPECT_EQ(run.outcome.result.error().kind, c.kind) << error_of(run.outcome);
            // Only the start is compared, because a thrown Error has its stack after the message.
            EXPECT_TRUE(run.outcome.result.error().message.starts_with(c.message_starts_with)) << error_of(run.outcome);
        }
    }
}

// Hostile scripts end with their kind inside the engine's own limits.
TEST(Sandbox, HostileScriptsHitTheirLimit) {
    // The string that doubles itself passes 67108864 characters after 26 rounds and so hits the
    // memory limit, while repeat(1 << 30) is refused for its length alone and stays an exception.
    // The object with the endless toString ends as "{}": the wrapper shows it through
    // JSON.stringify, which leaves functions out and never calls toString. The loop inside try
    // shows that an interrupt is not something a script can catch and carry on from.
    const OutcomeCase cases[] = {
        {"for (;;) {}", std::nullopt, ScriptErrorKind::timeout,
         "the script was stopped after 1500 ms (timeoutMs; max 120000)"},
        {"function f(n) { return f(n + 1) + 1; } return f(0)", std::nullopt, ScriptErrorKind::exception,
         "InternalError: stack overflow"},
        {"let s = 'x'; for (;;) s += s", std::nullopt, ScriptErrorKind::memory, "the script ran out of memory (limit 64 MB)"},
        {"return 'x'.repeat(1 << 30).length", std::nullopt, ScriptErrorKind::exception, "InternalError: string too long"},
        {"const a = []; for (let i = 0; i < 3e5; i++) a.push(-i); a.sort((x, y) => { for (;;) {} }); return 1",
         std::nullopt, ScriptErrorKind::timeout, "the script was stopped after"},
        {"const keep = []; while (1) keep.push(new ArrayBuffer(1e6))", std::nullopt, ScriptErrorKind::memory,
         "the script ran out of memory (limit 64 MB)"},
        {"await new Promise(() => {})", std::nullopt, ScriptErrorKind::stalled, "the script awaited a promise"},
        {"throw null", std::nullopt, ScriptErrorKind::exception, "null"},
        {"throw {toString() { for (;;) {} }}", std::nullopt, ScriptErrorKind::exception, "{}"},
        {"try { for (;;) {} } catch (e) {} return 'caught'", std::nullopt, ScriptErrorKind::timeout,
         "the script was stopped after 1500 ms"},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.script);
        // The time limit turns up again in the expected messages, so the two have to be changed
        // together. Rows that loop for ever take this long each; the others end sooner.
        const SandboxRun run = sandbox(c.script, 1500ms);
        ASSERT_FALSE(run.outcome.result) << run.outcome.result->dump();
        EXPECT_EQ(run.outcome.result.error().kind, c.kind) << error_of(run.outcome);
        EXPECT_TRUE(run.outcome.result.error().message.starts_with(c.message_starts_with)) << error_of(run.outcome);
    }
}

// The engine's regular expressions poll the interrupt handler while they backtrack, so a pattern
// that would backtrack for hours ends at the deadline like any other runaway script, through every
// way a script can run one, and a script cannot catch that.
TEST(Sandbox, RunawayRegularExpressionsEndAtTheDeadline) {
    // In the first row, 40 letters can be split into runs in 2^39 ways, and the final '!' makes
    // each of them fail. The other rows reach the same kind of search through lookahead, the u
    // flag, exec, replace, split and matchAll, and the last one tries to catch the interrupt.
    const char* const scripts[] = {
        "return /^(a+)+$/.test('a'.repeat(40) + '!')",
        "return /^(a|a)*$/.test('a'.repeat(40) + 'b')",
        "return /(x+x+)+y/.exec('x'.repeat(40))",
        "return /^(\\w+\\s?)*$/.test('An input string that takes a long time or even makes this regex hang!')",
        "return /^(?=(a+)+$)/.test('a'.repeat(40) + '!')",
        "return /^(a+)+$/u.test('a'.repeat(40) + '\\u{1F600}')",
        "return ('a'.repeat(40) + '!').replace(/^(a+)+$/g, 'x')",
        "return ('a'.repeat(40) + 'b').replace(/(a+)+!/g, '')",
        "return ('a'.repeat(40) + '!').split(/(a+)+b/)",
        "return [...('a'.repeat(40) + '!').matchAll(/(a+)+b/g)]",
        "try { /^(a+)+$/.test('a'.repeat(40) + '!'); } catch (e) {} return 'caught'",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        const SandboxRun run = sandbox(script, 500ms);
        ASSERT_FALSE(run.outcome.result) << run.outcome.result->dump();
        EXPECT_EQ(run.outcome.result.error().kind, ScriptErrorKind::timeout) << error_of(run.outcome);
        // Compared whole, unlike in the tables above: a time-out's message is built from the limit
        // and carries no stack.
        EXPECT_EQ(run.outcome.result.error().message, "the script was stopped after 500 ms (timeoutMs; max 120000)");
    }
    // Ordinary expressions are untouched, long inputs included.
    const SandboxRun plain = sandbox(R"(
        const long = 'ab'.repeat(5000);
        return [/^e[0-9]+$/.test('e12'), long.replace(/b/g, 'c').length, (long.match(/(a)(b)/g) || []).length,
                'x-y_z'.split(/[-_]/), /(a+)+$/.test('a'.repeat(25))];)", 30000ms);
    ASSERT_TRUE(plain.outcome.result) << error_of(plain.outcome);
    // Swapping 5000 letters one for one keeps the length at 10000, and match with the g flag
    // returns the 5000 whole matches without their groups. The last pattern has the shape of a
    // runaway one, but it matches at the first attempt and so never backtracks.
    EXPECT_EQ(*plain.outcome.result, json::parse(R"([true, 10000, 5000, ["x", "y", "z"], true])"));
}

TEST(Sandbox, TheStopFlagCancelsARunningScript) {
    auto sink = std::make_shared<AnsweringSink>([](const std::string&, const json&) -> ScriptReply { return json(); });
    // The default time limit has to be longer than the 200 ms before the stop, or the run would
    // end as a time-out.
    ScriptLimits limits;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Takes its own reference to the flag, so the flag lives as long as either side needs it.
    std::thread stopper([stop] {
        std::this_thread::sleep_for(200ms);
        stop->store(true);
    });
    // The script calls no tool and asks for no help, so an empty tool list and a null help
    // function are enough.
    const ScriptOutcome outcome = run_sandbox("for (;;) {}", limits, stop, SandboxHost{nullptr, sink, {}, nullptr});
    // Joined before the first assertion: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable would end the process.
    stopper.join();
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().kind, ScriptErrorKind::cancelled);
    EXPECT_EQ(outcome.result.error().message, "the script was stopped by Orvane");
}

TEST(Sandbox, ToolCallsPassTheirArgumentsAndCountAgainstTheLimit) {
    // A string is a tab id, nothing is {}, an array is refused before the host sees it.
    const SandboxRun shapes = sandbox(R"(
        const a = await orvane.snapshot('panel-1');
        const b = await orvane.find();
        let refused = '';
        try { await orvane.find([1]); } catch (e) { refused = e.name + ': ' + e.message; }
        const failed = await orvane.click({ref: 'e1'}).catch((e) => e.message + ' / ' + e.tool);
        return {a, b, refused, failed};)",
                               5000ms, [](const std::string& name, const json& args) -> ScriptReply {
                                   // A refusal by the host becomes a rejected promise whose error
                                   // also names the tool, which the script reads as e.tool.
                                   if (name == "click") return std::unexpected("the element is disabled");
                                   return json{{"echo", args}};
                               });
    ASSERT_TRUE(shapes.outcome.result) << error_of(shapes.outcome);
    EXPECT_EQ(*shapes.outcome.result, json::parse(R"({"a":{"echo":{"tabId":"panel-1"}},"b":{"echo":{}},
        "refused":"TypeError: find: pass an argument object, e.g. {tabId: \"panel-1\"}",
        "failed":"the element is disabled / click"})"));
    // The call with an array is absent, since it was turned down before any request was made, and
    // the count below leaves it out as well.
    EXPECT_EQ(shapes.requests, (std::vector<std::string>{"snapshot", "find", "click"}));
    EXPECT_EQ(shapes.outcome.tool_calls, 3u);

    // The 200th call is sent; every later one is refused without a request but still counted.
    const SandboxRun limit = sandbox(R"(
        let last = '';
        for (let i = 0; i < 205; i++) { try { await orvane.listTabs(); } catch (e) { last = e.message; } }
        await orvane.call('__test:begin', {}).catch(() => {});
        return last;)");
    ASSERT_TRUE(limit.outcome.result) << error_of(limit.outcome);
    EXPECT_EQ(*limit.outcome.result, json("this script reached the limit of 200 tool calls"));
    EXPECT_EQ(limit.requests.size(), 200u);
    // The loop makes 205 calls and the one after it makes 206. That last one uses the name of a
    // test operation but goes through orvane.call, so it is counted and refused like a tool call.
    EXPECT_EQ(limit.outcome.tool_calls, 206u);
}

// The engine is C and must never be unwound through: whatever the host throws reaches the script as
// an InternalError it may catch, and an uncaught one ends the run as an exception.
TEST(Sandbox, AnExceptionInTheHostBecomesAnInternalError) {
    // Throws from the place where a request is handed over, so the exception starts inside a host
    // function that the engine has called.
    class ThrowingSink : public ScriptEventSink {
    public:
        bool send(ScriptEvent) override { throw std::runtime_error("the sink broke"); }
    };
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const auto run = [&](const std::string& script) {
        // The help function throws as well, with a different type, so the script can reach three
        // separate host paths: a tool call, a test operation and the help text.
        return run_sandbox(script, ScriptLimits{}, stop,
                           SandboxHost{nullptr, std::make_shared<ThrowingSink>(), test_api(),
                                       [](std::string_view) -> std::string { throw std::bad_alloc(); }});
    };
    const ScriptOutcome caught = run(R"(
        const seen = [];
        for (const f of [() => orvane.find(), () => orvane.test('t', async () => {}), async () => orvane.help('x')]) {
          try { await f(); } catch (e) { seen.push(e.name + ': ' + e.message); }
        }
        return seen;)");
    ASSERT_TRUE(caught.result) << error_of(caught);
    // All three are caught and the script goes on after each, so a failure in the host does not
    // end the run by itself.
    EXPECT_EQ(*caught.result, json::parse(R"(["InternalError: the host failed: the sink broke",
        "InternalError: the host failed: the sink broke", "InternalError: the host failed: std::bad_alloc"])"));

    const ScriptOutcome uncaught = run("await orvane.listTabs(); return 1");
    ASSERT_FALSE(uncaught.result);
    EXPECT_EQ(uncaught.result.error().kind, ScriptErrorKind::exception);
    // The script does not catch this one, so it comes back through the wrapper's rejection
    // handler, which adds the stack after the message.
    EXPECT_TRUE(uncaught.result.error().message.starts_with("InternalError: the host failed: the sink broke"))
        << error_of(uncaught);
}

TEST(Sandbox, TestOperationsAreNotCountedAndTheirFailuresThrow) {
    const SandboxRun run = sandbox(R"(
        const r = await orvane.test('t', async () => {}).catch((e) => e.message + ' / ' + e.testOp);
        let outside = '';
        try { await orvane.step('s', async () => {}); } catch (e) { outside = e.message; }
        return [r, outside];)",
                            5000ms, [](const std::string& name, const json&) -> ScriptReply {
                                // Every operation is refused, so orvane.test fails at its first
                                // one, begin, and its body is not needed.
                                return std::unexpected("no test op " + name);
                            });
    ASSERT_TRUE(run.outcome.result) << error_of(run.outcome);
    // The second text comes from calling step with no test around it. It tells the user where step
    // belongs and does not mention the host's refusal.
    EXPECT_EQ(*run.outcome.result,
              json::parse(R"(["no test op __test:begin / begin",
                "orvane.step runs inside orvane.test(name, async () => {...}) or a run_script call with test: {name}"])"));
    // The operation did reach the host, yet it does not use up any of the tool calls a script may
    // make.
    EXPECT_EQ(run.outcome.tool_calls, 0u);
}

TEST(Sandbox, ConsoleLinesAreCutAndDroppedByTheLimits) {
    const SandboxRun run = sandbox(R"(
        console.log({a: 1}, 'and', new Error('e'));
        console.warn('w'.repeat(600));
        for (let i = 0; i < 120; i++) console.info(i);
        return 1;)");
    ASSERT_TRUE(run.outcome.result) << error_of(run.outcome);
    // The script writes 1 + 1 + 120 = 122 lines. The first 100 are kept and the other 22 only
    // counted.
    ASSERT_EQ(run.outcome.logs.size(), 100u);
    EXPECT_EQ(run.outcome.logs[0], R"(log: {"a":1} and Error: e)");
    // The prefix counts towards the length: 6 characters of "warn: " and 494 of the text make 500,
    // and the ellipsis marks the cut.
    EXPECT_EQ(run.outcome.logs[1], "warn: " + std::string(494, 'w') + "…");
    EXPECT_EQ(run.outcome.logs[2], "info: 0");
    EXPECT_EQ(run.outcome.logs_dropped, 22u);

    // 7990 characters kept: a 20-character line no longer fits, a later 10-character one does.
    const SandboxRun chars = sandbox(R"(
        for (let i = 0; i < 17; i++) console.log('x'.repeat(465));
        console.log('y'.repeat(50));
        console.log('z'.repeat(15));
        console.log('q'.repeat(5));
        return 1;)");
    ASSERT_TRUE(chars.outcome.result) << error_of(chars.outcome);
    // Each of the 17 lines is 5 characters of prefix and 465 of text, 470 in all, which makes
    // 7990. The lines of 55 and 20 characters are dropped, and the one of 10 brings the total to
    // exactly 8000. So a line that does not fit is skipped without closing the log to shorter
    // ones.
    ASSERT_EQ(chars.outcome.logs.size(), 18u);
    EXPECT_EQ(chars.outcome.logs.back(), "log: qqqqq");
    EXPECT_EQ(chars.outcome.logs_dropped, 2u);
}

// A sleep ends at the deadline, and a run whose time ran out while it slept is a time-out however
// little of it is left to run and whatever it catches.
TEST(Sandbox, SleepIsCappedAndTimeRunningOutInASleepEndsTheRun) {
    // The first row sleeps four times with odd arguments and still returns within 600 ms, so a
    // negative, NaN or infinite time does not turn into a long wait. The row that never awaits its
    // sleep times out all the same, because the sleep holds the script's thread from the moment it
    // is called.
    const OutcomeCase cases[] = {
        {"await orvane.sleep(-1); await orvane.sleep(NaN); await orvane.sleep(Infinity); await orvane.sleep(0); return 1",
         json(1), {}, ""},
        {"await orvane.sleep(50); return 2", json(2), {}, ""},
        {"await orvane.sleep(60000); return 1", std::nullopt, ScriptErrorKind::timeout,
         "the script was stopped after 600 ms (timeoutMs; max 120000)"},
        {"try { await orvane.sleep(60000); } catch (e) {} return 'caught'", std::nullopt, ScriptErrorKind::timeout,
         "the script was stopped after 600 ms"},
        {"orvane.sleep(60000).catch(() => {}); return 'not awaited'", std::nullopt, ScriptErrorKind::timeout,
         "the script was stopped after 600 ms"},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.script);
        // Measured around the whole run, because the outcome alone would not show a sleep that
        // went on after the deadline.
        const auto started = std::chrono::steady_clock::now();
        const SandboxRun run = sandbox(c.script, 600ms);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // not the 10 s of a whole sleep
        if (c.value) {
            ASSERT_TRUE(run.outcome.result) << error_of(run.outcome);
            EXPECT_EQ(*run.outcome.result, *c.value);
        } else {
            ASSERT_FALSE(run.outcome.result) << run.outcome.result->dump();
            EXPECT_EQ(run.outcome.result.error().kind, c.kind) << error_of(run.outcome);
            EXPECT_TRUE(run.outcome.result.error().message.starts_with(c.message_starts_with)) << error_of(run.outcome);
        }
    }

    // A stop during a sleep cancels the run the same way.
    auto sink = std::make_shared<AnsweringSink>([](const std::string&, const json&) -> ScriptReply { return json(); });
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::thread stopper([stop] {
        std::this_thread::sleep_for(200ms);
        stop->store(true);
    });
    // The script swallows the error and returns 1, but the interrupted flag stays set, so
    // run_sandbox replaces that value with the cancelled error.
    const ScriptOutcome stopped = run_sandbox("try { await orvane.sleep(5000); } catch (e) {} return 1", ScriptLimits{},
                                              stop, SandboxHost{nullptr, sink, {}, nullptr});
    stopper.join();
    ASSERT_FALSE(stopped.result);
    EXPECT_EQ(stopped.result.error().kind, ScriptErrorKind::cancelled);
}

TEST(Sandbox, TheProjectContextFeedsEnvUrlAndCredentials) {
    // The credential holds a user name and the names of its fields, with no values for them. The
    // base URL ends in a slash so that joining it with '/login' shows whether the slash is
    // doubled.
    const json context = json::parse(R"({"env": {"name": "local", "baseUrl": "http://127.0.0.1:4555/"},
        "credentials": {"devlab.demo": {"username": "demo", "fields": ["password"]}}})");
    const SandboxRun run = sandbox(R"(
        const c = orvane.credential('devlab.demo');
        let missing = '';
        try { orvane.credential('other'); } catch (e) { missing = e.message; }
        return [orvane.env(), orvane.url('/login'), orvane.url('https://x.test/a'), c.username, Object.isFrozen(c), missing];)",
                            5000ms, nullptr, context);
    ASSERT_TRUE(run.outcome.result) << error_of(run.outcome);
    // The raw string needs the js delimiter because the text contains a closing parenthesis
    // followed by a quote, which would end a plain one. The order of the keys does not matter, as
    // JSON objects are compared by content. An absolute URL comes back unchanged.
    EXPECT_EQ(*run.outcome.result, json::parse(R"js([{"baseUrl":"http://127.0.0.1:4555/","name":"local"},
        "http://127.0.0.1:4555/login","https://x.test/a","demo",true,
        "no credential \"other\" (declared: devlab.demo)"])js"));

    // No context is passed here, so the script's lookups have nothing to read and must explain
    // what is missing instead of returning undefined.
    const SandboxRun none = sandbox(R"(
        let env = '', cred = '';
        try { orvane.env(); } catch (e) { env = e.message; }
        try { orvane.credential('a'); } catch (e) { cred = e.message; }
        return [env, cred];)");
    ASSERT_TRUE(none.outcome.result) << error_of(none.outcome);
    EXPECT_EQ(*none.outcome.result, json::parse(R"js(["no env: this run has no project env. Run a saved test (test_run), or pass env (and project) to run_script. orvane.help('tests')",
        "no credential \"a\" (this project declares none in .orvane/config.json)"])js"));
}

TEST(Sandbox, SyntaxCheckCompilesWithoutRunningAnything) {
    // A bare return is legal only inside a function, so this passes because the check wraps the
    // text just as a run does. The next line does the same for await, and it names a function that
    // is never called.
    EXPECT_EQ(check_script_syntax("return 1"), std::nullopt);
    EXPECT_EQ(check_script_syntax("await orvane.navigate({url: 'http://x.test/'}); return 2"), std::nullopt);
    const auto unbalanced = check_script_syntax("if (true) {\n  return 1;\n");
    ASSERT_TRUE(unbalanced);
    EXPECT_TRUE(unbalanced->starts_with("SyntaxError: ")) << *unbalanced;
    EXPECT_TRUE(unbalanced->ends_with(" (line 4)")) << *unbalanced;
    // A body that closes the wrapper would run at the top level if it were evaluated: it is only
    // compiled, so the endless loop never starts and the check passes.
    EXPECT_EQ(check_script_syntax("}); for (;;) {} (async () => {"), std::nullopt);
}

}  // namespace
}  // namespace orvane::sandbox
