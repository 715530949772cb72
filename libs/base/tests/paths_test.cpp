/*
 * Checks the path helpers with tables of cases. One test sets XDG_DATA_HOME and HOME for each row
 * and reads back the resolved folders; the other builds a small temporary tree with a symlink and
 * asks whether two spellings name the same folder.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::base {
namespace {

using testing::ScopedEnv;
namespace fs = std::filesystem;

TEST(Paths, DataFolderResolution) {
    struct Case {
        std::optional<std::string> xdg, home;
        std::optional<std::string> data;
    };
    // XDG_DATA_HOME wins only when it is an absolute path. Unset, empty and relative values fall
    // back to HOME, and with neither variable there is no folder at all.
    const Case cases[] = {
        {"/x/data", "/home/u", "/x/data/orvane"},
        {std::nullopt, "/home/u", "/home/u/.local/share/orvane"},
        {"", "/home/u", "/home/u/.local/share/orvane"},
        {"relative/dir", "/home/u", "/home/u/.local/share/orvane"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"/x/data", std::nullopt, "/x/data/orvane"},
    };
    for (const auto& c : cases) {
        // The placeholder keeps an unset variable distinguishable from an empty one in a failure
        // message.
        SCOPED_TRACE(c.xdg.value_or("<unset>") + " " + c.home.value_or("<unset>"));
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        const auto dir = data_dir();
        // Fatal on a mismatch, because the block below dereferences c.data whenever dir has a
        // value.
        ASSERT_EQ(dir.has_value(), c.data.has_value());
        if (dir) {
            EXPECT_EQ(*dir, std::filesystem::path(*c.data));
            EXPECT_EQ(*browser_profiles_dir(), *dir / "browser-profiles");
        }
    }
}

TEST(Paths, SameFolder) {
    const testing::TempDir dir;
    const fs::path real = dir.path() / "real";
    fs::create_directories(real / "sub");
    fs::create_directory(dir.path() / "other");
    fs::create_directory_symlink(real, dir.path() / "link");
    struct Case {
        fs::path a, b;
        bool same;
    };
    // The last row shows what comparing as written means: "gone/../real" would shorten to "real",
    // but "gone" does not exist, so the two count as different.
    const Case cases[] = {
        {real, real, true},
        {real, real.string() + "/", true},
        {real, real.string() + "//./", true},
        {real, real / "sub" / "..", true},
        {real, dir.path() / "link", true},
        {real, dir.path() / "other", false},
        {real, real / "sub", false},
        // A folder that is not there is compared as written.
        {dir.path() / "gone", dir.path().string() + "//gone/.", true},
        {dir.path() / "gone", dir.path() / "Gone", false},
        {dir.path() / "gone" / ".." / "real", real, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.string() + " | " + c.b.string());
        EXPECT_EQ(same_folder(c.a, c.b), c.same);
        // The answer must not depend on the order of the arguments.
        EXPECT_EQ(same_folder(c.b, c.a), c.same);
    }
}

}  // namespace
}  // namespace orvane::base
