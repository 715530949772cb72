// The page engine's client code against a scripted transport: what is sent, in which order, and
// how replies and failures are read. The same code against real engines is in engine_peers_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/attach.h"
#include "engine/evaluate.h"
#include "engine/history.h"
#include "engine/input.h"
#include "engine/recovery.h"
#include "engine/screenshot.h"
#include "engine/scripts.h"
#include "engine/site_data.h"
#include "engine/time_limit.h"
#include "fake_transport.h"
#include "testing/log_capture.h"

namespace orvane::engine {
namespace {

using nlohmann::json;
using testing_support::FakeTransport;
using testing_support::handle;
using testing_support::run_task;
using Answer = std::optional<base::Result<json>>;

// Fails with the code Internal. Given as an `Answer`, it makes the protocol call itself fail,
// which differs from `std::nullopt`, the answer the tests use for a call that never gets a reply.
base::Result<json> error(std::string text) { return base::fail(base::ErrorCode::Internal, std::move(text)); }

// Answers the methods that set up an isolated world; `call` answers the rest.
FakeTransport::Responder with_world(std::function<Answer(const std::string&, const json&)> call,
                                    std::int64_t* next_context = nullptr) {
    // `call` is moved into the closure, but `next_context` stays a raw pointer, so the counter a
    // test passes must outlive the last request the transport answers.
    return [call = std::move(call), next_context](const std::string& method, const json& params) -> Answer {
        // The id comes back later as the `frameId` of the world request, which is how a test can
        // tell that the frame tree was really read.
        if (method == "Page.getFrameTree") return json{{"frameTree", {{"frame", {{"id", "MAIN"}}}}}};
        if (method == "Page.createIsolatedWorld") {
            // Without a counter the world gets context 7 each time, so a second world could not be
            // told from the first. With a counter that starts at 1, the first world gets 1 and the
            // next gets 2.
            return json{{"executionContextId", next_context != nullptr ? (*next_context)++ : 7}};
        }
        // Answered here rather than by `call`, so a test whose `call` fails everything still gets
        // past the attach and reaches the step it is about.
        if (method == "Page.enable") return json::object();
        return call(method, params);
    };
}

// The reply shape of an evaluation that returned a string by value. The client code accepts this
// type alone as a value; the table in RepliesGiveAStringNothingOrTheThrownText shows what the
// other types give.
json string_result(std::string value) { return {{"result", {{"type", "string"}, {"value", std::move(value)}}}}; }

// --- the call channel's error text -------------------------------------------------------------

TEST(EngineCallChannel, ErrorTextComesFromMessageThenErrorMessageThenRawText) {
    // 600 characters is above the 500 that an error text may keep, so the expected text is the
    // first 500.
    const std::string long_message(600, 'x');
    std::string multibyte;
    // In UTF-8 this letter takes two bytes, so the text has 500 characters but 1000 bytes. It is
    // expected back whole: the limit counts characters, and a cut by bytes would halve the text.
    for (int i = 0; i < 500; ++i) multibyte += "é";
    struct Case {
        std::string reply;
        std::string expected;
    };
    // A `message` key settles the matter as soon as it is present. As a string it is used even
    // when empty; as the number 5 it sends the whole raw reply back, and the inner `error.message`
    // is not tried. That inner text is used when there is no outer `message`. A reply that is
    // empty or all blanks gets the fixed sentence, while other text that is not JSON is passed on
    // untrimmed.
    const Case cases[] = {
        {R"({"code":-32000,"message":"Cannot find context with specified id"})", "Cannot find context with specified id"},
        {R"({"error":{"code":-32601,"message":"'X.y' wasn't found"}})", "'X.y' wasn't found"},
        {R"({"message":5,"error":{"message":"inner"}})", R"({"message":5,"error":{"message":"inner"}})"},
        {R"({"message":"","error":{"message":"inner"}})", ""},
        {"", "the DevTools protocol call failed"},
        {" \n\t ", "the DevTools protocol call failed"},
        {"not json at all", "not json at all"},
        {" raw with blanks ", " raw with blanks "},
        {R"({"message":")" + long_message + R"("})", std::string(500, 'x')},
        {R"({"message":")" + multibyte + R"("})", multibyte},
    };
    // The trace shows the first 60 bytes of the reply, since two of the replies are hundreds of
    // characters long.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 60));
        EXPECT_EQ(cdp_error_text(c.reply), c.expected);
    }
}

// --- attach and the frame-navigation hook ------------------------------------------------------

TEST(EngineAttach, EnablesThePageOnceAndSubscribesOnce) {
    // Both attaches go through one transport, which keeps the tab's state between them. The second
    // finds the page enabled and the event subscription in place, so one request and one
    // subscription are all that is left to count.
    auto transport = std::make_shared<FakeTransport>();
    ASSERT_TRUE(run_task(engine_attach(handle(transport))));
    ASSERT_TRUE(run_task(engine_attach(handle(transport))));
    const auto sent = transport->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "Page.enable");
    EXPECT_EQ(sent[0].params, json::object());
    EXPECT_EQ(transport->subscriptions("orvane-tab-1"), 1u);
}

// The enabled mark may be set only after the engine has agreed. If a refused `Page.enable` were
// remembered as done, the second attach would send nothing and the tab would go on without page
// events.
TEST(EngineAttach, FailedEnableFailsTheAttachAndIsSentAgainNextTime) {
    auto transport = std::make_shared<FakeTransport>();
    transport->respond([](const std::string&, const json&) -> Answer { return error("Page domain refused"); });
    const auto first = run_task(engine_attach(handle(transport)));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "Page domain refused");
    transport->respond([](const std::string&, const json&) -> Answer { return json::object(); });
    EXPECT_TRUE(run_task(engine_attach(handle(transport))));
    EXPECT_EQ(transport->methods(), (std::vector<std::string>{"Page.enable", "Page.enable"}));
}

// A refused subscription does not fail the attach, since the page can be used without its events.
// It must not be recorded as made, though: the second attach asks again, and the third finds it in
// place and leaves the count at 1.
TEST(EngineAttach, RefusedSubscriptionIsRequestedAgainByTheNextAttach) {
    auto transport = std::make_shared<FakeTransport>();
    transport->set_accept_subscriptions(false);
    EXPECT_TRUE(run_task(engine_attach(handle(transport))));
    EXPECT_EQ(transport->subscriptions("orvane-tab-1"), 0u);
    transport->set_accept_subscriptions(true);
    EXPECT_TRUE(run_task(engine_attach(handle(transport))));
    EXPECT_TRUE(run_task(engine_attach(handle(transport))));
    EXPECT_EQ(transport->subscriptions("orvane-tab-1"), 1u);
}

TEST(EngineAttach, ClosedTabsLeaveTheRegistryAtTheNextLookup) {
    auto transport = std::make_shared<FakeTransport>();
    // The snapshot of live tabs is what the lookup compares its registry with. Both tabs are in
    // it, so attaching the second does not drop the first.
    transport->set_live(std::vector<std::string>{"orvane-tab-1", "orvane-tab-2"});
    const auto first = run_task(engine_attach(handle(transport, "orvane-tab-1")));
    ASSERT_TRUE(first);
    ASSERT_TRUE(run_task(engine_attach(handle(transport, "orvane-tab-2"))));
    EXPECT_EQ(transport->engines().size(), 2u);

    // Tab 1 is gone from the snapshot, but its entry stays until some lookup runs. The attach to
    // tab 2 is that lookup, and it takes the registry from two entries to one.
    transport->set_live(std::vector<std::string>{"orvane-tab-2"});
    ASSERT_TRUE(run_task(engine_attach(handle(transport, "orvane-tab-2"))));
    EXPECT_EQ(transport->engines().size(), 1u);
    // The operation that still holds the old state finishes with it.
    first->page.state->store_context(3);
    // `first` shares ownership of the state, so dropping the registry entry does not destroy it. A
    // registry that held the sole owner would leave a running operation with a dangling state.
    EXPECT_EQ(first->page.state->cached_context(), 3);
    // Without a snapshot nothing is dropped.
    transport->set_live(std::nullopt);
    ASSERT_TRUE(run_task(engine_attach(handle(transport, "orvane-tab-3"))));
    // Tab 2 was kept and tab 3 was added. A missing snapshot means that the live tabs are unknown,
    // not that there are none; reading it as an empty list would have dropped tab 2.
    EXPECT_EQ(transport->engines().size(), 2u);
}

