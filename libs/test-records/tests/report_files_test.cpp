/*
 * Builds small run reports in memory and checks how they are totalled, masked, stored on disk and
 * rendered as Markdown and HTML. The shared two-step run is the starting point that tests alter,
 * calling finalize_run_totals or compute_summary again where the change affects the totals. The
 * storage test follows a report through its whole path: a folder is created, its id is copied into
 * the report, the masked files are written, and the report is read back and compared with what the
 * writer returned. Expected texts are mostly exact, so a change in wording, escaping or order
 * shows up here.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/unicode.h"
#include "pagedata/mask.h"
#include "test_records/report_files.h"
#include "test_records/run_dirs.h"
#include "testing/temp_dir.h"

namespace orvane::test_records {
namespace {

namespace fs = std::filesystem;

// The times follow from the index, so expected durations can be worked out by hand: step 2 ends at
// 1000 + 100 * 2 = 1200 and lasts 200 ms. All steps start at 1000 and so overlap; a run's duration
// can't be had by adding them up.
Step step_of(std::uint64_t index, std::string name, Status status) {
    Step s;
    s.index = index;
    s.name = std::move(name);
    s.status = status;
    s.startedAt = 1000;
    s.endedAt = 1000 + 100 * static_cast<std::int64_t>(index);
    s.durationMs = 100 * index;
    return s;
}

// The end time 3500 gives the run 3500 - 1000 = 2500 ms, whatever its steps' 100 and 200 ms add up
// to. Tests that store the run replace this fixed id with the one create_run_dir hands out, since
// reading goes by folder name.
Report two_step_run() {
    Report r;
    r.id = "20261104-153012-login";
    r.name = "Login";
    r.startedAt = 1000;
    r.scriptRunId = "s1";
    r.steps = {step_of(1, "open", Status::passed), step_of(2, "sign in", Status::passed)};
    finalize_run_totals(r, 3500);
    return r;
}

TEST(FinalizeRun, StatusAndTotals) {
    Report r = two_step_run();
    EXPECT_EQ(r.status, Status::passed);
    EXPECT_EQ(r.durationMs, 2500U);
    EXPECT_EQ(r.totals, (Summary{2, 2, 0, 0, 0, 0}));

    // Only a run-level assertion failed: the run fails, no step does.
    r.assertions.push_back({"url", "at home", false, std::nullopt, std::nullopt, std::nullopt, 1});
    // The end 500 lies before the start 1000. The duration is unsigned, so it has to be held at 0;
    // a plain subtraction would wrap round to a huge number.
    EXPECT_EQ(finalize_run_totals(r, 500), Status::failed);
    EXPECT_EQ(r.totals.failed, 0U);
    EXPECT_EQ(r.totals.assertionsFailed, 1U);
    EXPECT_EQ(r.durationMs, 0U);  // the clock went back

    Report empty;
    empty.startedAt = 5;
    // With no steps and no assertions nothing has failed, so the run counts as passed and its
    // totals equal a default Summary.
    EXPECT_EQ(finalize_run_totals(empty, 6), Status::passed);
    EXPECT_EQ(empty.totals, Summary{});

    // Screenshots: evidence shots, actions with a shot, and the run's own evidence.
    Report shots = two_step_run();
    shots.steps[0].evidence.screenshots.push_back({"01-step1-final.png", "final", true, 1, 1});
    shots.steps[1].actions.push_back(Action{.tool = "click", .ok = true, .shot = "02-step2-click.png"});
    shots.steps[1].actions.push_back(Action{.tool = "click", .ok = true});
    shots.evidence = Evidence{.screenshots = {{"03-test.png", "screenshot", false, 1, 1}}};
    // The count is one evidence shot of step 1, one action of step 2 and one shot of the run
    // itself, 1 + 1 + 1 = 3. The second click has no shot and adds nothing.
    compute_summary(shots);
    EXPECT_EQ(shots.totals.screenshots, 3U);
}

TEST(MaskReport, MasksFreeTextButNeverRecordWords) {
    Report r = two_step_run();
    r.name = "login as pass-holder";
    r.steps[0].error = "typed hunter2pass then hunter2";
    r.steps[0].evidence.console.push_back({"error", "uncaught", "pass was hunter2", "app.js:1:1"});
    r.steps[0].evidence.screenshots.push_back({"01-step1-passed.png", "pass shot", true, 1, 1});
    r.steps[0].evidence.debug = nlohmann::json{{"nested", {{"k", "x hunter2 y"}}}};
    // The secrets are given with the shorter ones first on purpose. Replacing "pass" or "hunter2"
    // before "hunter2pass" would give two masks or leave a readable rest, so the order of the list
    // must not decide the order of masking.
    const Report masked = mask_report(r, {"pass", "hunter2", "hunter2pass", "ab"});
    const std::string bullets(pagedata::typed_secret_mask);
    EXPECT_EQ(masked.name, "login as " + bullets + "-holder");
    // The longer secret goes first, so no tail of it is left.
    EXPECT_EQ(*masked.steps[0].error, "typed " + bullets + " then " + bullets);
    EXPECT_EQ(masked.steps[0].evidence.console[0].text, bullets + " was " + bullets);
    // "pass" is a secret here and also part of this file name. The name has to survive, or the
    // report would point at an image that isn't there; the shot's free-text name in the next check
    // is masked.
    EXPECT_EQ(masked.steps[0].evidence.screenshots[0].file, "01-step1-passed.png");
    EXPECT_EQ(masked.steps[0].evidence.screenshots[0].name, bullets + " shot");
    // Masking goes down into nested JSON values as well, not just the top level of the debug
    // object.
    EXPECT_EQ((*masked.steps[0].evidence.debug)["nested"]["k"], "x " + bullets + " y");
    EXPECT_EQ(masked.status, Status::passed);
    EXPECT_EQ(masked.id, r.id);
    EXPECT_EQ(masked.steps[1].name, "sign in");  // "ab" is too short to mask
    // The masked report still writes and reads.
    EXPECT_TRUE(parse_report(write_report_text(masked)).has_value());
}

TEST(ReportFiles, WriteReadAndResult) {
    testing::TempDir dir;
    Report r = two_step_run();
    r.steps[1].error = "saw s3cr3t-token";
    const auto created = create_run_dir(dir.path(), r.startedAt, r.name);
    ASSERT_TRUE(created.has_value());
    // The id has to be the folder's own, because read_run_report below looks the run up by it.
    r.id = created->id;
    const auto written = write_report_files(created->path, r, {"s3cr3t-token"}, true);
    ASSERT_TRUE(written.has_value()) << written.error().message;
    const std::string json = *base::read_file(created->path / "report.json");
    const std::string html = *base::read_file(created->path / "report.html");
    // Not even in the Markdown summary, where escaping would write it "s3cr3t\-token".
    EXPECT_EQ(json.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(html.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(written->summary.find("s3cr3t"), std::string::npos);
    // A secret in the test's name is in its folder's name as well, which the summary quotes.
    Report named = two_step_run();
    named.name = "login hunter2pass";
    const auto named_dir = create_run_dir(dir.path(), named.startedAt, named.name);
    ASSERT_TRUE(named_dir.has_value());
    named.id = named_dir->id;
    const auto named_written = write_report_files(named_dir->path, named, {"hunter2pass"}, false);
    ASSERT_TRUE(named_written.has_value());
    EXPECT_EQ(named_written->summary.find("hunter2pass"), std::string::npos) << named_written->summary;
    // This looks at the first run again: its Markdown summary is stored inside report.json, and
    // its title stays readable because it holds no secret.
    EXPECT_NE(json.find("### Test «Login»"), std::string::npos);

    const auto stored = read_run_report(dir.path(), created->id);
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    // The writer returns the report as stored, already masked and with its summary. Comparing with
    // r instead would fail, since r still holds the secret.
    EXPECT_EQ(stored->report, *written);
    const RunResult row = run_result(stored->report, stored->dir);
    EXPECT_EQ(row.reportJson, (created->path / "report.json").string());

    // The first two ids fail the check of their form. The third is well formed but has no folder,
    // so it gets the message about deleted runs.
    const std::pair<std::string, std::string> failures[] = {
        {"../x", "not a test run id: ids look like 20261104-153012-login (test_runs_list lists them)"},
        {"Login", "not a test run id: ids look like 20261104-153012-login (test_runs_list lists them)"},
        {"20261104-153012-gone", "no test run 20261104-153012-gone (it may have been deleted to keep the newest runs)"},
    };
    for (const auto& [id, message] : failures) EXPECT_EQ(read_run_report(dir.path(), id).error().message, message) << id;
    // A lone brace is cut-off JSON. The id and the folder are still good, so the error has to come
    // from parsing and name the run.
    ASSERT_TRUE(base::write_file_atomic(created->path / "report.json", "{").has_value());
    EXPECT_TRUE(read_run_report(dir.path(), created->id).error().message.starts_with("the report of " + created->id + " could not be read: "));
}

TEST(MarkdownSummary, PassedRunWithTwoSteps) {
    const Report r = two_step_run();
    // The heading's 2.5 s is the run's 2500 ms, while the rows show the steps' own 100 and 200 ms.
    // The Detail cell of a passed step stays empty.
    EXPECT_EQ(report_markdown_summary(r, "/runs/x"),
              "### Test «Login»: PASSED (2/2 steps, 2.5 s)\n\n"
              "| # | Step | Status | Duration | Detail |\n|---|---|---|---|---|\n"
              "| 1 | open | ok | 0.1 s |  |\n| 2 | sign in | ok | 0.2 s |  |\n\n"
              "- Report: `/runs/x/report.html`\n- Id: `20261104-153012-login` (test_run_get)\n");
}

TEST(MarkdownSummary, PageTextStaysText) {
    // Characters with a meaning in Markdown get a backslash, and CR and LF each become a space,
    // which is why "\r\n" leaves two. A raw line break would end the table row, and a raw pipe
    // would start a new cell.
    const std::pair<std::string_view, std::string_view> cells[] = {
        {"a|b", "a\\|b"},
        {"line\r\nbreak", "line  break"},
        {"[x](http://evil)", "\\[x\\]\\(http\\://evil\\)"},
        {"![i](x.png)", "\\!\\[i\\]\\(x\\.png\\)"},
        {"<img src=x>", "\\<img src\\=x\\>"},
        {"*b* _i_ `c`", "\\*b\\* \\_i\\_ \\`c\\`"},
    };
    for (const auto& [text, cell] : cells) EXPECT_EQ(markdown_cell(text), cell) << text;
    EXPECT_EQ(base::count_chars(markdown_cell(std::string(500, 'e'))), 160U);
    // A cut never leaves a lone escape at the end.
    EXPECT_FALSE(markdown_cell(std::string(159, 'e') + "|").ends_with("\\"));

    // The fence is one backtick longer than the longest run inside: one inside gives two, two give
    // three. Text that begins with a backtick also gets spaces, so that it doesn't merge with the
    // fence. Pipes are escaped even in code, because a table splits its cells first.
    EXPECT_EQ(markdown_code("a`b"), "``a`b``");
    EXPECT_EQ(markdown_code("``x"), "``` ``x ```");
    EXPECT_EQ(markdown_code("a|b"), "`a\\|b`");
}

TEST(MarkdownSummary, FirstFailureAndTail) {
    Report r = two_step_run();
    Step& s = r.steps[1];
    s.status = Status::failed;
    s.failedAssertion = Assertion{"text", "h1 has Hi", false, "Hi", "Bye", std::nullopt, 1};
    s.evidence.url = "https://example.test/a?b";
    s.evidence.network = NetEvidence{.total = 12, .failed = 10};
    for (int i = 0; i < 10; ++i) s.evidence.network->lines.push_back("GET /x" + std::to_string(i) + " 500");
    s.evidence.errors.push_back({"0123456789abcdef", "exception", 3, "boom", std::nullopt, std::nullopt});
    r.error = "oops";
    r.stopped = true;
    r.testId = "login";
    r.env = "staging";
    r.ticket = "T-1";
    // The step's status was changed by hand after two_step_run had computed the totals, so they
    // have to be computed again.
    finalize_run_totals(r, 3500);
    const std::string md = report_markdown_summary(r, "/runs/x");
    EXPECT_NE(md.find("| 2 | sign in | **failed** | 0.2 s | expect\\.text\\: h1 has Hi \\(actual\\: Bye\\) |"), std::string::npos) << md;
    EXPECT_NE(md.find("**Error outside the steps:** oops\n\n"), std::string::npos);
    EXPECT_NE(md.find("**First failure:** step 2 «sign in» at `https://example.test/a?b`\n"), std::string::npos) << md;
    // Ten failed requests are recorded, but the list goes straight from /x2 to the error, so three
    // are shown. The count 3 of the error becomes "×3".
    EXPECT_NE(md.find("- failed request: `GET /x2 500`\n- error `0123456789abcdef` exception ×3: boom\n"), std::string::npos) << md;
    EXPECT_EQ(md.find("GET /x3"), std::string::npos);
    // The closing lines come in a fixed order. The ticket is escaped as text, while the test id,
    // env and run id stand in code spans and need no backslashes.
    EXPECT_TRUE(md.ends_with("- Saved test: `login` (env `staging`)\n- Ticket: T\\-1\n- Stopped by the user\n"
                             "- Id: `20261104-153012-login` (test_run_get)\n"))
        << md;
}

TEST(ReportHtml, HostileTextStaysEscaped) {
    Report r = two_step_run();
    r.name = "<img src=x onerror=alert(1)> \"q\" 'a' & b";
    r.steps[0].name = "<script>alert(1)</script>";
    // Just the second name may become an image source. The first climbs out of the run's folder
    // and the third has a capital letter, which the names of stored shots don't have.
    r.steps[0].evidence.screenshots = {{"../etc/passwd.png", "bad", false, 1, 1}, {"01-step1-login.png", "good", true, 1, 1},
                                       {"01-Step1.png", "upper", false, 1, 1}};
    r.error = "x'y";
    const std::string html = render_report_html(r);
    EXPECT_EQ(html.find("<img src=x"), std::string::npos);
    EXPECT_EQ(html.find("<script>alert"), std::string::npos);
    EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt; &quot;q&quot; &#39;a&#39; &amp; b"), std::string::npos);
    EXPECT_NE(html.find("x&#39;y"), std::string::npos);
    // The closing quote is part of the search, so this looks for the name at the end of an
    // attribute value.
    EXPECT_EQ(html.find("passwd.png\""), std::string::npos);
    EXPECT_EQ(html.find("01-Step1.png\""), std::string::npos);
    EXPECT_NE(html.find("<img src=\"01-step1-login.png\" alt=\"good (automatic)\""), std::string::npos);
    // This run has no video and so needs no player. The page's policy then has no script-src
    // entry, unlike in the next test.
    EXPECT_EQ(html.find("script-src"), std::string::npos);
    EXPECT_TRUE(html.ends_with("</footer></main></body></html>"));
}

TEST(ReportHtml, ClickMarksAndPlayer) {
    Report r = two_step_run();
    // The marks are percentages of the 800 by 600 view, so they fit the image at any size. The
    // click gives 200/800 = 25% and 150/600 = 25%. The box gives 180/800 = 22.5%, 140/600 =
    // 23.33%, 40/800 = 5% and 20/600 = 3.33%.
    r.steps[0].actions.push_back(Action{.tool = "click", .ok = true, .ms = 12, .caption = "click «Go»",
                                        .point = Point{200, 150, 800, 600, 40, 20, 180, 140}, .shot = "02-step1-click.png"});
    r.video = Video{.file = "recording.png", .frames = {{"frames/000001.png", 1250}, {"frames/../x.png", 1500}, {"frames/000002.png", 1500}}};
    const std::string html = render_report_html(r);
    EXPECT_NE(html.find("<span class=\"bx\" style=\"left:22.50%;top:23.33%;width:5.00%;height:3.33%\"></span>"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"mk\" style=\"left:25.00%;top:25.00%\"></span>"), std::string::npos);
    // Frame times are counted from the start of the run: 1250 - 1000 = 250 and 1500 - 1000 = 500.
    // The frame whose path contains ".." is left out of the list.
    EXPECT_NE(html.find("var F=[[\"frames/000001.png\",250],[\"frames/000002.png\",500]]"), std::string::npos);
    EXPECT_NE(html.find("script-src 'unsafe-inline'"), std::string::npos);
    EXPECT_NE(html.find("<img src=\"recording.png\""), std::string::npos);
}

}  // namespace
}  // namespace orvane::test_records
