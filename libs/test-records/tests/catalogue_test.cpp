/*
 * Runs the saved-test catalogue against real folders made in a temporary directory, checking how a
 * test is found by id, how lists are ordered and filtered, and what the detail of one test holds.
 * The fixture saves six tests before each case: three in two project folders and three in the
 * temporary folder. Cases that need history add report files through a helper, then call the
 * catalogue with the project roots, the temporary folder and the runs folder. Expected values rest
 * on the update times, tickets and project roots chosen in the set-up, so a change there shifts
 * several cases at once.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "test_records/catalogue.h"
#include "test_records/report_files.h"
#include "test_records/run_dirs.h"
#include "testing/temp_dir.h"

namespace orvane::test_records {
namespace {

namespace fs = std::filesystem;

// Two projects, a temporary folder and a test-runs folder.
class Catalogue : public ::testing::Test {
protected:
    // The id login exists in both projects so that root order and a chosen project can be told
    // apart. Update times are out of step with the order of saving, which lets the list case prove
    // sorting: within the temporary folder 50, 45, 40 gives scratch, orphan, loose. The folder
    // orphan points to is never created and is not among the roots.
    void SetUp() override {
        fs::create_directories(m_app);
        fs::create_directories(m_lib);
        save(project_tests_dir(m_app), "login", 20, "ACME-12 Login");
        save(project_tests_dir(m_app), "checkout", 10, std::nullopt);
        save(project_tests_dir(m_lib), "login", 30, "lib-1");
        save(m_temp, "scratch", 50, "acme-99", m_app.string());
        save(m_temp, "loose", 40, std::nullopt);
        save(m_temp, "orphan", 45, std::nullopt, (m_dir.path() / "gone").string());
    }

    // Must return void, because ASSERT_TRUE leaves the function with a plain return. A failed save
    // ends this helper, not the set-up that called it.
    void save(const fs::path& folder, const std::string& id, std::int64_t updated, std::optional<std::string> ticket,
              std::optional<std::string> project = std::nullopt) {
        Meta m;
        m.id = id;
        m.name = id;
        m.createdAt = 1;
        m.updatedAt = updated;
        m.ticket = std::move(ticket);
        // Derived from the folder, so a test saved under a project gets no expiry while one in
        // m_temp gets 99, the value the detail case reads back.
        m.temporary = folder == m_temp;
        if (m.temporary) m.expiresAt = 99;
        m.projectRoot = std::move(project);
        // The script has one step named open and no final newline; the detail case expects that
        // step name and a newline at the end of the source. Ids are unique within a folder, so no
        // save here needs to replace another.
        ASSERT_TRUE(save_saved_test_file(folder, m, "await orvane.step('open', f);", Replace::no));
    }

    // Records a finished run as the catalogue will find it: a run folder first, then a report.json
    // inside it that carries the folder's id. The testId links the run to a saved test.
    void run(std::int64_t started, const std::string& test, Status status, bool stopped = false) {
        auto dir = create_run_dir(m_runs, started, test);
        ASSERT_TRUE(dir);
        Report r;
        r.id = dir->id;
        r.name = test;
        r.status = status;
        r.startedAt = started;
        r.durationMs = 5;
        r.testId = test;
        r.stopped = stopped;
        ASSERT_TRUE(base::write_file_atomic(dir->path / "report.json", write_report_text(r)));
    }

    // Flattens entries to id@project, with a dash for no project, so one vector comparison checks
    // both membership and order.
    std::vector<std::string> ids(const std::vector<SavedTestEntry>& entries) {
        std::vector<std::string> out;
        out.reserve(entries.size());
        for (const auto& e : entries) out.push_back(e.meta.id + "@" + e.meta.projectRoot.value_or("-"));
        return out;
    }

    // Members are initialised in declaration order: the paths below read m_dir, and m_roots copies
    // m_app and m_lib, so m_dir must stay first and m_roots last.
    testing::TempDir m_dir;
    fs::path m_app = m_dir.path() / "app";
    fs::path m_lib = m_dir.path() / "lib";
    fs::path m_temp = m_dir.path() / "data" / "tests";
    fs::path m_runs = m_dir.path() / "data" / "test-runs";
    std::vector<fs::path> m_roots{m_app, m_lib};
};

TEST_F(Catalogue, FindsTheFirstProjectsTestThenTemporaryOnes) {
    auto found = find_saved_test("login", std::nullopt, m_roots, m_temp);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->project_root, m_app);
    // The added empty part gives the path a trailing separator. The lookup must still match the
    // root, and it returns the root as listed, without the separator.
    found = find_saved_test("login", m_lib / "", m_roots, m_temp);
    EXPECT_EQ(found->project_root, m_lib);

    found = find_saved_test("scratch", std::nullopt, m_roots, m_temp);
    EXPECT_EQ(found->project_root, m_app);
    // A temporary test without a project is found whichever project is chosen, and its project
    // root stays empty.
    found = find_saved_test("loose", m_lib, m_roots, m_temp);
    EXPECT_EQ(found->project_root, std::nullopt);

    // Three separate failures: a test whose project is not among the roots, a well-formed id that
    // matches nothing, and an id with a capital and an underscore that breaks the id rule.
    const std::pair<std::string_view, std::string> errors[] = {
        {"orphan",
         "the temporary test orphan belongs to " + (m_dir.path() / "gone").string() +
             ", which is not one of Orvane's projects now: add it in Orvane → Settings → Developer → Projects"},
        {"nothing", "no saved test nothing (test_list lists them)"},
        {"Bad_id", "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)"},
    };
    for (const auto& [id, text] : errors)
        EXPECT_EQ(find_saved_test(id, std::nullopt, m_roots, m_temp).error().message, text);
    // With a chosen project, the other project's tests are not searched.
    EXPECT_FALSE(find_saved_test("checkout", m_lib, m_roots, m_temp));
}

TEST_F(Catalogue, ListsProjectTestsThenTemporaryOnesWithTheirLastRun) {
    run(1'700'000'000'000, "login", Status::passed);
    // The newest login run has a failed status but is marked stopped, so the last run must read
    // stopped. The scratch run falls between the two login runs in time.
    run(1'700'000'100'000, "login", Status::failed, true);
    run(1'700'000'050'000, "scratch", Status::passed);

    auto all = list_all_saved_tests(m_roots, m_temp, m_runs, std::nullopt, std::nullopt);
    // Projects come in root order and the newest update comes first within one, so login (20)
    // precedes checkout (10), and lib's login (30) still follows both.
    EXPECT_EQ(ids(all), (std::vector<std::string>{"login@" + m_app.string(), "checkout@" + m_app.string(),
                                                  "login@" + m_lib.string(), "scratch@" + m_app.string(),
                                                  "orphan@" + (m_dir.path() / "gone").string(), "loose@-"}));
    ASSERT_TRUE(all[0].lastRun);
    EXPECT_EQ(all[0].lastRun->status, "stopped");
    EXPECT_EQ(all[0].lastRun->at, 1'700'000'100'000);
    EXPECT_FALSE(all[1].lastRun);
    EXPECT_EQ(all[3].lastRun->status, "passed");

    EXPECT_EQ(ids(list_all_saved_tests(m_roots, m_temp, m_runs, m_app, std::nullopt)),
              (std::vector<std::string>{"login@" + m_app.string(), "checkout@" + m_app.string(),
                                        "scratch@" + m_app.string()}));
    // A chosen folder that is no known project: only temporary tests saved for it.
    EXPECT_EQ(ids(list_all_saved_tests(std::span<const fs::path>(m_roots).subspan(1), m_temp, m_runs, m_app,
                                       std::nullopt)),
              (std::vector<std::string>{"scratch@" + m_app.string()}));
    // The ticket filter ignores case: ACME matches both "ACME-12 Login" and "acme-99", but not
    // "lib-1" or a test without a ticket.
    EXPECT_EQ(ids(list_all_saved_tests(m_roots, m_temp, std::nullopt, std::nullopt, "ACME")),
              (std::vector<std::string>{"login@" + m_app.string(), "scratch@" + m_app.string()}));
    // An empty filter text keeps all six tests, including those with no ticket.
    EXPECT_EQ(list_all_saved_tests(m_roots, m_temp, std::nullopt, std::nullopt, "").size(), 6U);
    EXPECT_TRUE(list_all_saved_tests({}, std::nullopt, std::nullopt, std::nullopt, std::nullopt).empty());
}

TEST_F(Catalogue, DetailHoldsTheScriptStepsAndNewestRuns) {
    // Twelve runs one second apart exceed the ten that the detail keeps. The newest has i = 11,
    // hence 1'700'000'011'000 as both the first run and the last run. The later checkout run must
    // not appear.
    for (std::int64_t i = 0; i < 12; ++i) run(1'700'000'000'000 + i * 1000, "login", Status::passed);
    run(1'700'000'500'000, "checkout", Status::failed);
    const auto detail = saved_test_detail(*find_saved_test("login", std::nullopt, m_roots, m_temp), m_runs);
    EXPECT_EQ(detail["source"], "await orvane.step('open', f);\n");
    EXPECT_EQ(detail["steps"], nlohmann::ordered_json::array({"open"}));
    ASSERT_EQ(detail["runs"].size(), 10U);
    EXPECT_EQ(detail["runs"][0]["startedAt"], 1'700'000'011'000);
    EXPECT_EQ(detail["test"]["lastRun"]["at"], 1'700'000'011'000);
    EXPECT_EQ(detail["test"]["projectRoot"], m_app.string());

    const auto none = saved_test_detail(*find_saved_test("loose", std::nullopt, m_roots, m_temp), std::nullopt);
    EXPECT_TRUE(none["runs"].empty());
    // Uses contains because reading a missing key through a const JSON value is undefined in this
    // library.
    EXPECT_FALSE(none["test"].contains("lastRun"));
    EXPECT_EQ(none["test"]["expiresAt"], 99);
}

}  // namespace
}  // namespace orvane::test_records
