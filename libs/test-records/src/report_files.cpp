/*
 * Finishes a run's report, stores it in the run folder and reads it back. The order matters:
 * finalize_run_totals fixes the end time, counts and status, then write_report_files masks a copy,
 * builds the Markdown summary from that copy and writes the JSON and, on request, the HTML. The
 * masked copy is returned, so later output such as run_result can be built from it and not from
 * the raw report. Reading goes the other way, from a checked run id to a folder and then to the
 * parsed JSON.
 */
#include "test_records/report_files.h"

#include <limits>

#include <fmt/format.h>

#include "base/files.h"
#include "pagedata/mask.h"
#include "test_records/errors.h"
#include "test_records/run_dirs.h"

namespace orvane::test_records {
namespace fs = std::filesystem;
namespace {

// An end before the start, as after a clock change, counts as 0. Otherwise the unsigned
// subtraction wraps to the right answer even for a negative start: from -5 to 10 it computes 10 -
// (2^64 - 5), which is 15.
std::uint64_t elapsed_between(std::int64_t start, std::int64_t end) {
    if (end < start) return 0;
    // The difference of two signed values fits an unsigned one.
    return static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(start);
}

// Masks the free texts of one report; the record's own words and names are left alone.
class Masker {
public:
    // Only a reference to the list is kept, so the list must outlive the Masker.
    explicit Masker(const std::vector<std::string>& secrets) : m_secrets(secrets) {}

