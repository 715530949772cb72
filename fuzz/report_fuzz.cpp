// Run reports: the strict reader never crashes; where the whole report reads, its head reads to the
// same listing row; a report that reads is written again as text that reads, and its HTML page and
// Markdown summary are built without trouble.
#include "fuzz_check.h"
#include "test_records/report_files.h"

using orvane::fuzz::check;
namespace tr = orvane::test_records;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = orvane::fuzz::as_text(data, size);
    const auto whole = tr::parse_report(text);
    const auto head = tr::parse_report_head(text);
    if (!whole) return 0;
    check(head.has_value(), "a report that reads whole reads by its head");
    const auto row = tr::run_result_json(tr::run_result(*whole, "/runs/x"));
    check(row == tr::run_result_json(tr::run_result(*head, "/runs/x")), "the head gives the same listing row");
    check(tr::parse_report(tr::write_report_text(*whole)).has_value(), "a report read back is written as text that reads");
    check(!tr::render_report_html(*whole).empty(), "every report has a page");
    (void)tr::report_markdown_summary(*whole, "/runs/x");
    return 0;
}
