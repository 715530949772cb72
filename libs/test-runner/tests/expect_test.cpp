/*
 * Runs the expectRequest and expectNoErrors operations against a fake host that holds a canned
 * request feed and canned error groups. Each call goes through handle_test_op with a script state
 * that the fixture keeps, so begin, stepStart, an expectation and stepEnd build on one another
 * within one test. Two tests compare verdicts and wording case by case without a running test; the
 * other opens a step and checks that the expectation waits and leaves its verdict there.
 */
#include <gtest/gtest.h>

#include "fake_host.h"
#include "test_runner/runner.h"
#include "testing/runtime_task.h"
#include "testing/temp_dir.h"

namespace orvane::test_runner {
namespace {

using fakes::FakeHost;
using fakes::FakeTab;
using nlohmann::json;
using orvane::testing::run_on_runtime;

// Empty for a success, so comparing it with an expected message also fails when the operation was
// not refused.
std::string error_of(const OpResult& answer) { return answer ? std::string() : answer.error().message; }

class ExpectTest : public ::testing::Test {
protected:
    // The runner is built from host, so host must stay declared above it.
    ExpectTest() : runner(host) {
        host.runs_dir = temp.path() / "test-runs";
        host.tabs["t1"] = FakeTab{.id = "t1", .url = "http://127.0.0.1:8080/cart", .title = "Cart"};
        // Order matters: the two /api/pay entries differ only in status, and the later 201 is the
        // one expected as the most recent match.
        host.requests = {{"GET /cart 200", "http://127.0.0.1:8080/cart", "GET", 200},
                         {"POST /api/pay 404", "http://127.0.0.1:8080/api/pay", "POST", 404},
                         {"POST /api/pay 201", "http://127.0.0.1:8080/api/pay", "POST", 201}};
    }
    // Hands out raw pointers to fixture members, so the context must not outlive the test. Passing
    // nullopt leaves the call without a default tab.
    RunContext ctx(std::optional<std::string> tab = "t1") {
        return RunContext{.host = &host, .runner = &runner, .script_run_id = "0a1b2c3d", .default_tab = std::move(tab)};
    }
    OpResult op(std::string name, json args = json::object(), std::optional<std::string> tab = "t1") {
        return run_on_runtime(handle_test_op(ctx(std::move(tab)), state, std::move(name), std::move(args)));
    }

