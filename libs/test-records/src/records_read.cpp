/*
 * Turns JSON into a Report and the records nested in it. Each record type has a table of fields,
 * and one generic read_record walks any of them, calling the row's reader for each value it meets;
 * rows that hold other records call the read functions at the end, which bring in the next table.
 * parse_report reads everything, while parse_report_head uses a copy of the report table whose
 * bulky rows only skip their values. The first error stops the read and travels up through TRY, so
 * a caller gets a whole record or none.
 */
#include <array>
#include <span>


#include "base/json_write.h"
#include "test_records/records.h"

namespace orvane::test_records {
namespace {

using base::JsonErrorKind;
using base::JsonKind;
using base::JsonReader;
using base::JsonResult;

// One row of a record's table: the key, whether it has to be present, and the function that stores
// its value in the record. The reader is a plain function pointer, so a row's lambda cannot
// capture anything.
template <typename R>
struct Field {
    std::string_view key;
    bool required;
    JsonResult<void> (*read)(JsonReader&, R&);
};

// One record in object form or positional form (values in table order; an array may stop before a
// field with a default, never before a required one, and the error names that field's place).
template <typename R, std::size_t N>
JsonResult<R> read_record(JsonReader& r, const std::array<Field<R>, N>& fields, std::string_view name) {
    // Value-initialised, so a field that is not required and not in the input keeps its struct's
    // default.
    R record{};
    // The index handed to the callback is a row of this same table, which ties each value to its
    // reader in both the object and the positional form.
    TRY(r.read_record(name, fields, {.short_names_missing_place = true},
                      [&](std::size_t i) { return fields[i].read(r, record); }));
    return record;
}

// Accepts a name as "passed" or as {"passed": null}. The names are looked up in order and the
// position becomes the enumerator: "failed" is at place 2 of status_names and gives the value 2.
template <typename E, std::size_t N>
JsonResult<E> read_enum(JsonReader& r, const std::array<std::string_view, N>& names) {
    const auto match = [&](const std::string& text) -> JsonResult<E> {
        for (std::size_t i = 0; i < N; ++i)
            if (names[i] == text) return static_cast<E>(i);
        return std::unexpected(r.unknown_variant(text, std::span<const std::string_view>(names)));
    };
    // Peeking does not consume the value, so the branch chosen below can still read it from its
    // start.
    const JsonKind kind = TRY(r.peek());
    if (kind == JsonKind::String) return match(TRY(r.read_string()));
    if (kind != JsonKind::Object) return std::unexpected(r.error(JsonErrorKind::Syntax, "expected value: a name or a one-member object"));
    TRY(r.begin_object("a name as a one-member object"));
    const std::optional<std::string> key = TRY(r.next_key());
    if (!key) return std::unexpected(r.error(JsonErrorKind::Syntax, "expected value: an empty object names no value"));
    TRY(r.read_null());
    // A second key would make the choice ambiguous, so it is an error rather than ignored.
    if (TRY(r.next_key())) return std::unexpected(r.error(JsonErrorKind::Syntax, "expected value: the object holds more than one member"));
    return match(*key);
}

// The order has to follow the enumerators' numeric values in both lists, since read_enum casts the
// position. Swapping two names would change the meaning of stored records without an error.
constexpr std::array<std::string_view, 3> status_names = {"running", "passed", "failed"};
constexpr std::array<std::string_view, 4> record_mode_names = {"off", "steps", "actions", "video"};

JsonResult<capture::PerfRecord> read_perf(JsonReader& r) {
    // Objects and arrays go on to the tree below. For anything else begin_object is called only
    // for the error it returns.
    if (TRY(r.peek()) != JsonKind::Object && TRY(r.peek()) != JsonKind::Array) {
        // Let the reader word the wrong type.
        TRY(r.begin_object("struct PerfRecord"));
    }
    // Repeated keys have to be refused here, because the finished tree can hold only one value for
    // each key and would hide the repeat.
    nlohmann::json value = TRY(r.read_value(base::DuplicateKeys::Reject));
    auto record = capture::read_perf_record(value);
    // capture::read_perf_record has its own error type; only its message is carried over into a
    // JSON error.
    if (!record) return std::unexpected(r.error(JsonErrorKind::WrongType, record.error().message));
    return *std::move(record);
}

// `body` is a statement that reads into `v`; it is not an expression, so it takes no parentheses.
#define FIELD(R, key, required, body) \
    Field<R> { key, required, [](JsonReader& r, R& v) -> JsonResult<void> { body; return {}; } }  // NOLINT(bugprone-macro-parentheses)

// Row order is part of the format, because positional arrays are matched by place. A row put in
// the middle shifts the values after it, and a required one at the end refuses arrays written
// without it; a new row therefore belongs at the end and not required.
const std::array<Field<Shot>, 5> shot_fields = {
    FIELD(Shot, "file", true, v.file = TRY(r.read_string())),
    FIELD(Shot, "name", true, v.name = TRY(r.read_string())),
    FIELD(Shot, "auto", true, v.automatic = TRY(r.read_bool())),
    FIELD(Shot, "bytes", true, v.bytes = TRY(r.read_u64())),
    FIELD(Shot, "ts", true, v.ts = TRY(r.read_i64())),
};

// In positional form [10, 20, 800, 600] is complete, with the last four left unset, while [10, 20,
// 800] fails for want of "vh".
const std::array<Field<Point>, 8> point_fields = {
    FIELD(Point, "x", true, v.x = TRY(r.read_f64())),
    FIELD(Point, "y", true, v.y = TRY(r.read_f64())),
    FIELD(Point, "vw", true, v.vw = TRY(r.read_f64())),
    FIELD(Point, "vh", true, v.vh = TRY(r.read_f64())),
    FIELD(Point, "bw", false, v.bw = TRY(r.read_optional_f64())),
    FIELD(Point, "bh", false, v.bh = TRY(r.read_optional_f64())),
    FIELD(Point, "bx", false, v.bx = TRY(r.read_optional_f64())),
    FIELD(Point, "by", false, v.by = TRY(r.read_optional_f64())),
};

// "ts" is required and stands last, so a positional assertion needs all seven places, with null
// for an unset "expected", "actual" or "message". In object form those three may be missing.
const std::array<Field<Assertion>, 7> assertion_fields = {
    FIELD(Assertion, "kind", true, v.kind = TRY(r.read_string())),
    FIELD(Assertion, "description", true, v.description = TRY(r.read_string())),
    FIELD(Assertion, "pass", true, v.pass = TRY(r.read_bool())),
    FIELD(Assertion, "expected", false, v.expected = TRY(r.read_optional_string())),
    FIELD(Assertion, "actual", false, v.actual = TRY(r.read_optional_string())),
    FIELD(Assertion, "message", false, v.message = TRY(r.read_optional_string())),
    FIELD(Assertion, "ts", true, v.ts = TRY(r.read_i64())),
};

// A positional action may stop after "ms", its sixth value. "ts" and "navigated" are plain members
// and not optionals, so when they are absent they hold the default and a reader cannot tell that
// they were missing.
const std::array<Field<Action>, 11> action_fields = {
    FIELD(Action, "tool", true, v.tool = TRY(r.read_string())),
    FIELD(Action, "target", false, v.target = TRY(r.read_optional_string())),
    FIELD(Action, "detail", false, v.detail = TRY(r.read_optional_string())),
    FIELD(Action, "ok", true, v.ok = TRY(r.read_bool())),
    FIELD(Action, "error", false, v.error = TRY(r.read_optional_string())),
    FIELD(Action, "ms", true, v.ms = TRY(r.read_u64())),
    FIELD(Action, "ts", false, v.ts = TRY(r.read_i64())),
    FIELD(Action, "caption", false, v.caption = TRY(r.read_optional_string())),
    FIELD(Action, "point", false, v.point = TRY(r.read_optional(&read_point))),
    FIELD(Action, "shot", false, v.shot = TRY(r.read_optional_string())),
    FIELD(Action, "navigated", false, v.navigated = TRY(r.read_bool())),
};

// "failing" is kept as raw JSON values, so their shape is not checked here; code that uses them
// has to check it.
const std::array<Field<NetEvidence>, 5> net_fields = {
    FIELD(NetEvidence, "total", true, v.total = TRY(r.read_u64())),
    FIELD(NetEvidence, "failed", true, v.failed = TRY(r.read_u64())),
    FIELD(NetEvidence, "lines", true, v.lines = TRY(r.read_strings())),
    FIELD(NetEvidence, "failing", true, v.failing = TRY(r.read_values())),
    FIELD(NetEvidence, "truncated", false, v.truncated = TRY(r.read_bool())),
};

// "text" is required but follows the optional "kind", so the shortest positional form has three
// values, the second of them possibly null.
const std::array<Field<ConsoleLine>, 4> console_fields = {
    FIELD(ConsoleLine, "level", true, v.level = TRY(r.read_string())),
    FIELD(ConsoleLine, "kind", false, v.kind = TRY(r.read_optional_string())),
    FIELD(ConsoleLine, "text", true, v.text = TRY(r.read_string())),
    FIELD(ConsoleLine, "source", false, v.source = TRY(r.read_optional_string())),
};

const std::array<Field<ErrorLine>, 6> error_line_fields = {
    FIELD(ErrorLine, "id", true, v.id = TRY(r.read_string())),
    FIELD(ErrorLine, "kind", true, v.kind = TRY(r.read_string())),
    FIELD(ErrorLine, "count", true, v.count = TRY(r.read_u64())),
    FIELD(ErrorLine, "message", true, v.message = TRY(r.read_string())),
    FIELD(ErrorLine, "at", false, v.at = TRY(r.read_optional_string())),
    FIELD(ErrorLine, "action", false, v.action = TRY(r.read_optional_string())),
};

// No row is required, so an empty object is valid evidence and leaves each member at its default.
// "errorDetails" and "debug" are kept as raw JSON.
const std::array<Field<Evidence>, 9> evidence_fields = {
    FIELD(Evidence, "url", false, v.url = TRY(r.read_optional_string())),
    FIELD(Evidence, "title", false, v.title = TRY(r.read_optional_string())),
    FIELD(Evidence, "screenshots", false, v.screenshots = TRY(r.read_list(&read_shot))),
    FIELD(Evidence, "network", false, v.network = TRY(r.read_optional(&read_net_evidence))),
    FIELD(Evidence, "console", false, v.console = TRY(r.read_list(&read_console_line))),
    FIELD(Evidence, "errors", false, v.errors = TRY(r.read_list(&read_error_line))),
    FIELD(Evidence, "errorDetails", false, v.errorDetails = TRY(r.read_values())),
    FIELD(Evidence, "debug", false, v.debug = TRY(r.read_optional_value())),
    FIELD(Evidence, "notes", false, v.notes = TRY(r.read_strings())),
};

// "evidence" is a plain member here, so a step without it holds empty evidence, whereas a report
// keeps its own as an optional that can be unset.
const std::array<Field<Step>, 11> step_fields = {
    FIELD(Step, "index", true, v.index = TRY(r.read_u64())),
    FIELD(Step, "name", true, v.name = TRY(r.read_string())),
    FIELD(Step, "status", true, v.status = TRY(read_status(r))),
    FIELD(Step, "startedAt", true, v.startedAt = TRY(r.read_i64())),
    FIELD(Step, "endedAt", true, v.endedAt = TRY(r.read_i64())),
    FIELD(Step, "durationMs", true, v.durationMs = TRY(r.read_u64())),
    FIELD(Step, "error", false, v.error = TRY(r.read_optional_string())),
    FIELD(Step, "failedAssertion", false, v.failedAssertion = TRY(r.read_optional(&read_assertion))),
    FIELD(Step, "assertions", false, v.assertions = TRY(r.read_list(&read_assertion))),
    FIELD(Step, "actions", false, v.actions = TRY(r.read_list(&read_action))),
    FIELD(Step, "evidence", false, v.evidence = TRY(read_evidence(r))),
};

// The counts are taken as stored and not compared with the steps, which is also what lets a
// head-only read show them.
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

// "file" and "mp4" may both be unset, yet they stand first, so a positional recording needs at
// least six values, up to "bytes".
const std::array<Field<Video>, 8> video_fields = {
    FIELD(Video, "file", false, v.file = TRY(r.read_optional_string())),
    FIELD(Video, "mp4", false, v.mp4 = TRY(r.read_optional_string())),
    FIELD(Video, "frames", true, v.frames = TRY(r.read_list(&read_frame))),
    FIELD(Video, "fps", true, v.fps = TRY(r.read_u64())),
    FIELD(Video, "durationMs", true, v.durationMs = TRY(r.read_u64())),
    FIELD(Video, "bytes", true, v.bytes = TRY(r.read_u64())),
    FIELD(Video, "truncated", false, v.truncated = TRY(r.read_bool())),
    FIELD(Video, "notes", false, v.notes = TRY(r.read_strings())),
};

// "scriptRunId" is the last required row, in place 19, so a shorter positional report is refused.
// "version" is read as a number only; no value of it is turned away here.
const std::array<Field<Report>, 25> report_fields = {
    FIELD(Report, "version", true, v.version = TRY(r.read_u32())),
    FIELD(Report, "id", true, v.id = TRY(r.read_string())),
    FIELD(Report, "name", true, v.name = TRY(r.read_string())),
    FIELD(Report, "status", true, v.status = TRY(read_status(r))),
    FIELD(Report, "startedAt", true, v.startedAt = TRY(r.read_i64())),
    FIELD(Report, "endedAt", false, v.endedAt = TRY(r.read_optional_i64())),
    FIELD(Report, "durationMs", true, v.durationMs = TRY(r.read_u64())),
    FIELD(Report, "tabId", false, v.tabId = TRY(r.read_optional_string())),
    FIELD(Report, "continueOnFailure", true, v.continueOnFailure = TRY(r.read_bool())),
    FIELD(Report, "record", true, v.record = TRY(read_record_mode(r))),
    FIELD(Report, "totals", true, v.totals = TRY(read_summary(r))),
    FIELD(Report, "summary", false, v.summary = TRY(r.read_string())),
    FIELD(Report, "error", false, v.error = TRY(r.read_optional_string())),
    FIELD(Report, "failedAssertion", false, v.failedAssertion = TRY(r.read_optional(&read_assertion))),
    FIELD(Report, "assertions", false, v.assertions = TRY(r.read_list(&read_assertion))),
    FIELD(Report, "steps", true, v.steps = TRY(r.read_list(&read_step))),
    FIELD(Report, "evidence", false, v.evidence = TRY(r.read_optional(&read_evidence))),
    FIELD(Report, "video", false, v.video = TRY(r.read_optional(&read_video))),
    FIELD(Report, "scriptRunId", true, v.scriptRunId = TRY(r.read_string())),
    FIELD(Report, "client", false, v.client = TRY(r.read_optional_string())),
    FIELD(Report, "testId", false, v.testId = TRY(r.read_optional_string())),
    FIELD(Report, "ticket", false, v.ticket = TRY(r.read_optional_string())),
    FIELD(Report, "env", false, v.env = TRY(r.read_optional_string())),
    FIELD(Report, "stopped", false, v.stopped = TRY(r.read_bool())),
    FIELD(Report, "performance", false, v.performance = TRY(r.read_list(&read_perf))),
};

// A list or record that a head-only read passes over: its kind is checked, its content only for being
// well-formed JSON.
JsonResult<void> skip_list(JsonReader& r) {
    // When the value is not an array, begin_array is called for its wrong-type error, which TRY
    // returns; skip_value then runs only on arrays.
    if (TRY(r.peek()) != JsonKind::Array) TRY(r.begin_array("a sequence"));
    return r.skip_value();
}

JsonResult<void> skip_optional_record(JsonReader& r, std::string_view name) {
    // Null means unset, just as in a full read, and is consumed here.
    if (TRY(r.consume_null())) return {};
    const JsonKind kind = TRY(r.peek());
    // Both kinds are let through because a record may be written as an object or as a positional
    // array. Anything else gets the error that begin_record words with the record's name.
    if (kind != JsonKind::Object && kind != JsonKind::Array) TRY(r.begin_record(name));
    return r.skip_value();
}

// The report's table with its bulky fields (steps, assertions, evidence, recording, performance) passed
// over: what a listing shows, at a fraction of the cost of reading every step.
const std::array<Field<Report>, 25> report_head_fields = [] {
    // The copy needs report_fields to be initialised already, which holds because it is defined
    // earlier in the same source file. Keys, order and required flags stay the same, so a report
    // without "steps" fails in a head-only read too.
    std::array<Field<Report>, 25> fields = report_fields;
    for (Field<Report>& f : fields) {
        // Rows are picked by key text: a key renamed in the table above but not here would go back
        // to being read in full, with no error. Skipped members keep their defaults, so an empty
        // step list in a head does not mean that the run had no steps.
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

// These functions are defined after the tables that call them. That works because a table only
// stores function pointers, and the calls happen when a record is read.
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
// The deepest path runs from here through read_step and read_evidence to the shots and lines; no
// record contains its own type, so the tables do not recurse without end.
JsonResult<Report> read_report(JsonReader& r) { return read_record(r, report_fields, "struct Report"); }

JsonResult<Report> parse_report(std::string_view text) { return parse_record<Report>(text, &read_report); }

JsonResult<Report> parse_report_head(std::string_view text) {
    // Uses the same record name as a full read, so errors are worded alike for both.
    return parse_record<Report>(text, [](JsonReader& r) { return read_record(r, report_head_fields, "struct Report"); });
}

// Writes the tree out as text and parses that again, which costs a second pass over the whole
// report. A position in an error refers to the written text, not to the caller's source.
JsonResult<Report> read_report_value(const nlohmann::json& value) {
    // One reader for both sources keeps their rules identical; a tree cannot repeat a key anyway.
    return parse_report(base::write_json(value));
}

}  // namespace orvane::test_records
