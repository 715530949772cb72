/*
 * Compares the events about a test (opened, progress and finished) with their exact JSON text, so
 * member order, left-out fields and spelling are all fixed by the checks. Finished events are
 * first built from a report, or from none, and then turned into JSON; the other two are filled in
 * directly. The expected strings have to change together with the order in which the members are
 * written.
 */
#include <gtest/gtest.h>

#include "base/json_write.h"
#include "test_records/events.h"

namespace orvane::test_records {
namespace {

// Covers both ways a run can end. With a report, the status, summary, error and recording come
// from it unless the caller says otherwise; without one, the event still carries a status, an
// error and empty texts.
TEST(TestEvents, FinishedFromAReportOrWithout) {
    Report r;
    r.id = "20261104-153012-login";
    r.status = Status::failed;
    r.summary = "### Test";
    r.error = "boom";
    r.video = Video{.file = "recording.png"};
    // Each case holds a pointer to the report, so r must stay alive and unchanged while the loop
    // runs; a null pointer means that no report was made.
    const struct {
        std::string name;
        const Report* report;
        bool stopped;
        std::optional<std::string> error;
        std::string expected;
    } cases[] = {
        {"a failed run with a recording", &r, false, std::nullopt,
         R"({"runId":"ab12cd34","testId":"t1","status":"failed","reportHtml":"/runs/x/report.html","summary":"### Test",)"
         R"("video":"/runs/x/recording.png","error":"boom","reportId":"20261104-153012-login","ts":9})"},
        {"stopped, whatever the report says", &r, true, "stopped by the user",
         R"({"runId":"ab12cd34","testId":"t1","status":"stopped","reportHtml":"/runs/x/report.html","summary":"### Test",)"
         R"("video":"/runs/x/recording.png","error":"stopped by the user","reportId":"20261104-153012-login","ts":9})"},
        {"stopped before its report", nullptr, true, "stopped by the user",
         R"({"runId":"ab12cd34","testId":"t1","status":"stopped","reportHtml":"","summary":"","error":"stopped by the user","ts":9})"},
        {"ended before its report without a word", nullptr, false, std::nullopt,
         R"({"runId":"ab12cd34","testId":"t1","status":"failed","reportHtml":"","summary":"","error":"the test recorded no run","ts":9})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stopped flag outranks the report's failed status, and an error passed in replaces
        // the report's "boom". File names are joined to the run folder: recording.png becomes
        // /runs/x/recording.png. With no report, video and reportId are left out, while a missing
        // error gets the default sentence.
        EXPECT_EQ(base::write_json(tests_finished_json(tests_finished_for("ab12cd34", "t1", c.report, "/runs/x", c.stopped, c.error, 9))),
                  c.expected);
    }
    // Works on a copy, so the report behind the cases keeps its image alone. When both files are
    // named, the mp4 is the one sent.
    Report mp4 = r;
    mp4.video->mp4 = "recording.mp4";
    EXPECT_EQ(tests_finished_for("a", "t", &mp4, "/runs/x", false, std::nullopt, 1).video, "/runs/x/recording.mp4");
}

TEST(TestEvents, OpenAndProgressInDeclaredOrder) {
    // With no env, project or play set, those members vanish; they are not written as null.
    EXPECT_EQ(base::write_json(tests_open_json({.testId = "t1", .name = "Login", .ts = 5})), R"({"testId":"t1","name":"Login","ts":5})");
    // The play values are given by position, with startedBy before slowMoMs, yet the JSON has
    // slowMoMs first. Swapping members in the struct and in the output are therefore two separate
    // changes.
    EXPECT_EQ(base::write_json(tests_open_json({.testId = "t1",
                                                .name = "Login",
                                                .env = "staging",
                                                .projectRoot = "/home/u/p",
                                                .play = TestsOpenPlay{"ab12cd34", "tab-1", "test_open_in_orvane", 400},
                                                .ts = 5})),
              R"({"testId":"t1","name":"Login","env":"staging","projectRoot":"/home/u/p",)"
              R"("play":{"runId":"ab12cd34","tabId":"tab-1","slowMoMs":400,"startedBy":"test_open_in_orvane"},"ts":5})");
    EXPECT_EQ(base::write_json(tests_progress_json({.runId = "r", .testId = "t", .stepIndex = 2, .stepName = "sign in", .status = "running", .ts = 3})),
              R"({"runId":"r","testId":"t","stepIndex":2,"stepName":"sign in","status":"running","ts":3})");
    // The label is page text: control and direction characters go.
    EXPECT_EQ(base::write_json(tests_progress_json({.runId = "r",
                                                    .testId = "t",
                                                    .stepIndex = 2,
                                                    .stepName = "sign in",
                                                    .status = "failed",
                                                    .action = ProgressAction{"click", "click \u202e«Go»\n", false},
                                                    .error = "no such element",
                                                    .reportId = "20261104-153012-login",
                                                    .ts = 3})),
              R"({"runId":"r","testId":"t","stepIndex":2,"stepName":"sign in","status":"failed",)"
              R"("action":{"kind":"click","label":"click «Go»","ok":false},"error":"no such element","reportId":"20261104-153012-login","ts":3})");
}

}  // namespace
}  // namespace orvane::test_records
