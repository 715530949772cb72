/*
 * Turns the record of a collection run into JSON and a self-contained HTML page, and stores both
 * in a new report folder. Callers fill perTest, then count_collection_results derives the
 * counters, and collection_status reads those counters to choose the final word.
 * write_collection_report adds the report id and file paths before rendering, so both files
 * describe their own location. The HTML page links to the single tests' reports by relative
 * address.
 */
#include "test_records/collection_runs.h"

#include <fmt/format.h>

#include "base/files.h"
#include "base/json_write.h"
#include "base/time_text.h"
#include "test_records/report_files.h"
#include "test_records/run_dirs.h"

namespace orvane::test_records {
namespace {

// Collection reports are kept apart from the test runs' own retention setting.
constexpr std::uint64_t collection_reports_kept = 50;

// Optional values are left out rather than written as null, so a reader has to test for the key.
nlohmann::ordered_json test_result_json(const CollectionTestResult& t) {
    nlohmann::ordered_json out;
    out["id"] = t.id;
    out["name"] = t.name;
    out["readOnly"] = t.readOnly;
    out["status"] = t.status;
    if (t.runId) out["runId"] = *t.runId;
    if (t.replayId) out["replayId"] = *t.replayId;
    if (t.reportPath) out["reportPath"] = *t.reportPath;
    out["durationMs"] = t.durationMs;
    if (t.reason) out["reason"] = *t.reason;
    return out;
}

// The ordered JSON type keeps keys in the order they are assigned here, so moving a line changes
// the written text.
nlohmann::ordered_json run_json(const CollectionRun& r) {
    nlohmann::ordered_json out;
    out["version"] = 1;
    out["collectionRunId"] = r.collectionRunId;
    if (r.reportId) out["reportId"] = *r.reportId;
    out["collectionId"] = r.collectionId;
    out["name"] = r.name;
    out["projectRoot"] = r.projectRoot;
    if (r.env) out["env"] = *r.env;
    if (r.baseUrl) out["baseUrl"] = *r.baseUrl;
    // The field carries an underscore because protected is a C++ keyword; the key does not.
    out["protected"] = r.protected_;
    out["status"] = r.status;
    if (r.tabId) out["tabId"] = *r.tabId;
    out["current"] = r.current;
    out["total"] = r.total;
    out["passed"] = r.passed;
    out["failed"] = r.failed;
    out["skipped"] = r.skipped;
    nlohmann::ordered_json tests = nlohmann::ordered_json::array();
    for (const auto& t : r.perTest) tests.push_back(test_result_json(t));
    out["perTest"] = std::move(tests);
    out["startedAt"] = r.startedAt;
    if (r.endedAt) out["endedAt"] = *r.endedAt;
    out["durationMs"] = r.durationMs;
    if (r.startedBy) out["startedBy"] = *r.startedBy;
    out["reportHtml"] = r.reportHtml;
    out["reportJson"] = r.reportJson;
    out["ts"] = r.ts;
    return out;
}

// Below one second the exact count is shown: 999 gives "999 ms", 1000 gives "1.0 s", and 1949
// gives (1949 + 50) / 100 = 19 tenths, "1.9 s".
std::string duration_text(std::uint64_t ms) {
    if (ms < 1000) return fmt::format("{} ms", ms);
    // Tenths rounded half up in whole numbers, so 1950 ms reads 2.0 s whatever the float rounding.
    const std::uint64_t tenths = (ms + 50) / 100;
    return fmt::format("{}.{} s", tenths / 10, tenths % 10);
}

// Changes only a first byte from a to z, so an empty word, a capital or the lead byte of a UTF-8
// character passes through unchanged.
std::string capitalised(std::string_view word) {
    std::string out(word);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// Only these words become a class; anything else a record could hold is shown but styled as muted.
std::string badge(std::string_view status) {
    // The class is taken from this table and never from the record, so a status holding quotes or
    // spaces cannot alter the attribute. A new status word needs an entry here, and a colour in
    // the style sheet if it is not to look muted.
    static constexpr std::string_view known[] = {"passed", "failed", "stopped", "running", "skipped", "pending"};
    std::string_view css = "unknown";
    for (auto word : known)
        if (word == status) css = word;
    return fmt::format("<span class=\"badge {}\">{}</span>", css, html_escape(capitalised(status)));
}

// Passed to fmt as an argument, not as part of the format string, which is why its braces are
// single.
constexpr std::string_view style_sheet =
    ":root{--bg:#0f1115;--card:#171a21;--line:#2a2f3a;--text:#e7e9ee;--muted:#9aa3b2;--ok:#2fb67c;--bad:#e5484d;"
    "--run:#d4a72c}"
    "@media (prefers-color-scheme: light){:root{--bg:#f6f7f9;--card:#fff;--line:#e2e5ea;--text:#16181d;"
    "--muted:#5d6675}}"
    "*{box-sizing:border-box}"
    "body{margin:0;background:var(--bg);color:var(--text);"
    "font:14px/1.5 -apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif}"
    "main{max-width:1000px;margin:0 auto;padding:24px}"
    "h1{font-size:22px;margin:0 0 4px}"
    ".meta{color:var(--muted);font-size:13px}"
    ".badge{display:inline-block;padding:2px 10px;border-radius:999px;font-weight:600;font-size:12px;color:#fff;"
    "vertical-align:middle;background:var(--muted)}"
    ".passed{background:var(--ok)}.failed{background:var(--bad)}.stopped,.running{background:var(--run)}"
    ".summary{display:flex;flex-wrap:wrap;gap:12px;margin:16px 0 24px}"
    ".stat{background:var(--card);border:1px solid var(--line);border-radius:10px;padding:10px 16px;min-width:110px}"
    ".stat b{display:block;font-size:20px}"
    "table{border-collapse:collapse;width:100%;background:var(--card);border:1px solid var(--line);border-radius:10px}"
    "td,th{border-bottom:1px solid var(--line);padding:8px 10px;text-align:left;vertical-align:top}"
    "th{color:var(--muted);font-size:12px;text-transform:uppercase;letter-spacing:.04em}"
    ".why{color:var(--muted);font-size:12px}"
    "a{color:inherit}"
    "footer{color:var(--muted);font-size:12px;margin-top:24px}";

}  // namespace

nlohmann::ordered_json collection_run_json(const CollectionRun& r) { return run_json(r); }

std::string collection_run_text(const CollectionRun& r) { return base::write_json(collection_run_json(r)); }

// Starts from zero, so it can be called again after each test without counting twice. Tests that
// are stopped, running or pending enter none of the three counters, so their sum can be lower than
// the number of tests.
void count_collection_results(CollectionRun& r) {
    r.passed = r.failed = r.skipped = 0;
    for (const auto& t : r.perTest) {
        if (t.status == "passed") ++r.passed;
        else if (t.status == "failed") ++r.failed;
        else if (t.status == "skipped") ++r.skipped;
    }
}

// Relies on the counters being current, so count_collection_results has to run first. A stop
// outranks a failure and a failure outranks a pass: 3 passed and 1 failed gives "failed", and the
// same with one stopped test gives "stopped". An empty collection, or one with only skipped tests,
// gives "skipped".
std::string_view collection_status(const CollectionRun& r, bool stop_requested) {
    if (stop_requested) return "stopped";
    for (const auto& t : r.perTest)
        if (t.status == "stopped") return "stopped";
    if (r.failed > 0) return "failed";
    if (r.passed > 0) return "passed";
    return "skipped";
}

std::filesystem::path collection_runs_dir(const std::filesystem::path& runs_dir) {
    const auto parent = runs_dir.parent_path();
    // Places the folder beside the runs folder: "data/test-runs" gives "data/collection-runs". A
    // bare "test-runs" has no parent path, so the result is then "test-runs/collection-runs".
    return (parent.empty() ? runs_dir : parent) / "collection-runs";
}

// Free text from the record, such as names, ids and reasons, goes through html_escape before it
// enters the page; a new text field needs the same. Numbers and fixed words are inserted directly.
std::string render_collection_report_html(const CollectionRun& r) {
    std::string out;
    // Only a size estimate to save reallocations; longer text still fits.
    out.reserve(4096 + r.perTest.size() * 512);
    out += fmt::format(
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width,initial-scale=1\"><title>Collection: {}</title><style>{}</style></head>"
        "<body><main>",
        html_escape(r.name), style_sheet);
    out += fmt::format("<h1>{} {}</h1>", html_escape(r.name), badge(r.status));
    out += fmt::format("<div class=\"meta\">Collection <code>{}</code> · env {}{} · {} · {}</div>",
                       html_escape(r.collectionId), html_escape(r.env.value_or("(test default)")),
                       r.protected_ ? " (protected: readOnly tests only)" : "",
                       html_escape(base::utc_timestamp_text(r.startedAt)), duration_text(r.durationMs));
    if (r.baseUrl) out += fmt::format("<div class=\"meta\">Base URL {}</div>", html_escape(*r.baseUrl));
    if (r.startedBy) out += fmt::format("<div class=\"meta\">Started by {}</div>", html_escape(*r.startedBy));
    out += fmt::format(
        "<div class=\"summary\"><div class=\"stat\"><b>{}</b>Tests</div><div class=\"stat\"><b>{}</b>Passed</div>"
        "<div class=\"stat\"><b>{}</b>Failed</div><div class=\"stat\"><b>{}</b>Skipped</div></div>",
        r.total, r.passed, r.failed, r.skipped);
    out +=
        "<table><thead><tr><th>#</th><th>Test</th><th>Status</th><th>Duration</th><th>Report</th></tr></thead>"
        "<tbody>";
    std::size_t number = 0;
    for (const auto& t : r.perTest) {
        // An empty string when there is no reason, so the row's format string needs no second
        // form.
        const std::string why = t.reason ? fmt::format("<div class=\"why\">{}</div>", html_escape(*t.reason)) : "";
        // Only a checked run id goes into the address; the two folders are siblings.
        const std::string report = t.runId && is_run_id(*t.runId)
                                       ? fmt::format("<a href=\"../../test-runs/{0}/report.html\">{0}</a>", *t.runId)
                                       : "—";
        // The address climbs from the report's own folder and then out of the collection folder,
        // so the link works only while the runs folder is named "test-runs" and stands beside it.
        // Rows are numbered from 1 because the counter is raised before use.
        out += fmt::format(
            "<tr><td>{}</td><td>{}<div class=\"why\"><code>{}</code>{}</div>{}</td><td>{}</td><td>{}</td><td>{}</td>"
            "</tr>",
            ++number, html_escape(t.name), html_escape(t.id), t.readOnly ? " · readOnly" : "", why, badge(t.status),
            duration_text(t.durationMs), report);
    }
    out +=
        "</tbody></table><footer>Written by Orvane. Each test links to its own report (steps, screenshots, "
        "failing requests).</footer></main></body></html>";
    return out;
}

// Takes the record by value, fills in where it was stored and returns that copy, so the caller
// must use the answer to learn the report id and paths.
base::Result<CollectionRun> write_collection_report(const std::filesystem::path& collection_runs_dir,
                                                    CollectionRun record) {
    // The folder comes first because its id and path go into the record that both files are made
    // from.
    const auto dir = TRY(create_run_dir(collection_runs_dir, record.startedAt, record.collectionId));
    record.reportId = dir.id;
    record.reportHtml = (dir.path / "report.html").string();
    record.reportJson = (dir.path / "report.json").string();
    // Each TRY returns at the first error. If the page cannot be written, report.json is already
    // in place and the new folder stays.
    TRY(base::write_file_atomic(dir.path / "report.json", base::write_json_pretty(collection_run_json(record))));
    TRY(base::write_file_atomic(dir.path / "report.html", render_collection_report_html(record)));
    // Reached only after both files are written, so a failed save does not cost an older report.
    prune_run_dirs(collection_runs_dir, collection_reports_kept, dir.id);
    return record;
}

}  // namespace orvane::test_records