    void text(std::string& s) const { s = pagedata::mask_dom_text(s, m_secrets); }
    void text(std::optional<std::string>& s) const {
        if (s) text(*s);
    }
    void texts(std::vector<std::string>& list) const {
        for (std::string& s : list) text(s);
    }
    // Walks the value with its own stack in place of recursion, so deep nesting does not use up
    // the call stack. Strings are changed in place and no container gains or loses an element,
    // which keeps the stored child pointers valid.
    void free(nlohmann::json& value) const {
        std::vector<nlohmann::json*> pending{&value};
        while (!pending.empty()) {
            nlohmann::json* v = pending.back();
            pending.pop_back();
            if (v->is_string()) text(v->get_ref<std::string&>());
            else if (v->is_structured())
                for (auto& child : *v) pending.push_back(&child);
        }
    }
    void assertion(Assertion& a) const {
        text(a.description);
        text(a.expected);
        text(a.actual);
        text(a.message);
    }
    void evidence(Evidence& e) const {
        text(e.url);
        text(e.title);
        for (Shot& shot : e.screenshots) text(shot.name);
        if (e.network) {
            texts(e.network->lines);
            for (nlohmann::json& f : e.network->failing) free(f);
        }
        for (ConsoleLine& line : e.console) {
            text(line.text);
            text(line.source);
        }
        for (ErrorLine& line : e.errors) {
            text(line.message);
            text(line.at);
            text(line.action);
        }
        for (nlohmann::json& d : e.errorDetails) free(d);
        if (e.debug) free(*e.debug);
        texts(e.notes);
    }
    void step(Step& s) const {
        text(s.name);
        text(s.error);
        if (s.failedAssertion) assertion(*s.failedAssertion);
        for (Assertion& a : s.assertions) assertion(a);
        for (Action& a : s.actions) {
            text(a.target);
            text(a.detail);
            text(a.error);
            text(a.caption);
        }
        evidence(s.evidence);
    }

private:
    const std::vector<std::string>& m_secrets;
};

}  // namespace

// Counts into a fresh Summary and then replaces r.totals, so calling it again does not add up
// twice. A step that is neither passed nor failed raises only the step count. Screenshots come
// from step evidence, from actions with a shot and from the run's own evidence: a step with 2
// screenshots and 3 actions, one of them with a shot, adds 3.
void compute_summary(Report& r) {
    Summary s;
    s.steps = r.steps.size();
    const auto count_assertion = [&](const Assertion& a) {
        ++s.assertions;
        if (!a.pass) ++s.assertionsFailed;
    };
    for (const Step& step : r.steps) {
        if (step.status == Status::passed) ++s.passed;
        if (step.status == Status::failed) ++s.failed;
        for (const Assertion& a : step.assertions) count_assertion(a);
        s.screenshots += step.evidence.screenshots.size();
        for (const Action& a : step.actions)
            if (a.shot) ++s.screenshots;
    }
    for (const Assertion& a : r.assertions) count_assertion(a);
    if (r.evidence) s.screenshots += r.evidence->screenshots.size();
    r.totals = s;
}

Status finalize_run_totals(Report& r, std::int64_t now_ms) {
    r.endedAt = now_ms;
    // The cap keeps the duration within the signed 64-bit range.
    r.durationMs = std::min<std::uint64_t>(elapsed_between(r.startedAt, now_ms), std::numeric_limits<std::int64_t>::max());
    // Must run before the status is chosen, which reads r.totals.failed.
    compute_summary(r);
    // totals.failed counts steps, so assertions made outside any step need this check of their
    // own. An empty list counts as held.
    const bool assertions_held = std::ranges::all_of(r.assertions, [](const Assertion& a) { return a.pass; });
    r.status = !r.error && r.totals.failed == 0 && assertions_held ? Status::passed : Status::failed;
    return r.status;
}

// Works on a copy and leaves the caller's report untouched.
Report mask_report(const Report& report, const std::vector<std::string>& secrets) {
    Report r = report;
    const Masker m(secrets);
    m.text(r.name);
    m.text(r.summary);
    m.text(r.error);
    if (r.failedAssertion) m.assertion(*r.failedAssertion);
    for (Assertion& a : r.assertions) m.assertion(a);
    for (Step& s : r.steps) m.step(s);
    if (r.evidence) m.evidence(*r.evidence);
    if (r.video) m.texts(r.video->notes);
    m.text(r.ticket);
    m.text(r.env);
    for (capture::PerfRecord& p : r.performance) {
        m.text(p.url);
        m.text(p.lcpElement);
    }
    return r;
}

base::Result<Report> write_report_files(const fs::path& run_dir, const Report& report,
                                        const std::vector<std::string>& secrets, bool with_html) {
    // The summary is written from the masked report: escaping page text for Markdown could split a
    // secret that a mask applied afterwards would no longer find.
    // The folder's path and the run id come from the test's name too, so the summary is masked again.
    Report masked = mask_report(report, secrets);
    masked.summary = pagedata::mask_dom_text(report_markdown_summary(masked, run_dir), secrets);
    // The JSON goes first because read_run_report depends on it; if this write fails, no HTML is
    // rendered.
    TRY(base::write_file_atomic(run_dir / "report.json", write_report_text(masked)));
    if (with_html) TRY(base::write_file_atomic(run_dir / "report.html", render_report_html(masked)));
    return masked;
}

// The file paths are put together from fixed names, without looking at the disk, so reportHtml is
// filled in even when the report was written without HTML.
RunResult run_result(const Report& r, const fs::path& run_dir) {
    const auto text_of = [](const fs::path& p) { return p.string(); };
    return RunResult{
        .id = r.id,
        .name = r.name,
        .status = r.status,
        .startedAt = r.startedAt,
        .durationMs = r.durationMs,
        .totals = r.totals,
        .summary = r.summary,
        .error = r.error,
        .testId = r.testId,
        .ticket = r.ticket,
        .env = r.env,
        .stopped = r.stopped,
        .dir = text_of(run_dir),
        .reportHtml = text_of(run_dir / "report.html"),
        .reportJson = text_of(run_dir / "report.json"),
    };
}

base::Result<StoredReport> read_run_report(const fs::path& runs_dir, std::string_view id, ReportPart part) {
    // The check comes before the id is joined to runs_dir, so text that is not a run id never
    // becomes part of a path.
    if (!is_run_id(id)) {
        return base::fail(base::ErrorCode::InvalidData,
                          "not a test run id: ids look like 20261104-153012-login (test_runs_list lists them)");
    }
    const fs::path dir = runs_dir / id;
    auto text = base::read_file(dir / "report.json");
    // Any read failure ends up here, whatever its cause, and is reported as an unknown run. A file
    // that was read but does not parse gets the InvalidData error below.
    if (!text) {
        return base::fail(errors::unknown_run,
                          fmt::format("no test run {} (it may have been deleted to keep the newest runs)", id));
    }
    auto report = part == ReportPart::head ? parse_report_head(*text) : parse_report(*text);
    if (!report) {
        return base::fail(base::ErrorCode::InvalidData,
                          fmt::format("the report of {} could not be read: {}", id, report.error().message));
    }
    return StoredReport{*std::move(report), dir};
}

}  // namespace orvane::test_records
