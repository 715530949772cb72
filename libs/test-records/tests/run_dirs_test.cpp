/*
 * Checks how run folders are named, created, listed and pruned, and how screenshot files inside
 * them are named. A run's id is the UTC second of its start plus a slug of its name, and it
 * doubles as the folder name, so sorting by name sorts by time. Creating a run adds a number when
 * the name is taken; listing and pruning pass over entries that aren't real run folders.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "test_records/run_dirs.h"
#include "testing/temp_dir.h"

namespace orvane::test_records {
namespace {

namespace fs = std::filesystem;

TEST(RunId, AcceptsOnlyRunFolderNames) {
    // The check is about form, not the calendar, so 99999999-999999 passes.
    // "2026110-1530123-login" has the right length and digits, but its first dash is one place
    // early.
    const std::pair<std::string_view, bool> cases[] = {
        {"20261104-153012-login", true},
        {"99999999-999999-x", true},
        {"20261104-153012-login-2", true},
        {"collection-runs", false},
        {"20261104-153012-", false},
        {"20261104-153012-Login", false},
        {"20261104-153012-a_b", false},
        {"../x", false},
        {"20261104-153012-a/../../x", false},
        {"2026110-1530123-login", false},
        {"20250101-120000-smoke-run-2", true},
        {"20250101-120000-a/b", false},
        {"../20250101-120000-a", false},
        {"2025010a-120000-a", false},
        {"20250101_120000-a", false},
        {"20250101-12000-ab", false},
        {"20250101-120000-\xC3\xA4", false},
        {"", false},
    };
    for (const auto& [id, ok] : cases) EXPECT_EQ(is_run_id(id), ok) << id;
    // The part after the time may have 48 characters. That leaves room for a slug of about 40 and
    // a suffix such as "-99".
    EXPECT_TRUE(is_run_id("20261104-153012-" + std::string(48, 'a')));
    EXPECT_FALSE(is_run_id("20261104-153012-" + std::string(49, 'a')));
}

TEST(Slugify, FoldsAndJoins) {
    // Accented letters fold to their base letter, and a run of other characters becomes one dash,
    // with none at the ends. Æ and ø have no base letter to fold to and count as separators, so
    // "Ærø Çé" gives "r-ce". A name that leaves nothing becomes "test".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Login – happy path", "login-happy-path"},
        {"Ñandú #2", "nandu-2"},
        {"?!", "test"},
        {"", "test"},
        {"Ærø Çé", "r-ce"},
        {"  a  ", "a"},
    };
    for (const auto& [name, slug] : cases) EXPECT_EQ(slugify(name), slug) << name;
    // A slug can reach 41 characters: after 39 letters there is still room for one more, and it
    // brings its dash along.
    EXPECT_EQ(slugify(std::string(39, 'a') + " b"), std::string(39, 'a') + "-b");
    EXPECT_EQ(slugify(std::string(45, 'A')), std::string(40, 'a'));
}

TEST(RunIdFor, UtcSecondOfTheStart) {
    EXPECT_EQ(run_id_for(0, "Login"), "19700101-000000-login");
    EXPECT_EQ(run_id_for(1999, "x"), run_id_for(1000, "x"));
    // Seconds are rounded down, not towards zero: -1 ms belongs to the last second of 1969. Plain
    // integer division would give second 0, in 1970.
    EXPECT_EQ(run_id_for(-1, ""), "19691231-235959-test");
}

TEST(RunDirs, SameSecondTakesSuffixesUntilNinetyNine) {
    testing::TempDir dir;
    // Neither folder exists yet, so the first create_run_dir has to make the parents too.
    const fs::path runs = dir.path() / "data" / "test-runs";
    for (int n = 1; n <= 99; ++n) {
        const auto created = create_run_dir(runs, 1'700'000'000'000, "Login");
        ASSERT_TRUE(created.has_value()) << n;
        EXPECT_EQ(created->id, n == 1 ? "20231114-221320-login" : "20231114-221320-login-" + std::to_string(n));
        EXPECT_TRUE(fs::is_directory(created->path));
    }
    // The names used so far are the plain one and -2 to -99, which makes 99. The next call must
    // fail rather than reuse a folder.
    const auto hundredth = create_run_dir(runs, 1'700'000'000'000, "Login");
    ASSERT_FALSE(hundredth.has_value());
    EXPECT_EQ(hundredth.error().message, "too many runs with this name in the same second");
}

TEST(RunDirs, ListsOnlyRealRunFoldersAndPrunesAroundTheCurrentRun) {
    testing::TempDir dir;
    const fs::path& runs = dir.path();
    std::vector<std::string> ids;
    ids.reserve(61);
    // The starts are one second apart, so each run gets its own id without a suffix and ids is
    // sorted from oldest to newest.
    for (int i = 0; i < 61; ++i) ids.push_back(create_run_dir(runs, 1'000'000'000'000 + i * 1000LL, "t")->id);
    // Not run folders: a file and a link named like runs, and a folder of another name.
    std::ofstream(runs / "20991231-235959-file") << "x";
    fs::create_directory_symlink(runs / ids[0], runs / "20991231-235959-link");
    fs::create_directory(runs / "collection-runs");

    const std::vector<std::string> listed = list_run_dirs(runs);
    ASSERT_EQ(listed.size(), 61U);
    EXPECT_EQ(listed.front(), ids.back());

    // The current run sorts oldest (its clock was behind) and still stays.
    const std::vector<std::string> deleted = prune_run_dirs(runs, 50, ids[0]);
    EXPECT_EQ(deleted.size(), 10U);
    EXPECT_EQ(list_run_dirs(runs).size(), 51U);
    EXPECT_TRUE(fs::exists(runs / ids[0]));
    EXPECT_TRUE(fs::exists(runs / "20991231-235959-file"));
    EXPECT_TRUE(fs::is_symlink(runs / "20991231-235959-link"));

    // keep 0 counts as 1.
    prune_run_dirs(runs, 0, std::nullopt);
    EXPECT_EQ(list_run_dirs(runs), std::vector<std::string>{ids.back()});
}

TEST(ScreenshotNames, SequenceStepAndSlug) {
    // The number is padded to two digits but may grow, as in 100. A slug of "test" is left out,
    // since that is also what slugify gives for an empty name.
    EXPECT_EQ(screenshot_file_name(1, std::nullopt, "screenshot"), "01-test-screenshot.png");
    EXPECT_EQ(screenshot_file_name(1, std::nullopt, std::nullopt), "01-test.png");
    EXPECT_EQ(screenshot_file_name(3, 2, "Login form"), "03-step2-login-form.png");
    EXPECT_EQ(screenshot_file_name(4, 2, "Test"), "04-step2.png");
    EXPECT_EQ(screenshot_file_name(100, std::nullopt, ""), "100-test.png");
    // A ".png" ending is replaced; a name without one just gets the new ending.
    EXPECT_EQ(dom_snapshot_file_name("12-step3-cart-total.png"), "12-step3-cart-total.dom.txt");
    EXPECT_EQ(dom_snapshot_file_name("shot"), "shot.dom.txt");
}

}  // namespace
}  // namespace orvane::test_records
