/*
 * Checks how stored reports are listed and shown: the light head reader, the newest-first run
 * list, the short and verbose step forms, and the run URIs. full_report supplies one failed step
 * with evidence, and most tests start from it. The head reader is held to the whole reader: both
 * must give the same list row and accept the same texts, except where only the content of a step
 * is wrong.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "test_records/listing.h"
#include "test_records/report_files.h"
#include "test_records/run_dirs.h"
#include "testing/temp_dir.h"

namespace orvane::test_records {
namespace {

namespace fs = std::filesystem;

Report full_report() {
    Report r;
    r.id = "20261104-153012-login";
    r.name = "Login";
    r.startedAt = 1000;
    r.scriptRunId = "s1";
    r.tabId = "t1";
    r.testId = "login-test";
    r.ticket = "acme/web#12";
    r.env = "staging";
    r.client = "agent";
    r.error = "stopped by the user";
    r.stopped = true;
    Step s;
    s.index = 1;
    s.name = "open";
    s.status = Status::failed;
    s.assertions.push_back({"url", "at home", false, "/", "/login", std::nullopt, 5});
    // A copy of the last assertion, so the assertion must be pushed first.
    s.failedAssertion = s.assertions.back();
    s.actions.push_back(Action{.tool = "click", .ok = true, .shot = "02-step1-click.png"});
    s.evidence.screenshots.push_back({"01-step1-failure.png", "failure", true, 10, 20});
    s.evidence.network = NetEvidence{.total = 2, .failed = 1, .lines = {"GET / 500", "GET /a.js 200"}, .failing = {{{"seq", 1}}}};
    r.steps.push_back(s);
    r.assertions.push_back({"text", "title", true, std::nullopt, std::nullopt, std::nullopt, 7});
    r.evidence = Evidence{.notes = {"no tab"}};
    r.video = Video{.frames = {{"frames/000001.png", 1}}};
    // Called once the steps, assertions and evidence are in place, so that totals drawn from them
    // cover the whole report.
    finalize_run_totals(r, 2000);
    r.summary = "### Test";
    return r;
}

// The folder is the same for each call, so two rows can differ only through their reports.
nlohmann::ordered_json row_of(const Report& r) { return run_result_json(run_result(r, "/runs/x")); }

TEST(ReportHead, ListsTheSameRowAsTheWholeReport) {
    const Report r = full_report();
    const std::string text = write_report_text(r);
    const auto head = parse_report_head(text);
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(row_of(*head), row_of(r));
    // The text holds one step and run evidence, yet the head carries neither. The equal rows above
    // show that a list row does not need them.
    EXPECT_TRUE(head->steps.empty());
    EXPECT_FALSE(head->evidence);
}

TEST(ReportHead, KeepsTheReadingRulesOfTheFieldsItReads) {
    // Has no braces and no steps key, so each case can give steps once, twice, wrongly or not at
    // all.
    const std::string minimal =
        R"("version":1,"id":"i","name":"n","status":"passed","startedAt":0,"durationMs":0,"continueOnFailure":false,)"
        R"("record":"steps","totals":{"steps":0,"passed":0,"failed":0,"assertions":0,"assertionsFailed":0,"screenshots":0},)"
        R"("scriptRunId":"s")";
    const struct {
        std::string name;
        std::string text;
        // Whether the head reader accepts the text. It ignores what the steps contain, but the key
        // must still appear exactly once and hold a well-formed list.
        bool reads;
    } cases[] = {
        {"steps of any content", "{" + minimal + R"(,"steps":[{"not":"a step"}]})", true},
        {"steps missing", "{" + minimal + "}", false},
        {"steps not a list", "{" + minimal + R"(,"steps":{}})", false},
        {"steps given twice", "{" + minimal + R"(,"steps":[],"steps":[]})", false},
        {"steps not well-formed", "{" + minimal + R"(,"steps":[{]})", false},
        {"a head field of the wrong type", "{" + minimal + R"(,"steps":[],"stopped":"yes"})", false},
        {"evidence null reads as absent", "{" + minimal + R"(,"steps":[],"evidence":null})", true},
        {"evidence of the wrong kind", "{" + minimal + R"(,"steps":[],"evidence":3})", false},
        {"assertions null", "{" + minimal + R"(,"steps":[],"assertions":null})", false},
        {"the array form", R"([1,"i","n","passed",0,null,0,null,false,"steps",[0,0,0,0,0,0],"",null,null,[],[],null,null,"s"])", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_report_head(c.text).has_value(), c.reads);
        // The whole reader agrees wherever the head decides.
        if (c.name != "steps of any content") {
            // The excluded case is the one place where the two differ: the whole reader has to
            // read {"not":"a step"} as a step.
            EXPECT_EQ(parse_report(c.text).has_value(), c.reads);
        }
    }
}

TEST(ListRunResults, NewestReadableRunsUpToTheLimit) {
    testing::TempDir dir;
    const fs::path runs = dir.path() / "test-runs";
    // Start times one second apart give the four runs a definite order.
    for (int i = 0; i < 4; ++i) {
        Report r = full_report();
        const auto created = create_run_dir(runs, 1'790'000'000'000 + i * 1000LL, "run");
        ASSERT_TRUE(created);
        r.id = created->id;
        ASSERT_TRUE(base::write_file_atomic(created->path / "report.json", write_report_text(r)));
    }
    const std::vector<std::string> names = list_run_dirs(runs);
    // The newest run's report is damaged: it is passed over and does not count.
    ASSERT_TRUE(base::write_file_atomic(runs / names[0] / "report.json", "{\"version\":1"));
    // Of four runs the newest is unreadable, so a limit of 2 yields names[1] and names[2]. Had the
    // damaged run used up a place, names[2] would be missing.
    const auto rows = list_run_results(runs, 2);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].id, names[1]);
    EXPECT_EQ(rows[1].id, names[2]);
    EXPECT_EQ(rows[0].dir, (runs / names[1]).string());
    EXPECT_TRUE(rows[0].stopped);
    EXPECT_EQ(rows[0].ticket, "acme/web#12");
    // A missing runs folder lists as empty.
    EXPECT_TRUE(list_run_results(dir.path() / "missing", 5).empty());
}

TEST(RunStepsJson, FailedStepsInFullOthersShort) {
    Report r = full_report();
    Step passed;
    passed.index = 2;
    passed.name = "next";
    passed.status = Status::passed;
    passed.durationMs = 40;
    passed.evidence.url = "http://127.0.0.1/next";
    passed.evidence.screenshots = {{"03-step2-a.png", "a", false, 1, 1}, {"04-step2-final.png", "final", true, 1, 1}};
    // Three actions but one shot: the short form gives the action count and lists this shot after
    // the two from the evidence.
    passed.actions = {Action{.tool = "click", .ok = true}, Action{.tool = "type", .ok = true, .shot = "05-step2-type.png"},
                      Action{.tool = "back", .ok = true}};
    // Only index and name are set; the status stays at its default, which the short form shows as
    // running.
    Step running;
    running.index = 3;
    running.name = "open";
    r.steps.push_back(passed);
    r.steps.push_back(running);

    // Held as plain json, whose objects compare without regard to key order.
    const nlohmann::json brief = run_steps_json(r.steps, false);
    ASSERT_EQ(brief.size(), 3U);
    // The failed step: its own form, request lines gone, the rest of the network evidence kept.
    nlohmann::json failed = step_json(r.steps[0]);
    // Removing this one key from the full form must give the short form exactly, so anything else
    // dropped from a failed step shows up here.
    failed["evidence"]["network"].erase("lines");
    EXPECT_EQ(brief[0], failed);
    // A step without network evidence has requests as null, not as an absent key.
    EXPECT_EQ(brief[1], (nlohmann::json{{"index", 2}, {"name", "next"}, {"status", "passed"}, {"durationMs", 40},
                                        {"url", "http://127.0.0.1/next"}, {"actions", 3},
                                        {"screenshots", {"03-step2-a.png", "04-step2-final.png", "05-step2-type.png"}},
                                        {"requests", nullptr}}));
    EXPECT_EQ(brief[2]["status"], "running");
    EXPECT_EQ(brief[2]["url"], nullptr);

    const nlohmann::json verbose = run_steps_json(r.steps, true);
    for (std::size_t i = 0; i < r.steps.size(); ++i) EXPECT_EQ(verbose[i], nlohmann::json(step_json(r.steps[i]))) << i;
    EXPECT_EQ(verbose[0]["evidence"]["network"]["lines"].size(), 2U);
}

TEST(TestRunUri, BuildsAndRecognises) {
    EXPECT_EQ(test_run_uri("20261104-153012-login"), "orvane://test-runs/20261104-153012-login");
    EXPECT_EQ(test_run_id_in_uri("orvane://test-runs/20261104-153012-login"), "20261104-153012-login");
    // Rejected in turn: a parent path, a capital letter in the id, an empty id, another kind of
    // resource and a trailing slash.
    for (const char* uri : {"orvane://test-runs/../x", "orvane://test-runs/20261104-153012-Login", "orvane://test-runs/",
                            "orvane://tabs/20261104-153012-login", "orvane://test-runs/20261104-153012-login/"})
        EXPECT_FALSE(test_run_id_in_uri(uri)) << uri;
}

}  // namespace
}  // namespace orvane::test_records
