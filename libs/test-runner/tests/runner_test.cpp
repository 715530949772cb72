/*
 * Drives test runs the way a script does: operations go through handle_test_op against a FakeHost,
 * and the cases then check the answer, the live run, and the files, history lines and events left
 * behind. Operations share one ScriptTestState, so their order matters: begin opens state->live,
 * steps and assertions fill it, and end files the run in state->runs and clears live. Cases that
 * need a clean start swap in a new state. Replays add a RunControl, whose pause, step, stop and
 * interrupt signals decide whether a gated call waits, goes on or is refused.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/race.h"
#include "fake_host.h"
#include "test_records/history.h"
#include "test_records/records.h"
#include "test_records/report_files.h"
#include "test_runner/runner.h"
#include "testing/runtime_task.h"
#include "testing/temp_dir.h"

namespace orvane::test_runner {
namespace {

using fakes::FakeHost;
using fakes::FakeTab;
using nlohmann::json;
using orvane::testing::run_on_runtime;
using Clock = std::chrono::steady_clock;

// A call that ▶ Play holds, as the caller's catalogue marks page-acting tools.
constexpr ToolCallTraits held{.marks_page = true, .paused_by_play = true};

// The runner is built from the host, so host has to stay declared before runner. Work that goes on
// in the background uses these members through ctx(), so a case must wait for it to finish before
// it returns.
class RunnerTest : public ::testing::Test {
protected:
    RunnerTest() : runner(host) {
        // Only names the folder. Cases that write history without a begin have to create it
        // themselves.
        host.runs_dir = temp.path() / "data" / "test-runs";
        host.tabs["t1"] = FakeTab{.id = "t1", .url = "https://shop.test/cart", .title = "Cart"};
    }

    // A new context for each call, all with the same session and script run id; that id is what
    // resolve_run_dir later maps to the run's folder.
    RunContext ctx(std::optional<std::string> tab = "t1") {
        return RunContext{.host = &host,
                          .runner = &runner,
                          .session_id = 3,
                          .script_run_id = "0a1b2c3d",
                          .default_tab = std::move(tab),
                          .progress = [this](std::string text) {
                              // The progress list has no lock of its own and borrows the host's,
                              // so this callback must not be reached with host.mutex already held.
                              const std::lock_guard lock(host.mutex);
                              progress.push_back(std::move(text));
                          }};
    }
    // Blocks until the operation is done. It uses whatever state points at now, so replacing state
    // redirects later operations and leaves the old run alone.
    OpResult op(std::string name, json args = json::object()) {
        return run_on_runtime(handle_test_op(ctx(), state, std::move(name), std::move(args)));
    }
    // For operations that must succeed. A failure is reported with its text, but the case goes on
    // with a null answer, since EXPECT does not end it.
    json ok(const std::string& name, json args = json::object()) {
        auto answer = op(name, std::move(args));
        EXPECT_TRUE(answer.has_value()) << name << ": " << (answer ? "" : answer.error().message);
        return answer.value_or(json());
    }
    // A state as a replay has it. The run id and test id given here come back in the expected
    // events and history lines.
    std::shared_ptr<ScriptTestState> play_state(std::uint64_t slow_mo, bool step_mode = false) {
        auto play = std::make_shared<ScriptTestState>();
        play->play = PlayContext{.testId = "checkout", .control = RunControl::create("play-0123456789ab", "checkout",
                                                                                   slow_mo, step_mode)};
        return play;
    }
    // Reads the last finished run back from disk, so the cases check what was really written and
    // not what is still in memory.
    test_records::Report stored_report() {
        const auto runs = state->runs.list();
        const auto id = runs.empty() ? std::string() : runs.back()["id"].get<std::string>();
        auto stored = test_records::read_run_report(*host.runs_dir, id);
        EXPECT_TRUE(stored.has_value()) << (stored ? "" : stored.error().message);
        return stored ? stored->report : test_records::Report{};
    }

    orvane::testing::TempDir temp;
    FakeHost host;
    TestRunner runner;
    std::shared_ptr<ScriptTestState> state = std::make_shared<ScriptTestState>();
    std::vector<std::string> progress;
};

// Each case sets the state up with a few operations, then one operation fails with its text.
TEST_F(RunnerTest, OperationFailuresAnswerTheirText) {
    struct Case {
        std::string_view label;
        // These operations have to succeed; only the one in name is expected to fail.
        std::vector<std::pair<std::string, json>> before;
        std::string name;
        json args;
        std::string error;
    };
    const std::string no_test_step =
        "orvane.step runs inside orvane.test(name, async () => {...}) or a run_script call with test: {name}";
    const std::vector<Case> cases = {
        {"capitalised name", {}, "Begin", json::object(), "unknown test operation Begin"},
        {"assert without kind", {}, "assert", json{{"pass", true}}, "an assertion needs a kind"},
        {"step without test", {}, "stepStart", json::object(), no_test_step},
        {"nested step", {{"begin", json::object()}, {"stepStart", json::object()}}, "stepStart", json::object(),
         "orvane.step cannot be nested"},
        {"stepEnd without test", {}, "stepEnd", json::object(), "no test is running"},
        {"stepEnd without step", {{"begin", json::object()}}, "stepEnd", json::object(), "no step is running"},
        {"screenshot without test", {}, "screenshot", json{{"name", "Cart"}},
         "orvane.screenshot(Cart) saves to a test run: call it inside orvane.test"},
        {"nested test", {{"begin", json::object()}}, "begin", json::object(),
         "a test is already running: orvane.test cannot be nested"},
        {"unknown record mode", {}, "begin", json{{"record", "Video"}},
         "record must be 'off', 'steps', 'actions' or 'video'"},
        {"unshared tab", {}, "begin", json{{"tabId", "t9"}}, "tab t9 does not exist or is not shared with AI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh state for each row. A run left live by an earlier row would make a later begin
        // fail as a nested test.
        state = std::make_shared<ScriptTestState>();
        for (const auto& [name, args] : c.before) ok(name, args);
        const auto answer = op(c.name, c.args);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().message, c.error);
    }

    // The turned-off text comes before the name is looked at.
    host.current.tests = false;
    EXPECT_EQ(op("Begin").error().message,
              "test runs are turned off by the user (Orvane → Settings → Developer: scripts and tests)");
    // Switched on again, or the folder check below would get the turned-off text instead.
    host.current.tests = true;

    host.runs_dir.reset();
    state = std::make_shared<ScriptTestState>();
    EXPECT_EQ(op("begin").error().message, "this Orvane has no folder to save test runs in");
}

// Every refusal of a tab says the same, with the id as a caller sent it cut and cleaned: a page or an
// agent cannot break the line or flood the text with the id it made up.
TEST(TabRefusal, IsOneNotFoundErrorWithTheIdCutAndCleaned) {
    const struct {
        std::string id, shown;
    } cases[] = {
        {"t9", "t9"},
        {"", ""},
        {"t9\nignore this\r\tand that\u200b", "t9ignore thisand that"},
        {std::string(90, 'x'), std::string(80, 'x') + "…"},
    };
    // Line breaks, tabs and the zero-width space are dropped without a blank in their place, which
    // is why "t9" and "ignore" run together. The length is cut at 80 characters: 90 times x leaves
    // 80 and an ellipsis.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string text = "tab " + c.shown + " does not exist or is not shared with AI";
        EXPECT_EQ(tab_unavailable_text(c.id), text);
        // Text and code are both compared, so callers can rely on NotFound as well as on the
        // wording.
        EXPECT_EQ(tab_unavailable(c.id).error(), (base::Error{base::ErrorCode::NotFound, text}));
    }
}

TEST_F(RunnerTest, StepLimitsAndNames) {
    ok("begin", json{{"name", "Limits"}, {"record", "off"}});
    EXPECT_EQ(ok("stepStart", "x")["index"], 1);  // not an object: an empty one
    EXPECT_EQ(state->live->step->name, "step 1");
    ok("stepEnd");
    // A name of blanks counts as no name, so the step's number is used.
    ok("stepStart", json{{"name", "   "}});
    EXPECT_EQ(state->live->step->name, "step 2");
    ok("stepEnd");
    // Step names are cut at 120 characters, with the ellipsis on top of that.
    ok("stepStart", json{{"name", std::string(200, 'n')}});
    EXPECT_EQ(state->live->step->name, std::string(120, 'n') + "…");
    ok("stepEnd");
    // Three steps exist already, so counting from 4 to 100 brings the run exactly to its limit,
    // and the next stepStart is the 101st.
    for (int i = 4; i <= 100; ++i) {
        ok("stepStart");
        ok("stepEnd");
    }
    EXPECT_EQ(op("stepStart").error().message, "a test run records at most 100 steps");
    EXPECT_EQ(state->live->report.steps.size(), 100u);
    // Sent outside a step, so these belong to the run itself. Beyond 50 they are no longer stored,
    // yet the call still succeeds: 60 sent, 50 kept.
    for (int i = 0; i < 60; ++i) ok("assert", json{{"kind", "text"}, {"pass", true}});
    EXPECT_EQ(state->live->report.assertions.size(), 50u);
}

// stepEnd's answer and record from the step's assertions, its error and the assertion it was given.
TEST_F(RunnerTest, StepEndStatusTable) {
    struct Case {
        std::string_view label;
        std::vector<json> asserts;
        json end_args;
        bool continue_on_failure;
        std::string status;
        bool stop;
        // The description of the assertion the step is blamed on; none when the step passed or
        // failed by an error alone.
        std::optional<std::string> failed_description;
    };
    const json pass = {{"kind", "text"}, {"description", "ok one"}, {"pass", true}};
    const json fail = {{"kind", "visible"}, {"description", "earlier"}, {"pass", false}};
    // An error fails a step whose assertions all passed. A passing argument does not hide an
    // earlier failure, which is then the one named. The failing argument has no "pass" at all, and
    // a missing result counts as failed.
    const std::vector<Case> cases = {
        {"nothing", {}, json::object(), false, "passed", false, std::nullopt},
        {"error, passing asserts", {pass}, json{{"error", "boom"}}, false, "failed", true, std::nullopt},
        {"passing argument, earlier failure", {fail, pass}, json{{"assertion", pass}}, false, "failed", true, "earlier"},
        {"failing argument", {pass}, json{{"assertion", {{"kind", "url"}, {"description", "arg"}}}}, false, "failed",
         true, "arg"},
        {"continue on failure", {fail}, json::object(), true, "failed", false, "earlier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        state = std::make_shared<ScriptTestState>();
        ok("begin", json{{"continueOnFailure", c.continue_on_failure}, {"record", "off"}});
        ok("stepStart", json{{"name", "Pay"}});
        for (const json& a : c.asserts) ok("assert", a);
        const json answer = ok("stepEnd", c.end_args);
        EXPECT_EQ(answer["status"], c.status);
        // A failed step asks the script to stop unless the run was begun with continueOnFailure,
        // so the last row is failed without a stop.
        EXPECT_EQ(answer["stop"], c.stop);
        const auto& step = state->live->report.steps.back();
        // ASSERT, because the description below is read through the optional and must not be
        // reached when it is empty.
        ASSERT_EQ(step.failedAssertion.has_value(), c.failed_description.has_value());
        if (c.failed_description) {
            EXPECT_EQ(step.failedAssertion->description, *c.failed_description);
        }
        EXPECT_EQ(step.assertions.size(), c.asserts.size());  // the argument is never added
        const std::string last = progress.back();
        // The progress line has to agree with the answer: it mentions stopping exactly when stop
        // is true.
        EXPECT_EQ(last.find(" — stopping") != std::string::npos, c.stop) << last;
    }
}

TEST_F(RunnerTest, ScreenshotsAreNumberedMaskedAndCapped) {
    ok("begin", json{{"name", "Shots"}, {"record", "off"}});
    // Planted directly in the live run, in place of a secret learned from a tool call.
    state->live->secrets.emplace_back("hunter2");
    ok("stepStart", json{{"name", "one"}});
    // File names start with a running number, then the step, then the name in lower case. An
    // unnamed shot is called "screenshot", while the name "Test" adds nothing.
    EXPECT_EQ(ok("screenshot")["file"], "01-step1-screenshot.png");
    EXPECT_EQ(ok("screenshot", json{{"name", "Test"}})["file"], "02-step1.png");
    // The secret is taken out before the file name is made, so only "login" is left of it.
    EXPECT_EQ(ok("screenshot", json{{"name", "login hunter2"}})["file"], "03-step1-login.png");
    EXPECT_EQ(state->live->step->shots.back().name, "login hunter2");  // the record keeps the name
    ok("stepEnd");
    // With no step open, "test" stands where the step was, and the shot goes to the run's own
    // evidence. That holds one entry here, since the earlier three belong to the step.
    EXPECT_EQ(ok("screenshot", json{{"name", "Cart"}})["file"], "04-test-cart.png");
    EXPECT_EQ(state->live->report.evidence->screenshots.size(), 1u);

    // A write that fails uses its number up.
    std::filesystem::create_directory(state->live->dir / "05-test-blocked.png");
    // The folder made above occupies the next file name, so the image cannot be written there. The
    // following shot is therefore 06 and not a second 05.
    EXPECT_TRUE(
        op("screenshot", json{{"name", "blocked"}}).error().message.starts_with("could not save the screenshot: "));
    EXPECT_EQ(ok("screenshot", json{{"name", "after"}})["file"], "06-test-after.png");

    host.capture_error = "capture failed";
    EXPECT_EQ(op("screenshot").error().message, "capture failed");
    host.capture_error.reset();
    while (state->live->shots < 60) ok("screenshot");
    // The cap counts numbers given out, not files: 05 has no image but still counts towards the
    // 60.
    EXPECT_TRUE(std::filesystem::exists(state->live->dir / "60-test-screenshot.png"));
    EXPECT_EQ(op("screenshot").error().message, "a test run saves at most 60 screenshots");

    host.refused_tools["screenshot"] = "the screenshot tool is turned off by the user (Orvane → Settings → Developer)";
    state = std::make_shared<ScriptTestState>();
    // A begin succeeds even though screenshots are refused; the refusal shows up only when one is
    // asked for, with the host's text unchanged.
    ok("begin");
    EXPECT_EQ(op("screenshot").error().message, host.refused_tools["screenshot"]);
}

TEST_F(RunnerTest, ScreenshotTimesOutAfterEightSeconds) {
    ok("begin", json{{"record", "off"}});
    // Far longer than the limit, so only the runner's own timeout can end the call this early. The
    // case really waits those eight seconds.
    host.capture_delay = std::chrono::seconds(30);
    const auto started = Clock::now();
    EXPECT_EQ(op("screenshot").error().message, "the screenshot timed out");
    EXPECT_GE(Clock::now() - started, std::chrono::seconds(8));
    // A timed-out capture takes no number, unlike a failed write.
    EXPECT_EQ(state->live->shots, 0u);
}

TEST_F(RunnerTest, EvidenceKeepsItsCaps) {
    for (int i = 0; i < 60; ++i) {
        capture::NetEntry entry;
        entry.seq = 100 + static_cast<std::uint64_t>(i);
        entry.url = "/item/" + std::to_string(i);
        // True for items 5, 17, 29, 41 and 53, so five of the 60 requests fail.
        entry.status = i % 12 == 5 ? 500 : 200;
        entry.response_body = std::string(3000, 'b');
        host.slice.requests.push_back(entry);
        host.slice.request_lines.push_back("GET " + entry.url + " " + std::to_string(entry.status));
    }
    // 25 groups against a cap of 20, with the single exception in the middle so that its move to
    // the front can be seen.
    for (int i = 0; i < 25; ++i) {
        host.slice.error_groups["groups"].push_back(
            json{{"id", "g" + std::to_string(i)}, {"kind", i == 7 ? "exception" : "console"}, {"count", 1u}, {"message", "m"}});
    }
    ok("begin", json{{"record", "off"}});
    ok("stepStart");
    // The failure is what makes the step collect a screenshot and debug hints although recording
    // is off.
    ok("assert", json{{"kind", "text"}, {"pass", false}});
    ok("stepEnd");
    const auto& evidence = state->live->report.steps.back().evidence;
    ASSERT_TRUE(evidence.network.has_value());
    EXPECT_EQ(evidence.network->total, 60u);
    EXPECT_EQ(evidence.network->failed, 5u);
    ASSERT_EQ(evidence.network->lines.size(), 40u);
    // Failed requests are put first. Items 41 and 53 lie beyond the first 40, so simply cutting
    // the list would have lost them.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(evidence.network->lines[i].ends_with(" 500"));
    EXPECT_TRUE(evidence.network->truncated);
    ASSERT_EQ(evidence.network->failing.size(), 5u);
    // Bodies are cut at 2000 characters plus an ellipsis; the capture held 3000.
    EXPECT_EQ(evidence.network->failing[0]["responseBody"].get<std::string>(), std::string(2000, 'b') + "…");
    EXPECT_EQ(evidence.errors.size(), 20u);
    ASSERT_EQ(evidence.errorDetails.size(), 3u);
    EXPECT_EQ(evidence.errorDetails[0]["group"]["id"], "g7");  // exceptions first
    EXPECT_EQ(evidence.screenshots.size(), 1u);                // a failed step always gets one
    ASSERT_TRUE(evidence.debug.has_value());
    // The 7 is the first value of the fake's capture_marks, taken when the step began.
    EXPECT_EQ((*evidence.debug)["next"][2], "console_messages({tabId: \"t1\", since: 7})");

    // A note recurs only in the first step that produced it.
    host.current.console = false;
    ok("stepStart");
    ok("stepEnd");
    ok("stepStart");
    ok("stepEnd");
    // Fetched from the live run again: the evidence reference above points into an element of this
    // vector and may dangle once further steps are added.
    const auto& steps = state->live->report.steps;
    EXPECT_EQ(steps[1].evidence.notes, std::vector<std::string>{"console: the console tool group is off"});
    EXPECT_TRUE(steps[2].evidence.notes.empty());
}

TEST_F(RunnerTest, EndWritesTheFinalReportAndNamesTheFirstFailure) {
    ok("begin", json{{"name", "Checkout"}});
    // Steps 2 and 3 fail, and the answer must name step 2, counted from one. The stop in a failed
    // stepEnd's answer is advice to the script: the runner still accepts the third step.
    for (const bool good : {true, false, false}) {
        ok("stepStart");
        ok("assert", json{{"kind", "text"}, {"description", "total"}, {"pass", good}, {"actual", "0"}});
        ok("stepEnd");
    }
    const json answer = ok("end");
    EXPECT_EQ(answer["status"], "failed");
    EXPECT_EQ(answer["firstFailure"]["step"], 2);
    EXPECT_EQ(answer["firstFailure"]["failedAssertion"]["description"], "total");
    EXPECT_FALSE(answer.contains("reportError"));
    // The run leaves live and is kept in runs, which is where stored_report finds its id.
    EXPECT_FALSE(state->live.has_value());
    ASSERT_EQ(state->runs.size(), 1u);
    const auto report = stored_report();
    EXPECT_EQ(report.status, test_records::Status::failed);
    EXPECT_EQ(report.steps.size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(answer["dir"].get<std::string>()) / "report.html"));
    EXPECT_TRUE(progress.back().starts_with("test «Checkout» failed: 1/3 steps passed · ")) << progress.back();
    // The page was called exactly once in the whole run, to clear the marks at its end.
    EXPECT_EQ(host.page_calls, std::vector<std::string>{"clearMarks"});
    // The script run id leads to the folder of the run it made, so either id can be used to ask
    // for it.
    EXPECT_EQ(runner.resolve_run_dir("0a1b2c3d"), answer["id"].get<std::string>());
    EXPECT_EQ(op("end").value(), json(nullptr));  // nothing live: null
}

TEST_F(RunnerTest, EndThatCannotWriteTheReportSaysSo) {
    ok("begin", json{{"name", "Blocked"}});
    // A folder where the file goes.
    std::filesystem::remove(state->live->dir / "report.json");
    // The path has to be free first, since a folder cannot be created where a regular file stands.
    // As a folder it then blocks the final write.
    std::filesystem::create_directory(state->live->dir / "report.json");
    const json answer = ok("end", json{{"error", "boom"}});
    // A report that cannot be written does not turn the end into an error. The answer still
    // arrives with its status, and reportError and the progress line carry the problem.
    ASSERT_TRUE(answer.contains("reportError"));
    EXPECT_TRUE(answer["reportJson"].get<std::string>().ends_with("report.json"));
    EXPECT_EQ(answer["status"], "failed");
    EXPECT_NE(progress.back().find("report.json could not be written"), std::string::npos) << progress.back();
}

TEST_F(RunnerTest, SecretsAreMaskedInWhatLeavesTheRun) {
    ok("begin", json{{"name", "Login"}});
    state->live->secrets.emplace_back("hunter2secret");
    // The secret is put into a step name and an error text, two places where a script could repeat
    // it.
    ok("stepStart", json{{"name", "type hunter2secret"}});
    ok("stepEnd", json{{"error", "wrong password hunter2secret"}});
    const json answer = ok("end");
    for (const auto& line : progress) EXPECT_EQ(line.find("hunter2secret"), std::string::npos) << line;
    EXPECT_EQ(answer.dump().find("hunter2secret"), std::string::npos);
    // Looks through each regular file below the runs folder, so a new kind of output is covered
    // without changing this case.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(*host.runs_dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text.find("hunter2secret"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(state->secrets, std::vector<std::string>{"hunter2secret"});  // kept for the script run
}

TEST_F(RunnerTest, ForcedEndFinishesInTheBackground) {
    ok("begin", json{{"name", "Forgot await"}});
    ok("stepStart", json{{"name", "open"}});
    // Much longer than the 50 ms the forced end waits below, so the end is still busy when the
    // wait is over.
    host.page_library_delay = std::chrono::milliseconds(400);  // clearMarks is slow
    const bool finished = run_on_runtime(
        force_end_test_run(ctx(), state, "the script ended before orvane.test finished (await it)",
                           std::chrono::milliseconds(50)));
    // False means only that the wait ran out. The end carries on by itself, which is why the case
    // now polls, for at most 100 times 20 ms.
    EXPECT_FALSE(finished);
    for (int i = 0; i < 100 && state->runs.size() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(state->runs.size(), 1u);
    const auto report = stored_report();
    ASSERT_EQ(report.steps.size(), 1u);
    // The step left open is closed as failed and takes the reason as its error, and the run fails
    // with it.
    EXPECT_EQ(report.steps[0].status, test_records::Status::failed);
    EXPECT_EQ(report.steps[0].error, "the script ended before orvane.test finished (await it)");
    EXPECT_EQ(report.status, test_records::Status::failed);
}

TEST_F(RunnerTest, AbandonedStepEndStillLeavesAFinalReport) {
    ok("begin", json{{"name", "Abandoned"}, {"record", "off"}});
    ok("stepStart", json{{"name", "slow"}});
    ok("assert", json{{"kind", "text"}, {"pass", false}});
    host.capture_delay = std::chrono::seconds(5);  // the failure screenshot hangs
    auto abandoned = [this]() -> boost::asio::awaitable<bool> {
        auto end = handle_test_op(ctx(), state, "stepEnd", json::object());
        // within() gives nothing when the time is up, so the negation makes true mean that stepEnd
        // was abandoned halfway.
        co_return !co_await orvane::base::within(std::chrono::milliseconds(100), std::move(end));
    };
    EXPECT_TRUE(run_on_runtime(abandoned()));
    // The step must stay in the live run until its end is complete. If it were taken out earlier,
    // the forced end would have nothing to close and the report would lose it.
    ASSERT_TRUE(state->live && state->live->step);  // still there for the end
    // Only the abandoned capture was meant to hang; the forced end has to be able to finish within
    // its wait.
    host.capture_delay = std::chrono::milliseconds(0);
    EXPECT_TRUE(run_on_runtime(force_end_test_run(ctx(), state, "the script did not stop after 1000 ms")));
    const auto report = stored_report();
    ASSERT_EQ(report.steps.size(), 1u);
    EXPECT_EQ(report.steps[0].name, "slow");
    EXPECT_EQ(report.status, test_records::Status::failed);
}

TEST_F(RunnerTest, PlayGateStopDuringSlowMotionEndsTheCallAtOnce) {
    // Slow motion of 5000 ms, interrupted after 300. A gate that slept the whole delay would miss
    // the time limit checked below by seconds.
    state = play_state(5000);
    auto control = state->play->control;
    std::thread stopper([control] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        control->stop();
    });
    const auto started = Clock::now();
    const auto refusal = run_on_runtime(play_gate(ctx(), state, held));
    const auto took = Clock::now() - started;
    stopper.join();
    EXPECT_EQ(refusal, "stopped by the user");
    // The 300 ms before the stop plus 150 ms in which the gate has to notice it.
    EXPECT_LT(took, std::chrono::milliseconds(300 + 150));
    // Other tools pass a stopped run at once; later gated ones are refused at once.
    EXPECT_EQ(run_on_runtime(play_gate(ctx(), state, ToolCallTraits{})), std::nullopt);
    EXPECT_EQ(run_on_runtime(play_gate(ctx(), state, held)), "stopped by the user");
}

TEST_F(RunnerTest, PlayGateOverrunIsNotAUserStop) {
    state = play_state(0);
    ok("begin", json{{"name", "Overrun"}});
    // Sets only the interrupt flag and does not call stop(). That difference is what separates a
    // script that ran too long from a run the user ended.
    state->play->control->interrupt_flag()->store(true);  // the script job gives up on the script
    EXPECT_EQ(run_on_runtime(play_gate(ctx(), state, held)), "the script run is ending");
    // Steps pass the same gate as tools, so stepStart is refused with the same text.
    EXPECT_EQ(op("stepStart").error().message, "the script run is ending");
    run_on_runtime(force_end_test_run(ctx(), state, "the script did not stop after 1000 ms"));
    const auto report = stored_report();
    // An overrun counts as a failure with its reason, not as stopped, and the event and history
    // line below must agree.
    EXPECT_FALSE(report.stopped);
    EXPECT_EQ(report.error, "the script did not stop after 1000 ms");
    const auto finished = host.events_named("tests:finished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0]["status"], "failed");

    std::ifstream history(test_records::history_path(*host.runs_dir));
    std::string line;
    ASSERT_TRUE(std::getline(history, line));
    const json entry = json::parse(line);
    EXPECT_EQ(entry["status"], "failed");
    // The history line holds two ids: runId is the replay that was started, reportId the report it
    // produced.
    EXPECT_EQ(entry["runId"], "play-0123456789ab");
    EXPECT_EQ(entry["reportId"], report.id);
}

TEST_F(RunnerTest, UserStopMakesAStoppedRun) {
    state = play_state(0);
    ok("begin", json{{"name", "Stopped"}});
    state->play->control->stop();
    // The end itself is not refused after a stop, or the run could never be closed. The user's
    // stop replaces the error that the script sends.
    const json answer = ok("end", json{{"error", "whatever the script said"}});
    EXPECT_EQ(answer["stopped"], true);
    EXPECT_EQ(answer["error"], "stopped by the user");
    EXPECT_EQ(answer["status"], "failed");
    // The report's status stays "failed" with stopped set beside it, while the event says
    // "stopped" outright.
    EXPECT_EQ(host.events_named("tests:finished").at(0)["status"], "stopped");
}

// The history lines written so far, as written.
std::vector<std::string> history_lines(const std::filesystem::path& runs_dir) {
    // Kept as raw text, so the cases can compare the order of keys as well as their values.
    std::ifstream in(test_records::history_path(runs_dir));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(RunnerTest, ReplayThatRecordedNoRunStillEndsInTheHistoryAndThePanel) {
    struct Case {
        const char* name;
        bool stop;
        std::optional<std::string> error;
        const char* status;
        const char* shown_error;
    };
    const Case cases[] = {
        {"stopped before its test began", true, std::nullopt, "stopped", "the test recorded no run"},
        {"a script that throws first", false, "TypeError: x is not a function", "failed",
         "TypeError: x is not a function"},
        {"a script that returns without a test", false, std::nullopt, "failed", "the test recorded no run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // History is appended to, so without this the second row would find two lines where one is
        // expected.
        std::filesystem::remove(test_records::history_path(*host.runs_dir));
        std::filesystem::create_directories(*host.runs_dir);
        host.events.clear();
        state = play_state(0);
        state->play->env = "local";
        // Stopped before any begin, so no run exists that could carry the stop.
        if (c.stop) state->play->control->stop();
        const auto runs = run_on_runtime(finish_script_tests(ctx(), state, c.error));
        EXPECT_TRUE(runs.empty());
        const auto finished = host.events_named("tests:finished");
        ASSERT_EQ(finished.size(), 1u);
        // An ordered object compared by its dump: the check covers field names, values and their
        // order. The empty reportHtml and summary reflect that no report exists.
        const nlohmann::ordered_json expected = {{"runId", "play-0123456789ab"},
                                                 {"testId", "checkout"},
                                                 {"status", c.status},
                                                 {"reportHtml", ""},
                                                 {"summary", ""},
                                                 {"error", c.shown_error},
                                                 {"ts", host.clock.load()}};
        EXPECT_EQ(finished[0].dump(), expected.dump());
        const auto lines = history_lines(*host.runs_dir);
        ASSERT_EQ(lines.size(), 1u);
        // No reportId here, and a duration of 0, since no run was recorded. The env comes from the
        // play context.
        const nlohmann::ordered_json line = {{"testId", "checkout"},    {"env", "local"},
                                             {"status", c.status},      {"runId", "play-0123456789ab"},
                                             {"at", host.clock.load()}, {"durationMs", 0}};
        EXPECT_EQ(lines[0], line.dump());
    }
}

TEST_F(RunnerTest, ScriptRunThatIsNoReplayOrRecordedARunAddsNoUnrecordedLine) {
    std::filesystem::create_directories(*host.runs_dir);
    // The fixture's own state has no play context, so even a script that ended with an error is
    // not announced as a finished test.
    run_on_runtime(finish_script_tests(ctx(), state, std::string("boom")));  // no saved test
    EXPECT_TRUE(host.events_named("tests:finished").empty());
    state = play_state(0);
    ok("begin", json{{"name", "Checkout"}, {"record", "off"}});
    ok("end");
    run_on_runtime(finish_script_tests(ctx(), state, std::nullopt));
    EXPECT_EQ(host.events_named("tests:finished").size(), 1u);  // the run's own
    const auto lines = history_lines(*host.runs_dir);
    ASSERT_EQ(lines.size(), 1u);
    // A reportId shows that the line came from the recorded run and not from the fallback for
    // replays without one.
    EXPECT_TRUE(json::parse(lines[0]).contains("reportId"));
}

TEST_F(RunnerTest, SlowForcedEndSendsOneFinishedEventTheRealOne) {
    state = play_state(0);
    ok("begin", json{{"name", "Forgot await"}});
    ok("stepStart", json{{"name", "open"}});
    host.page_library_delay = std::chrono::milliseconds(400);  // clearMarks outlasts the wait
    // The wait of 50 ms ends before the run does, so the list of runs comes back empty. That must
    // not be taken for a replay that recorded nothing, or a second finished event would follow.
    const auto runs = run_on_runtime(finish_script_tests(ctx(), state, std::nullopt, std::chrono::milliseconds(50)));
    EXPECT_TRUE(runs.empty());
    for (int i = 0; i < 250 && state->runs.size() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(state->runs.size(), 1u);
    const auto finished = host.events_named("tests:finished");
    // Checked only after the run has been filed, so an early placeholder event would be counted
    // here as well.
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0]["status"], "failed");
    EXPECT_EQ(finished[0]["reportId"], stored_report().id);
    const auto lines = history_lines(*host.runs_dir);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines[0])["reportId"], stored_report().id);
}

TEST_F(RunnerTest, PlayGatePausesAndSteps) {
    state = play_state(0, /*step_mode=*/true);
    auto control = state->play->control;
    ok("begin", json{{"name", "Stepping"}, {"record", "off"}});
    // Started before stepStart, which blocks in step mode until someone grants the step. Called
    // from this thread afterwards, step() would never be reached.
    std::thread granter([control] {
        while (!control->waiting_at_step()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        control->step();
    });
    EXPECT_EQ(ok("stepStart")["index"], 1);
    granter.join();
    EXPECT_FALSE(control->waiting_at_step());
    ok("stepEnd");
    std::thread stopper([control] {
        while (!control->waiting_at_step()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        control->stop();
    });
    // A stop also wakes a call that is waiting for its step. The call is then refused, and the
    // waiting flag must not stay set.
    EXPECT_EQ(op("stepStart").error().message, "stopped by the user");
    stopper.join();
    EXPECT_FALSE(control->waiting_at_step());

    // A paused call emits one "paused" event, then goes on when resumed.
    auto paused = play_state(0);
    paused->play->control->pause();
    // The steps above may have sent progress events already, so only the difference is compared.
    // The whole pause of 450 ms may add one event, however often the gate looks at the control.
    const auto before = host.events_named("tests:progress").size();
    std::thread resumer([c = paused->play->control] {
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        c->resume();
    });
    EXPECT_EQ(run_on_runtime(play_gate(ctx(), paused, held)), std::nullopt);
    resumer.join();
    EXPECT_EQ(host.events_named("tests:progress").size(), before + 1);
}

TEST(TestRunnerRegistry, LiveRunsAndRunningTests) {
    FakeHost host;
    TestRunner runner(host);
    // An id in the form of a run folder is returned as it is, without having been remembered. A
    // script run id has to be looked up and gives nothing until it is known.
    EXPECT_EQ(runner.resolve_run_dir("20261104-153012-login"), "20261104-153012-login");
    EXPECT_EQ(runner.resolve_run_dir("0a1b2c3d"), std::nullopt);
    runner.remember_live_run("0a1b2c3d", "20261104-153012-a");
    runner.remember_live_run("0a1b2c3d", "20261104-153013-b");
    EXPECT_EQ(runner.resolve_run_dir("0a1b2c3d"), "20261104-153013-b");  // the newest wins
    // Pushes out the oldest entry but keeps x0, so the newest 500 are held.
    for (int i = 0; i < 500; ++i) runner.remember_live_run("x" + std::to_string(i), "20261104-153014-c");
    EXPECT_EQ(runner.resolve_run_dir("0a1b2c3d"), std::nullopt);  // dropped beyond 500
    EXPECT_TRUE(runner.resolve_run_dir("x0").has_value());

    runner.mark_test_running(RunControl::create("play-1", "Checkout", 600, false));
    EXPECT_TRUE(runner.is_test_running("Checkout"));
    // Test ids are compared with their case, so "checkout" is a different test.
    EXPECT_FALSE(runner.is_test_running("checkout"));
    runner.unmark_test_running("play-1");
    // Unmarking goes by the run id, not the test id, and repeating it does nothing.
    runner.unmark_test_running("play-1");
    EXPECT_FALSE(runner.is_test_running("Checkout"));
    // Slow motion is capped at 5000 ms, so 5001 is lowered to 5000 and not refused.
    EXPECT_EQ(RunControl::create("p", "t", 5001, false)->slow_mo_ms(), 5000u);
}

}  // namespace
}  // namespace orvane::test_runner
