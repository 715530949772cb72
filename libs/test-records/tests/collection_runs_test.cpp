/*
 * Checks the record of a collection run: its counts and final status, its JSON form, and the
 * report folder written from it. The helpers build a run with fixed ids and start time, so folder
 * names and dates in the expected text are known in advance. The status cases count the results
 * before asking for the final status, and the main report case does the same before writing. The
 * report cases use a temporary directory and read the files back, which ties the returned record
 * to what is on disk.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "test_records/collection_runs.h"
#include "test_records/run_dirs.h"
#include "testing/temp_dir.h"

namespace orvane::test_records {
namespace {

namespace fs = std::filesystem;

// 2026-11-04 15:30:12 UTC
constexpr std::int64_t started = 1'793'806'212'000;

// The name is built before id is moved; in the other order it would read a moved-from string.
CollectionTestResult result(std::string id, std::string status) {
    CollectionTestResult t;
    t.name = "Test " + id;
    t.id = std::move(id);
    t.status = std::move(status);
    return t;
}

// Makes tests t1, t2 and so on, one per status. Only total is counted here: passed, failed and
// skipped wait for count_collection_results, and the optional fields stay absent until a case sets
// them.
CollectionRun run_of(std::initializer_list<std::string_view> statuses) {
    CollectionRun r;
    r.collectionRunId = "col-0123456789ab";
    r.collectionId = "smoke";
    r.name = "Smoke";
    r.projectRoot = "/home/u/src/app";
    r.startedAt = started;
    int n = 0;
    for (auto s : statuses) r.perTest.push_back(result("t" + std::to_string(++n), std::string(s)));
    r.total = r.perTest.size();
    return r;
}

// Binary mode keeps line ends as written. A file that cannot be opened gives an empty string,
// which then fails the checks on its content.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CollectionRun, CountsAndFinalStatus) {
    struct Case {
        std::initializer_list<std::string_view> statuses;
        bool stop_requested;
        std::uint64_t passed, failed, skipped;
        std::string_view status;
    };
    // The first row shows that stopped and pending tests enter none of the three counts, and that
    // one stopped test outranks a failed one. An empty run ends as skipped, while a single pass
    // among skips makes it passed. In the last row no test is stopped, but the stop request alone
    // decides the status.
    const Case cases[] = {
        {{"passed", "failed", "stopped", "pending"}, false, 1, 1, 0, "stopped"},
        {{}, false, 0, 0, 0, "skipped"},
        {{"skipped", "skipped", "passed"}, false, 1, 0, 2, "passed"},
        {{"skipped", "skipped"}, false, 0, 0, 2, "skipped"},
        {{"passed", "failed"}, false, 1, 1, 0, "failed"},
        {{"passed", "running"}, true, 1, 0, 0, "stopped"},
    };
    for (const auto& c : cases) {
        CollectionRun r = run_of(c.statuses);
        count_collection_results(r);
        SCOPED_TRACE(std::to_string(r.perTest.size()) + " tests, final " + std::string(c.status));
        EXPECT_EQ(r.passed, c.passed);
        EXPECT_EQ(r.failed, c.failed);
        EXPECT_EQ(r.skipped, c.skipped);
        EXPECT_EQ(collection_status(r, c.stop_requested), c.status);
    }
}

TEST(CollectionRun, JsonLeavesOutAbsentFieldsAndKeepsRecordOrder) {
    CollectionRun r = run_of({"pending"});
    const auto json = collection_run_json(r);
    // Unset optional fields are left out altogether, unlike the two report paths below, which are
    // present as empty strings until a report is written.
    for (const char* absent : {"env", "baseUrl", "tabId", "endedAt", "reportId", "startedBy"})
        EXPECT_FALSE(json.contains(absent)) << absent;
    EXPECT_EQ(json.at("reportHtml"), "");
    EXPECT_EQ(json.at("reportJson"), "");
    EXPECT_EQ(json.at("version"), 1);
    EXPECT_EQ(json.at("protected"), false);
    // Collecting the keys into a vector makes their order part of the check; comparing JSON
    // objects by key would not show it.
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    const std::vector<std::string> expected = {"version",    "collectionRunId", "collectionId",
                                               "name",       "projectRoot",     "protected",
                                               "status",     "current",         "total",
                                               "passed",     "failed",          "skipped",
                                               "perTest",    "startedAt",       "durationMs",
                                               "reportHtml", "reportJson",      "ts"};
    EXPECT_EQ(keys, expected);
    const auto& test = json.at("perTest").at(0);
    EXPECT_EQ(test.dump(), R"({"id":"t1","name":"Test t1","readOnly":false,"status":"pending","durationMs":0})");

    // Fills optional fields of the run and of its test, so the text comparison below covers them
    // as well.
    r.env = "staging";
    r.tabId = "tab-3";
    r.endedAt = started + 5;
    r.startedBy = "Claude";
    r.perTest[0].runId = "20261104-153012-t1";
    r.perTest[0].reason = "why";
    // The event text is the ordered form; the tool result the same members in byte order.
    const auto text = collection_run_text(r);
    // If env were missing, find would return npos, the largest value, and this check would fail
    // too.
    EXPECT_LT(text.find("\"env\":\"staging\""), text.find("\"protected\""));
    // Both sides become nlohmann::json, which sorts object keys, so this compares members and
    // values but not their order.
    EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json(base::sorted(collection_run_json(r))));
}

TEST(CollectionReport, WritesFolderFilesAndPointsAtItself) {
    testing::TempDir tmp;
    // The collection folder sits beside test-runs, not inside it. The report's links depend on
    // this: from collection-runs/<id>/report.html, two steps up lead to the folder that holds
    // test-runs.
    const fs::path dir = collection_runs_dir(tmp.path() / "test-runs");
    EXPECT_EQ(dir, tmp.path() / "collection-runs");

    CollectionRun r = run_of({"passed", "skipped"});
    // The first test has a run to link to, the second has only a reason, so the page shows both
    // kinds of row.
    r.perTest[0].runId = "20261104-153013-t1";
    r.perTest[0].durationMs = 999;
    r.perTest[1].reason = "not readOnly: the env is protected";
    // Durations below a second are shown in milliseconds, as with 999 ms above; 65432 ms becomes
    // 65.4 s.
    r.durationMs = 65432;
    count_collection_results(r);
    r.status = std::string(collection_status(r, false));

    // Returns a filled copy with the report id and both file paths. The id joins the start time in
    // UTC with the collection id: 15:30:12 and smoke give 20261104-153012-smoke.
    auto first = write_collection_report(dir, r);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->reportId, "20261104-153012-smoke");
    EXPECT_TRUE(r.reportHtml.empty());  // the caller's record is untouched
    const fs::path folder = dir / "20261104-153012-smoke";
    EXPECT_EQ(first->reportHtml, (folder / "report.html").string());
    EXPECT_EQ(first->reportJson, (folder / "report.json").string());

    const auto stored = nlohmann::json::parse(read(folder / "report.json"));
    EXPECT_EQ(stored.at("reportId"), "20261104-153012-smoke");
    EXPECT_EQ(stored.at("reportHtml"), first->reportHtml);
    // The stored JSON must already name its own id and paths, so it is compared with the returned
    // record and not with r.
    EXPECT_EQ(stored, nlohmann::json(collection_run_json(*first)));
    EXPECT_NE(read(folder / "report.json").find("\n  \"collectionRunId\""), std::string::npos) << "two-space indent";

    const std::string html = read(folder / "report.html");
    EXPECT_NE(html.find("<a href=\"../../test-runs/20261104-153013-t1/report.html\">20261104-153013-t1</a>"),
              std::string::npos);
    EXPECT_NE(html.find("<div class=\"why\">not readOnly: the env is protected</div>"), std::string::npos);
    EXPECT_NE(html.find("<td>—</td>"), std::string::npos);
    EXPECT_NE(html.find("<td>999 ms</td>"), std::string::npos);
    EXPECT_NE(html.find(" · 65.4 s</div>"), std::string::npos);
    EXPECT_NE(html.find("env (test default) · 2026-11-04 15:30:12 UTC"), std::string::npos) << html;

    // The same record has the same start and collection id, so its folder name is taken. A number
    // is added and the first report stays in place.
    auto second = write_collection_report(dir, r);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->reportId, "20261104-153012-smoke-2");
}

// Names go into the page as text, so markup in them must come out escaped. The run id that is no
// run id must leave no trace at all, neither as a link nor as text.
TEST(CollectionReport, DurationsAndEscaping) {
    CollectionRun r = run_of({"failed"});
    r.name = "<b>Smoke & \"co\"</b>";
    r.perTest[0].name = "<img src=x onerror=alert(1)>";
    r.perTest[0].runId = "../../../etc";  // not a run id: no link
    r.protected_ = true;
    // Exactly 1000 ms is the first value shown in seconds.
    r.durationMs = 1000;
    const std::string html = render_collection_report_html(r);
    EXPECT_EQ(html.find("<b>Smoke"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find("etc"), std::string::npos);
    EXPECT_NE(html.find("<title>Collection: &lt;b&gt;Smoke &amp; &quot;co&quot;&lt;/b&gt;</title>"), std::string::npos);
    EXPECT_NE(html.find(" (protected: readOnly tests only)"), std::string::npos);
    EXPECT_NE(html.find(" · 1.0 s</div>"), std::string::npos);
}

TEST(CollectionReport, KeepsTheNewestFifty) {
    testing::TempDir tmp;
    const fs::path dir = tmp.path() / "collection-runs";
    // Creates fifty folders with starts from 60 down to 11 seconds before the new run, each with
    // its own name. They hold no report, so the limit counts folders and not readable reports.
    for (int i = 0; i < 50; ++i) fs::create_directories(dir / run_id_for(started - 1000LL * (60 - i), "old"));
    auto written = write_collection_report(dir, run_of({}));
    ASSERT_TRUE(written);
    // The new report makes 51 folders, so one must go: the oldest, from i = 0 at started - 60'000.
    // The new one must survive its own clean-up.
    const auto left = list_run_dirs(dir);
    EXPECT_EQ(left.size(), 50U);
    EXPECT_EQ(std::count(left.begin(), left.end(), *written->reportId), 1);
    EXPECT_FALSE(fs::exists(dir / run_id_for(started - 60'000, "old")));
}

}  // namespace
}  // namespace orvane::test_records
