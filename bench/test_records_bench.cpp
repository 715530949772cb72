// Report files of a 50-step run of about 1.4 MB: writing report.json, report.html and the summary,
// reading report.json back, and listing 100 runs out of 1000 run folders of about 200 kB.
// The saved-test listing of the Tests panel: 200 saved tests in 3 projects with their last runs among
// 1000 run folders.
// The run history: an append to a file of 2 MiB, an append that trims it, and the newest runs per
// test over 5000 lines.
// bench/test_records_python.py times Python's json.dumps(indent=2) on the same report
// (ORVANE_BENCH_REPORT_OUT=<file> makes this program write it there first).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "base/files.h"
#include "test_records/catalogue.h"
#include "test_records/history.h"
#include "test_records/listing.h"
#include "test_records/report_files.h"
#include "test_records/run_dirs.h"
#include "test_records/saved_tests.h"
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
        for (int k = 0; k < 40; ++k)
            net.lines.push_back(fmt::format("GET http://127.0.0.1/asset/{}/{} 200 12ms", i, k));
        s.evidence.network = net;
        for (int k = 0; k < 20; ++k)
            s.evidence.console.push_back({"warn", std::nullopt, std::string(console_text, 'w'), "app.js:1:1"});
        for (int k = 0; k < 5; ++k)
            s.actions.push_back(tr::Action{.tool = "click",
                                           .target = "button \"Go\"",
                                           .ok = true,
                                           .ms = 3,
                                           .caption = "click «Go»",
                                           .point = tr::Point{1, 2, 3, 4, 5, 6, 7, 8},
                                           .shot = "01-step1-click.png"});
        r.steps.push_back(std::move(s));
    }
    tr::finalize_run_totals(r, 1000);
    return r;
}

void BM_WriteReportFiles(benchmark::State& state) {
    orvane::testing::TempDir dir;
    const tr::Report r = big_report(50, 1000);
    if (const char* out = std::getenv("ORVANE_BENCH_REPORT_OUT"))
        (void)orvane::base::write_file_atomic(out, tr::write_report_text(r));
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
            if (auto stored = tr::read_run_report(runs.path(), name, tr::ReportPart::whole))
                rows.push_back(tr::run_result(stored->report, stored->dir));
        }
        benchmark::DoNotOptimize(rows);
    }
    state.counters["report_bytes"] = static_cast<double>(runs.report_bytes());
}
BENCHMARK(BM_ListRunsReadingWholeReports)->Unit(benchmark::kMillisecond);

// 200 saved tests in 3 projects and 1000 run folders of about 190 kB, each run of one of the tests.
class SavedTestsAndRuns {
public:
    SavedTestsAndRuns() {
        for (int p = 0; p < 3; ++p) m_roots.push_back(m_dir.path() / fmt::format("project-{}", p));
        const std::string script =
            "return await orvane.test('t', async () => { await orvane.step('a', async () => {}); });";
        for (int i = 0; i < 200; ++i) {
            tr::Meta meta{.id = fmt::format("test-{}", i), .name = fmt::format("Test {}", i), .ticket = "shop#1"};
            meta.updatedAt = i;
            (void)tr::save_saved_test_file(tr::project_tests_dir(m_roots[static_cast<std::size_t>(i % 3)]), meta,
                                           script, tr::Replace::yes);
        }
        tr::Report report = big_report(20, 100);
        for (int i = 0; i < 1000; ++i) {
            report.testId = fmt::format("test-{}", i % 200);
            const auto created = tr::create_run_dir(runs(), 1'700'000'000'000 + i * 1000LL, "run");
            (void)orvane::base::write_file_atomic(created->path / "report.json", tr::write_report_text(report));
        }
    }
    const std::vector<std::filesystem::path>& roots() const { return m_roots; }
    std::filesystem::path runs() const { return m_dir.path() / "test-runs"; }
    std::filesystem::path temporary() const { return m_dir.path() / "tests"; }

private:
    orvane::testing::TempDir m_dir;
    std::vector<std::filesystem::path> m_roots;
};

