/*
 * Checks how a collection of saved tests becomes a run: a plan is made from project config and
 * saved test files, then turned into a record, and finished results are printed as text. The
 * planning tests write real files into a temporary project folder first, because the plan reads
 * each test's header from disk to decide what may run. The remaining tests need no files: they
 * cover run and replay ids, the text report, and stopping a run through the registry of running
 * collections.
 */
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "devmcp/collections.h"
#include "testing/temp_dir.h"

namespace orvane::devmcp {
namespace {

namespace fs = std::filesystem;
namespace tr = orvane::test_records;

class CollectionPlanTest : public ::testing::Test {
protected:
    // Writes a saved test whose body is the same each time, so only the id and the readOnly flag
    // can change a plan. Saving an id again replaces its file.
    void save(const std::string& id, bool read_only) {
        tr::Meta meta;
        meta.id = id;
        meta.name = "Test " + id;
        meta.readOnly = read_only;
        fs::create_directories(tr::project_tests_dir(root()));
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a plan reads it.
        std::ofstream(tr::project_tests_dir(root()) / tr::saved_test_file_name(id), std::ios::binary)
            << tr::write_saved_test_file(meta, "return 1;");
    }
    // A bad config marks the test failed but still returns an empty config, since the fatal ASSERT
    // macros can't be used in a function that returns a value.
    projects::ProjectConfig config(std::string_view text) {
        auto parsed = projects::parse_project_config(text);
        EXPECT_TRUE(parsed) << parsed.error().message;
        return parsed ? *parsed : projects::ProjectConfig{};
    }
    fs::path root() const { return m_dir.path(); }

    // GoogleTest builds a new fixture for each test, so saved files don't carry over from one test
    // to the next.
    testing::TempDir m_dir;
};

// Only prod is protected, and local is the default. The order of names matters below: smoke stands
// before all here, while the error for an unknown collection lists them sorted. The base URLs have
// no trailing slash, which lets a test see the plan add one.
constexpr std::string_view shop = R"({"envs": {"local": {"baseUrl": "http://127.0.0.1:4555"},
    "prod": {"baseUrl": "https://shop.test", "protected": true}}, "defaultEnv": "local",
    "collections": {"smoke": {"name": "Smoke", "tests": ["login", "search", "checkout"]},
                    "all": {"name": "All", "tests": ["login"]}}})";

// The plan keeps a test it may not run and gives it a skip reason, so positions and totals stay
// those of the collection. With only search marked readOnly, prod yields three items, of which the
// first and third are skipped.
TEST_F(CollectionPlanTest, ProtectedEnvSkipsTestsThatAreNotReadOnly) {
    save("login", false);
    save("search", true);
    save("checkout", false);
    const auto plan = plan_collection_run(root(), config(shop), "smoke", std::string("prod"));
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->env, "prod");
    EXPECT_EQ(plan->base_url, "https://shop.test/");
    EXPECT_TRUE(plan->is_protected);
    ASSERT_EQ(plan->items.size(), 3U);
    EXPECT_EQ(
        plan->items[0].skip_reason,
        "test login is not marked readOnly and env \"prod\" is protected: only tests with \"readOnly\": true in "
        "their header may run on a protected env. Run it on another env, or (if it really changes nothing) save it "
        "again with readOnly: true.");
    EXPECT_FALSE(plan->items[1].skip_reason);
    EXPECT_TRUE(plan->items[2].skip_reason);
    // One runnable item is enough: search can run, so there is no reason to refuse the whole run.
    EXPECT_FALSE(nothing_to_run(*plan));

    // The record starts with the skipped tests already counted, so total 3 and skipped 2 hold
    // before anything has run. The runnable test waits as pending, and each skip reason is carried
    // over from the plan.
    const auto record = collection_record(*plan, "col-0123456789ab", root(), "Claude", 1000);
    EXPECT_EQ(record.total, 3U);
    EXPECT_EQ(record.skipped, 2U);
    EXPECT_EQ(record.perTest[1].status, "pending");
    EXPECT_EQ(record.perTest[2].reason, plan->items[2].skip_reason);
    EXPECT_EQ(record.status, "running");
    EXPECT_EQ(record.startedBy, "Claude");

    // The default env is not protected: everything runs.
    const auto local = plan_collection_run(root(), config(shop), "smoke", std::nullopt);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->env, "local");
    // The same three files are planned again, so the missing skip reasons come from the env alone.
    for (const auto& item : local->items) EXPECT_FALSE(item.skip_reason) << item.meta.id;
}

TEST_F(CollectionPlanTest, NothingToRunQuotesTheFirstReason) {
    save("login", false);
    save("search", false);
    save("checkout", false);
    const auto plan = plan_collection_run(root(), config(shop), "smoke", std::string("prod"));
    ASSERT_TRUE(plan);
    // When every test is skipped, the message ends with the first item's reason in brackets, here
    // the one for login.
    EXPECT_EQ(nothing_to_run(*plan),
              "nothing to run: env \"prod\" is protected and no test of collection smoke is "
              "readOnly (" +
                  *plan->items[0].skip_reason + ")");
    // This config has no envs and no default, which is no error: the plan succeeds with env and
    // base URL unset.
    const auto empty = plan_collection_run(root(), config(R"({"collections": {"e": {"name": "E", "tests": []}}})"), "e",
                                           std::nullopt);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->env);
    EXPECT_FALSE(empty->base_url);
    EXPECT_FALSE(nothing_to_run(*empty));  // an empty collection runs, and ends skipped
}

