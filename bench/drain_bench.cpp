// One capture drain in a real WebKitGTK tab that made 200 requests and logged 500 console entries
// since the last drain (goal: under 20 ms end to end). Two figures: the whole drain as the host runs
// it (page calls in both worlds included), and the app's side alone (parse, checks, numbering, the
// drawer's feed, the rings, the Error Inbox) replayed on what the page handed over. The page calls'
// own times are reported as counters. Needs a display: run under scripts/with-xvfb.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "devhost/host.h"
#include "capture/hub.h"
#include "engine/evaluate.h"
#include "tab_window.h"
#include "testing/fixture_server.h"
#include "testing/glib_pump.h"
#include "pagedata/page_text.h"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using bench::run_on_loop;
namespace cap = orvane::capture;
using Clock = std::chrono::steady_clock;

// The page logs 500 lines and makes 200 requests when asked, and answers once every request ended.
constexpr std::string_view busy_page = R"(<!doctype html><html><head><title>Busy</title><script>
window.burst = async (round) => {
  for (let i = 0; i < 500; i++) console.log('render item ' + i + ' of round ' + round, { price: 12.5 });
  const calls = [];
  for (let i = 0; i < 200; i++) calls.push(fetch('/api/orders?round=' + round + '&i=' + i + '&token=abc' + i).then((r) => r.text()));
  await Promise.all(calls);
  return 'done';
};
</script></head><body><h1>Orders</h1></body></html>)";

// One window with one shared tab on the busy page, built on the calling (main) thread.
struct BusyTab {
    testing::FixtureServer server;
    std::unique_ptr<bench::SharedTabWindow> window;
    std::shared_ptr<devhost::DevModeHost> host;
    std::string error;
    int round = 0;

    BusyTab() {
        server.page("/busy", std::string(busy_page));
        server.set("/api/orders", {.body = R"({"ok":true,"items":[1,2,3]})", .content_type = "application/json"});
        // The tab starts blank: the capture script is in place before the busy page loads.
        window = std::make_unique<bench::SharedTabWindow>(R"({"enabled": true, "scope": "shared"})", "Drain bench", "about:blank");
        error = window->error;
        if (!error.empty()) return;
        host = window->host;
        if (!testing::pump_until([&] { return host->page_scripts().capture_installs().contains("t1"); }, 20s)) {
            error = "the capture script was not installed";
            return;
        }
        (void)run_on_loop(host->tab_pages().navigate_tab("t1", devmcp::NavigationKind::navigate, server.url("/busy")));
        if (!window->wait_loaded(server.url("/busy"))) error = "the busy page did not load";
        run_on_loop(window->drains->drain_page_capture("t1"));  // the load's own entries
    }

    engine::WebviewHandle webview() const { return engine::WebviewHandle{window->transport, "orvane-tab-t1"}; }

    // The page makes its 200 requests and 500 lines; answers an error text, empty when it worked.
    std::string burst() {
        std::vector<engine::NamedArg> args{{"round", std::to_string(++round)}};
        auto answer = run_on_loop(engine::engine_eval(webview(), 10s, engine::World::Page,
                                                      "return await window.burst(round);", std::move(args)));
        if (!answer) return answer.error().message;
        return *answer == std::optional<std::string>("done") ? "" : "the page did not finish its burst";
    }
};

BusyTab* busy_tab(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs a display: run under scripts/with-xvfb");
        return nullptr;
    }
    static BusyTab tab;
    if (!tab.error.empty()) {
        state.SkipWithError(tab.error.c_str());
        return nullptr;
    }
    return &tab;
}

// The host's whole drain of the tab, page calls included.
void BM_WholeDrainInWebKit(benchmark::State& state) {
    BusyTab* tab = busy_tab(state);
    if (tab == nullptr) return;
    for (auto _ : state) {
        state.PauseTiming();
        if (const std::string failed = tab->burst(); !failed.empty()) {
            state.SkipWithError(failed.c_str());
            return;
        }
        state.ResumeTiming();
        run_on_loop(tab->window->drains->drain_page_capture("t1"));
    }
    const auto [entries, cursor] = tab->window->drains->capture_hub()->list_console_messages("t1", cap::ConsoleQuery{});
    if (entries.empty()) state.SkipWithError("nothing reached the rings");
}
BENCHMARK(BM_WholeDrainInWebKit)->Unit(benchmark::kMillisecond)->Iterations(10);

// The app's side alone: the page's hand-overs are taken first (timed apart, as counters), then the
// drain runs on them with no page in the way, on a hub of its own.
void BM_AppSideOfOneDrain(benchmark::State& state) {
    BusyTab* tab = busy_tab(state);
    if (tab == nullptr) return;
    cap::CaptureHub hub;
    std::string page_confirm;
    std::string resource_confirm;
    double page_call_ms = 0;
    double resource_call_ms = 0;
    std::size_t drained_bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (const std::string failed = tab->burst(); !failed.empty()) {
            state.SkipWithError(failed.c_str());
            return;
        }
        auto started = Clock::now();
        std::vector<engine::NamedArg> args{{"key", tab->host->capture_binding()}, {"confirm", page_confirm}};
        auto text = run_on_loop(engine::engine_eval(tab->webview(), 3s, engine::World::Page, std::string(cap::drain_snippet()),
                                                    std::move(args)));
        page_call_ms += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        started = Clock::now();
        auto resources = run_on_loop(tab->host->tab_pages().run_page_op("t1", "drainResources",
                                                            nlohmann::json{{"confirm", resource_confirm}}.dump(), 3s));
        resource_call_ms += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        if (!text || !*text || !resources) {
            state.SkipWithError("a page call failed");
            return;
        }
        drained_bytes = (*text)->size();
        cap::DrainPage page;
        page.page_drain = [drained = **text](std::string) -> asio::awaitable<base::Result<std::optional<std::string>>> {
            co_return std::optional<std::string>(drained);
        };
        page.resource_drain = [reply = *resources](std::string) -> asio::awaitable<base::Result<std::string>> { co_return reply; };
        state.ResumeTiming();
        auto outcome = run_on_loop(cap::drain_page_capture(hub, "t1", cap::DrainFlags{true, state.range(0) == 1}, std::move(page)));
        benchmark::DoNotOptimize(outcome);
        state.PauseTiming();
        // The page lets go of a hand-over once a later drain names it.
        page_confirm = nlohmann::json::parse(**text, nullptr, false).value("batch", "");
        if (auto value = pagedata::parse_page_op_result(*resources); value && value->is_object()) {
            resource_confirm = value->value("batch", "");
        }
        state.ResumeTiming();
    }
    const auto [entries, cursor] = hub.list_console_messages("t1", cap::ConsoleQuery{});
    if (entries.empty()) state.SkipWithError("nothing reached the rings");
    const auto runs = static_cast<double>(state.iterations());
    state.counters["page_drain_call_ms"] = page_call_ms / runs;
    state.counters["drain_resources_call_ms"] = resource_call_ms / runs;
    state.counters["drained_bytes"] = static_cast<double>(drained_bytes);
}
// Arg 1: a tab the drawer watches too (its feed is filled); arg 0: the agents' rings alone.
BENCHMARK(BM_AppSideOfOneDrain)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
