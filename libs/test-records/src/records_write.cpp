/*
 * Turns test-run records into JSON, with one function per record type that calls the functions for
 * the records nested inside it: a report pulls in its steps, a step its assertions, actions and
 * evidence. The objects are ordered JSON, so members appear in the order of the assignments, and
 * moving a line changes the written text. An unset optional leaves its key out. The name functions
 * supply the fixed words for status and recording mode, and the mode can also be parsed back from
 * text. Nothing here masks secrets or touches the disk.
 */
#include <cmath>

#include "base/json_write.h"
#include "test_records/records.h"

namespace orvane::test_records {
namespace {

using OJson = nlohmann::ordered_json;

// An empty optional adds no key, so a reader finds a missing member and not a null. A set but
// empty string is still written, as "".
template <typename T>
void put_optional(OJson& out, const char* key, const std::optional<T>& value) {
    if (value) out[key] = *value;
}

// Starting from an explicit array matters for an empty list: it is written as [], while a
// default-constructed JSON value would be written as null.
template <typename T, typename F>
OJson list_json(const std::vector<T>& items, F write) {
    OJson out = OJson::array();
    for (const T& item : items) out.push_back(write(item));
    return out;
}

// The items use the plain json type, which keeps object keys sorted. Converting to the ordered
// type keeps that sorted order; it cannot bring back the order in which the keys were first set.
OJson free_list_json(const std::vector<nlohmann::json>& items) {
    OJson out = OJson::array();
    for (const nlohmann::json& item : items) out.push_back(OJson(item));
    return out;
}

OJson strings_json(const std::vector<std::string>& items) {
    OJson out = OJson::array();
    for (const std::string& item : items) out.push_back(item);
    return out;
}

// A point that cannot be written as numbers is not written at all: null would make it unreadable.
bool point_is_finite(const Point& p) {
    // An unset box part counts as finite, but one that is set to NaN or infinity rejects the whole
    // point, even when x and y are good.
    const auto finite = [](const std::optional<double>& v) { return !v || std::isfinite(*v); };
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.vw) && std::isfinite(p.vh) && finite(p.bw) &&
           finite(p.bh) && finite(p.bx) && finite(p.by);
}

}  // namespace

