#include "base/paths.h"

#include <gtest/gtest.h>

#include "testing/scoped_env.h"

namespace orvane::base {
namespace {

using testing::ScopedEnv;

TEST(Paths, DataFolderResolution) {
    struct Case {
        std::optional<std::string> xdg, home;
        std::optional<std::string> data;
    };
    const Case cases[] = {
        {"/x/data", "/home/u", "/x/data/orvane"},
        {std::nullopt, "/home/u", "/home/u/.local/share/orvane"},
        {"", "/home/u", "/home/u/.local/share/orvane"},
        {"relative/dir", "/home/u", "/home/u/.local/share/orvane"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"/x/data", std::nullopt, "/x/data/orvane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg.value_or("<unset>") + " " + c.home.value_or("<unset>"));
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        const auto dir = data_dir();
        ASSERT_EQ(dir.has_value(), c.data.has_value());
        if (dir) {
            EXPECT_EQ(*dir, std::filesystem::path(*c.data));
            EXPECT_EQ(*browser_profiles_dir(), *dir / "browser-profiles");
        }
    }
}

}  // namespace
}  // namespace orvane::base
