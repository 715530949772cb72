#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace orvane::base {

// A UTC calendar reading of a Unix time, floored to the second (also before 1970).
struct UtcCalendar {
    std::int64_t year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
    bool operator==(const UtcCalendar&) const = default;
};

UtcCalendar utc_calendar(std::int64_t unix_ms);

// "YYYY-MM-DD HH:MM:SS UTC", milliseconds dropped.
std::string utc_timestamp_text(std::int64_t unix_ms);

// RFC 3339 with microseconds and a "Z": "2026-11-04T15:30:12.123456Z".
std::string rfc3339_micros(std::chrono::system_clock::time_point t);

std::int64_t now_unix_ms();

// "the page did not answer within N s", N the limit in whole seconds: the one wording of a page
// operation that ran out of its time, for the engine and for the tools that wait on a page themselves.
std::string page_did_not_answer_text(std::chrono::milliseconds limit);

}  // namespace orvane::base
