// Streaming surfaces: one navigation-guard decision (goal: at most 20 µs) and the core's work on one
// media report, from the parsed report to the decided outcome (goal: at most 1 ms).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/url.h"
#include "streaming/now_playing.h"
#include "streaming/services.h"

namespace {

using orvane::streaming::NowPlayingRegistry;
using orvane::streaming::SurfaceKind;

void BM_GuardDecision(benchmark::State& state) {
    const auto* service = orvane::streaming::streaming_service_by_id("prime-video");
    const std::vector<std::string> urls{"https://www.primevideo.com/detail/0ABC/ref=atv_hm", "https://www.amazon.com.au/gp/video",
                                        "https://idp.example.com/oauth2/authorize?redirect_uri=x", "https://news.example.com/a"};
    std::size_t i = 0;
    for (auto _ : state) {
        // Parsing included: the hook gets the address as text.
        const auto url = orvane::base::Url::parse(urls[i++ % urls.size()]);
        benchmark::DoNotOptimize(orvane::streaming::guard_streaming_navigation(*service, *url));
    }
}
BENCHMARK(BM_GuardDecision)->Unit(benchmark::kMicrosecond);

void BM_ReportCoreWork(benchmark::State& state) {
    NowPlayingRegistry registry;
    const orvane::streaming::SurfaceOf surface{orvane::streaming::streaming_service_by_id("netflix"), SurfaceKind::Mounted};
    std::int64_t now = 1000;
    double position = 0;
    for (auto _ : state) {
        const nlohmann::json report = {{"has", true},       {"title", "(3) Episode 4 | Netflix"}, {"artist", ""},
                                       {"artwork", "https://img.example.com/a.jpg"}, {"playing", true},
                                       {"muted", false},    {"position", position},      {"duration", 2400},
                                       {"live", false},     {"hasVideo", true}};
        now += 1000;
        position += 1;
        benchmark::DoNotOptimize(registry.report("orvane-tab-streaming-app-netflix", surface, report, now));
    }
}
BENCHMARK(BM_ReportCoreWork)->Unit(benchmark::kMicrosecond);

}  // namespace
