/*
 * Drives the test operations and script tool calls against a fake host and checks what the run
 * records, announces, masks or refuses. In most tests "begin" and then "stepStart" are sent first,
 * after which a tool call goes through the handler with traits looked up by tool name. The outcome
 * is then read from three places: the shared script state, the fake host's logs of requests and
 * the collected progress lines. Answers preset on the host stay in force until a test overwrites
 * or erases them. The last test needs no host and checks the functions that turn arguments into
 * targets and labels.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/files.h"
#include "fake_host.h"
#include "pagedata/secret_scope.h"
#include "test_runner/actions.h"
#include "test_runner/errors.h"
#include "test_runner/runner.h"
#include "testing/runtime_task.h"
#include "testing/temp_dir.h"

namespace orvane::test_runner {
namespace {

using fakes::FakeHost;
using fakes::FakeTab;
using nlohmann::json;
using orvane::testing::run_on_runtime;

// The traits the MCP catalogue gives the tools these tests call.
ToolCallTraits traits_of(std::string_view tool) {
    // The two lists are disjoint, and a name in neither, such as "snapshot" or "find", gets
    // default traits: it is not recorded and a stopped play run does not hold it back.
    constexpr std::string_view marked[] = {"back",      "click",  "forward", "hard_reload", "navigate",
                                           "press_key", "reload", "select",  "type"};
    constexpr std::string_view recorded[] = {"batch", "evaluate", "open_tab", "scroll", "wait_for"};
    if (std::ranges::find(marked, tool) != std::end(marked)) return {.marks_page = true, .paused_by_play = true};
    if (std::ranges::find(recorded, tool) != std::end(recorded)) return {.recorded_step = true, .paused_by_play = true};
    return {};
}

// The mask has a fixed length, so it gives away nothing about the secret: the 13 characters of
// "hunter2secret" and the 6 of "123456" both show as these six bullets.
const std::string bullets = "\u2022\u2022\u2022\u2022\u2022\u2022";

// GoogleTest builds a new fixture for each test, so host logs, state and progress start empty.
// Member order matters: the runner is constructed from the host and so must be declared after it,
// and the temporary directory, declared first, is destroyed last.
class ToolCallTest : public ::testing::Test {
protected:
    ToolCallTest() : runner(host) {
        host.runs_dir = temp.path() / "test-runs";
        host.tabs["t1"] = FakeTab{.id = "t1", .url = "https://shop.test/", .title = "Shop"};
    }
    // Builds a new context on every call, holding raw pointers to fixture members and a callback
    // that captures this, so a context must not outlive the fixture.
    RunContext ctx() {
        return RunContext{.host = &host, .runner = &runner, .script_run_id = "0a1b2c3d", .default_tab = "t1",
                          .progress = [this](std::string text) { progress.push_back(std::move(text)); }};
    }
    // A failed operation is reported but does not end the test: the helper then returns a null
    // JSON value. Operations that are meant to fail need the handler called directly.
    json op(const std::string& name, json args = json::object()) {
        auto answer = run_on_runtime(handle_test_op(ctx(), state, name, std::move(args)));
        EXPECT_TRUE(answer.has_value()) << name;
        return answer.value_or(json());
    }
    // Hands the result back unchecked, because many tests expect a refusal or failure and inspect
    // its error.
    base::Result<json> call(const std::string& tool, json args) {
        return run_on_runtime(handle_script_tool_call(ctx(), state, tool, traits_of(tool), std::move(args)));
    }
    // The host's log keeps growing during a test, so clear page_calls first when the count should
    // cover one case only.
    std::size_t marks() const { return static_cast<std::size_t>(std::ranges::count(host.page_calls, "markAction")); }
    // Valid only after "begin" and "stepStart", since both live and step are dereferenced
    // unchecked. The reference belongs to the current state and dangles once a test replaces that
    // state.
    const std::vector<test_records::Action>& actions() { return state->live->step->actions; }

    orvane::testing::TempDir temp;
    FakeHost host;
    TestRunner runner;
    std::shared_ptr<ScriptTestState> state = std::make_shared<ScriptTestState>();
    std::vector<std::string> progress;
};

// Markers, action screenshots and captions by record mode and tool class.
TEST_F(ToolCallTest, RecordModesDecideMarkersAndScreenshots) {
    struct Case {
        std::string record;
        std::string tool;
        bool marker;
        bool shot;
        bool caption;
    };
    // Two rows separate things that usually go together: "type" with recording off has a caption
    // but no marker, and "scroll" in "actions" mode is recorded with neither marker nor
    // screenshot.
    const Case cases[] = {
        {"off", "click", false, false, false},   {"off", "type", false, false, true},
        {"steps", "click", true, false, true},   {"actions", "click", true, true, true},
        {"video", "navigate", true, true, true}, {"actions", "scroll", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record + " " + c.tool);
        // A new state gives each row its own test and step, which is why exactly one action is
        // expected below.
        state = std::make_shared<ScriptTestState>();
        host.page_calls.clear();
        op("begin", json{{"record", c.record}});
        op("stepStart");
        ASSERT_TRUE(call(c.tool, json{{"ref", "e3"}, {"text", "hi"}}).has_value());
        EXPECT_EQ(marks(), c.marker ? 1u : 0u);
        ASSERT_EQ(actions().size(), 1u);
        EXPECT_EQ(actions()[0].shot.has_value(), c.shot);
        EXPECT_EQ(actions()[0].caption.has_value(), c.caption);
        EXPECT_EQ(actions()[0].point.has_value(), c.marker);
        // Holds for "navigate" too, because the shared arguments carry a ref and no url.
        EXPECT_EQ(actions()[0].target, "ref e3");
    }
    // Tools outside both classes pass through untouched.
    const auto before = actions().size();
    ASSERT_TRUE(call("snapshot", json::object()).has_value());
    EXPECT_EQ(actions().size(), before);
}

TEST_F(ToolCallTest, TypedTextIsMaskedAndLearned) {
    op("begin", json{{"record", "steps"}});
    op("stepStart");
    host.marker_reply["sensitive"] = true;  // a password field
    ASSERT_TRUE(call("type", json{{"ref", "e1"}, {"text", "hunter2secret"}}).has_value());
    EXPECT_EQ(actions().back().tool, "type");
    // The script did not ask for secrecy here; the page's reply that the field is sensitive is
    // enough to mask the text.
    EXPECT_EQ(actions().back().detail, bullets);
    EXPECT_EQ(state->live->secrets, std::vector<std::string>{"hunter2secret"});
    EXPECT_EQ(progress.back().find("hunter2secret"), std::string::npos);

    // A failed type is masked and learned too: the page may have taken part of it.
    host.tool_answers["type"] = base::fail(base::ErrorCode::InvalidData, "element e1 is not editable");
    ASSERT_FALSE(call("type", json{{"ref", "e1"}, {"text", "other-secret"}}).has_value());
    EXPECT_EQ(actions().back().detail, bullets);
    EXPECT_FALSE(actions().back().ok);
    EXPECT_EQ(actions().back().error, "element e1 is not editable");
    // Secrets are kept in the order they were typed, the failed one included.
    EXPECT_EQ(state->live->secrets, (std::vector<std::string>{"hunter2secret", "other-secret"}));
    // Typing the same secret again learns nothing new.
    ASSERT_FALSE(call("type", json{{"ref", "e1"}, {"text", "other-secret"}}).has_value());
    EXPECT_EQ(state->live->secrets.size(), 2u);

    // A plain field keeps the text.
    host.tool_answers.erase("type");
    host.marker_reply["sensitive"] = false;
    ASSERT_TRUE(call("type", json{{"locator", {{"role", "textbox"}, {"name", "City"}}}, {"text", "Lyon"}}).has_value());
    EXPECT_EQ(actions().back().detail, "Lyon");
    // The caption takes its label from the locator's name; with only a ref the label would be the
    // ref itself.
    EXPECT_EQ(actions().back().caption, "type «Lyon» into «City»");
}

// What the page draws is what the report says: a secret typed on request shows as the mask in the
// marker's caption, a later caption that carries it encoded too, and answers about the tab are masked
// for as long as the state lives.
TEST_F(ToolCallTest, MarkerCaptionsAndTabAnswersAreMasked) {
    op("begin", json{{"record", "actions"}});
    op("stepStart");
    ASSERT_TRUE(call("type", json{{"ref", "e2"}, {"text", "Kx9#Tq2$Lm"}, {"secret", true}}).has_value());
    ASSERT_FALSE(host.marker_requests.empty());
    // The mask has to be in place before the request leaves for the page, as the page draws what
    // it is sent.
    EXPECT_EQ(host.marker_requests.back()["typed"], bullets);
    EXPECT_EQ(actions().back().caption, "type «" + bullets + "» into «e2»");
    // The address carries the secret percent-encoded: # becomes %23 and $ becomes %24, so a search
    // for the raw text alone would miss it.
    ASSERT_TRUE(call("navigate", json{{"url", "https://shop.test/find?q=Kx9%23Tq2%24Lm"}}).has_value());
    const std::string caption = host.marker_requests.back()["caption"].get<std::string>();
    // Looks for "Kx9" because that prefix reads the same in the raw and the encoded form, so a
    // leak of either is caught.
    EXPECT_EQ(caption.find("Kx9"), std::string::npos) << caption;
    EXPECT_EQ(state->scope->tab_secrets()["t1"], std::vector<std::string>{"Kx9#Tq2$Lm"});
    // Counts this one secret instead of comparing the whole list, so entries held by anything else
    // would not matter.
    const auto held = [] { return std::ranges::count(pagedata::held_typed_secrets(), "Kx9#Tq2$Lm"); };
    EXPECT_EQ(held(), 1);
    // Replacing the pointer drops the fixture's reference to the old state. The count reaches 0
    // only if nothing else still keeps that state alive, so a stray copy would fail the next
    // check.
    state = std::make_shared<ScriptTestState>();
    EXPECT_EQ(held(), 0);
}

// A credential fill types a value the script never sees: the run still learns it from the host's
// answer, before a test begins and inside one, so whatever the page shows back is masked.
TEST_F(ToolCallTest, CredentialFillSecretIsLearnedFromTheHost) {
    host.typed_secret = "early-pass";
    ASSERT_TRUE(call("type", json{{"ref", "e1"}, {"credential", "admin"}}).has_value());
    // No test has begun, so live does not exist yet and the secret is kept on the script state
    // itself.
    EXPECT_EQ(state->secrets, std::vector<std::string>{"early-pass"});

    op("begin", json{{"record", "steps"}});
    op("stepStart", json{{"name", "log in"}});
    host.typed_secret = "s3cret-pw";
    ASSERT_TRUE(call("type", json{{"ref", "e1"}, {"credential", "admin"}, {"field", "password"}}).has_value());
    EXPECT_EQ(actions().back().detail, bullets);
    // The earlier secret is not copied into the live list, so masking has to consult both lists.
    EXPECT_EQ(state->live->secrets, std::vector<std::string>{"s3cret-pw"});
    host.typed_secret.reset();
    // The error quotes one secret from each list, so masking from the live list alone would let
    // "early-pass" reach the report.
    op("stepEnd", json{{"error", "page says: wrong password s3cret-pw (was early-pass)"}});
    const json answer = op("end");
    EXPECT_EQ(answer.dump().find("s3cret-pw"), std::string::npos) << answer.dump();
    // Walks the whole tree instead of naming files, so any new kind of output is checked as well.
    // A missing directory makes the iterator throw, which also fails the test.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(*host.runs_dir)) {
        if (!entry.is_regular_file()) continue;
        const std::string text = base::read_file(entry.path()).value_or("");
        EXPECT_EQ(text.find("s3cret-pw"), std::string::npos) << entry.path();
        EXPECT_EQ(text.find("early-pass"), std::string::npos) << entry.path();
    }
    for (const auto& line : progress) EXPECT_EQ(line.find("s3cret-pw"), std::string::npos) << line;
}

// What a recorded credential fill shows of itself, on the page and in the action: the project's
// plain text as written, the mask for a secret, a code, or a credential or field the project lacks.
TEST_F(ToolCallTest, CredentialFillShowsOnlyPlainConfigurationText) {
    // The user name and the "team" field are literal text, while the password and the one-time
    // secret are only references to stored values. That difference decides what may be shown.
    auto credentials = std::make_shared<std::map<std::string, projects::Credential>>();
    (*credentials)["demo"] = projects::Credential{
        .username = "demo@shop.test",
        .password = projects::SecretRef{projects::SecretRef::Kind::Keychain, "demo-pw"},
        .otp_secret = projects::SecretRef{projects::SecretRef::Kind::Local, "demo-otp"},
        .fields = {{"team", projects::CredentialField{std::string("blue-team")}}}};
    struct Case {
        const char* credential;
        const char* field;  // absent: the password
        std::optional<std::string> typed_secret;
        std::string shown;
    };
    // The last three rows type no reported secret and still expect the mask: "otpSecret" is a
    // reference, "nickname" is not a field of "demo", and "other" is not in the map. Not being
    // able to look a value up therefore means masking it.
    const Case cases[] = {
        {"demo", "username", std::nullopt, "demo@shop.test"}, {"demo", "team", std::nullopt, "blue-team"},
        {"demo", nullptr, "pw-from-keychain", bullets},       {"demo", "otp", "123456", bullets},
        {"demo", "otpSecret", std::nullopt, bullets},         {"demo", "nickname", std::nullopt, bullets},
        {"other", "username", std::nullopt, bullets},
    };
    for (const bool with_project : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.credential) + " " + (c.field ? c.field : "(password)") +
                         (with_project ? "" : " without a project"));
            state = std::make_shared<ScriptTestState>();
            host.marker_requests.clear();
            host.typed_secret = c.typed_secret;
            // The fixture's helpers build contexts without credentials, so this test calls the
            // handlers directly and uses one context for all three calls.
            RunContext context = ctx();
            if (with_project) context.credentials = credentials;
            ASSERT_TRUE(run_on_runtime(handle_test_op(context, state, "begin", json{{"record", "steps"}})).has_value());
            ASSERT_TRUE(run_on_runtime(handle_test_op(context, state, "stepStart", json::object())).has_value());
            json args = {{"locator", {{"role", "textbox"}, {"name", "Account"}}}, {"credential", c.credential}};
            if (c.field) args["field"] = c.field;
            ASSERT_TRUE(
                run_on_runtime(handle_script_tool_call(context, state, "type", traits_of("type"), args)).has_value());
            const std::string shown = with_project ? c.shown : bullets;
            // Exactly one request shows that "begin" and "stepStart" send no marker of their own,
            // so index 0 is the fill.
            ASSERT_EQ(host.marker_requests.size(), 1u);
            EXPECT_EQ(host.marker_requests[0]["typed"], shown);
            EXPECT_EQ(actions().back().detail, shown);
            EXPECT_EQ(actions().back().caption, "type «" + shown + "» into «Account»");
            // Only what the fill typed as a secret is learned; plain text stays plain.
            EXPECT_EQ(state->live->secrets,
                      c.typed_secret ? std::vector<std::string>{*c.typed_secret} : std::vector<std::string>{});
        }
    }
    host.typed_secret.reset();
}

TEST_F(ToolCallTest, OutcomesAndLimits) {
    op("begin", json{{"record", "off"}});
    // Outside any step: nothing is recorded.
    ASSERT_TRUE(call("click", json{{"ref", "e1"}}).has_value());
    op("stepStart");
    // The tool answers, but reports that it did not succeed. The call still returns a value, and
    // the action is marked failed with no error text, as there was no sentence to record.
    host.tool_answers["click"] = json{{"ok", false}};
    ASSERT_TRUE(call("click", json{{"ref", "e1"}}).has_value());
    EXPECT_FALSE(actions().back().ok);
    EXPECT_FALSE(actions().back().error.has_value());
    EXPECT_TRUE(progress.back().ends_with(" FAILED")) << progress.back();

    host.tool_answers["navigate"] = json{{"ok", true}, {"navigated", true}};
    ASSERT_TRUE(call("navigate", json{{"url", "https://shop.test/cart"}}).has_value());
    EXPECT_EQ(actions().back().target, "https://shop.test/cart");
    EXPECT_TRUE(actions().back().navigated);

    ASSERT_TRUE(call("press_key", json{{"key", "Enter"}}).has_value());
    EXPECT_EQ(actions().back().target, "key Enter");

    // Three actions are already in the step: click, navigate and key press. Sixty scrolls would
    // make 63, so the cap of 50 drops the last 13.
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(call("scroll", json::object()).has_value());
    EXPECT_EQ(actions().size(), 50u);
    const auto announced = progress.size();
    ASSERT_TRUE(call("scroll", json::object()).has_value());
    EXPECT_EQ(progress.size(), announced + 1);  // the 51st and later are still announced
}

// A navigation in a test run that brings no page of its address fails with a sentence, so the step
// fails instead of passing on the page it never left.
TEST_F(ToolCallTest, ANavigationThatBringsNoPageFails) {
    struct Case {
        const char* tool;
        json value;
        std::optional<std::string> at;  // where the tab's page is
        std::optional<std::string> error;
    };
    // The wait is printed in seconds with one decimal, so 2100 ms reads "2.1 s" and 2000 ms reads
    // "2.0 s". The "already there" row differs from the requested address only by a trailing slash
    // and still counts as the same page. A page that arrived but has not settled passes, and a
    // null "loaded" fails just like false.
    const Case cases[] = {
        {"navigate",
         {{"navigated", false}, {"waitedMs", 2100}},
         std::nullopt,
         "http://127.0.0.1:9/x did not load: no page of the address came within 2.1 s (the server did not answer)"},
        {"navigate",
         {{"navigated", false}, {"waitedMs", 2000}},
         "about:blank",
         "http://127.0.0.1:9/x did not load: no page of the address came within 2.0 s (the server did not answer)"},
        // Already there: nowhere to go is no failure.
        {"navigate", {{"navigated", false}, {"waitedMs", 2000}}, "http://127.0.0.1:9/x/", std::nullopt},
        {"navigate",
         {{"navigated", true}, {"settled", false}, {"url", "http://127.0.0.1:9/x"}},
         std::nullopt,
         std::nullopt},
        {"open_tab",
         {{"loaded", false}, {"tabId", "panel-mcp-1"}},
         std::nullopt,
         "http://127.0.0.1:9/x did not load: the tab opened, but no page of the address came within 10 s"},
        {"open_tab",
         {{"loaded", nullptr}, {"tabId", "panel-mcp-1"}},
         std::nullopt,
         "http://127.0.0.1:9/x did not load: the tab opened, but no page of the address came within 10 s"},
        {"open_tab", {{"loaded", true}, {"tabId", "panel-mcp-1"}}, std::nullopt, std::nullopt},
    };
    op("begin", json{{"record", "off"}});
    op("stepStart");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        host.tool_answers[c.tool] = c.value;
        // Assigned for every row, even when empty, so that one row's page address does not carry
        // over to the next.
        host.page_address = c.at;
        const auto answer = call(c.tool, json{{"url", "http://127.0.0.1:9/x"}});
        // The host returns a value in every row, so a failure here is the handler's own verdict,
        // and the same sentence must reach both the caller and the recorded action.
        if (c.error) {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error().message, *c.error);
            EXPECT_FALSE(actions().back().ok);
            EXPECT_EQ(actions().back().error, c.error);
        } else {
            ASSERT_TRUE(answer.has_value()) << answer.error().message;
            EXPECT_TRUE(actions().back().ok);
        }
    }
}

TEST_F(ToolCallTest, StoppedPlayRunRefusesPageActions) {
    // Play control works without "begin": only the play context is set, and the refusal does not
    // depend on a live test.
    state->play = PlayContext{.testId = "t", .control = RunControl::create("play-000000000001", "t", 0, false)};
    state->play->control->stop();
    EXPECT_EQ(call("click", json{{"ref", "e1"}}).error().message, "stopped by the user");
    EXPECT_TRUE(call("find", json{{"text", "x"}}).has_value());
    // The exact list proves that the click was refused before it reached the host, while "find",
    // which play does not pause, went through.
    EXPECT_EQ(host.tool_calls, std::vector<std::string>{"find"});
}

// A caller tells the user's stop from the run's own end by the code, not by the sentence.
TEST_F(ToolCallTest, StopRefusalsCarryWhoseStopItWas) {
    struct Case {
        const char* name;
        bool by_user;
        base::CodeName code;
    };
    for (const Case& c : {Case{"user", true, errors::stopped_by_user}, Case{"run ending", false, errors::run_ending}}) {
        SCOPED_TRACE(c.name);
        // Each row needs its own control, since a stop or interrupt from the row before would
        // still be set.
        state->play = PlayContext{.testId = "t", .control = RunControl::create("play-000000000001", "t", 0, false)};
        if (c.by_user) {
            state->play->control->stop();
        } else {
            // Raising the flag directly, without stop(), is what marks the refusal as the run's
            // own end.
            state->play->control->interrupt_flag()->store(true);
        }
        const auto refused = call("click", json{{"ref", "e1"}});
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(base::has_code(refused.error(), c.code)) << refused.error().code_name.value_or("none");
        // Both refusals share this general code, so only the code name tells them apart.
        EXPECT_EQ(refused.error().code, base::ErrorCode::Cancelled);
    }
    EXPECT_TRUE(host.tool_calls.empty());
}

TEST(ActionTarget, JsonAndLabel) {
    struct Case {
        json args;
        std::optional<std::string> target;
        std::string label;
    };
    // An nth of 1 is written into the target, while -1 is left out. A url alone yields no target
    // here, although a recorded "navigate" does show its address, so that text is not produced by
    // this function. JSON that is not an object gives an empty result instead of throwing.
    const Case cases[] = {
        {json{{"ref", "e12"}}, "ref e12", "e12"},
        {json{{"locator", {{"role", "button"}, {"name", "Pay"}, {"nth", 1}}}}, "button \"Pay\" nth 1", "Pay"},
        {json{{"locator", {{"text", "Sign in"}, {"nth", -1}}}}, "text \"Sign in\"", "Sign in"},
        {json{{"locator", json::object()}}, std::nullopt, ""},
        {json{{"url", "https://x.test"}}, std::nullopt, ""},
        {json("not an object"), std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(action_target_json(c.args), c.target);
        EXPECT_EQ(action_target_label(c.args, nullptr), c.label);
    }
    const json value = {{"target", {{"name", "Password"}}}};
    // The name reported in the tool's answer wins over the ref, giving "Password" and not "e4".
    EXPECT_EQ(action_target_label(json{{"ref", "e4"}}, &value), "Password");
    // A name that is not a string is passed over, and the label falls back to the ref.
    EXPECT_EQ(action_target_label(json{{"locator", {{"name", 5}}}, {"ref", "e4"}}, nullptr), "e4");
    EXPECT_TRUE(reports_failure(json{{"met", false}}));
    // Only a boolean false counts as failure; the string "false" does not.
    EXPECT_FALSE(reports_failure(json{{"ok", "false"}}));
}

}  // namespace
}  // namespace orvane::test_runner