// tests_list's work: every test of the known projects with its last run (read from the reports' heads).
void BM_ListAllSavedTests(benchmark::State& state) {
    const SavedTestsAndRuns fixture;
    std::size_t listed = 0;
    for (auto _ : state) {
        auto entries = tr::list_all_saved_tests(fixture.roots(), fixture.temporary(), fixture.runs(), std::nullopt,
                                                std::nullopt);
        listed = entries.size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["tests"] = static_cast<double>(listed);
}
BENCHMARK(BM_ListAllSavedTests)->Unit(benchmark::kMillisecond);

// History lines as runs write them: 200 tests, two environments, a project root and a report id,
// about 250 bytes each.
std::string history_text(std::size_t lines) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        const tr::HistoryEntry e{.testId = fmt::format("checkout-flow-{}", i % 200),
                                 .env = i % 2 ? "staging" : "local",
                                 .projectRoot = "/home/developer/src/acme-storefront",
                                 .status = i % 7 ? "passed" : "failed",
                                 .runId = fmt::format("play-{:012x}", i),
                                 .reportId = fmt::format("20261104-{:06}-checkout-flow-{}", i % 1000000, i % 200),
                                 .at = 1'790'000'000'000 + static_cast<std::int64_t>(i) * 60'000,
                                 .durationMs = 4000 + i % 3000};
        text += tr::history_entry_text(e);
        text += '\n';
    }
    return text;
}

// Lines up to `bytes` (whole lines only).
std::string history_text_of(std::size_t bytes) {
    std::string text = history_text(bytes / 200);
    text.resize(text.rfind('\n', bytes - 1) + 1);
    return text;
}

const tr::HistoryEntry appended{.testId = "checkout-flow-7",
                                .env = "staging",
                                .projectRoot = "/home/developer/src/acme-storefront",
                                .status = "passed",
                                .runId = "play-00000000abcd",
                                .reportId = "20261104-153012-checkout-flow-7",
                                .at = 1'800'000'000'000,
                                .durationMs = 4210};

// Goal: at most 2 ms. The file is cut back to its 2 MiB (less one line) between appends, so none trims.
void BM_HistoryAppend(benchmark::State& state) {
    orvane::testing::TempDir dir;
    const auto file = dir.path() / "test-history.jsonl";
    const std::string text = history_text_of(2'097'152 - 400);
    (void)orvane::base::write_file_atomic(file, text);
    for (auto _ : state) {
        auto done = tr::append_history(file, appended);
        benchmark::DoNotOptimize(done);
        state.PauseTiming();
        if (::truncate(file.c_str(), static_cast<off_t>(text.size())) != 0) state.SkipWithError("truncate failed");
        state.ResumeTiming();
    }
    state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_HistoryAppend)->Unit(benchmark::kMillisecond);

// Goal: at most 60 ms. An append that takes the file past 2 MiB and rewrites it with the newest 5000.
void BM_HistoryTrim(benchmark::State& state) {
    orvane::testing::TempDir dir;
    const auto file = dir.path() / "test-history.jsonl";
    const std::string text = history_text_of(2'097'152);
    for (auto _ : state) {
        state.PauseTiming();
        (void)orvane::base::write_file_atomic(file, text);
        state.ResumeTiming();
        auto done = tr::append_history(file, appended);
        benchmark::DoNotOptimize(done);
    }
    state.counters["file_bytes"] = static_cast<double>(text.size());
    state.counters["kept_lines"] = static_cast<double>(tr::read_history_file(file).size());
}
BENCHMARK(BM_HistoryTrim)->Unit(benchmark::kMillisecond);

// Goal: at most 30 ms. tests_history_recent's read: five newest runs of each test over 5000 lines.
void BM_HistoryRecentByTest(benchmark::State& state) {
    orvane::testing::TempDir dir;
    const auto file = dir.path() / "test-history.jsonl";
    const std::string text = history_text(5000);
    (void)orvane::base::write_file_atomic(file, text);
    const tr::HistoryFilter filter{.env = "staging",
                                   .projectRoot = std::filesystem::path("/home/developer/src/acme-storefront")};
    for (auto _ : state) benchmark::DoNotOptimize(tr::recent_history_by_test(file, filter, 5));
    state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_HistoryRecentByTest)->Unit(benchmark::kMillisecond);

// tests_history's read of one test over the same 5000 lines.
void BM_HistoryOfOneTest(benchmark::State& state) {
    orvane::testing::TempDir dir;
    const auto file = dir.path() / "test-history.jsonl";
    (void)orvane::base::write_file_atomic(file, history_text(5000));
    for (auto _ : state) benchmark::DoNotOptimize(tr::read_history(file, {.testId = "checkout-flow-7"}, 20));
}
BENCHMARK(BM_HistoryOfOneTest)->Unit(benchmark::kMillisecond);

}  // namespace
