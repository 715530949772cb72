#include <array>
#include <span>

#include <fmt/format.h>

#include "base/json_write.h"
#include "json_members.h"
#include "test_records/records.h"

namespace orvane::test_records {
namespace {

using base::JsonErrorKind;
using base::JsonKind;
using base::JsonReader;
using base::JsonResult;
using detail::read_optional_i64;
using detail::read_optional_text;

template <typename R>
struct Field {
    std::string_view key;
    bool required;
    JsonResult<void> (*read)(JsonReader&, R&);
};

// One record in object form (keys in any order, other keys skipped whatever they hold, a listed key
// given twice refused, required keys looked for in table order) or positional form (values in table
// order; an array may stop before a field with a default, never before a required one).
template <typename R, std::size_t N>
JsonResult<R> read_record(JsonReader& r, const std::array<Field<R>, N>& fields, std::string_view name) {
    R record{};
    const JsonKind kind = TRY(r.begin_record(name));
    if (kind == JsonKind::Object) {
        std::array<bool, N> seen{};
        for (;;) {
            const std::optional<std::string> key = TRY(r.next_key());
            if (!key) break;
            bool known = false;
            for (std::size_t i = 0; i < N; ++i) {
                if (fields[i].key != *key) continue;
                if (seen[i]) return std::unexpected(r.duplicate_key(*key));
                seen[i] = true;
                known = true;
                TRY(fields[i].read(r, record));
                break;
            }
            if (!known) TRY(r.skip_value());
        }
        for (std::size_t i = 0; i < N; ++i)
            if (fields[i].required && !seen[i]) return std::unexpected(r.missing_key(fields[i].key));
        return record;
    }
    const std::string expected = fmt::format("{} with {} elements", name, N);
    for (std::size_t i = 0; i < N; ++i) {
        if (!TRY(r.next_element())) {
            for (std::size_t j = i; j < N; ++j)
                if (fields[j].required) return std::unexpected(r.wrong_length(j, expected));
            return record;
        }
        TRY(fields[i].read(r, record));
    }
    if (TRY(r.next_element())) return std::unexpected(r.error(JsonErrorKind::WrongLength, fmt::format("invalid length, expected {}", expected)));
    return record;
}

template <typename E, std::size_t N>
JsonResult<E> read_enum(JsonReader& r, const std::array<std::string_view, N>& names) {
    const auto match = [&](const std::string& text) -> JsonResult<E> {
        for (std::size_t i = 0; i < N; ++i)
            if (names[i] == text) return static_cast<E>(i);
        return std::unexpected(r.unknown_variant(text, std::span<const std::string_view>(names)));
    };
    const JsonKind kind = TRY(r.peek());
    if (kind == JsonKind::String) return match(TRY(r.read_string()));
    if (kind != JsonKind::Object) return std::unexpected(r.error(JsonErrorKind::Syntax, "expected value: a name or a one-member object"));
    TRY(r.begin_object("a name as a one-member object"));
    const std::optional<std::string> key = TRY(r.next_key());
    if (!key) return std::unexpected(r.error(JsonErrorKind::Syntax, "expected value: an empty object names no value"));
    TRY(r.read_null());
    if (TRY(r.next_key())) return std::unexpected(r.error(JsonErrorKind::Syntax, "expected value: the object holds more than one member"));
    return match(*key);
}

constexpr std::array<std::string_view, 3> status_names = {"running", "passed", "failed"};
constexpr std::array<std::string_view, 4> record_mode_names = {"off", "steps", "actions", "video"};

template <typename T>
JsonResult<std::vector<T>> read_list(JsonReader& r, JsonResult<T> (*read)(JsonReader&)) {
    TRY(r.begin_array("a sequence"));
    std::vector<T> out;
    while (TRY(r.next_element())) out.push_back(TRY(read(r)));
    return out;
}

JsonResult<std::string> read_text(JsonReader& r) { return r.read_string(); }

JsonResult<std::vector<std::string>> read_texts(JsonReader& r) { return read_list<std::string>(r, &read_text); }

JsonResult<nlohmann::json> read_free(JsonReader& r) { return r.read_value(); }

JsonResult<std::vector<nlohmann::json>> read_free_list(JsonReader& r) { return read_list<nlohmann::json>(r, &read_free); }

JsonResult<std::optional<double>> read_optional_f64(JsonReader& r) {
    if (TRY(r.consume_null())) return std::optional<double>();
    return std::optional<double>(TRY(r.read_f64()));
}

template <typename T>
JsonResult<std::optional<T>> read_optional(JsonReader& r, JsonResult<T> (*read)(JsonReader&)) {
    if (TRY(r.consume_null())) return std::optional<T>();
    return std::optional<T>(TRY(read(r)));
}

JsonResult<capture::PerfRecord> read_perf(JsonReader& r) {
    if (TRY(r.peek()) != JsonKind::Object && TRY(r.peek()) != JsonKind::Array) {
        // Let the reader word the wrong type.
        TRY(r.begin_object("struct PerfRecord"));
    }
    nlohmann::json value = TRY(r.read_value(base::DuplicateKeys::Reject));
    auto record = capture::read_perf_record(value);
    if (!record) return std::unexpected(r.error(JsonErrorKind::WrongType, record.error().message));
    return *std::move(record);
}

// `body` is a statement that reads into `v`; it is not an expression, so it takes no parentheses.
#define FIELD(R, key, required, body) \
    Field<R> { key, required, [](JsonReader& r, R& v) -> JsonResult<void> { body; return {}; } }  // NOLINT(bugprone-macro-parentheses)

const std::array<Field<Shot>, 5> shot_fields = {
    FIELD(Shot, "file", true, v.file = TRY(r.read_string())),
    FIELD(Shot, "name", true, v.name = TRY(r.read_string())),
    FIELD(Shot, "auto", true, v.automatic = TRY(r.read_bool())),
    FIELD(Shot, "bytes", true, v.bytes = TRY(r.read_u64())),
    FIELD(Shot, "ts", true, v.ts = TRY(r.read_i64())),
};

const std::array<Field<Point>, 8> point_fields = {
    FIELD(Point, "x", true, v.x = TRY(r.read_f64())),
    FIELD(Point, "y", true, v.y = TRY(r.read_f64())),
    FIELD(Point, "vw", true, v.vw = TRY(r.read_f64())),
    FIELD(Point, "vh", true, v.vh = TRY(r.read_f64())),
    FIELD(Point, "bw", false, v.bw = TRY(read_optional_f64(r))),
    FIELD(Point, "bh", false, v.bh = TRY(read_optional_f64(r))),
    FIELD(Point, "bx", false, v.bx = TRY(read_optional_f64(r))),
    FIELD(Point, "by", false, v.by = TRY(read_optional_f64(r))),
};

const std::array<Field<Assertion>, 7> assertion_fields = {
    FIELD(Assertion, "kind", true, v.kind = TRY(r.read_string())),
    FIELD(Assertion, "description", true, v.description = TRY(r.read_string())),
    FIELD(Assertion, "pass", true, v.pass = TRY(r.read_bool())),
    FIELD(Assertion, "expected", false, v.expected = TRY(read_optional_text(r))),
    FIELD(Assertion, "actual", false, v.actual = TRY(read_optional_text(r))),
    FIELD(Assertion, "message", false, v.message = TRY(read_optional_text(r))),
    FIELD(Assertion, "ts", true, v.ts = TRY(r.read_i64())),
};

const std::array<Field<Action>, 11> action_fields = {
    FIELD(Action, "tool", true, v.tool = TRY(r.read_string())),
    FIELD(Action, "target", false, v.target = TRY(read_optional_text(r))),
    FIELD(Action, "detail", false, v.detail = TRY(read_optional_text(r))),
    FIELD(Action, "ok", true, v.ok = TRY(r.read_bool())),
    FIELD(Action, "error", false, v.error = TRY(read_optional_text(r))),
    FIELD(Action, "ms", true, v.ms = TRY(r.read_u64())),
    FIELD(Action, "ts", false, v.ts = TRY(r.read_i64())),
    FIELD(Action, "caption", false, v.caption = TRY(read_optional_text(r))),
    FIELD(Action, "point", false, v.point = TRY(read_optional<Point>(r, &read_point))),
    FIELD(Action, "shot", false, v.shot = TRY(read_optional_text(r))),
    FIELD(Action, "navigated", false, v.navigated = TRY(r.read_bool())),
};

const std::array<Field<NetEvidence>, 5> net_fields = {
    FIELD(NetEvidence, "total", true, v.total = TRY(r.read_u64())),
    FIELD(NetEvidence, "failed", true, v.failed = TRY(r.read_u64())),
    FIELD(NetEvidence, "lines", true, v.lines = TRY(read_texts(r))),
    FIELD(NetEvidence, "failing", true, v.failing = TRY(read_free_list(r))),
    FIELD(NetEvidence, "truncated", false, v.truncated = TRY(r.read_bool())),
};

const std::array<Field<ConsoleLine>, 4> console_fields = {
    FIELD(ConsoleLine, "level", true, v.level = TRY(r.read_string())),
    FIELD(ConsoleLine, "kind", false, v.kind = TRY(read_optional_text(r))),
    FIELD(ConsoleLine, "text", true, v.text = TRY(r.read_string())),
    FIELD(ConsoleLine, "source", false, v.source = TRY(read_optional_text(r))),
};

const std::array<Field<ErrorLine>, 6> error_line_fields = {
    FIELD(ErrorLine, "id", true, v.id = TRY(r.read_string())),
    FIELD(ErrorLine, "kind", true, v.kind = TRY(r.read_string())),
    FIELD(ErrorLine, "count", true, v.count = TRY(r.read_u64())),
    FIELD(ErrorLine, "message", true, v.message = TRY(r.read_string())),
    FIELD(ErrorLine, "at", false, v.at = TRY(read_optional_text(r))),
    FIELD(ErrorLine, "action", false, v.action = TRY(read_optional_text(r))),
};

JsonResult<std::optional<nlohmann::json>> read_debug(JsonReader& r) {
    if (TRY(r.consume_null())) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(TRY(r.read_value()));
}

const std::array<Field<Evidence>, 9> evidence_fields = {
    FIELD(Evidence, "url", false, v.url = TRY(read_optional_text(r))),
    FIELD(Evidence, "title", false, v.title = TRY(read_optional_text(r))),
    FIELD(Evidence, "screenshots", false, v.screenshots = TRY(read_list<Shot>(r, &read_shot))),
    FIELD(Evidence, "network", false, v.network = TRY(read_optional<NetEvidence>(r, &read_net_evidence))),
    FIELD(Evidence, "console", false, v.console = TRY(read_list<ConsoleLine>(r, &read_console_line))),
    FIELD(Evidence, "errors", false, v.errors = TRY(read_list<ErrorLine>(r, &read_error_line))),
    FIELD(Evidence, "errorDetails", false, v.errorDetails = TRY(read_free_list(r))),
    FIELD(Evidence, "debug", false, v.debug = TRY(read_debug(r))),
    FIELD(Evidence, "notes", false, v.notes = TRY(read_texts(r))),
};

const std::array<Field<Step>, 11> step_fields = {
    FIELD(Step, "index", true, v.index = TRY(r.read_u64())),
    FIELD(Step, "name", true, v.name = TRY(r.read_string())),
    FIELD(Step, "status", true, v.status = TRY(read_status(r))),
    FIELD(Step, "startedAt", true, v.startedAt = TRY(r.read_i64())),
    FIELD(Step, "endedAt", true, v.endedAt = TRY(r.read_i64())),
    FIELD(Step, "durationMs", true, v.durationMs = TRY(r.read_u64())),
    FIELD(Step, "error", false, v.error = TRY(read_optional_text(r))),
    FIELD(Step, "failedAssertion", false, v.failedAssertion = TRY(read_optional<Assertion>(r, &read_assertion))),
    FIELD(Step, "assertions", false, v.assertions = TRY(read_list<Assertion>(r, &read_assertion))),
    FIELD(Step, "actions", false, v.actions = TRY(read_list<Action>(r, &read_action))),
    FIELD(Step, "evidence", false, v.evidence = TRY(read_evidence(r))),
};

const std::array<Field<Summary>, 6> summary_fields = {
    FIELD(Summary, "steps", true, v.steps = TRY(r.read_u64())),
    FIELD(Summary, "passed", true, v.passed = TRY(r.read_u64())),
    FIELD(Summary, "failed", true, v.failed = TRY(r.read_u64())),
    FIELD(Summary, "assertions", true, v.assertions = TRY(r.read_u64())),
    FIELD(Summary, "assertionsFailed", true, v.assertionsFailed = TRY(r.read_u64())),
    FIELD(Summary, "screenshots", true, v.screenshots = TRY(r.read_u64())),
};

const std::array<Field<Frame>, 2> frame_fields = {
    FIELD(Frame, "file", true, v.file = TRY(r.read_string())),
    FIELD(Frame, "ts", true, v.ts = TRY(r.read_i64())),
};

const std::array<Field<Video>, 8> video_fields = {
    FIELD(Video, "file", false, v.file = TRY(read_optional_text(r))),
    FIELD(Video, "mp4", false, v.mp4 = TRY(read_optional_text(r))),
    FIELD(Video, "frames", true, v.frames = TRY(read_list<Frame>(r, &read_frame))),
    FIELD(Video, "fps", true, v.fps = TRY(r.read_u64())),
    FIELD(Video, "durationMs", true, v.durationMs = TRY(r.read_u64())),
    FIELD(Video, "bytes", true, v.bytes = TRY(r.read_u64())),
    FIELD(Video, "truncated", false, v.truncated = TRY(r.read_bool())),
    FIELD(Video, "notes", false, v.notes = TRY(read_texts(r))),
};

const std::array<Field<Report>, 25> report_fields = {
    FIELD(Report, "version", true, v.version = TRY(r.read_u32())),
    FIELD(Report, "id", true, v.id = TRY(r.read_string())),
    FIELD(Report, "name", true, v.name = TRY(r.read_string())),
    FIELD(Report, "status", true, v.status = TRY(read_status(r))),
    FIELD(Report, "startedAt", true, v.startedAt = TRY(r.read_i64())),
    FIELD(Report, "endedAt", false, v.endedAt = TRY(read_optional_i64(r))),
    FIELD(Report, "durationMs", true, v.durationMs = TRY(r.read_u64())),
    FIELD(Report, "tabId", false, v.tabId = TRY(read_optional_text(r))),
    FIELD(Report, "continueOnFailure", true, v.continueOnFailure = TRY(r.read_bool())),
    FIELD(Report, "record", true, v.record = TRY(read_record_mode(r))),
    FIELD(Report, "totals", true, v.totals = TRY(read_summary(r))),
    FIELD(Report, "summary", false, v.summary = TRY(r.read_string())),
    FIELD(Report, "error", false, v.error = TRY(read_optional_text(r))),
    FIELD(Report, "failedAssertion", false, v.failedAssertion = TRY(read_optional<Assertion>(r, &read_assertion))),
    FIELD(Report, "assertions", false, v.assertions = TRY(read_list<Assertion>(r, &read_assertion))),
    FIELD(Report, "steps", true, v.steps = TRY(read_list<Step>(r, &read_step))),
    FIELD(Report, "evidence", false, v.evidence = TRY(read_optional<Evidence>(r, &read_evidence))),
    FIELD(Report, "video", false, v.video = TRY(read_optional<Video>(r, &read_video))),
    FIELD(Report, "scriptRunId", true, v.scriptRunId = TRY(r.read_string())),
    FIELD(Report, "client", false, v.client = TRY(read_optional_text(r))),
    FIELD(Report, "testId", false, v.testId = TRY(read_optional_text(r))),
    FIELD(Report, "ticket", false, v.ticket = TRY(read_optional_text(r))),
    FIELD(Report, "env", false, v.env = TRY(read_optional_text(r))),
    FIELD(Report, "stopped", false, v.stopped = TRY(r.read_bool())),
    FIELD(Report, "performance", false, v.performance = TRY(read_list<capture::PerfRecord>(r, &read_perf))),
};

// A list or record that a head-only read passes over: its kind is checked, its content only for being
// well-formed JSON.
JsonResult<void> skip_list(JsonReader& r) {
    if (TRY(r.peek()) != JsonKind::Array) TRY(r.begin_array("a sequence"));
    return r.skip_value();
}

JsonResult<void> skip_optional_record(JsonReader& r, std::string_view name) {
    if (TRY(r.consume_null())) return {};
    const JsonKind kind = TRY(r.peek());
    if (kind != JsonKind::Object && kind != JsonKind::Array) TRY(r.begin_record(name));
    return r.skip_value();
}

// The report's table with its bulky fields (steps, assertions, evidence, recording, performance) passed
// over: what a listing shows, at a fraction of the cost of reading every step.
const std::array<Field<Report>, 25> report_head_fields = [] {
    std::array<Field<Report>, 25> fields = report_fields;
    for (Field<Report>& f : fields) {
        if (f.key == "steps" || f.key == "assertions" || f.key == "performance") {
            f.read = [](JsonReader& r, Report&) { return skip_list(r); };
        } else if (f.key == "failedAssertion") {
            f.read = [](JsonReader& r, Report&) { return skip_optional_record(r, "struct Assertion"); };
        } else if (f.key == "evidence") {
            f.read = [](JsonReader& r, Report&) { return skip_optional_record(r, "struct Evidence"); };
        } else if (f.key == "video") {
            f.read = [](JsonReader& r, Report&) { return skip_optional_record(r, "struct Video"); };
        }
    }
    return fields;
}();

#undef FIELD

}  // namespace

JsonResult<Status> read_status(JsonReader& r) { return read_enum<Status>(r, status_names); }
JsonResult<RecordMode> read_record_mode(JsonReader& r) { return read_enum<RecordMode>(r, record_mode_names); }

JsonResult<Shot> read_shot(JsonReader& r) { return read_record(r, shot_fields, "struct Shot"); }
JsonResult<Point> read_point(JsonReader& r) { return read_record(r, point_fields, "struct Point"); }
JsonResult<Assertion> read_assertion(JsonReader& r) { return read_record(r, assertion_fields, "struct Assertion"); }
JsonResult<Action> read_action(JsonReader& r) { return read_record(r, action_fields, "struct Action"); }
JsonResult<NetEvidence> read_net_evidence(JsonReader& r) { return read_record(r, net_fields, "struct NetEvidence"); }
JsonResult<ConsoleLine> read_console_line(JsonReader& r) { return read_record(r, console_fields, "struct ConsoleLine"); }
JsonResult<ErrorLine> read_error_line(JsonReader& r) { return read_record(r, error_line_fields, "struct ErrorLine"); }
JsonResult<Evidence> read_evidence(JsonReader& r) { return read_record(r, evidence_fields, "struct Evidence"); }
JsonResult<Step> read_step(JsonReader& r) { return read_record(r, step_fields, "struct Step"); }
JsonResult<Summary> read_summary(JsonReader& r) { return read_record(r, summary_fields, "struct Summary"); }
JsonResult<Frame> read_frame(JsonReader& r) { return read_record(r, frame_fields, "struct Frame"); }
JsonResult<Video> read_video(JsonReader& r) { return read_record(r, video_fields, "struct Video"); }
JsonResult<Report> read_report(JsonReader& r) { return read_record(r, report_fields, "struct Report"); }

JsonResult<Report> parse_report(std::string_view text) { return parse_record<Report>(text, &read_report); }

JsonResult<Report> parse_report_head(std::string_view text) {
    return parse_record<Report>(text, [](JsonReader& r) { return read_record(r, report_head_fields, "struct Report"); });
}

JsonResult<Report> read_report_value(const nlohmann::json& value) {
    // One reader for both sources keeps their rules identical; a tree cannot repeat a key anyway.
    return parse_report(base::write_json(value));
}

}  // namespace orvane::test_records
