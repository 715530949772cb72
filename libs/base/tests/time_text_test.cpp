/*
 * Checks two UTC formatters on fixed instants at both sides of the epoch, one printing whole
 * seconds and one keeping six fractional digits.
 */
#include "base/time_text.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

TEST(TimeText, UtcTimestampText) {
    struct Case { std::int64_t ms; const char* text; };
    const Case cases[] = {
        {0, "1970-01-01 00:00:00 UTC"},
        {999, "1970-01-01 00:00:00 UTC"},
        {-1, "1969-12-31 23:59:59 UTC"},
        {-1000, "1969-12-31 23:59:59 UTC"},
        {-1001, "1969-12-31 23:59:58 UTC"},
        {1'793'806'212'000, "2026-11-04 15:30:12 UTC"},
        {951'782'400'000, "2000-02-29 00:00:00 UTC"},      // leap day of a 400-year leap year
        {4'107'542'399'000, "2100-02-28 23:59:59 UTC"},    // 2100 is not a leap year
        {253'402'300'800'000, "10000-01-01 00:00:00 UTC"}, // five-digit year
        {-62'135'596'800'000, "0001-01-01 00:00:00 UTC"},
    };
    // Milliseconds must be floored, not cut toward zero: -1 belongs to second -1 and prints
    // 23:59:59, while -1001 belongs to second -2 and prints 23:59:58.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(utc_timestamp_text(c.ms), c.text);
    }
}

TEST(TimeText, Rfc3339KeepsMicroseconds) {
    const auto t = std::chrono::system_clock::time_point(std::chrono::microseconds(1'793'806'212'000'042));
    EXPECT_EQ(rfc3339_micros(t), "2026-11-04T15:30:12.000042Z");
    // The fraction stays positive before the epoch: -1 microsecond is second -1 plus 999999
    // microseconds.
    const auto before_epoch = std::chrono::system_clock::time_point(std::chrono::microseconds(-1));
    EXPECT_EQ(rfc3339_micros(before_epoch), "1969-12-31T23:59:59.999999Z");
}

}  // namespace
}  // namespace orvane::base