TEST_F(CollectionPlanTest, PlanningRefusals) {
    save("login", false);
    save("search", false);
    // One missing test refuses the whole plan, even though login and search exist. checkout is
    // left unsaved on purpose.
    const auto missing = plan_collection_run(root(), config(shop), "smoke", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              ".orvane/config.json: collections.smoke.tests: no saved test checkout in .orvane/tests/ (test_list lists "
              "them)");
    // A header that is a JSON object but no saved test's counts as missing, as the listing shows it.
    std::ofstream(tr::project_tests_dir(root()) / tr::saved_test_file_name("checkout"), std::ios::binary)
        << "/* orvane-test {\"name\": 5} */\nreturn 1;\n";
    const auto unreadable = plan_collection_run(root(), config(shop), "smoke", std::nullopt);
    ASSERT_FALSE(unreadable);
    // The whole error is compared, not only its message, so a header that can't be used and an
    // absent file must look the same to the caller.
    EXPECT_EQ(unreadable.error(), missing.error());
    // Replaces the broken header with a good one, so the refusals below can only come from the
    // collection name or the env.
    save("checkout", false);
    const auto unknown = plan_collection_run(root(), config(shop), "nightly", std::nullopt);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "no collection nightly in .orvane/config.json (collections: all, smoke)");
    // The env must be given by name. This URL is exactly local's baseUrl and is still refused.
    const auto bad_env = plan_collection_run(root(), config(shop), "smoke", std::string("http://127.0.0.1:4555"));
    ASSERT_FALSE(bad_env);
    EXPECT_TRUE(bad_env.error().message.starts_with("no env ")) << bad_env.error().message;
}

TEST(CollectionRunIds, ReplayIdsCarryTheRunsDigitsAndPosition) {
    const auto id = new_collection_run_id();
    ASSERT_TRUE(id);
    EXPECT_TRUE(std::regex_match(*id, std::regex("col-[0-9a-f]{12}"))) << *id;
    EXPECT_NE(*id, *new_collection_run_id());
    // The prefix col becomes play, the twelve digits stay, and the test's position is added at the
    // end, so a replay can be traced back to its run.
    EXPECT_EQ(collection_replay_id("col-0123456789ab", 1), "play-0123456789ab-1");
    EXPECT_EQ(collection_replay_id("col-0123456789ab", 4), "play-0123456789ab-4");
}

// The counts in the first line come from count_collection_results, which must run after the
// results are added; total is set by hand. One passed and one skipped entry give 1, 0 and 1 of 2.
TEST(CollectionText, SummaryLineTestsAndReport) {
    tr::CollectionRun r;
    r.collectionId = "smoke";
    r.name = "Smoke";
    r.status = "stopped";
    r.protected_ = true;
    r.env = "prod";
    r.perTest.push_back(
        {.id = "login", .name = "Login", .status = "passed", .runId = "20261104-153012-login", .durationMs = 1200});
    // The reason is longer than the report allows: of 400 characters, the text keeps 300.
    r.perTest.push_back({.id = "search", .name = "Search", .status = "skipped", .reason = std::string(400, 'x')});
    r.total = 2;
    tr::count_collection_results(r);
    r.reportHtml = "/data/collection-runs/20261104-153012-smoke/report.html";
    EXPECT_EQ(format_collection_text(r),
              "collection smoke «Smoke» on env prod (protected): stopped — 1 passed, 0 failed, 1 skipped of 2\n"
              "1. login passed 1200ms run 20261104-153012-login\n"
              "2. search skipped 0ms — " +
                  std::string(300, 'x') +
                  "\n"
                  "report: /data/collection-runs/20261104-153012-smoke/report.html");
    // With no env the line says (test default), and an empty report path drops the report line
    // entirely.
    r.env.reset();
    r.protected_ = false;
    r.reportHtml.clear();
    EXPECT_TRUE(format_collection_text(r).starts_with("collection smoke «Smoke» on env (test default): "));
    EXPECT_EQ(format_collection_text(r).find("report:"), std::string::npos);
}

TEST(CollectionStop, StopsTheRunningTestAndTheOneAfter) {
    // The id is repeated in the error exactly as it was passed in.
    EXPECT_EQ(stop_collection_run("col-unknown<script>").error().message, "no running collection col-unknown<script>");

    auto control = std::make_shared<CollectionControl>("col-00000000000a");
    // A stop finds a run by its id in the registry, so the control has to be entered before
    // stop_collection_run can succeed.
    enter_running_collection(control);
    std::vector<std::string> stopped;
    // The callback is what a stop calls for the test now running; here it only notes the name, so
    // the order of stops can be checked.
    control->set_running_test([&] { stopped.emplace_back("login"); });
    ASSERT_TRUE(stop_collection_run("col-00000000000a"));
    EXPECT_TRUE(control->stop_requested());
    // A test put in the slot after the stop is stopped at once.
    control->set_running_test([&] { stopped.emplace_back("search"); });
    // login is stopped by the request itself, and search by set_running_test, which sees that a
    // stop was already requested. Without that second step, a stop arriving between two tests
    // would let the next one run on.
    EXPECT_EQ(stopped, (std::vector<std::string>{"login", "search"}));

    leave_running_collection("col-00000000000a");
    // Leaving makes the id unknown again, and it also keeps this entry from staying in the
    // registry after the test.
    EXPECT_FALSE(stop_collection_run("col-00000000000a"));
}

}  // namespace
}  // namespace orvane::devmcp
