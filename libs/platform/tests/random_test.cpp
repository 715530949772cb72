#include "platform/random.h"

#include <algorithm>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

TEST(Random, GivesFreshHexOfTheAskedLength) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const auto hex = random_hex(16);
        ASSERT_TRUE(hex) << hex.error().message;
        EXPECT_EQ(hex->size(), 32u);
        EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos) << *hex;
        seen.insert(*hex);
    }
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_EQ(random_hex(0).value(), "");

    // More than one getrandom call hands back at once: every byte must still be filled.
    std::vector<std::uint8_t> big(1 << 20, 0);
    ASSERT_TRUE(fill_random(big));
    EXPECT_GT(std::count(big.begin(), big.end(), 0), 0);
    EXPECT_LT(std::count(big.begin(), big.end(), 0), 8192);
}

}  // namespace
}  // namespace orvane::platform
