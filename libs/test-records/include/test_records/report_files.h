#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "capture/perf.h"
#include "test_records/records.h"

namespace orvane::test_records {

// A run's report files: report.json (masked, with its Markdown summary) and report.html, the short
// result row, and reading a report back by run id. Blocking file work: call it on the blocking pool.

// Recounts `totals` from the steps, the run's own assertions and evidence.
void compute_summary(Report&);
// Ends the run at `now_ms` (duration 0 when the clock went back) and sets and answers its status.
Status finalize_run_totals(Report&, std::int64_t now_ms);

// A copy whose free texts carry no typed secret (at least three characters) and no known token. Ids,
// status and record words, console levels, error kinds and file names are left as they are, so the
// report still reads when a secret happens to be a common word.
Report mask_report(const Report&, const std::vector<std::string>& secrets);

// Adds the Markdown summary, masks, writes report.json and (when asked) report.html atomically, in
// that order; answers the masked report.
base::Result<Report> write_report_files(const std::filesystem::path& run_dir, const Report&,
                                        const std::vector<std::string>& secrets, bool with_html);

RunResult run_result(const Report&, const std::filesystem::path& run_dir);

struct StoredReport {
    Report report;
    std::filesystem::path dir;
};
enum class ReportPart { whole, head };
// The report of run `id` in the test-runs folder, or the sentence that says why it cannot be read;
// `head` reads only what a listing shows (see parse_report_head).
base::Result<StoredReport> read_run_report(const std::filesystem::path& runs_dir, std::string_view id,
                                           ReportPart part = ReportPart::whole);

// Markdown for an issue comment: title, step table, first failure, performance, where the files are.
std::string report_markdown_summary(const Report&, const std::filesystem::path& run_dir);
// Free text made safe for one table cell: Markdown specials escaped, line breaks as blanks, at most
// 160 characters.
std::string markdown_cell(std::string_view text);
// Text shown as inline code: fenced by more backticks than the longest run inside.
std::string markdown_code(std::string_view text, std::size_t max_chars = 160);

enum class VitalMetric { ttfb, fcp, lcp, cls, inp };
// "850 ms (good)", "0.052 (good)", "n/a", "—".
std::string report_vital_text(VitalMetric, const capture::Vital&);

// The self-contained report page of a masked report.
std::string render_report_html(const Report&);
// "&", "<", ">", the double quote and the apostrophe as character references.
std::string html_escape(std::string_view text);

}  // namespace orvane::test_records
