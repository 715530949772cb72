// Script sandbox speed goals: starting a run and returning 1+1 (goal under 5 ms), and a script that
// makes 100 find calls on a page of 120 cards in a real tab (goal under 1 s). The second needs a
// display: run it under scripts/with-xvfb.
#include <benchmark/benchmark.h>

#include <glib.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include "base/runtime.h"
#include "devhost/host.h"
#include "devmcp/handler.h"
#include "devmcp/script.h"
#include "devmcp/script_api.h"
#include "tab_window.h"
#include "testing/fixture_server.h"
#include "testing/glib_pump.h"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using bench::run_on_loop;

class ScriptsOnHost : public devmcp::ToolHost {
public:
    devmcp::Settings settings_snapshot() const override {
        devmcp::Settings settings;
        settings.enabled = true;
        settings.groups.script = true;
        return settings;
    }
};

void BM_RunScriptOnePlusOne(benchmark::State& state) {
    ScriptsOnHost host;
    devmcp::SessionContext session;
    for (auto _ : state) {
        devmcp::ScriptRun run;
        run.script = "return 1 + 1";
        run.run_id = "bench000";
        auto reply = asio::co_spawn(base::shared_runtime().executor(),
                                    devmcp::run_script_job(host, session, std::move(run)), asio::use_future)
                         .get();
        if (!reply || !std::holds_alternative<devmcp::JsonOutput>(*reply)) state.SkipWithError("the run failed");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_RunScriptOnePlusOne)->Unit(benchmark::kMillisecond);

// The engine alone on the calling thread: runtime, context, prelude and script, without the job.
void BM_SandboxOnePlusOne(benchmark::State& state) {
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    for (auto _ : state) {
        auto outcome = sandbox::run_sandbox("return 1 + 1", sandbox::ScriptLimits{}, stop, devmcp::script_sandbox_host(nullptr, nullptr, {}));
        if (!outcome.result) state.SkipWithError("the run failed");
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_SandboxOnePlusOne)->Unit(benchmark::kMillisecond);

std::string cards_page() {
    std::string body = "<!doctype html><html><head><title>Cards</title></head><body><h1>Catalogue</h1><main>";
    for (int i = 0; i < 120; ++i) {
        body += fmt::format(
            "<article class=\"card\"><h2>Card {0}</h2><img alt=\"Picture of card {0}\" width=\"40\" height=\"40\">"
            "<p>A short description of card {0} with some words to read.</p><label>Qty <input value=\"1\"></label>"
            "<button>Add card {0}</button><a href=\"/card/{0}\">Details of card {0}</a></article>",
            i);
    }
    return body + "</main></body></html>";
}

// One window with one shared tab on the 120-card page, built on the calling (main) thread.
struct CardsTab {
    testing::FixtureServer server;
    std::unique_ptr<bench::SharedTabWindow> window;
    std::shared_ptr<devmcp::McpServerState> state;
    std::string error;

    CardsTab() {
        server.page("/cards", cards_page());
        window = std::make_unique<bench::SharedTabWindow>(R"({"enabled": true, "scope": "shared", "groups": {"script": true}})",
                                                          "Script bench", server.url("/cards"));
        error = window->error;
        if (!error.empty()) return;
        state = std::make_shared<devmcp::McpServerState>(devmcp::DevEndpoint{}, window->host, std::nullopt, "t");
        state->sessions[1].id = 1;
        if (!window->wait_loaded(server.url("/cards"))) error = "the cards page did not load";
    }
};

// The benchmark's own cards tab in `slot`, opened on its first run; null, with the benchmark skipped,
// without a display or when the tab could not open.
CardsTab* open_cards_tab(benchmark::State& state, std::unique_ptr<CardsTab>& slot) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs a display: run under scripts/with-xvfb");
        return nullptr;
    }
    if (!slot) slot = std::make_unique<CardsTab>();
    if (!slot->error.empty()) {
        state.SkipWithError(slot->error.c_str());
        return nullptr;
    }
    return slot.get();
}

void BM_HundredFindsOnTheCards(benchmark::State& state) {
    static std::unique_ptr<CardsTab> cards;
    CardsTab* tab = open_cards_tab(state, cards);
    if (tab == nullptr) return;
    const nlohmann::json params = {
        {"name", "run_script"},
        {"arguments",
         {{"tabId", "t1"},
          {"code", "let n = 0; for (let i = 0; i < 100; i++) { const r = await orvane.find({role: 'button', name: "
                   "'Add card ' + i, exact: true}); n += r.count; } return n"}}}};
    for (auto _ : state) {
        auto reply = run_on_loop(devmcp::handle_mcp_request(tab->state, 1, "tools/call", params, {}));
        const std::string text = reply ? (*reply)["content"][0]["text"].get<std::string>() : "";
        if (!reply || (*reply)["isError"].get<bool>() || text.find("\"result\":100") == std::string::npos) {
            state.SkipWithError(("the script failed: " + text.substr(0, 300)).c_str());
            return;
        }
    }
}
BENCHMARK(BM_HundredFindsOnTheCards)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same 100 finds as separate tools/call requests: what the page itself costs, without the script.
void BM_HundredDirectFindsOnTheCards(benchmark::State& state) {
    static std::unique_ptr<CardsTab> cards;
    CardsTab* tab = open_cards_tab(state, cards);
    if (tab == nullptr) return;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            const nlohmann::json params = {
                {"name", "find"},
                {"arguments", {{"tabId", "t1"}, {"role", "button"}, {"name", "Add card " + std::to_string(i)}, {"exact", true}}}};
            auto reply = run_on_loop(devmcp::handle_mcp_request(tab->state, 1, "tools/call", params, {}));
            if (!reply || (*reply)["isError"].get<bool>()) {
                state.SkipWithError("find failed");
                return;
            }
        }
    }
}
BENCHMARK(BM_HundredDirectFindsOnTheCards)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
