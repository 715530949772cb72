// Report files of a 50-step run of about 1.5 MB: writing report.json, report.html and the summary,
// reading report.json back, and listing 100 runs out of 1000 run folders.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "base/files.h"
#include "test_records/listing.h"
#include "test_records/report_files.h"
#include "test_records/run_dirs.h"
#include "testing/temp_dir.h"

namespace tr = orvane::test_records;

namespace {

// 50 steps, each with 20 console lines, 40 request lines and 5 actions: about 1.5 MB of report.json.
tr::Report big_report(std::size_t console_text) {
    tr::Report r;
    r.id = "20261104-153012-bench";
    r.name = "bench";
    r.scriptRunId = "s";
    for (std::uint64_t i = 1; i <= 50; ++i) {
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
    const tr::Report r = big_report(1000);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto written = tr::write_report_files(dir.path(), r, {"hunter2"}, true);
        benchmark::DoNotOptimize(written);
    }
    bytes = orvane::base::read_file(dir.path() / "report.json")->size();
    state.counters["report_json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteReportFiles)->Unit(benchmark::kMillisecond);

void BM_ParseReport(benchmark::State& state) {
    const std::string text = tr::write_report_text(big_report(1000));
    for (auto _ : state) benchmark::DoNotOptimize(tr::parse_report(text));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseReport)->Unit(benchmark::kMillisecond);

void BM_ListRuns(benchmark::State& state) {
    orvane::testing::TempDir dir;
    const std::string text = tr::write_report_text(big_report(100));  // about 200 kB
    for (int i = 0; i < 1000; ++i) {
        const auto created = tr::create_run_dir(dir.path(), 1'700'000'000'000 + i * 1000LL, "run");
        (void)orvane::base::write_file_atomic(created->path / "report.json", text);
    }
    for (auto _ : state) benchmark::DoNotOptimize(tr::list_run_results(dir.path(), 100));
    state.counters["report_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ListRuns)->Unit(benchmark::kMillisecond);

}  // namespace
