// Replays of saved tests over the program's own test runner, against a host with one shared tab:
// a three-step test through run_script and through test_run with the tab given (goal: test_run costs
// at most 50 ms more), and ten such tests as ten test_run calls and as one collection_run (goal: the
// collection adds at most 100 ms per test). Every run writes its report into a fresh data folder.
#include <benchmark/benchmark.h>

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "base/runtime.h"
#include "devmcp/invoker.h"
#include "devmcp/script_runner.h"
#include "devmcp/tool_host.h"
#include "test_records/saved_tests.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace {

using namespace orvane;
namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace tr = test_records;
using nlohmann::json;

// Times tool calls from the caller's side, with everything behind them running in this process.
// Fixture writes a small project, its tests and its config into a temporary folder and holds a
// RunnerHost over it. Its call method sends one named tool through a ToolInvoker on the shared
// runtime and blocks until the answer arrives. The benchmarks build their Fixture before the timed
// loop, so setup stays out of the numbers, and a failed call marks the benchmark as skipped.
constexpr int collection_size = 10;
// Serves both as the code given to run_script and as the body of each saved test, so those
// benchmarks differ in the route and not in the work. The steps are empty, which leaves the
// runner's own cost.
constexpr std::string_view three_steps =
    "return await orvane.test('Three steps', async () => {\n"
    "  await orvane.step('one', async () => {});\n"
    "  await orvane.step('two', async () => {});\n"
    "  await orvane.step('three', async () => {});\n"
    "}, {record: 'off'});\n";

class RunnerHost final : public devmcp::HostWithOwnRoles<devmcp::ToolHost> {
public:
    RunnerHost(fs::path data, fs::path app) : m_data(std::move(data)), m_app(std::move(app)) {}
    devmcp::Settings settings_snapshot() const override {
        devmcp::Settings settings;
        settings.enabled = true;
        settings.groups.script = true;
        settings.groups.tests = true;
        settings.groups.navigate = true;
        return settings;
    }
    std::vector<fs::path> client_project_roots(std::uint64_t) const override { return {m_app}; }
    asio::awaitable<std::vector<devmcp::TabInfo>> list_tab_infos() override {
        co_return std::vector<devmcp::TabInfo>{
            {"t1", "Shop", "http://127.0.0.1:9/", devmcp::TabKind::browser, true, true}};
    }
    asio::awaitable<base::Result<std::string>> open_tab(std::string) override { co_return std::string("t1"); }
    asio::awaitable<base::Result<std::pair<std::string, bool>>> tab_page_state(std::string tab) override {
        co_return base::fail(base::ErrorCode::NotFound, "no page in tab " + tab);
    }
    devmcp::TestRuns& test_runs() override { return m_tests; }

private:
    // The process's runner over the host's roles, with the host's data folders.
    class Runs final : public devmcp::RunnerTestRuns {
    public:
        explicit Runs(RunnerHost& host) : RunnerTestRuns(host, {}), m_data(host.m_data) {}
        std::optional<fs::path> tests_dir() const override { return m_data / "tests"; }
        std::optional<fs::path> test_runs_dir() const override { return m_data / "test-runs"; }

    private:
        const fs::path m_data;
    };

    fs::path m_data, m_app;
    // Must stay below m_data: members are built in declaration order, and the Runs constructor
    // copies the host's m_data.
    Runs m_tests{*this};
};

class Fixture {
public:
    Fixture() {
        const fs::path app = m_dir.path() / "app";
        fs::create_directories(app / ".orvane");
        json tests = json::array();
        for (int i = 1; i <= collection_size; ++i) {
            const std::string id = fmt::format("steps-{}", i);
            tests.push_back(id);
            (void)tr::save_saved_test_file(tr::project_tests_dir(app), {.id = id, .name = id}, three_steps,
                                           tr::Replace::yes);
        }
        // nlohmann reads a list of string-keyed pairs as an object, so this gives
        // envs.local.baseUrl and collections.ten, whose tests are steps-1 to steps-10 in order.
        // The key ten is the id passed to collection_run.
        const json config = {{"envs", {{"local", {{"baseUrl", "http://127.0.0.1:9"}}}}},
                             {"collections", {{"ten", {{"name", "Ten"}, {"tests", tests}}}}}};
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a tool can read it.
        std::ofstream(app / ".orvane/config.json") << config.dump();
    }

    // One tool call, waited for; false when it failed.
    bool call(const std::string& tool, json arguments) {
        devmcp::SessionContext session;
        session.session_id = 1;
        const devmcp::ToolCaller caller{.kind = devmcp::CallerKind::session, .session = &session, .session_id = 1};
        // The coroutine reaches caller, tool and arguments through the lambda's references, so the
        // lambda and those locals must outlive it; blocking on the future below ensures that.
        auto task = [&]() -> asio::awaitable<devmcp::ToolOutcome> {
            devmcp::ToolInvoker invoker(m_host);
            co_return co_await invoker.invoke(caller, tool, arguments);
        };
        const devmcp::ToolOutcome outcome =
            asio::co_spawn(base::shared_runtime().executor(), task(), asio::use_future).get();
        if (!outcome) fmt::print(stderr, "{}: {}\n", tool, outcome.error().message);
        return outcome.has_value() && !std::holds_alternative<devmcp::FailureOutput>(*outcome);
    }

private:
    // Declared first because the two members below take their paths from it; destruction runs in
    // reverse, so the host is gone before its folder object.
    orvane::testing::TempDir m_dir;
    orvane::testing::ScopedEnv m_data{"XDG_DATA_HOME", m_dir.path().string()};
    RunnerHost m_host{m_dir.path() / "orvane", m_dir.path() / "app"};
};

void BM_ThroughRunScript(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        if (!fixture.call("run_script", {{"code", three_steps}, {"tabId", "t1"}})) state.SkipWithError("run_script");
    }
}
// Wall time is used because the work runs on the runtime's executor while the benchmark thread
// waits on a future.
BENCHMARK(BM_ThroughRunScript)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_ThroughTestRun(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        if (!fixture.call("test_run", {{"id", "steps-1"}, {"tabId", "t1"}})) state.SkipWithError("test_run");
    }
}
BENCHMARK(BM_ThroughTestRun)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// One iteration is all ten calls, so it compares directly with one iteration of
// BM_CollectionOfTen: 100 ms per test allows a difference of 10 * 100 = 1,000 ms.
void BM_TenTestRuns(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        for (int i = 1; i <= collection_size; ++i) {
            if (!fixture.call("test_run", {{"id", fmt::format("steps-{}", i)}, {"tabId", "t1"}})) {
                state.SkipWithError("test_run");
            }
        }
    }
}
BENCHMARK(BM_TenTestRuns)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_CollectionOfTen(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        if (!fixture.call("collection_run", {{"id", "ten"}})) state.SkipWithError("collection_run");
    }
}
BENCHMARK(BM_CollectionOfTen)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