TEST(EngineAttach, MainFrameNavigationDropsTheContextAndSubframesDoNot) {
    CdpState state;
    struct Case {
        json params;
        bool clears;
    };
    // A frame counts as the main one when it has no parent, and a `parentId` of null is read like
    // a missing one. A subframe's navigation leaves the main document alone, so the isolated world
    // made there is still good.
    const Case cases[] = {
        {{{"frame", {{"id", "A"}}}}, true},
        {{{"frame", {{"id", "A"}, {"parentId", nullptr}}}}, true},
        {{{"frame", {{"id", "B"}, {"parentId", "A"}}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        // Stored again for each case, because the case before may have cleared it and the check
        // below would then pass for the wrong reason.
        state.store_context(5);
        // The return value reports whether the event dropped the context, so it has to agree with
        // what is left in the state.
        EXPECT_EQ(cdp_context_events(state, "Page.frameNavigated", c.params), c.clears);
        EXPECT_EQ(state.cached_context().has_value(), !c.clears);
    }
    // An event of another kind is ignored, even one that also belongs to a page load.
    state.store_context(5);
    EXPECT_FALSE(cdp_context_events(state, "Page.loadEventFired", json::object()));
    EXPECT_EQ(state.cached_context(), 5);
}

// --- evaluation ----------------------------------------------------------------------------------

TEST(EngineEvaluate, ParameterNames) {
    // Reserved words are matched with their case, so `Let` and `THIS` are fine. The check takes
    // ASCII names alone: JavaScript itself would allow é. `await` is refused because the
    // parameters belong to an async function, where it cannot be a name.
    for (const char* good : {"$x", "_", "a1", "Let", "THIS", "op", "args"}) EXPECT_TRUE(is_js_param_name(good)) << good;
    for (const char* bad : {"1a", "a-b", "", "this", "arguments", "await", "é", "a b"}) {
        EXPECT_FALSE(is_js_param_name(bad)) << bad;
    }
    // One bad name fails the whole source, even after a good one. The name is quoted as a JSON
    // string in the error, so its quote and line break show as escapes and the message stays on
    // one line.
    const std::vector<NamedArg> args = {{"ok", "1"}, {"bad\"name\n", "2"}};
    const auto source = function_source(args, "return 1;");
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().message, R"(not a JS parameter name: "bad\"name\n")");
}

TEST(EngineEvaluate, PageWorldExpressionCarriesTheValuesAsStringLiterals) {
    // With no arguments the parameter list and the call are both empty. The line break before the
    // closing brace matters: without it, a body that ends in a `//` comment would swallow the
    // brace.
    const auto none = evaluate_params("return 1;", {});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->method, "Runtime.evaluate");
    EXPECT_EQ(none->params, (json{{"expression", "(async function() {\nreturn 1;\n})()"},
                                  {"awaitPromise", true},
                                  {"returnByValue", true}}));

    // The first value holds a quote, a backslash, a line break and a letter outside ASCII, which
    // are the characters that could end or distort a string literal. The second looks like an
    // object but has to reach the page as the text `{}`.
    const std::vector<NamedArg> args = {{"key", "a\"b\\c\nd é"}, {"cfg", "{}"}};
    const auto two = evaluate_params("return key;", args);
    ASSERT_TRUE(two);
    // The values are written into the expression as JSON string literals, because
    // `Runtime.evaluate` takes no arguments. The letter é is left as it is; the other three
    // special characters are escaped.
    EXPECT_EQ(two->params["expression"], "(async function(key, cfg) {\nreturn key;\n})(\"a\\\"b\\\\c\\nd é\", \"{}\")");

    // The isolated world gets the same values as protocol arguments, so here they are not escaped
    // into the source: the declaration holds just the names, in the same order as the values.
    const auto isolated = call_function_on_params(12, "return key;", args);
    ASSERT_TRUE(isolated);
    EXPECT_EQ(isolated->method, "Runtime.callFunctionOn");
    EXPECT_EQ(isolated->params, (json{{"functionDeclaration", "async function(key, cfg) {\nreturn key;\n}"},
                                      {"executionContextId", 12},
                                      {"arguments", {{{"value", "a\"b\\c\nd é"}}, {{"value", "{}"}}}},
                                      {"awaitPromise", true},
                                      {"returnByValue", true},
                                      {"userGesture", false}}));
    // The protocol itself spells `grantUniveralAccess` this way, so the spelling must stay. The
    // world name is the one the script registration uses as well, which lets a registered script
    // and later calls meet in the same world.
    EXPECT_EQ(isolated_world_params("F").params,
              (json{{"frameId", "F"}, {"worldName", "orvane-devmcp"}, {"grantUniveralAccess", false}}));
}

TEST(EngineEvaluate, RepliesGiveAStringNothingOrTheThrownText) {
    const std::string long_text(600, 'e');
    struct Case {
        json reply;
        std::optional<std::string> value;
        std::optional<std::string> error;
    };
    // A string is the one result that becomes a value; a number, an object, null or undefined is a
    // success without a value, not an error. For a throw, the exception's `description` comes
    // first, then the general `text`, then a fixed sentence. A thrown plain string has no
    // description, so it reads as "Uncaught". The text is cut to 500 characters, here from 600.
    const Case cases[] = {
        {string_result("hi"), "hi", std::nullopt},
        {{{"result", {{"type", "number"}, {"value", 5}}}}, std::nullopt, std::nullopt},
        {{{"result", {{"type", "object"}, {"value", {{"a", 1}}}}}}, std::nullopt, std::nullopt},
        {{{"result", {{"type", "object"}, {"subtype", "null"}, {"value", nullptr}}}}, std::nullopt, std::nullopt},
        {{{"result", {{"type", "undefined"}}}}, std::nullopt, std::nullopt},
        {{{"exceptionDetails", {{"text", "Uncaught"}, {"exception", {{"description", "Error: boom"}}}}}}, std::nullopt, "Error: boom"},
        {{{"exceptionDetails", {{"text", "Uncaught"}, {"exception", {{"type", "string"}, {"value", "x"}}}}}}, std::nullopt, "Uncaught"},
        {{{"exceptionDetails", json::object()}}, std::nullopt, "the page threw"},
        {{{"exceptionDetails", {{"exception", {{"description", long_text}}}}}}, std::nullopt, std::string(500, 'e')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.dump());
        const auto read = page_threw_text(c.reply);
        if (c.error) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message, *c.error);
        } else {
            ASSERT_TRUE(read);
            // The result holds an optional inside, so an empty optional here means that the page
            // answered without a string.
            EXPECT_EQ(*read, c.value);
        }
    }
}

TEST(EngineEvaluate, StaleContextPhrasesInAnyCase) {
    // The phrases are matched as parts of the message and without regard to case, since the
    // context number or the rest of the sentence may vary. "cannot find frame" shares its first
    // words with a stale phrase and must still not match, or a real failure would be run twice.
    for (const char* stale : {"Cannot find context with specified id", "Execution context was destroyed.",
                              "CANNOT FIND DEFAULT EXECUTION CONTEXT", "cannot find context 42"}) {
        EXPECT_TRUE(is_stale_context_error(stale)) << stale;
    }
    for (const char* other : {"Object reference chain is too long", "cannot find frame", ""}) {
        EXPECT_FALSE(is_stale_context_error(other)) << other;
    }
}

TEST(EngineEvaluate, IsolatedWorldIsCreatedOnceAndReused) {
    auto transport = std::make_shared<FakeTransport>();
    transport->respond(with_world([](const std::string&, const json&) -> Answer { return string_result("v"); }));
    const std::vector<NamedArg> args = {{"op", "x"}};
    // The first round attaches, finds the main frame and makes the world. The second finds the
    // context in the tab's state and sends the function call alone, so the list below has five
    // calls and not ten.
    for (int i = 0; i < 2; ++i) {
        const auto value = run_task(engine_eval(handle(transport), std::chrono::seconds(3), World::Isolated, "return op;", args));
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, "v");
    }
    EXPECT_EQ(transport->methods(), (std::vector<std::string>{"Page.enable", "Page.getFrameTree", "Page.createIsolatedWorld",
                                                              "Runtime.callFunctionOn", "Runtime.callFunctionOn"}));
    const auto sent = transport->sent();
    // `frameId` comes from the frame tree reply and the context from the world reply, so these two
    // checks show that each step uses the result of the one before.
    EXPECT_EQ(sent[2].params["frameId"], "MAIN");
    EXPECT_EQ(sent[3].params["executionContextId"], 7);
}

