// Costs paid on every log call and every owned-file write.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "base/files.h"
#include "base/logging.h"

namespace {

using orvane::base::log::Filter;

void BM_FilterLevelFor(benchmark::State& state) {
    // Parsed once outside the loop, so only the lookup is timed.
    const Filter filter = *Filter::parse("warn,orvane_desktop=info,kivo_client=info,llm_client=info,orvane_desktop::devmcp=debug");
    // The first target falls under both orvane_desktop and the longer orvane_desktop::devmcp; the
    // second and last have no rule of their own, only the bare warn.
    const char* targets[] = {"orvane_desktop::devmcp::engine", "orvane_base::runtime", "kivo_client", "webkit"};
    std::size_t i = 0;
    // The 4 must match the number of targets.
    for (auto _ : state) benchmark::DoNotOptimize(filter.level_for(targets[i++ % 4]));
}
BENCHMARK(BM_FilterLevelFor);

void BM_WriteFileAtomic(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("orvane-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        // Every iteration after the first replaces an existing file.
        if (!orvane::base::write_file_atomic(dir / "report.json", bytes)) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    std::filesystem::remove_all(dir);
}
// Sizes of 1 KiB and 1 MiB.
BENCHMARK(BM_WriteFileAtomic)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace
