/*
 * Converts Unix times to UTC calendar fields and formats them as text. The formatters go through
 * utc_calendar, which splits the time into whole days and seconds of the day with floor division,
 * so times before 1970 work as well.
 */
#include "base/time_text.h"

#include <fmt/format.h>

namespace orvane::base {
namespace {

// Built-in division truncates toward zero, giving -1 / 1000 == 0; here the result is -1, which
// keeps the remainder non-negative.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Howard Hinnant's civil_from_days: eras of 146097 days starting on 1 March.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Moves day 0 from 1970-01-01 to 0000-03-01. With years starting in March, a leap day is the
    // last day of its year.
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // For 1970-01-01 the year starting in March is 1969 and mp is 10, so the month becomes 1 and
    // the next line adds the missing year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

}  // namespace

UtcCalendar utc_calendar(std::int64_t unix_ms) {
    const std::int64_t secs = floor_div(unix_ms, 1000);
    const std::int64_t days = floor_div(secs, 86400);
    // In the range 0 to 86399 even for negative times: -1 ms is day -1, second 86399, or
    // 1969-12-31 23:59:59.
    const auto sod = static_cast<unsigned>(secs - days * 86400);
    UtcCalendar c;
    civil_from_days(days, c.year, c.month, c.day);
    c.hour = sod / 3600;
    c.minute = sod / 60 % 60;
    c.second = sod % 60;
    return c;
}

std::string utc_timestamp_text(std::int64_t unix_ms) {
    const UtcCalendar c = utc_calendar(unix_ms);
    // A negative year keeps its sign outside the four-digit padding.
    const std::string year = c.year < 0 ? fmt::format("-{:04}", -c.year) : fmt::format("{:04}", c.year);
    return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02} UTC", year, c.month, c.day, c.hour, c.minute, c.second);
}

std::string rfc3339_micros(std::chrono::system_clock::time_point t) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    const UtcCalendar c = utc_calendar(floor_div(us, 1000));
    // Floored like the calendar fields, so -1 µs prints .999999 in the second before the epoch.
    const std::int64_t frac = us - floor_div(us, 1'000'000) * 1'000'000;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", c.year, c.month, c.day, c.hour, c.minute,
                       c.second, frac);
}

std::int64_t now_unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string page_did_not_answer_text(std::chrono::milliseconds limit) {
    return fmt::format("the page did not answer within {} s",
                       std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

}  // namespace orvane::base
