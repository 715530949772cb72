// A recorded test of one step with one click, through run_script as an agent's request goes, on a
// window with 10 shared tabs: recorded with video (the recorder takes frames of the tab while the
// step runs) and, for comparison, with steps only. Every run writes its report (and its video) into
// the data folder. Needs a display: run under scripts/with-xvfb.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "devhost/host.h"
#include "devmcp/handler.h"
#include "tab_window.h"
#include "testing/fixture_server.h"
#include "testing/glib_pump.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace {

using namespace orvane;
using bench::run_on_loop;

constexpr int tab_count = 10;

std::string page(int n) {
    std::string body = fmt::format("<!doctype html><html><head><title>Page {0}</title></head><body><h1>Page {0}</h1>",
                                   n);
    for (int i = 0; i < 20; ++i) body += fmt::format("<p>Paragraph {0}. <button>Act {0}</button></p>", i);
    return body + "</body></html>";
}

// One window with tabs t1..t10, each shared and on its own page, scripts and tests on, and a data
// folder of its own for the test runs.
struct TenTabs {
    testing::TempDir data{"ovrs"};
    testing::ScopedEnv data_home{"XDG_DATA_HOME", data.path().string()};
    testing::FixtureServer server;
    std::unique_ptr<bench::SharedTabsWindow> tabs;
    std::shared_ptr<devmcp::McpServerState> state;
    std::string error;

    TenTabs() {
        std::vector<std::string> urls;
        for (int i = 1; i <= tab_count; ++i) {
            server.page(fmt::format("/page{}", i), page(i));
            urls.push_back(server.url(fmt::format("/page{}", i)));
        }
        tabs = std::make_unique<bench::SharedTabsWindow>(
            R"({"enabled": true, "scope": "shared", "groups": {"script": true, "tests": true}})", "Recorded step bench",
            urls, fmt::format("Page {}", tab_count));
        state = tabs->state;
        error = tabs->error;
    }
};

TenTabs* ten_tabs(benchmark::State& state) { return bench::process_window<TenTabs>(state); }

// One test of one step with one click per iteration, recorded as `record` says; skipped with the
// reply's text unless the test passed.
void recorded_step(benchmark::State& state, const char* record) {
    TenTabs* tabs = ten_tabs(state);
    if (tabs == nullptr) return;
    const std::string code = fmt::format(
        "return (await orvane.test('One click', async () => {{\n"
        "  await orvane.step('Click', async () => {{\n"
        "    await orvane.click({{locator: {{role: 'button', name: 'Act 3'}}}});\n"
        "  }});\n"
        "}}, {{record: '{}'}})).status;\n",
        record);
    const nlohmann::json params = {{"name", "run_script"}, {"arguments", {{"code", code}, {"tabId", "t1"}}}};
    for (auto _ : state) {
        auto reply = run_on_loop(devmcp::handle_mcp_request(tabs->state, 1, "tools/call", params, {}));
        const std::string text = reply ? (*reply)["content"][0]["text"].get<std::string>() : "the call failed";
        if (!reply || (*reply)["isError"].get<bool>() || text.find(R"("result":"passed")") == std::string::npos) {
            state.SkipWithError(text.c_str());
            return;
        }
        benchmark::DoNotOptimize(reply);
    }
}

void BM_RecordedStepWithVideo(benchmark::State& state) { recorded_step(state, "video"); }
BENCHMARK(BM_RecordedStepWithVideo)->Unit(benchmark::kMillisecond)->MinTime(3.0)->Repetitions(7)->DisplayAggregatesOnly();

void BM_RecordedStepWithoutVideo(benchmark::State& state) { recorded_step(state, "steps"); }
BENCHMARK(BM_RecordedStepWithoutVideo)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->Repetitions(7)
    ->DisplayAggregatesOnly();

}  // namespace