    orvane::testing::TempDir temp;
    FakeHost host;
    TestRunner runner;
    // Shared by all op calls of one test; gtest builds a new fixture for each test, so nothing
    // carries over.
    std::shared_ptr<ScriptTestState> state = std::make_shared<ScriptTestState>();
};

TEST_F(ExpectTest, RequestExpectationTable) {
    struct Case {
        std::string_view label;
        json args;
        bool pass;
        std::string text;
        std::optional<std::string> actual;
    };
    const Case cases[] = {
        {"the most recent match", json{{"urlContains", "/api/pay"}, {"method", "POST"}, {"timeoutMs", 0}}, true, "",
         "POST /api/pay 201"},
        {"a status that never came lists the nearby requests",
         json{{"urlContains", "/api/pay"}, {"status", 500}, {"timeoutMs", 0}}, false,
         "expect.request failed: request * «/api/pay» status 500 — got POST /api/pay 404; POST /api/pay 201",
         "POST /api/pay 404; POST /api/pay 201"},
        {"nothing like it", json{{"urlContains", "/nope"}, {"timeoutMs", 0}}, false,
         "expect.request failed: request * «/nope» any status — got no matching request was made",
         "no matching request was made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto answer = op("expectRequest", c.args);
        // An unmet expectation is still a successful answer with pass set to false; errors are
        // kept for calls that could not be judged.
        ASSERT_TRUE(answer.has_value()) << answer.error().message;
        EXPECT_EQ((*answer)["pass"], c.pass);
        EXPECT_EQ((*answer)["text"], c.text);
        EXPECT_EQ((*answer)["assertion"]["kind"], "request");
        // A missing "actual" reads as null here, which is what a case without a value expects.
        EXPECT_EQ((*answer)["assertion"].value("actual", json()), c.actual ? json(*c.actual) : json());
        if (!c.pass) {
            EXPECT_EQ((*answer)["assertion"]["message"], "waited 0 ms");
        }
    }
    // Without a test nothing is recorded and everything the feed holds counts.
    EXPECT_FALSE(state->live);
    EXPECT_EQ(host.request_filters.front()["since"], 0);

    const auto refused = op("expectRequest", json{{"status", "bogus"}, {"timeoutMs", 0}});
    EXPECT_EQ(error_of(refused), "status must be a code");
    EXPECT_EQ(error_of(op("expectRequest", json::object(), std::nullopt)),
              "no tab: pass tabId to run_script or to orvane.test");
    // The host's refusal has to reach the script word for word.
    host.refused_tools["network_requests"] = "the network_requests tool is turned off by the user (Orvane → Settings → Developer)";
    EXPECT_EQ(error_of(op("expectRequest")), host.refused_tools["network_requests"]);
}

TEST_F(ExpectTest, RequestExpectationWaitsAndRecordsIntoTheStep) {
    ASSERT_TRUE(op("begin", json{{"name", "Pay"}, {"record", "off"}}).has_value());
    ASSERT_TRUE(op("stepStart").has_value());
    // Forgets the filters seen so far, so that front() below is the expectation's own first query.
    host.request_filters.clear();
    const auto started = std::chrono::steady_clock::now();
    const auto answer = op("expectRequest", json{{"urlContains", "/late"}, {"timeoutMs", 450}});
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE((*answer)["pass"].get<bool>());
    // 50 ms under the timeout of 450, which leaves slack for a wait that ends a little early.
    EXPECT_GE(waited, std::chrono::milliseconds(400));
    // Polled every 200 ms from the step's own start, then once more for the nearby requests.
    EXPECT_GE(host.request_filters.size(), 3u);
    EXPECT_EQ(host.request_filters.front()["since"], 7);  // the fake's network mark at the step start
    ASSERT_EQ(state->live->step->assertions.size(), 1u);
    EXPECT_FALSE(state->live->step->assertions[0].pass);
    // No operation returned an error, yet the one failed assertion is enough to fail the step.
    const auto ended = op("stepEnd");
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ((*ended)["status"], "failed");
}

TEST_F(ExpectTest, NoErrorsTable) {
    host.error_groups = {
        json{{"kind", "exception"}, {"count", 2}, {"message", "TypeError: boom"}},
        json{{"kind", "http"}, {"count", 1}, {"message", "POST /api/pay failed with status of 401"},
             {"request", {{"status", 401}}}},
        json{{"kind", "console"}, {"count", 1}, {"message", "Request TIMEOUT"}},
    };
    struct Case {
        std::string_view label;
        json args;
        bool pass;
        std::string description;
        std::optional<std::string> actual;
    };
    // An empty kinds list selects nothing and passes, while leaving kinds out selects all three
    // groups. In the last case status 401 drops the http group and "timeout" matches "Request
    // TIMEOUT" whatever the letter case; 70000 and the string "409" do not show up in the
    // description.
    const Case cases[] = {
        {"everything new", json{{"waitMs", 0}}, false, "no new errors",
         "exception ×2 TypeError: boom; http ×1 POST /api/pay failed with status of 401; console ×1 Request TIMEOUT"},
        {"only exceptions", json{{"waitMs", 0}, {"kinds", json::array({"exception"})}}, false, "no new errors",
         "exception ×2 TypeError: boom"},
        {"no kind at all", json{{"waitMs", 0}, {"kinds", json::array()}}, true, "no new errors", std::nullopt},
        {"ignored status and text",
         json{{"waitMs", 0}, {"kinds", {"http", "console"}}, {"ignoreStatus", {401, 70000, "409"}}, {"ignore", json::array({"timeout"})}},
         true, "no new errors (ignoring status 401)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto answer = op("expectNoErrors", c.args);
        ASSERT_TRUE(answer.has_value()) << answer.error().message;
        EXPECT_EQ((*answer)["pass"], c.pass);
        EXPECT_EQ((*answer)["assertion"]["description"], c.description);
        EXPECT_EQ((*answer)["assertion"].value("actual", json()), c.actual ? json(*c.actual) : json());
    }
    EXPECT_EQ(error_of(op("expectNoErrors", json{{"kinds", "exception"}})), "kinds must be an array of kind names");
    // One unknown name refuses the whole list, even beside a valid one.
    EXPECT_EQ(error_of(op("expectNoErrors", json{{"kinds", {"exception", "warning"}}})),
              "unknown kind: use console, exception, rejection, http, network, slow, resource");
}

}  // namespace
}  // namespace orvane::test_runner
