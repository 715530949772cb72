#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "capture/perf.h"

namespace orvane::test_records {

// The records of a test run and their JSON forms. Plain values; any thread.
//
// Every record has two operations:
// - `*_json`: an ordered value in field order (what "report.json" is written from); a tool result
//   built from it is put in byte order once, when finished, with base::sorted();
// - `read_*`: the strict reader over base::JsonReader, object or positional form, all or nothing.
// Writers leave out absent optional fields and never write null or a non-finite number.

enum class Status { running, passed, failed };
enum class RecordMode { off, steps, actions, video };

std::string_view status_name(Status);
std::string_view record_mode_name(RecordMode);
// A record mode given as a tool or command argument: the four names, plus "never" for off and "always"
// for steps; exact and case-sensitive.
std::optional<RecordMode> parse_record_mode(std::string_view);

struct Shot {
    std::string file{};
    std::string name{};
    bool automatic = false;  // written as "auto"
    std::uint64_t bytes = 0;
    std::int64_t ts = 0;
    bool operator==(const Shot&) const = default;
};

struct Point {
    double x = 0, y = 0, vw = 0, vh = 0;
    std::optional<double> bw{}, bh{}, bx{}, by{};
    bool operator==(const Point&) const = default;
};

struct Assertion {
    std::string kind{};
    std::string description{};
    bool pass = false;
    std::optional<std::string> expected{}, actual{}, message{};
    std::int64_t ts = 0;
    bool operator==(const Assertion&) const = default;
};

struct Action {
    std::string tool{};
    std::optional<std::string> target{}, detail{};
    bool ok = false;
    std::optional<std::string> error{};
    std::uint64_t ms = 0;
    std::int64_t ts = 0;
    std::optional<std::string> caption{};
    std::optional<Point> point{};
    std::optional<std::string> shot{};
    bool navigated = false;
    bool operator==(const Action&) const = default;
};

struct NetEvidence {
    std::uint64_t total = 0, failed = 0;
    std::vector<std::string> lines{};
    std::vector<nlohmann::json> failing{};  // free objects, keys in byte order
    bool truncated = false;
    bool operator==(const NetEvidence&) const = default;
};

struct ConsoleLine {
    std::string level{};
    std::optional<std::string> kind{};
    std::string text{};
    std::optional<std::string> source{};
    bool operator==(const ConsoleLine&) const = default;
};

struct ErrorLine {
    std::string id{}, kind{};
    std::uint64_t count = 0;
    std::string message{};
    std::optional<std::string> at{}, action{};
    bool operator==(const ErrorLine&) const = default;
};

struct Evidence {
    std::optional<std::string> url{}, title{};
    std::vector<Shot> screenshots{};
    std::optional<NetEvidence> network{};
    std::vector<ConsoleLine> console{};
    std::vector<ErrorLine> errors{};
    std::vector<nlohmann::json> errorDetails{};
    std::optional<nlohmann::json> debug{};  // never holds null
    std::vector<std::string> notes{};
    bool operator==(const Evidence&) const = default;
};

struct Step {
    std::uint64_t index = 0;
    std::string name{};
    Status status = Status::running;
    std::int64_t startedAt = 0, endedAt = 0;
    std::uint64_t durationMs = 0;
    std::optional<std::string> error{};
    std::optional<Assertion> failedAssertion{};
    std::vector<Assertion> assertions{};
    std::vector<Action> actions{};
    Evidence evidence{};
    bool operator==(const Step&) const = default;
};

struct Summary {
    std::uint64_t steps = 0, passed = 0, failed = 0, assertions = 0, assertionsFailed = 0, screenshots = 0;
    bool operator==(const Summary&) const = default;
};

struct Frame {
    std::string file{};
    std::int64_t ts = 0;
    bool operator==(const Frame&) const = default;
};

struct Video {
    std::optional<std::string> file{}, mp4{};
    std::vector<Frame> frames{};
    std::uint64_t fps = 4;
    std::uint64_t durationMs = 0;
    std::uint64_t bytes = 0;
    bool truncated = false;
    std::vector<std::string> notes{};
    bool operator==(const Video&) const = default;
};

struct Report {
    std::uint32_t version = 1;
    std::string id{};
    std::string name{};
    Status status = Status::running;
    std::int64_t startedAt = 0;
    std::optional<std::int64_t> endedAt{};
    std::uint64_t durationMs = 0;
    std::optional<std::string> tabId{};
    bool continueOnFailure = false;
    RecordMode record = RecordMode::steps;
    Summary totals{};
    std::string summary{};
    std::optional<std::string> error{};
    std::optional<Assertion> failedAssertion{};
    std::vector<Assertion> assertions{};
    std::vector<Step> steps{};
    std::optional<Evidence> evidence{};
    std::optional<Video> video{};
    std::string scriptRunId{};
    std::optional<std::string> client{};
    std::optional<std::string> testId{}, ticket{}, env{};
    bool stopped = false;
    std::vector<capture::PerfRecord> performance{};
    bool operator==(const Report&) const = default;
};

// The short form of one run; written only.
struct RunResult {
    std::string id{}, name{};
    Status status = Status::running;
    std::int64_t startedAt = 0;
    std::uint64_t durationMs = 0;
    Summary totals{};
    std::string summary{};
    std::optional<std::string> error{}, testId{}, ticket{}, env{};
    bool stopped = false;
    std::string dir{}, reportHtml{}, reportJson{};
};

// Writers, field order.
nlohmann::ordered_json shot_json(const Shot&);
nlohmann::ordered_json point_json(const Point&);
nlohmann::ordered_json assertion_json(const Assertion&);
nlohmann::ordered_json action_json(const Action&);
nlohmann::ordered_json net_evidence_json(const NetEvidence&);
nlohmann::ordered_json console_line_json(const ConsoleLine&);
nlohmann::ordered_json error_line_json(const ErrorLine&);
nlohmann::ordered_json evidence_json(const Evidence&);
nlohmann::ordered_json step_json(const Step&);
nlohmann::ordered_json summary_json(const Summary&);
nlohmann::ordered_json frame_json(const Frame&);
nlohmann::ordered_json video_json(const Video&);
nlohmann::ordered_json report_json(const Report&);
nlohmann::ordered_json run_result_json(const RunResult&);

// "report.json": two-space indentation, field order, UTF-8 (ill-formed bytes become U+FFFD).
std::string write_report_text(const Report&);

// Readers. Each takes the reader before a value and leaves it after the record.
base::JsonResult<Status> read_status(base::JsonReader&);
base::JsonResult<RecordMode> read_record_mode(base::JsonReader&);
base::JsonResult<Shot> read_shot(base::JsonReader&);
base::JsonResult<Point> read_point(base::JsonReader&);
base::JsonResult<Assertion> read_assertion(base::JsonReader&);
base::JsonResult<Action> read_action(base::JsonReader&);
base::JsonResult<NetEvidence> read_net_evidence(base::JsonReader&);
base::JsonResult<ConsoleLine> read_console_line(base::JsonReader&);
base::JsonResult<ErrorLine> read_error_line(base::JsonReader&);
base::JsonResult<Evidence> read_evidence(base::JsonReader&);
base::JsonResult<Step> read_step(base::JsonReader&);
base::JsonResult<Summary> read_summary(base::JsonReader&);
base::JsonResult<Frame> read_frame(base::JsonReader&);
base::JsonResult<Video> read_video(base::JsonReader&);
base::JsonResult<Report> read_report(base::JsonReader&);

// The whole text of "report.json": exactly one report, optionally surrounded by white space.
base::JsonResult<Report> parse_report(std::string_view text);
// Only the report's head, for listings: every field but `steps`, `assertions`, `failedAssertion`,
// `evidence`, `video` and `performance`, which are checked for their kind and left empty.
base::JsonResult<Report> parse_report_head(std::string_view text);
// A report rebuilt from a value in memory, under the same rules as from text.
base::JsonResult<Report> read_report_value(const nlohmann::json&);

// Reads one record from a whole text (for tests and small callers).
template <typename T>
base::JsonResult<T> parse_record(std::string_view text, base::JsonResult<T> (*read)(base::JsonReader&)) {
    base::JsonReader reader(text);
    auto record = read(reader);
    if (!record) return record;
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done).error());
    return record;
}

}  // namespace orvane::test_records
