// Report files of a 50-step run of about 1.4 MB: writing report.json, report.html and the summary,
// reading report.json back, and listing 100 runs out of 1000 run folders of about 200 kB.
// bench/test_records_python.py times Python's json.dumps(indent=2) on the same report
// (ORVANE_BENCH_REPORT_OUT=<file> makes this program write it there first).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <fmt/format.h>

#include "base/files.h"
#include "test_records/listing.h"
#include "test_records/report_files.h"
#include "test_records/run_dirs.h"
#include "testing/temp_dir.h"

namespace tr = orvane::test_records;

namespace {

// Steps of 20 console lines, 40 request lines and 5 actions each: 50 steps with 1000-character
// console texts make about 1.4 MB of report.json; 20 steps with 100-character texts about 190 kB.
tr::Report big_report(std::uint64_t steps, std::size_t console_text) {
    tr::Report r;
    r.id = "20261104-153012-bench";
    r.name = "bench";
    r.scriptRunId = "s";
    for (std::uint64_t i = 1; i <= steps; ++i) {
        tr::Step s;
        s.index = i;
        s.name = fmt::format("step {}", i);
        s.status = tr::Status::passed;
        s.evidence.url = "http://127.0.0.1/page";
        tr::NetEvidence net{.total = 40, .failed = 0};
        for (int k = 0; k < 40; ++k) net.lines.push_back(fmt::format("GET http://127.0.0.1/asset/{}/{} 200 12ms", i, k));
        s.evidence.network = net;
        for (int k = 0; k < 20; ++k) s.evidence.console.push_back({"warn", std::nullopt, std::string(console_text, 'w'), "app.js:1:1"});
        for (int k = 0; k < 5; ++k)
            s.actions.push_back(tr::Action{.tool = "click", .target = "button \"Go\"", .ok = true, .ms = 3, .caption = "click «Go»",
                                           .point = tr::Point{1, 2, 3, 4, 5, 6, 7, 8}, .shot = "01-step1-click.png"});
        r.steps.push_back(std::move(s));
    }
    tr::finalize_run_totals(r, 1000);
    return r;
}

void BM_WriteReportFiles(benchmark::State& state) {
    orvane::testing::TempDir dir;
    const tr::Report r = big_report(50, 1000);
    if (const char* out = std::getenv("ORVANE_BENCH_REPORT_OUT")) (void)orvane::base::write_file_atomic(out, tr::write_report_text(r));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto written = tr::write_report_files(dir.path(), r, {"hunter2"}, true);
        benchmark::DoNotOptimize(written);
    }
    bytes = orvane::base::read_file(dir.path() / "report.json")->size();
    state.counters["report_json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteReportFiles)->Unit(benchmark::kMillisecond);

// The part of the above that Python's json.dumps(indent=2) does: the report as indented JSON text.
void BM_ReportJsonText(benchmark::State& state) {
    const tr::Report r = big_report(50, 1000);
    for (auto _ : state) benchmark::DoNotOptimize(tr::write_report_text(r));
}
BENCHMARK(BM_ReportJsonText)->Unit(benchmark::kMillisecond);

void BM_ParseReport(benchmark::State& state) {
    const std::string text = tr::write_report_text(big_report(50, 1000));
    for (auto _ : state) benchmark::DoNotOptimize(tr::parse_report(text));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseReport)->Unit(benchmark::kMillisecond);

// 1000 run folders holding the same report of about 190 kB.
class RunFolders {
public:
    RunFolders() {
        const std::string text = tr::write_report_text(big_report(20, 100));
        m_report_bytes = text.size();
        for (int i = 0; i < 1000; ++i) {
            const auto created = tr::create_run_dir(m_dir.path(), 1'700'000'000'000 + i * 1000LL, "run");
            (void)orvane::base::write_file_atomic(created->path / "report.json", text);
        }
    }
    const std::filesystem::path& path() const { return m_dir.path(); }
    std::size_t report_bytes() const { return m_report_bytes; }

private:
    orvane::testing::TempDir m_dir;
    std::size_t m_report_bytes = 0;
};

void BM_ListRuns(benchmark::State& state) {
    const RunFolders runs;
    for (auto _ : state) benchmark::DoNotOptimize(tr::list_run_results(runs.path(), 100));
    state.counters["report_bytes"] = static_cast<double>(runs.report_bytes());
}
BENCHMARK(BM_ListRuns)->Unit(benchmark::kMillisecond);

// The same listing reading every report whole, as it did before it read only the head fields.
void BM_ListRunsReadingWholeReports(benchmark::State& state) {
    const RunFolders runs;
    for (auto _ : state) {
        std::vector<tr::RunResult> rows;
        for (const std::string& name : tr::list_run_dirs(runs.path())) {
            if (rows.size() >= 100) break;
            if (auto stored = tr::read_run_report(runs.path(), name, tr::ReportPart::whole)) rows.push_back(tr::run_result(stored->report, stored->dir));
        }
        benchmark::DoNotOptimize(rows);
    }
    state.counters["report_bytes"] = static_cast<double>(runs.report_bytes());
}
BENCHMARK(BM_ListRunsReadingWholeReports)->Unit(benchmark::kMillisecond);

}  // namespace