TEST(EngineEvaluate, StaleContextIsRetriedOnceWithANewWorld) {
    auto transport = std::make_shared<FakeTransport>();
    std::int64_t next_context = 1;
    transport->respond(with_world(
        [](const std::string&, const json& params) -> Answer {
            // Context 1 belonged to a document that is gone, and its navigation event was missed.
            if (params["executionContextId"] == 1) return error("Cannot find context with specified id");
            return string_result("ctx " + params["executionContextId"].dump());
        },
        &next_context));
    const auto attached = run_task(engine_attach(handle(transport)));
    ASSERT_TRUE(attached);
    // Removes the attach's `Page.enable` from the record, so the lists below start with the world
    // setup.
    transport->clear_sent();
    // The first world gets context 1 and is refused as stale. The cached context is dropped, the
    // frame tree is read again, since the main frame may be another one by now, and the second
    // world gets context 2.
    const auto value = run_task(call_in_world(attached->page, "return 1;", {}, World::Isolated));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, "ctx 2");
    EXPECT_EQ(transport->methods(),
              (std::vector<std::string>{"Page.getFrameTree", "Page.createIsolatedWorld", "Runtime.callFunctionOn",
                                        "Page.getFrameTree", "Page.createIsolatedWorld", "Runtime.callFunctionOn"}));
    transport->clear_sent();
    // The context of the retry was cached, so this call goes straight to context 2. Had the stale
    // one stayed in the state, each later call would pay for a failed attempt first.
    EXPECT_EQ(run_task(call_in_world(attached->page, "return 1;", {}, World::Isolated)), "ctx 2");
    EXPECT_EQ(transport->methods(), (std::vector<std::string>{"Runtime.callFunctionOn"}));
}

TEST(EngineEvaluate, StaleRetryOutcomeStandsAndOtherErrorsAreNotRetried) {
    auto transport = std::make_shared<FakeTransport>();
    std::int64_t next_context = 1;
    transport->respond(with_world(
        [](const std::string&, const json& params) -> Answer {
            if (params.contains("executionContextId")) return error("Execution context was destroyed.");
            return error("other");
        },
        &next_context));
    const auto attached = run_task(engine_attach(handle(transport)));
    ASSERT_TRUE(attached);
    transport->clear_sent();
    // Both attempts meet a stale context. The error of the second is returned and there is no
    // third round, so a page that keeps navigating cannot hold the call in a loop.
    const auto stale = run_task(call_in_world(attached->page, "return 1;", {}, World::Isolated));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message, "Execution context was destroyed.");
    EXPECT_EQ(transport->methods(),
              (std::vector<std::string>{"Page.getFrameTree", "Page.createIsolatedWorld", "Runtime.callFunctionOn",
                                        "Page.getFrameTree", "Page.createIsolatedWorld", "Runtime.callFunctionOn"}));

    // A stale error in the page world is not retried.
    transport->clear_sent();
    const auto page_world = run_task(call_in_world(attached->page, "return 1;", {}, World::Page));
    ASSERT_FALSE(page_world);
    EXPECT_EQ(transport->methods(), (std::vector<std::string>{"Runtime.evaluate"}));
}

TEST(EngineEvaluate, NavigationEventMakesTheNextCallCreateANewWorld) {
    auto transport = std::make_shared<FakeTransport>();
    std::int64_t next_context = 1;
    transport->respond(with_world([](const std::string&, const json&) -> Answer { return string_result("v"); }, &next_context));
    const auto limit = std::chrono::seconds(3);
    ASSERT_TRUE(run_task(engine_eval(handle(transport), limit, World::Isolated, "return 1;", {})));
    // The event travels through the subscription that the first evaluation's attach made. This
    // frame has a parent, so the cached context stays and the second evaluation still uses context
    // 1.
    transport->fire("orvane-tab-1", "Page.frameNavigated", {{"frame", {{"id", "CHILD"}, {"parentId", "MAIN"}}}});
    ASSERT_TRUE(run_task(engine_eval(handle(transport), limit, World::Isolated, "return 1;", {})));
    // Without a parent it is the main frame: its old document is gone and the world with it. The
    // state forgets context 1 at once, so the next call makes a world without first running into a
    // stale error.
    transport->fire("orvane-tab-1", "Page.frameNavigated", {{"frame", {{"id", "MAIN"}}}});
    ASSERT_TRUE(run_task(engine_eval(handle(transport), limit, World::Isolated, "return 1;", {})));
    const auto sent = transport->sent();
    std::vector<json> contexts;
    for (const auto& s : sent) {
        if (s.method == "Runtime.callFunctionOn") contexts.push_back(s.params["executionContextId"]);
    }
    // One entry for each evaluation: the first made context 1, the child's navigation kept it, and
    // the main frame's led to context 2.
    EXPECT_EQ(contexts, (std::vector<json>{1, 1, 2}));
}

TEST(EngineEvaluate, WorldSetupFailures) {
    struct Case {
        json frame_tree;
        json world;
        std::string expected;
    };
    // The ids are checked for their type and not just for being there: a frame id of 5 is not a
    // string and a context of 1.5 is not an integer. Either one ends the setup with its own
    // message, before any function is called.
    const Case cases[] = {
        {json::object(), {{"executionContextId", 1}}, "no main frame"},
        {{{"frameTree", {{"frame", {{"id", 5}}}}}}, {{"executionContextId", 1}}, "no main frame"},
        {{{"frameTree", {{"frame", {{"id", "M"}}}}}}, {{"executionContextId", 1.5}}, "no isolated world context"},
        {{{"frameTree", {{"frame", {{"id", "M"}}}}}}, json::object(), "no isolated world context"},
    };
    for (const auto& c : cases) {
        auto transport = std::make_shared<FakeTransport>();
        // Captures the case by reference, which holds because the transport is made and dropped
        // within the same round of the loop.
        transport->respond([&](const std::string& method, const json&) -> Answer {
            if (method == "Page.getFrameTree") return c.frame_tree;
            if (method == "Page.createIsolatedWorld") return c.world;
            return json::object();
        });
        const auto value = run_task(engine_eval(handle(transport), std::chrono::seconds(3), World::Isolated, "return 1;", {}));
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().message, c.expected);
    }
}

TEST(EngineEvaluate, TimeLimitCoversAHangingAttach) {
    auto transport = std::make_shared<FakeTransport>();
    // No call gets a reply, so the evaluation hangs at `Page.enable`, before any script is sent.
    // The limit therefore has to be set around the attach as well as the evaluation.
    transport->respond([](const std::string&, const json&) -> Answer { return std::nullopt; });
    const auto started = std::chrono::steady_clock::now();
    // 1500 ms is reported as "1 s", because the message drops the part of a second; 2500 ms gives
    // "2 s" in the same way.
    const auto value = run_task(engine_eval(handle(transport), std::chrono::milliseconds(1500), World::Page, "return 1;", {}));
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message, "the page did not answer within 1 s");
    // The lower bound leaves 100 ms of slack for timers and clocks. It shows that the call really
    // waited and did not give up at once; there is no upper bound, which a slow machine could
    // miss.
    EXPECT_GE(waited, std::chrono::milliseconds(1400));
    EXPECT_EQ(value.error().code, base::ErrorCode::Unavailable);
    EXPECT_EQ(did_not_answer(std::chrono::milliseconds(2500)).error().message, "the page did not answer within 2 s");
    EXPECT_EQ(did_not_answer(std::chrono::seconds(20)).error().message, "the page did not answer within 20 s");
    // The time-out started the tab's recovery; the transport's owner ends it before letting go.
    EXPECT_EQ(transport->recoveries().running(), 1U);
    run_task(transport->recoveries().stop_all());
}

// --- recovery of a tab that stopped answering ----------------------------------------------------