// The words also serve as CSS class names in the HTML report, so changing one means changing the
// style sheet with it.
std::string_view status_name(Status status) {
    switch (status) {
        case Status::running: return "running";
        case Status::passed: return "passed";
        case Status::failed: return "failed";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that checks enum switches can point out a newly added status.
    return "running";
}

std::string_view record_mode_name(RecordMode mode) {
    switch (mode) {
        case RecordMode::off: return "off";
        case RecordMode::steps: return "steps";
        case RecordMode::actions: return "actions";
        case RecordMode::video: return "video";
    }
    return "steps";
}

// Matching is exact and case-sensitive. Two words are aliases: "never" gives off and "always"
// gives steps, so "always" parsed and then named again comes back as "steps". Any other text, the
// empty one included, gives nullopt and leaves the reaction to the caller.
std::optional<RecordMode> parse_record_mode(std::string_view text) {
    if (text == "off" || text == "never") return RecordMode::off;
    if (text == "steps" || text == "always") return RecordMode::steps;
    if (text == "actions") return RecordMode::actions;
    if (text == "video") return RecordMode::video;
    return std::nullopt;
}

OJson shot_json(const Shot& s) {
    OJson out = OJson::object();
    out["file"] = s.file;
    out["name"] = s.name;
    // auto is a C++ keyword and cannot name a member, so this key is filled from automatic.
    out["auto"] = s.automatic;
    out["bytes"] = s.bytes;
    out["ts"] = s.ts;
    return out;
}

// Expects a point that has passed point_is_finite, because the JSON library writes NaN and
// infinity as null.
OJson point_json(const Point& p) {
    OJson out = OJson::object();
    out["x"] = p.x;
    out["y"] = p.y;
    out["vw"] = p.vw;
    out["vh"] = p.vh;
    put_optional(out, "bw", p.bw);
    put_optional(out, "bh", p.bh);
    put_optional(out, "bx", p.bx);
    put_optional(out, "by", p.by);
    return out;
}

OJson assertion_json(const Assertion& a) {
    OJson out = OJson::object();
    out["kind"] = a.kind;
    out["description"] = a.description;
    out["pass"] = a.pass;
    put_optional(out, "expected", a.expected);
    put_optional(out, "actual", a.actual);
    put_optional(out, "message", a.message);
    out["ts"] = a.ts;
    return out;
}

OJson action_json(const Action& a) {
    OJson out = OJson::object();
    out["tool"] = a.tool;
    put_optional(out, "target", a.target);
    put_optional(out, "detail", a.detail);
    out["ok"] = a.ok;
    put_optional(out, "error", a.error);
    out["ms"] = a.ms;
    out["ts"] = a.ts;
    put_optional(out, "caption", a.caption);
    // A point with a non-finite number costs only this key; the rest of the action is still
    // written.
    if (a.point && point_is_finite(*a.point)) out["point"] = point_json(*a.point);
    put_optional(out, "shot", a.shot);
    out["navigated"] = a.navigated;
    return out;
}

OJson net_evidence_json(const NetEvidence& n) {
    OJson out = OJson::object();
    out["total"] = n.total;
    out["failed"] = n.failed;
    out["lines"] = strings_json(n.lines);
    out["failing"] = free_list_json(n.failing);
    out["truncated"] = n.truncated;
    return out;
}

OJson console_line_json(const ConsoleLine& c) {
    OJson out = OJson::object();
    out["level"] = c.level;
    put_optional(out, "kind", c.kind);
    out["text"] = c.text;
    put_optional(out, "source", c.source);
    return out;
}

OJson error_line_json(const ErrorLine& e) {
    OJson out = OJson::object();
    out["id"] = e.id;
    out["kind"] = e.kind;
    out["count"] = e.count;
    out["message"] = e.message;
    put_optional(out, "at", e.at);
    put_optional(out, "action", e.action);
    return out;
}

// The lists for screenshots, console, errors and notes are written even when empty, so those
// arrays can be relied on, while network, errorDetails and debug appear only when there is
// something to show.
OJson evidence_json(const Evidence& e) {
    OJson out = OJson::object();
    put_optional(out, "url", e.url);
    put_optional(out, "title", e.title);
    out["screenshots"] = list_json(e.screenshots, shot_json);
    if (e.network) out["network"] = net_evidence_json(*e.network);
    out["console"] = list_json(e.console, console_line_json);
    out["errors"] = list_json(e.errors, error_line_json);
    if (!e.errorDetails.empty()) out["errorDetails"] = free_list_json(e.errorDetails);
    // A debug value that is set but holds JSON null is treated like an unset one.
    if (e.debug && !e.debug->is_null()) out["debug"] = OJson(*e.debug);
    out["notes"] = strings_json(e.notes);
    return out;
}

OJson step_json(const Step& s) {
    OJson out = OJson::object();
    out["index"] = s.index;
    out["name"] = s.name;
    out["status"] = status_name(s.status);
    out["startedAt"] = s.startedAt;
    out["endedAt"] = s.endedAt;
    out["durationMs"] = s.durationMs;
    put_optional(out, "error", s.error);
    if (s.failedAssertion) out["failedAssertion"] = assertion_json(*s.failedAssertion);
    out["assertions"] = list_json(s.assertions, assertion_json);
    out["actions"] = list_json(s.actions, action_json);
    out["evidence"] = evidence_json(s.evidence);
    return out;
}

// These are counts: "steps" and "assertions" are numbers here, while the same keys in report_json
// hold lists.
OJson summary_json(const Summary& s) {
    OJson out = OJson::object();
    out["steps"] = s.steps;
    out["passed"] = s.passed;
    out["failed"] = s.failed;
    out["assertions"] = s.assertions;
    out["assertionsFailed"] = s.assertionsFailed;
    out["screenshots"] = s.screenshots;
    return out;
}

OJson frame_json(const Frame& f) {
    OJson out = OJson::object();
    out["file"] = f.file;
    out["ts"] = f.ts;
    return out;
}

OJson video_json(const Video& v) {
    OJson out = OJson::object();
    put_optional(out, "file", v.file);
    put_optional(out, "mp4", v.mp4);
    out["frames"] = list_json(v.frames, frame_json);
    out["fps"] = v.fps;
    out["durationMs"] = v.durationMs;
    out["bytes"] = v.bytes;
    out["truncated"] = v.truncated;
    out["notes"] = strings_json(v.notes);
    return out;
}

OJson report_json(const Report& r) {
    OJson out = OJson::object();
    out["version"] = r.version;
    out["id"] = r.id;
    out["name"] = r.name;
    out["status"] = status_name(r.status);
    out["startedAt"] = r.startedAt;
    put_optional(out, "endedAt", r.endedAt);
    out["durationMs"] = r.durationMs;
    put_optional(out, "tabId", r.tabId);
    out["continueOnFailure"] = r.continueOnFailure;
    out["record"] = record_mode_name(r.record);
    out["totals"] = summary_json(r.totals);
    out["summary"] = r.summary;
    put_optional(out, "error", r.error);
    if (r.failedAssertion) out["failedAssertion"] = assertion_json(*r.failedAssertion);
    out["assertions"] = list_json(r.assertions, assertion_json);
    out["steps"] = list_json(r.steps, step_json);
    if (r.evidence) out["evidence"] = evidence_json(*r.evidence);
    if (r.video) out["video"] = video_json(*r.video);
    out["scriptRunId"] = r.scriptRunId;
    put_optional(out, "client", r.client);
    put_optional(out, "testId", r.testId);
    put_optional(out, "ticket", r.ticket);
    put_optional(out, "env", r.env);
    // Written only when true, so a missing key means the run was not stopped. A report without
    // performance records has no "performance" key either.
    if (r.stopped) out["stopped"] = true;
    if (!r.performance.empty()) out["performance"] = list_json(r.performance, capture::perf_record_json);
    return out;
}

// A short form of the report: no steps, assertions or evidence, but the folder and the two file
// paths that lead to them.
OJson run_result_json(const RunResult& r) {
    OJson out = OJson::object();
    out["id"] = r.id;
    out["name"] = r.name;
    out["status"] = status_name(r.status);
    out["startedAt"] = r.startedAt;
    out["durationMs"] = r.durationMs;
    out["totals"] = summary_json(r.totals);
    out["summary"] = r.summary;
    put_optional(out, "error", r.error);
    put_optional(out, "testId", r.testId);
    put_optional(out, "ticket", r.ticket);
    put_optional(out, "env", r.env);
    if (r.stopped) out["stopped"] = true;
    out["dir"] = r.dir;
    out["reportHtml"] = r.reportHtml;
    out["reportJson"] = r.reportJson;
    return out;
}

std::string write_report_text(const Report& r) { return base::write_json_pretty(report_json(r)); }

}  // namespace orvane::test_records
