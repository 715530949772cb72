/*
 * Builds the JSON of the three test events (finished, open, progress) and derives a finished event
 * from a run's report. The JSON builders copy fields in a fixed order and leave absent optional
 * ones out. tests_finished_for settles which status, error and video apply when the caller and the
 * report both have a say.
 */
#include "test_records/events.h"

#include "pagedata/page_text.h"

namespace orvane::test_records {
namespace {

using OJson = nlohmann::ordered_json;

void put_optional(OJson& out, const char* key, const std::optional<std::string>& value) {
    if (value) out[key] = *value;
}

}  // namespace

OJson tests_finished_json(const TestsFinished& e) {
    OJson out = OJson::object();
    out["runId"] = e.runId;
    out["testId"] = e.testId;
    out["status"] = e.status;
    out["reportHtml"] = e.reportHtml;
    out["summary"] = e.summary;
    put_optional(out, "video", e.video);
    put_optional(out, "error", e.error);
    put_optional(out, "reportId", e.reportId);
    out["ts"] = e.ts;
    return out;
}

// A null report means the run left no record: the event then carries status and error, while the
// report path, summary, video and report id keep their defaults.
TestsFinished tests_finished_for(std::string live_run_id, std::string test_id, const Report* report,
                                 const std::filesystem::path& run_dir, bool stopped, std::optional<std::string> error,
                                 std::int64_t ts) {
    TestsFinished e{.runId = std::move(live_run_id), .testId = std::move(test_id), .ts = ts};
    if (report == nullptr) {
        e.status = stopped ? "stopped" : "failed";
        e.error = error ? std::move(*error) : std::string("the test recorded no run");
        return e;
    }
    // Either side can mark the run as stopped, and that hides a passed or failed status in the
    // report.
    e.status = stopped || report->stopped ? "stopped" : std::string(status_name(report->status));
    e.reportHtml = (run_dir / "report.html").string();
    e.summary = report->summary;
    if (report->video) {
        // The mp4 is preferred over the other recording. Both are names within run_dir, and if
        // neither is set the event has no video.
        const std::optional<std::string>& file = report->video->mp4 ? report->video->mp4 : report->video->file;
        if (file) e.video = (run_dir / *file).string();
    }
    // The caller's error replaces the report's own; the report's is used only when the caller
    // gives none.
    if (error) {
        e.error = std::move(error);
    } else {
        e.error = report->error;
    }
    e.reportId = report->id;
    return e;
}

OJson tests_open_json(const TestsOpen& e) {
    OJson out = OJson::object();
    out["testId"] = e.testId;
    out["name"] = e.name;
    put_optional(out, "env", e.env);
    put_optional(out, "projectRoot", e.projectRoot);
    // The nested object exists only when the event asks for playback, so its presence is the
    // signal to a reader.
    if (e.play) {
        OJson play = OJson::object();
        play["runId"] = e.play->runId;
        play["tabId"] = e.play->tabId;
        play["slowMoMs"] = e.play->slowMoMs;
        play["startedBy"] = e.play->startedBy;
        out["play"] = std::move(play);
    }
    out["ts"] = e.ts;
    return out;
}

OJson tests_progress_json(const TestsProgress& e) {
    OJson out = OJson::object();
    out["runId"] = e.runId;
    out["testId"] = e.testId;
    out["stepIndex"] = e.stepIndex;
    out["stepName"] = e.stepName;
    out["status"] = e.status;
    if (e.action) {
        OJson action = OJson::object();
        action["kind"] = e.action->kind;
        // The label is cleaned here, on the way out, with line breaks dropped so that it stays a
        // single line; e.action itself keeps the raw text.
        action["label"] = pagedata::sanitize_page_text(e.action->label, 200, pagedata::LineBreaks::drop);
        action["ok"] = e.action->ok;
        out["action"] = std::move(action);
    }
    put_optional(out, "error", e.error);
    put_optional(out, "reportId", e.reportId);
    out["ts"] = e.ts;
    return out;
}

}  // namespace orvane::test_records