// Only a tab that leaves the probe unanswered has its script stopped: a page that answers, even
// with an error, is left alone.
TEST(EngineRecovery, OnlyAnUnansweredProbeStopsThePagesScript) {
    struct Case {
        const char* name;
        Answer probe;
        std::vector<std::string> sent;
    };
    // A null answer plays the page that hangs. The lists begin with `Runtime.evaluate` and hold no
    // `Page.enable`: the recovery does not attach first, as that call could get stuck on the same
    // page.
    const Case cases[] = {
        {"answers", json{{"result", {{"type", "number"}, {"value", 0}}}}, {"Runtime.evaluate"}},
        {"answers with an error", error("Execution context was destroyed."), {"Runtime.evaluate"}},
        {"never answers", std::nullopt, {"Runtime.evaluate", "Runtime.terminateExecution"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto transport = std::make_shared<FakeTransport>();
        transport->respond([&](const std::string& method, const json&) -> Answer {
            // The explicit `Answer` gives both branches of the conditional the same type.
            // `Runtime.terminateExecution` gets an empty object, so the recovery can finish once
            // it has stopped the script.
            return method == "Runtime.evaluate" ? c.probe : Answer(json::object());
        });
        // Runs the recovery to its end, so in the third case this line waits until the probe's own
        // time limit has passed.
        run_task(recover_if_unresponsive(handle(transport)));
        EXPECT_EQ(transport->methods(), c.sent);
    }
}

// One recovery per tab at a time; stopping ends each at the wait it is in (here the probe, so the
// script is never stopped) and frees the tab for the next one. Other failures start none.
TEST(EngineRecovery, OneRecoveryPerTabAndStoppingEndsThem) {
    auto transport = std::make_shared<FakeTransport>();
    transport->respond([](const std::string& method, const json&) -> Answer {
        // A refused attach is a failure that comes with an answer, so it must not count as a tab
        // that hangs. The remaining methods get no reply, which keeps the recoveries below waiting
        // at their probe.
        if (method == "Page.enable") return error("refused");
        return std::nullopt;
    });
    const auto refused = run_task(engine_eval(handle(transport), std::chrono::seconds(5), World::Page, "return 1;", {}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(transport->recoveries().running(), 0U);
    transport->clear_sent();

    start_recovery(handle(transport));
    // The tab already has a recovery running, so this second start adds nothing. The other tab has
    // its own place, which makes the count 2 and not 3.
    start_recovery(handle(transport));
    start_recovery(handle(transport, "orvane-tab-2"));
    EXPECT_EQ(transport->recoveries().running(), 2U);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // The recoveries run on other threads, so the test waits up to a second for both probes to go
    // out. Stopping sooner could end a recovery before it has sent anything, and the check below
    // would fail by chance.
    while (transport->sent().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(transport->methods(), (std::vector<std::string>{"Runtime.evaluate", "Runtime.evaluate"}));

    run_task(transport->recoveries().stop_all());
    EXPECT_EQ(transport->recoveries().running(), 0U);
    // Still the two probes. Being stopped must not be taken for an unanswered probe, or each
    // recovery would have sent `Runtime.terminateExecution` on its way out.
    EXPECT_EQ(transport->methods().size(), 2U);
    // `start` is true only if the tab was free, so this fails if a stopped recovery leaves its
    // entry behind. The new one hangs at its probe too and has to be stopped before the transport
    // goes.
    EXPECT_TRUE(transport->recoveries().start("orvane-tab-1", recover_if_unresponsive(handle(transport))));
    run_task(transport->recoveries().stop_all());
}

// --- history and page information ----------------------------------------------------------------

json history(json index, json entries) { return {{"currentIndex", std::move(index)}, {"entries", std::move(entries)}}; }

// Three entries whose ids, 11 to 13, differ from their positions, 0 to 2, so a test notices if the
// position is sent in place of the id. The last has no title on purpose.
json abc() {
    return json::array({{{"id", 11}, {"url", "http://h/a"}, {"title", "A"}},
                        {{"id", 12}, {"url", "http://h/b"}, {"title", "B"}},
                        {{"id", 13}, {"url", "http://h/c"}}});
}

TEST(EngineHistory, MovesPickTheNeighbourEntry) {
    struct Case {
        json reply;
        HistoryMove move;
        std::optional<std::int64_t> entry;  // nullopt: the error below
        std::string error;
    };
    // Back from position 2 and forward from position 0 both land on position 1, whose id is 12. A
    // move past either end has no target, and neither has a neighbour whose id is missing or is
    // the floating-point 7.0. A missing entry list, or an index given as a string, makes the whole
    // history malformed.
    const Case cases[] = {
        {history(2, abc()), HistoryMove::Back, 12, ""},
        {history(0, abc()), HistoryMove::Forward, 12, ""},
        {history(0, abc()), HistoryMove::Back, std::nullopt, "there is no page to go to"},
        {history(2, abc()), HistoryMove::Forward, std::nullopt, "there is no page to go to"},
        {json{{"currentIndex", 1}}, HistoryMove::Back, std::nullopt, "malformed navigation history"},
        {history("1", abc()), HistoryMove::Back, std::nullopt, "malformed navigation history"},
        {history(1, json::array({{{"id", 7.0}}, {{"id", 8}}})), HistoryMove::Back, std::nullopt, "there is no page to go to"},
        {history(1, json::array({{{"url", "x"}}, {{"id", 8}}})), HistoryMove::Back, std::nullopt, "there is no page to go to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.dump());
        auto transport = std::make_shared<FakeTransport>();
        transport->respond([&](const std::string& method, const json&) -> Answer {
            if (method == "Page.getNavigationHistory") return c.reply;
            return json::object();
        });
        const auto moved = run_task(go_history(handle(transport), c.move));
        const auto sent = transport->sent();
        if (c.entry) {
            ASSERT_TRUE(moved);
            ASSERT_EQ(sent.back().method, "Page.navigateToHistoryEntry");
            EXPECT_EQ(sent.back().params, (json{{"entryId", *c.entry}}));
        } else {
            ASSERT_FALSE(moved);
            EXPECT_EQ(moved.error().message, c.error);
            // The last request is then the reading of the history: a move without a target must
            // not make the page navigate.
            EXPECT_NE(sent.back().method, "Page.navigateToHistoryEntry");
        }
    }
}

TEST(EngineHistory, ReloadsNeverReadTheHistory) {
    auto transport = std::make_shared<FakeTransport>();
    transport->respond([](const std::string& method, const json&) -> Answer {
        // Reading the history fails here, so a reload that looked at it first would fail as well.
        // The count of three requests below confirms that it is not even asked for.
        if (method == "Page.getNavigationHistory") return error("unreadable");
        return json::object();
    });
    ASSERT_TRUE(run_task(go_history(handle(transport), HistoryMove::Reload)));
    ASSERT_TRUE(run_task(reload_page(handle(transport))));
    // One attach serves both reloads, so the requests are `Page.enable` and two reloads. They
    // differ in the cache: `HistoryMove::Reload` may use it, `reload_page` goes round it.
    const auto sent = transport->sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].method, "Page.reload");
    EXPECT_EQ(sent[1].params, (json{{"ignoreCache", false}}));
    EXPECT_EQ(sent[2].params, (json{{"ignoreCache", true}}));
}

TEST(EngineHistory, PageInfoAndTitleTolerateOddHistories) {
    struct Case {
        json reply;
        Answer ready_state;
        std::string url;
        bool loading;
        std::string title;
    };
    // Anything but "complete" counts as loading, including a ready state that could not be read,
    // so a caller does not take an unknown page for a finished one. A history without entries, or
    // an index of -1, gives an empty address and title and no error; an entry without a title
    // gives an empty title too.
    const Case cases[] = {
        {history(1, abc()), string_result("complete"), "http://h/b", false, "B"},
        {history(1, abc()), string_result("interactive"), "http://h/b", true, "B"},
        {history(2, abc()), string_result("complete"), "http://h/c", false, ""},
        {json{{"currentIndex", 0}}, string_result("complete"), "", false, ""},
        {history(-1, abc()), string_result("complete"), "", false, ""},
        {history(1, abc()), error("the world could not be made"), "http://h/b", true, "B"},
        {history(1, abc()), json{{"result", {{"type", "undefined"}}}}, "http://h/b", true, "B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.dump());
        auto transport = std::make_shared<FakeTransport>();
        transport->respond(with_world([&](const std::string& method, const json&) -> Answer {
            if (method == "Page.getNavigationHistory") return c.reply;
            return c.ready_state;
        }));
        const auto info = run_task(page_info(handle(transport)));
        // The result is a success even where the ready state call fails, since the address is
        // already known from the history.
        ASSERT_TRUE(info);
        EXPECT_EQ(*info, (PageInfo{c.url, c.loading}));
        const auto title = run_task(current_history_entry(handle(transport)));
        ASSERT_TRUE(title);
        EXPECT_EQ(*title, c.title);
    }
}

TEST(EngineHistory, EngineOperationsLookUpTheTabAndBoundTheWait) {
    auto transport = std::make_shared<FakeTransport>();
    int lookups = 0;
    const TabWebview unknown = [&](std::string_view id) -> base::Result<WebviewHandle> {
        ++lookups;
        return base::fail(base::ErrorCode::NotFound, "no tab " + std::string(id));
    };
    // The lookup's own error is passed on unchanged, so the caller can still tell an unknown tab
    // from a page that does not answer.
    const auto missing = run_task(engine_page_info(unknown, "9"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "no tab 9");
    EXPECT_TRUE(transport->sent().empty());

    transport->respond([](const std::string&, const json&) -> Answer { return std::nullopt; });
    const TabWebview known = [&](std::string_view) -> base::Result<WebviewHandle> { return handle(transport); };
    const auto hung = run_task(engine_page_info(known, "1"));
    ASSERT_FALSE(hung);
    // No limit is passed in: the operation brings its own of two seconds, and this test takes
    // about that long to run.
    EXPECT_EQ(hung.error().message, "the page did not answer within 2 s");
    EXPECT_EQ(navigate_note(std::nullopt), "");
    // The note starts with a line break, so it can be appended to other text as it is; with
    // nothing to say it is empty and adds no blank line.
    EXPECT_EQ(navigate_note("blocked"), "\nnavigate: blocked");
    // The time-out above has started a recovery that uses this transport, so it is ended before
    // the transport goes out of scope.
    run_task(transport->recoveries().stop_all());
}

// --- native input --------------------------------------------------------------------------------

json down(std::string type, std::string key, std::string code, int vk, int mods, std::optional<std::string> text) {
    // Builds the expected key-down. One key code fills both the Windows and the native field.
    // `modifiers` is a sum of flags, as the cases below show: 1 for alt, 2 for ctrl, 4 for meta
    // and 8 for shift.
    json out = {{"type", std::move(type)},       {"key", key},  {"code", code}, {"windowsVirtualKeyCode", vk},
                {"nativeVirtualKeyCode", vk}, {"modifiers", mods}};
    // The text is what makes the event type something. Without it the two fields have to be
    // missing, not empty, because the comparison is made on the whole object.
    if (text) {
        out["text"] = *text;
        out["unmodifiedText"] = *text;
    }
    return out;
}

json up(std::string key, std::string code, int vk, int mods) {
    // A key-up never carries text, so that a key pressed and released types its character once.
    // Its key, code and modifiers match those of the key-down.
    return {{"type", "keyUp"}, {"key", key}, {"code", code}, {"windowsVirtualKeyCode", vk}, {"nativeVirtualKeyCode", vk}, {"modifiers", mods}};
}

TEST(EngineInput, KeyStepsBecomeKeyEventsOrText) {
    using Events = std::vector<json>;
    // The steps in the table are written by position: the characters, the characters without
    // modifiers, then shift, ctrl, alt and meta, and last the key code. A flag put in the wrong
    // place still compiles and tests another key.
    struct Case {
        const char* name;
        KeyStep step;
        std::variant<Events, std::string> expected;
    };
    // Ctrl and meta turn the press into a `rawKeyDown` without text, so a shortcut does not also
    // type its letter; alt keeps the text. Shift with "a" has to send "A". For "!" the second
    // field, "1", picks the physical key, Digit1. A letter with no known key, such as é, still
    // types but has an empty code and key code 0. Both Enter keys send the same key and differ in
    // `code`. An empty second field, or a control character with an unknown key code, is inserted
    // as plain text.
    const Case cases[] = {
        {"a", {"a", "a"}, Events{down("keyDown", "a", "KeyA", 65, 0, "a"), up("a", "KeyA", 65, 0)}},
        {"shift a", {"a", "a", true}, Events{down("keyDown", "A", "KeyA", 65, 8, "A"), up("A", "KeyA", 65, 8)}},
        {"ctrl a", {"a", "a", false, true}, Events{down("rawKeyDown", "a", "KeyA", 65, 2, std::nullopt), up("a", "KeyA", 65, 2)}},
        {"alt a", {"a", "a", false, false, true}, Events{down("keyDown", "a", "KeyA", 65, 1, "a"), up("a", "KeyA", 65, 1)}},
        {"meta a", {"a", "a", false, false, false, true}, Events{down("rawKeyDown", "a", "KeyA", 65, 4, std::nullopt), up("a", "KeyA", 65, 4)}},
        {"!", {"!", "1", true}, Events{down("keyDown", "!", "Digit1", 49, 8, "!"), up("!", "Digit1", 49, 8)}},
        {"7", {"7", "7"}, Events{down("keyDown", "7", "Digit7", 55, 0, "7"), up("7", "Digit7", 55, 0)}},
        {"?", {"?", "?", true}, Events{down("keyDown", "?", "Slash", 191, 8, "?"), up("?", "Slash", 191, 8)}},
        {"é", {"é", "é"}, Events{down("keyDown", "é", "", 0, 0, "é"), up("é", "", 0, 0)}},
        {"space", {" ", " ", false, false, false, false, 49}, Events{down("keyDown", " ", "Space", 32, 0, " "), up(" ", "Space", 32, 0)}},
        {"enter", {"\r", "\r", false, false, false, false, 36}, Events{down("keyDown", "Enter", "Enter", 13, 0, "\r"), up("Enter", "Enter", 13, 0)}},
        {"meta enter", {"\r", "\r", false, false, false, true, 36}, Events{down("rawKeyDown", "Enter", "Enter", 13, 4, std::nullopt), up("Enter", "Enter", 13, 4)}},
        {"numpad enter", {"\r", "\r", false, false, false, false, 76}, Events{down("keyDown", "Enter", "NumpadEnter", 13, 0, "\r"), up("Enter", "NumpadEnter", 13, 0)}},
        {"tab", {"\t", "\t", false, false, false, false, 48}, Events{down("rawKeyDown", "Tab", "Tab", 9, 0, std::nullopt), up("Tab", "Tab", 9, 0)}},
        {"shift tab", {"\t", "\t", true, false, false, false, 48}, Events{down("rawKeyDown", "Tab", "Tab", 9, 8, std::nullopt), up("Tab", "Tab", 9, 8)}},
        {"left", {"\xEF\x9C\x82", "\xEF\x9C\x82", false, false, false, false, 123}, Events{down("rawKeyDown", "ArrowLeft", "ArrowLeft", 37, 0, std::nullopt), up("ArrowLeft", "ArrowLeft", 37, 0)}},
        {"F12", {"\xEF\x9C\x8F", "\xEF\x9C\x8F", false, false, false, false, 111}, Events{down("rawKeyDown", "F12", "F12", 123, 0, std::nullopt), up("F12", "F12", 123, 0)}},
        {"hello", {"hello", ""}, std::string("hello")},
        {"tab as text", {"\t", ""}, std::string("\t")},
        {"unknown code", {"\x01", "\x01", false, false, false, false, 7}, std::string("\x01")},
        {"empty", {"", ""}, std::string("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = key_event_params(c.step);
        if (const auto* events = std::get_if<Events>(&c.expected)) {
            const auto* got = std::get_if<KeyEventPlan::Events>(&plan.plan);
            // Stops the test when the plan is of the other kind, since the next line reads through
            // the pointer.
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->params, *events);
        } else {
            const auto* got = std::get_if<KeyEventPlan::Text>(&plan.plan);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->text, std::get<std::string>(c.expected));
        }
    }
}

TEST(EngineInput, ClicksAreAMoveThenPressReleasePairs) {
    // A click count of 0 is treated as 1, so both rounds expect the move and one press with its
    // release.
    for (const std::uint8_t clicks : {0, 1}) {
        const auto calls = mouse_event_params(10.5, 20, clicks);
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].params, (json{{"type", "mouseMoved"}, {"x", 10.5}, {"y", 20.0}, {"button", "none"}, {"buttons", 0}}));
        EXPECT_EQ(calls[1].params, (json{{"type", "mousePressed"}, {"x", 10.5}, {"y", 20.0}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}}));
        EXPECT_EQ(calls[2].params, (json{{"type", "mouseReleased"}, {"x", 10.5}, {"y", 20.0}, {"button", "left"}, {"buttons", 0}, {"clickCount", 1}}));
        // Checked apart from the comparison above, because the JSON library holds 20 and 20.0 to
        // be equal. Only the type shows that the coordinate is sent as a floating-point number.
        EXPECT_TRUE(calls[0].params["y"].is_number_float());
    }
    // A double click is the move, then a first pair with a count of 1 and a second with a count of
    // 2. Index 3 is the second press.
    const auto dbl = mouse_event_params(1, 1, 2);
    ASSERT_EQ(dbl.size(), 5u);
    EXPECT_EQ(dbl[3].params["clickCount"], 2);
    // One move and 255 pairs make 1 + 2 * 255 = 511 calls. The largest count an 8-bit number holds
    // is also the one where an 8-bit loop counter would wrap round and never end.
    EXPECT_EQ(mouse_event_params(1, 1, 255).size(), 511u);
}

TEST(EngineInput, PointsOutsideTheViewAreRefusedAfterTheAttach) {
    // NaN is the value a plain `x < 0` test lets through, as comparisons with it are false;
    // infinity would pass as well. Neither can be written as a JSON number, so they have to be
    // refused before a request is built.
    for (const double x : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        auto transport = std::make_shared<FakeTransport>();
        const auto clicked = run_task(dispatch_input(handle(transport), Click{1, x, 10}));
        ASSERT_FALSE(clicked);
        EXPECT_EQ(clicked.error().message, "the point to click is outside the tab's view");
        // The attach has been sent but no mouse event, not even the move, so a refused click
        // leaves no trace in the page.
        EXPECT_EQ(transport->methods(), (std::vector<std::string>{"Page.enable"}));
    }
    auto transport = std::make_shared<FakeTransport>();
    transport->set_focus({false, true, false});
    // Negative zero is not below zero and passes. There is no upper bound either: y = 100000 is
    // sent as it stands, because this code does not compare the point with the size of the view.
    const auto far = run_task(dispatch_input(handle(transport), Click{1, -0.0, 100000}));
    ASSERT_TRUE(far);
    // A successful dispatch returns the focus state the transport reports, here with just the
    // second flag set.
    EXPECT_EQ(*far, (InputFocus{false, true, false}));
    EXPECT_EQ(transport->sent().back().params["y"], 100000.0);
}

TEST(EngineInput, FirstFailingMethodEndsTheSequence) {
    auto transport = std::make_shared<FakeTransport>();
    int key_events = 0;
    transport->respond([&](const std::string& method, const json&) -> Answer {
        if (method == "Input.insertText") return error("insert refused");
        if (method == "Input.dispatchKeyEvent") ++key_events;
        return json::object();
    });
    // The middle step has no unmodified characters, so it goes out as inserted text, which the
    // transport refuses. The key steps on either side show where the sequence stops.
    const Keys keys{{{"a", "a"}, {"hello", ""}, {"b", "b"}}};
    const auto typed = run_task(dispatch_input(handle(transport), keys));
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().message, "insert refused");
    EXPECT_EQ(key_events, 2);  // the first step's key-down and key-up; nothing of the third
    EXPECT_EQ(transport->methods().back(), "Input.insertText");
    // An empty list of keys is a success, even with a transport that refuses text: there is
    // nothing to send after the attach.
    EXPECT_TRUE(run_task(dispatch_input(handle(transport), Keys{})));
}

// --- screenshots ---------------------------------------------------------------------------------

TEST(EngineScreenshot, ParametersAndReplies) {
    EXPECT_EQ(screenshot_params(std::nullopt).params, (json{{"format", "png"}, {"fromSurface", true}}));
    // A clip also needs `captureBeyondViewport`, as the part below the visible area would
    // otherwise not be drawn. The clip starts at the page's corner with a scale of 1, so its size
    // is in CSS pixels.
    EXPECT_EQ(screenshot_params(ScreenshotClip{1280.5, 800}).params,
              (json{{"format", "png"},
                    {"fromSurface", true},
                    {"captureBeyondViewport", true},
                    {"clip", {{"x", 0}, {"y", 0}, {"width", 1280.5}, {"height", 800.0}, {"scale", 1}}}}));

    // The width in CSS pixels is preferred, and the older `layoutViewport` is read when that block
    // is missing.
    EXPECT_EQ(layout_viewport_width({{"cssLayoutViewport", {{"clientWidth", 1280}}}}), 1280.0);
    EXPECT_EQ(layout_viewport_width({{"cssLayoutViewport", {{"clientWidth", 1280.5}}}}), 1280.5);
    EXPECT_EQ(layout_viewport_width({{"layoutViewport", {{"clientWidth", 1024}}}}), 1024.0);
    // A CSS width of 0 gives no width at all. The older block is not used in its place, although
    // it holds 1280: the fall-back is for a missing block, not for an unusable number.
    EXPECT_EQ(layout_viewport_width({{"cssLayoutViewport", {{"clientWidth", 0}}}, {"layoutViewport", {{"clientWidth", 1280}}}}),
              std::nullopt);
    EXPECT_EQ(layout_viewport_width(json::object()), std::nullopt);

    // Eight base64 characters, two of them padding, decode to 8 / 4 * 3 - 2 = 4 bytes: the start
    // of a PNG signature. The decoder does not ask for a complete image.
    const auto bytes = decode_screenshot_reply({{"data", "iVBORw=="}});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
    // A missing image and one that is not a string get the same message. Text that is a string but
    // not base64, as with the asterisk below, gets its own.
    for (const json& reply : {json::object(), json{{"data", 5}}}) {
        EXPECT_EQ(decode_screenshot_reply(reply).error().message, "screenshot failed: no image");
    }
    EXPECT_EQ(decode_screenshot_reply({{"data", "iVB*Rw=="}}).error().message, "screenshot failed: the image is not base64");
}

TEST(EngineScreenshot, FullPageHeightIsMeasuredAndCapped) {
    struct Case {
        Answer height;
        std::optional<double> clip_height;  // nullopt: a viewport capture without metrics
    };
    // The page reports its height as a string. 20000 is cut to the cap of 16384 and 800 is kept.
    // Zero, a negative number, a word or a result that is not a string gives no usable height, and
    // the screenshot then falls back to the visible part instead of failing.
    const Case cases[] = {
        {string_result("20000"), 16384.0},
        {string_result("800"), 800.0},
        {string_result("0"), std::nullopt},
        {string_result("tall"), std::nullopt},
        {string_result("-5"), std::nullopt},
        {json{{"result", {{"type", "number"}, {"value", 800}}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto transport = std::make_shared<FakeTransport>();
        transport->respond(with_world([&](const std::string& method, const json&) -> Answer {
            if (method == "Runtime.callFunctionOn") return c.height;
            if (method == "Page.getLayoutMetrics") return json{{"cssLayoutViewport", {{"clientWidth", 800}}}};
            // Whatever is not the height or the metrics is answered as the capture, with a small
            // valid base64 image, so each case ends in a success.
            return json{{"data", "iVBORw=="}};
        }));
        const TabWebview lookup = [&](std::string_view) -> base::Result<WebviewHandle> { return handle(transport); };
        const auto png = run_task(engine_screenshot(lookup, "1", true));
        ASSERT_TRUE(png);
        const auto sent = transport->sent();
        const auto& capture = sent.back();
        ASSERT_EQ(capture.method, "Page.captureScreenshot");
        if (c.clip_height) {
            // The metrics are read right before the capture, and only when there is a height to
            // clip to: they supply the clip's width, here 800.
            EXPECT_EQ(sent[sent.size() - 2].method, "Page.getLayoutMetrics");
            EXPECT_EQ(capture.params["clip"]["height"], *c.clip_height);
            EXPECT_EQ(capture.params["clip"]["width"], 800.0);
        } else {
            EXPECT_FALSE(capture.params.contains("clip"));
            EXPECT_NE(sent[sent.size() - 2].method, "Page.getLayoutMetrics");
        }
    }
}

TEST(EngineScreenshot, MeasuringErrorsFailTheScreenshot) {
    auto transport = std::make_shared<FakeTransport>();
    transport->respond(with_world([](const std::string& method, const json&) -> Answer {
        if (method == "Runtime.callFunctionOn") {
            // A script that throws is a real error and fails the screenshot. That differs from an
            // unusable height, which leads to a capture of the visible part.
            return json{{"exceptionDetails", {{"exception", {{"description", "TypeError: no body"}}}}}};
        }
        return json{{"cssLayoutViewport", json::object()}};
    }));
    const TabWebview lookup = [&](std::string_view) -> base::Result<WebviewHandle> { return handle(transport); };
    const auto thrown = run_task(engine_screenshot(lookup, "1", true));
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().message, "TypeError: no body");

    // Called with a height directly, so the measuring script is not involved. The metrics hold no
    // width, and without one there is no clip to ask for.
    const auto no_width = run_task(capture_screenshot(handle(transport), 900.0));
    ASSERT_FALSE(no_width);
    EXPECT_EQ(no_width.error().message, "no layout viewport");
}

// --- site data -----------------------------------------------------------------------------------

TEST(EngineSiteData, StorageTypesFollowTheKindsInOrder) {
    using K = SiteDataKind;
    // One kind may stand for several of the protocol's storage types. Cookies and session storage
    // stand for none, because they are cleared by other calls.
    EXPECT_EQ(storage_kinds({K::Cache}), (std::vector<std::string>{"cache_storage", "shader_cache"}));
    EXPECT_EQ(storage_kinds({K::Cookies, K::SessionStorage}), std::vector<std::string>{});
    // The types are joined by commas without blanks and keep the order they were given in.
    EXPECT_EQ(clear_origin_params("http://h:1", {"local_storage", "indexeddb"}).params,
              (json{{"origin", "http://h:1"}, {"storageTypes", "local_storage,indexeddb"}}));
    // Each kind's name has to parse back to the same kind, so a kind added to one function and
    // forgotten in the other shows up once it is listed here.
    for (const auto kind : {K::Cookies, K::LocalStorage, K::SessionStorage, K::IndexedDB, K::Cache, K::ServiceWorkers, K::All}) {
        EXPECT_EQ(parse_site_data_kind(site_data_kind_name(kind)), kind);
    }
    // This is the protocol's word for the storage type, as in the call above, and not the name of
    // the kind. The two sets of names must not be mixed.
    EXPECT_EQ(parse_site_data_kind("indexeddb"), std::nullopt);
}

TEST(EngineSiteData, ClearingSendsEachStepInOrder) {
    using K = SiteDataKind;
    struct Case {
        std::vector<SiteDataKind> kinds;
        std::vector<std::string> methods;  // after the attach
        std::string storage_types;         // of the one storage call, if any
        std::vector<std::string> cleared;
    };
    // Repeated storage types are merged only when they stand next to each other: local storage
    // twice gives one entry, but with the cache in between it is sent twice. `All` becomes the
    // single type "all" and also runs the cookie and session storage steps, in the order storage,
    // cookies, session storage. `cleared` lists origins for storage and hosts for cookies.
    const Case cases[] = {
        {{}, {}, "", {}},
        {{K::Cache}, {"Storage.clearDataForOrigin"}, "cache_storage,shader_cache", {"http://h:8"}},
        {{K::LocalStorage, K::LocalStorage}, {"Storage.clearDataForOrigin"}, "local_storage", {"http://h:8"}},
        {{K::LocalStorage, K::Cache, K::LocalStorage}, {"Storage.clearDataForOrigin"}, "local_storage,cache_storage,shader_cache,local_storage", {"http://h:8"}},
        {{K::Cookies}, {"Network.getCookies", "Network.deleteCookies", "Network.deleteCookies", "Network.deleteCookies"}, "", {"h", "other"}},
        {{K::SessionStorage}, {"Page.getFrameTree", "Page.createIsolatedWorld", "Runtime.callFunctionOn"}, "", {"http://h:8"}},
        {{K::All},
         {"Storage.clearDataForOrigin", "Network.getCookies", "Network.deleteCookies", "Network.deleteCookies",
          "Network.deleteCookies", "Page.getFrameTree", "Page.createIsolatedWorld", "Runtime.callFunctionOn"},
         "all",
         {"http://h:8", "h", "other"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.storage_types + " " + std::to_string(c.kinds.size()));
        auto transport = std::make_shared<FakeTransport>();
        transport->respond(with_world([](const std::string& method, const json&) -> Answer {
            if (method == "Network.getCookies") {
                // Four cookies lead to three deletions, since the one whose name is a number is
                // skipped along with its domain. The domains "h" and ".h" are reported as one "h",
                // and "..other" loses both its dots.
                return json{{"cookies",
                             {{{"name", "a"}, {"domain", "h"}, {"path", "/x"}},
                              {{"name", "b"}, {"domain", ".h"}},
                              {{"name", 5}, {"domain", "skipped"}},
                              {{"name", "c"}, {"domain", "..other"}, {"path", "/"}}}}};
            }
            // The script that empties session storage returns null. That counts as a success; only
            // a throw or a failed call would end the run.
            if (method == "Runtime.callFunctionOn") return json{{"result", {{"type", "object"}, {"value", nullptr}}}};
            return json::object();
        }));
        const auto cleared = run_task(clear_site_data(handle(transport), c.kinds, "http://h:8", "h"));
        ASSERT_TRUE(cleared) << cleared.error().message;
        EXPECT_EQ(cleared->cleared, c.cleared);
        EXPECT_EQ(cleared->note, std::nullopt);
        auto sent = transport->sent();
        // The transport is new for each case, so the attach is the first request, even when there
        // are no kinds to clear. The indices used below count from the step after it.
        sent.erase(sent.begin());  // Page.enable
        std::vector<std::string> methods;
        methods.reserve(sent.size());
        for (const auto& s : sent) methods.push_back(s.method);
        EXPECT_EQ(methods, c.methods);
        for (const auto& s : sent) {
            if (s.method == "Storage.clearDataForOrigin") {
                EXPECT_EQ(s.params["storageTypes"], c.storage_types);
            }
            if (s.method == "Network.getCookies") {
                // Cookies are asked for by host under both schemes and without the origin's port
                // 8, as cookies are not kept apart by port.
                EXPECT_EQ(s.params, (json{{"urls", {"https://h/", "http://h/"}}}));
            }
        }
        const auto query = std::find(methods.begin(), methods.end(), "Network.getCookies");
        if (query != methods.end()) {
            const auto first = static_cast<std::size_t>(query - methods.begin()) + 1;
            // The deletion repeats the cookie's own name, domain and path, because those three
            // identify it. The dot in ".h" is kept here and removed only in the report, and a
            // missing path becomes "/".
            EXPECT_EQ(sent[first].params, (json{{"name", "a"}, {"domain", "h"}, {"path", "/x"}}));
            EXPECT_EQ(sent[first + 1].params, (json{{"name", "b"}, {"domain", ".h"}, {"path", "/"}}));
        }
    }
}

TEST(EngineSiteData, AFailedDeletionEndsTheRunAndANoteIsPassedOn) {
    auto transport = std::make_shared<FakeTransport>();
    int deletions = 0;
    transport->respond([&](const std::string& method, const json&) -> Answer {
        if (method == "Network.getCookies") {
            return json{{"cookies", {{{"name", "a"}, {"domain", "h"}}, {{"name", "b"}, {"domain", "h"}}, {{"name", "c"}, {"domain", "h"}}}}};
        }
        // The first two deletions succeed and the third fails. The caller then gets the error, not
        // a list of what was already deleted.
        if (method == "Network.deleteCookies" && ++deletions == 3) return error("cookie store busy");
        if (method == "Storage.clearDataForOrigin") return json{{"note", "cleared per site"}};
        return json::object();
    });
    const auto failed = run_task(clear_site_data(handle(transport), {SiteDataKind::Cookies}, "http://h", "h"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "cookie store busy");

    // The engine's reply to the storage call may carry a note, which is handed to the caller with
    // the result.
    const auto noted = run_task(clear_site_data(handle(transport), {SiteDataKind::LocalStorage}, "http://h", "h"));
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->note, "cleared per site");
}

TEST(EngineSiteData, APageThatStopsAnsweringGetsWhatWasReallyCleared) {
    auto transport = std::make_shared<FakeTransport>();
    transport->respond([&](const std::string& method, const json& params) -> Answer {
        if (method == "Network.getCookies") {
            return json{{"cookies", {{{"name", "a"}, {"domain", ".h.test"}}, {{"name", "b"}, {"domain", "other.test"}}}}};
        }
        // The deletion of the first cookie is answered and that of the second hangs, so the limit
        // strikes when part of the work is done.
        if (method == "Network.deleteCookies" && params["name"] == "b") return std::nullopt;  // never answers
        return json::object();
    });
    const auto partial = run_task(engine_clear_site_data(handle(transport), {SiteDataKind::Cookies}, "http://h.test",
                                                         "h.test", std::chrono::milliseconds(200)));
    ASSERT_TRUE(partial) << partial.error().message;
    EXPECT_FALSE(partial->complete);
    // The host is listed without its leading dot. The second cookie's host is missing, because a
    // host is added only once its deletion has been answered.
    EXPECT_EQ(partial->cleared, std::vector<std::string>{"h.test"});

    // Nothing cleared before the limit: a plain failure.
    transport->respond([](const std::string&, const json&) -> Answer { return std::nullopt; });
    // The tab is already attached, so the first request left without an answer is the storage
    // call, and nothing has been cleared by then.
    const auto none = run_task(engine_clear_site_data(handle(transport), {SiteDataKind::All}, "http://h.test", "h.test",
                                                      std::chrono::milliseconds(200)));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), did_not_answer(std::chrono::milliseconds(200)).error());
}

// --- script registration -------------------------------------------------------------------------

TEST(EngineScripts, InstallReplacesTheKeptRegistrations) {
    auto transport = std::make_shared<FakeTransport>();
    int next = 0;
    transport->respond([&](const std::string& method, const json&) -> Answer {
        // Identifiers are numbered from "1" in the order of the calls, so the tests below can say
        // which run a registration came from.
        if (method == "Page.addScriptToEvaluateOnNewDocument") return json{{"identifier", std::to_string(++next)}};
        return json::object();
    });
    ASSERT_TRUE(run_task(cdp_install(handle(transport), "CAPTURE", "LIBRARY")));
    auto sent = transport->sent();
    ASSERT_EQ(sent.size(), 3u);
    // A registered script runs in every frame of the page, so the source is wrapped to do its work
    // in the top window alone. The first script names no world and runs in the page's own.
    EXPECT_EQ(sent[1].params, (json{{"source", "if (window === window.top) {\nCAPTURE\n}"}}));
    // The second is registered for the isolated world, under the name that `isolated_world_params`
    // uses.
    EXPECT_EQ(sent[2].params, (json{{"source", "if (window === window.top) {\nLIBRARY\n}"}, {"worldName", "orvane-devmcp"}}));
    // The lookup returns the same state object that the installation wrote to, so the pointer can
    // be kept and read again after the later calls.
    const auto state = run_task(devtools_target_lookup(handle(transport)));
    EXPECT_EQ(state->cdp_state->script_ids(), (std::vector<std::string>{"1", "2"}));

    // The new registrations go in first, so a document starting in between is never without them.
    transport->clear_sent();
    ASSERT_TRUE(run_task(cdp_install(handle(transport), "CAPTURE", "LIBRARY")));
    sent = transport->sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(transport->methods(), (std::vector<std::string>{"Page.addScriptToEvaluateOnNewDocument",
                                                              "Page.addScriptToEvaluateOnNewDocument",
                                                              "Page.removeScriptToEvaluateOnNewDocument",
                                                              "Page.removeScriptToEvaluateOnNewDocument"}));
    // The removals name "1" and "2", the ids of the first run, although "3" and "4" have just been
    // added. Removing all the kept ids after storing the new ones would take out the new scripts
    // too.
    EXPECT_EQ(sent[2].params, (json{{"identifier", "1"}}));
    EXPECT_EQ(sent[3].params, (json{{"identifier", "2"}}));
    EXPECT_EQ(state->cdp_state->script_ids(), (std::vector<std::string>{"3", "4"}));

    transport->clear_sent();
    ASSERT_TRUE(run_task(cdp_uninstall(handle(transport))));
    EXPECT_EQ(transport->methods(), (std::vector<std::string>{"Page.removeScriptToEvaluateOnNewDocument",
                                                              "Page.removeScriptToEvaluateOnNewDocument"}));
    // The kept ids are emptied as well, so a second uninstall would not ask for scripts that are
    // already gone.
    EXPECT_TRUE(state->cdp_state->script_ids().empty());
}

TEST(EngineScripts, NoIdentifierIsLostWhenACallFails) {
    auto transport = std::make_shared<FakeTransport>();
    int next = 0;
    bool fail_second_add = true;
    transport->respond([&](const std::string& method, const json& params) -> Answer {
        if (method == "Page.addScriptToEvaluateOnNewDocument") {
            // Only the second registration names a world, so this fails the installation halfway,
            // after the first script has already been given "1".
            if (fail_second_add && params.contains("worldName")) return error("no such world");
            return json{{"identifier", std::to_string(++next)}};
        }
        // Refuses one particular identifier. "3" is reached after the second installation and sits
        // in the middle of the list that the uninstall works through.
        if (method == "Page.removeScriptToEvaluateOnNewDocument" && params["identifier"] == "3") {
            return error("removal refused");
        }
        return json::object();
    });
    // The first registration succeeded: its identifier is kept so the script can still be removed.
    const testing::LogCapture log("orvane_desktop::devmcp::engine=debug");
    const auto failed = run_task(cdp_install(handle(transport), "C", "L"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "no such world");
    EXPECT_TRUE(log.contains("devmcp: CDP install failed")) << log.text();
    EXPECT_TRUE(log.contains("orvane-tab-1")) << log.text();
    const auto state = run_task(devtools_target_lookup(handle(transport)));
    // Without this kept id the first script would go on running in each new document with no way
    // to remove it.
    EXPECT_EQ(state->cdp_state->script_ids(), (std::vector<std::string>{"1"}));

    fail_second_add = false;
    ASSERT_TRUE(run_task(cdp_install(handle(transport), "C", "L")));
    // The repeated installation added "2" and "3" and then removed the "1" left over from the
    // failed one.
    EXPECT_EQ(state->cdp_state->script_ids(), (std::vector<std::string>{"2", "3"}));
    // Makes the list "2", "3", "4", so there is a further identifier after the one whose removal
    // is refused.
    state->cdp_state->append_script_ids({"4"});

    // A failed removal goes on with the others, reports the first error and keeps its identifier.
    transport->clear_sent();
    const auto removed = run_task(cdp_uninstall(handle(transport)));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, "removal refused");
    EXPECT_TRUE(log.contains("devmcp: CDP uninstall failed")) << log.text();
    // All three removals were sent. "2" and "4" are gone, and "3" stays in the list so that a
    // later uninstall can try it again.
    EXPECT_EQ(transport->methods().size(), 3u);
    EXPECT_EQ(state->cdp_state->script_ids(), (std::vector<std::string>{"3"}));
}

TEST(EngineScripts, InstallationsOfOneTabTakeTurns) {
    auto transport = std::make_shared<FakeTransport>();
    int next = 0;
    transport->respond([&](const std::string& method, const json&) -> Answer {
        if (method == "Page.addScriptToEvaluateOnNewDocument") return json{{"identifier", std::to_string(++next)}};
        return json::object();
    });
    // The runs share one executor and are all started before the first result is awaited, so they
    // really compete for the tab.
    auto executor = base::shared_runtime().executor();
    std::vector<std::future<base::Result<void>>> runs;
    runs.reserve(6);
    for (int i = 0; i < 6; ++i) runs.push_back(asio::co_spawn(executor, install_world_scripts(handle(transport), "C", "L"), asio::use_future));
    for (auto& run : runs) ASSERT_TRUE(run.get());
    // Each run removed exactly the two registrations of the one before it.
    const auto state = run_task(devtools_target_lookup(handle(transport)));
    // Two registrations are left, those of whichever run came last. If the runs overlapped, two of
    // them could read the same old ids, and the scripts of one would stay behind unrecorded.
    EXPECT_EQ(state->cdp_state->script_ids().size(), 2u);
    std::size_t removals = 0;
    for (const auto& m : transport->methods()) removals += m == "Page.removeScriptToEvaluateOnNewDocument";
    // The first run finds nothing to remove and each of the other five removes two: 5 * 2 = 10.
    EXPECT_EQ(removals, 10u);
}

}  // namespace
}  // namespace orvane::engine
