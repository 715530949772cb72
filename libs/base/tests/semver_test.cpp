/*
 * Pins down which texts SemVer::parse accepts, that printing drops a leading "v", and how parsed
 * versions order, build metadata included.
 */
#include "base/semver.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

TEST(SemVer, ParsesOnlyValidVersions) {
    for (const char* ok : {"0.2.1", "v0.2.1", "1.0.0-alpha.1", "1.0.0+build.5", "1.0.0-rc.1+001", "10.20.30"}) {
        EXPECT_TRUE(SemVer::parse(ok)) << ok;
    }
    for (const char* bad : {"latest", "1.0", "01.0.0", "1.0.0-01", "1.0.0-", "1.0.0+", "vv1.0.0", " 1.0.0", "1.0.0-a..b", "1.0.0-ä"}) {
        EXPECT_FALSE(SemVer::parse(bad)) << bad;
    }
    EXPECT_EQ(SemVer::parse("v1.2.3-rc.1+b")->to_string(), "1.2.3-rc.1+b");
}

TEST(SemVer, OrdersByPrecedenceThenBuild) {
    // Each entry orders strictly before the next.
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                               "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0+build.1", "1.0.0+build.2",
                               "1.0.0+build.10", "1.0.1", "1.1.0", "2.0.0", "18446744073709551615.0.0"};
    // Comparing neighbours is enough to catch text ordering: "beta.2" must sort below "beta.11",
    // and "build.2" below "build.10", by number. The last major is 2^64 - 1, the top of an
    // unsigned 64-bit integer, so parsing must not overflow there.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(*SemVer::parse(ascending[i]), *SemVer::parse(ascending[i + 1])) << ascending[i];
    }
    EXPECT_EQ(*SemVer::parse("v0.2.1"), *SemVer::parse("0.2.1"));
}

}  // namespace
}  // namespace orvane::base
