/*
 * Renders a report as a Markdown summary made of a heading, a step table, the first failure, a
 * performance table and closing links. Stored text reaches the output through one of two helpers:
 * markdown_cell escapes it as prose, and markdown_code wraps it in a code span. Both turn line
 * breaks into spaces, because a table row or list item has to stay on one line. Sections without
 * data are left out, so an empty report still yields a heading and the report path and id.
 */
#include <algorithm>

#include <fmt/format.h>

#include "base/unicode.h"
#include "base/url.h"
#include "capture/perf_text.h"
#include "test_records/report_files.h"

namespace orvane::test_records {
namespace fs = std::filesystem;
namespace {

// Characters that could start emphasis, links, images, HTML, entities, headings, lists or autolinks.
constexpr std::string_view markdown_specials = "\\`*_[]<>!&|~#:{}()+-.=\"'^$@";

// Rounds to one decimal: 1234 ms becomes "1.2 s".
std::string duration_s(std::uint64_t ms) { return fmt::format("{:.1f} s", static_cast<double>(ms) / 1000.0); }

std::string_view title_word(Status s) {
    switch (s) {
        case Status::running: return "RUNNING";
        case Status::passed: return "PASSED";
        case Status::failed: return "FAILED";
    }
    return "RUNNING";
}

std::string_view table_word(Status s) {
    switch (s) {
        case Status::running: return "running";
        case Status::passed: return "ok";
        case Status::failed: return "**failed**";
    }
    return "running";
}

std::string_view rating_words(capture::Rating r) {
    switch (r) {
        case capture::Rating::good: return "good";
        case capture::Rating::needs_improvement: return "needs improvement";
        case capture::Rating::poor: return "poor";
    }
    return "good";
}

// The page of a performance row: the path of an absolute URL, else the text.
std::string page_of(const std::string& url) {
    // Text that does not parse as a URL is shown as it stands.
    if (const auto parsed = base::Url::parse(url)) return parsed->pathname();
    return url;
}

}  // namespace

std::string markdown_cell(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            out += ' ';
            continue;
        }
        // Working byte by byte is fine for UTF-8: the specials are all ASCII, and no byte of a
        // longer character equals one of them.
        if (markdown_specials.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    // Cut by characters; an escape is never left dangling at the end.
    std::string cut(base::truncate_chars(out, 160));
    // An even run of trailing backslashes is made of whole escaped backslashes; an odd one ends in
    // half an escape. With three, the first two are one escaped backslash and the third has lost
    // its character, so it goes. The limit of 160 is applied after escaping and so counts the
    // added backslashes.
    std::size_t slashes = 0;
    for (auto it = cut.rbegin(); it != cut.rend() && *it == '\\'; ++it) ++slashes;
    if (slashes % 2 == 1) cut.pop_back();
    return cut;
}

std::string markdown_code(std::string_view text, std::size_t max_chars) {
    std::string body;
    for (const char c : text) {
        if (c == '\r' || c == '\n') body += ' ';
        else if (c == '|') body += "\\|";  // the table's own escape, taken before code spans are read
        else body += c;
    }
    body = std::string(base::truncate_chars(body, max_chars));
    // A cut between the backslash and the pipe of an escaped pipe would leave the backslash alone
    // at the end, so a single one there is dropped.
    if (body.ends_with('\\') && !body.ends_with("\\\\")) body.pop_back();
    std::size_t longest = 0, run = 0;
    for (const char c : body) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    // A code span ends at a backtick run as long as its opening one, so the fence is one longer
    // than the longest run inside. A body with two backticks in a row gets a fence of three, and
    // one with none gets a single backtick.
    const std::string fence(longest + 1, '`');
    // A backtick at either edge would merge with the fence; the padding keeps them apart, and
    // Markdown strips one space from each side again.
    const bool pad = !body.empty() && (body.front() == '`' || body.back() == '`' || body.front() == ' ');
    return pad ? fence + " " + body + " " + fence : fence + body + fence;
}

std::string report_vital_text(VitalMetric metric, const capture::Vital& vital) {
    if (vital.status == capture::MetricStatus::pending) return "\u2014";
    if (vital.status == capture::MetricStatus::unsupported) return "n/a";
    if (!vital.value) return "\u2014";
    // The cast goes by number, so the two enumerations have to keep the same values for the same
    // metrics.
    std::string out = capture::format_metric_value(static_cast<capture::MetricKind>(metric), *vital.value);
    if (vital.rating) out += fmt::format(" ({})", rating_words(*vital.rating));
    return out;
}

std::string report_markdown_summary(const Report& r, const fs::path& run_dir) {
    std::string out;
    out += fmt::format("### Test «{}»: {} ({}/{} steps, {})\n\n", markdown_cell(r.name), title_word(r.status), r.totals.passed,
                       r.totals.steps, duration_s(r.durationMs));
    if (!r.steps.empty()) {
        out += "| # | Step | Status | Duration | Detail |\n|---|---|---|---|---|\n";
        for (const Step& s : r.steps) {
            std::string detail;
            // A failed assertion says more than the plain error text, so it takes the cell when
            // both are set.
            if (s.failedAssertion) {
                const Assertion& a = *s.failedAssertion;
                detail = fmt::format("expect.{}: {}{}", a.kind, a.description, a.actual ? " (actual: " + *a.actual + ")" : "");
            } else if (s.error) {
                detail = *s.error;
            }
            out += fmt::format("| {} | {} | {} | {} | {} |\n", s.index, markdown_cell(s.name), table_word(s.status),
                               duration_s(s.durationMs), markdown_cell(detail));
        }
        // The blank line ends the table; without it the text that follows would be read as another
        // row.
        out += "\n";
    }
    if (r.error) out += fmt::format("**Error outside the steps:** {}\n\n", markdown_cell(*r.error));
    const auto failed = std::ranges::find_if(r.steps, [](const Step& s) { return s.status == Status::failed; });
    if (failed != r.steps.end()) {
        const Evidence& e = failed->evidence;
        out += fmt::format("**First failure:** step {} «{}»", failed->index, markdown_cell(failed->name));
        if (e.url) out += " at " + markdown_code(*e.url);
        out += "\n";
        if (e.network) {
            // The first lines are taken as the failed requests, so this relies on failures leading
            // the list. With 5 failed and 2 lines kept, n is 2.
            const std::size_t n = std::min<std::uint64_t>({e.network->failed, 3, e.network->lines.size()});
            for (std::size_t i = 0; i < n; ++i) out += "- failed request: " + markdown_code(e.network->lines[i]) + "\n";
        }
        for (std::size_t i = 0; i < std::min<std::size_t>(3, e.errors.size()); ++i) {
            const ErrorLine& g = e.errors[i];
            out += fmt::format("- error {} {} ×{}: {}\n", markdown_code(g.id), markdown_cell(g.kind), g.count, markdown_cell(g.message));
        }
        out += "\n";
    }
    if (!r.performance.empty()) {
        out += "#### Performance per navigation\n\n| navId | Page | TTFB | FCP | LCP | CLS | INP | Load |\n"
               "|---|---|---|---|---|---|---|---|\n";
        for (const capture::PerfRecord& p : r.performance) {
            const capture::Vitals& v = p.vitals;
            // These five cells fill the columns from TTFB to INP of the eight in the header, so
            // the row below has only four placeholders.
            const std::string vitals = fmt::format(
                "{} | {} | {} | {} | {}", report_vital_text(VitalMetric::ttfb, v.ttfb), report_vital_text(VitalMetric::fcp, v.fcp),
                report_vital_text(VitalMetric::lcp, v.lcp), report_vital_text(VitalMetric::cls, v.cls),
                report_vital_text(VitalMetric::inp, v.inp));
            const std::string load =
                p.navigation && p.navigation->loadMs ? capture::format_ms(*p.navigation->loadMs) : std::string("\u2014");
            out += fmt::format("| {} | {} | {} | {} |\n", p.navId, markdown_code(page_of(p.url), 80), vitals, load);
        }
        out += "\n_n/a: not measured by WebKit; \u2014: not observed yet (INP needs an interaction)._\n\n";
    }
    // Paths and ids are passed with npos so that they are not shortened and can be copied whole.
    out += "- Report: " + markdown_code((run_dir / "report.html").string(), std::string::npos) + "\n";
    if (r.video) {
        // The mp4 is preferred to the other recording file; when neither is set the line is left
        // out.
        const std::optional<std::string>& name = r.video->mp4 ? r.video->mp4 : r.video->file;
        if (name) out += "- Recording: " + markdown_code((run_dir / *name).string(), std::string::npos) + "\n";
    }
    if (r.testId) {
        out += "- Saved test: " + markdown_code(*r.testId, std::string::npos);
        // The env is printed only along with a saved test.
        if (r.env) out += " (env " + markdown_code(*r.env, std::string::npos) + ")";
        out += "\n";
    }
    if (r.ticket) out += "- Ticket: " + markdown_cell(*r.ticket) + "\n";
    if (r.stopped) out += "- Stopped by the user\n";
    out += "- Id: " + markdown_code(r.id, std::string::npos) + " (test_run_get)\n";
    return out;
}

}  // namespace orvane::test_records
