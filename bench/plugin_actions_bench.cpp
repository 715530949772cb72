// Plugin actions and covers against plugins served in this process on loopback that answer at once:
// the broker's own cost of one action call (1,000 calls, p50 and p99), 64 covers of 100 KB fetched
// cold and then from the cache, and the rate window (20 calls pass, the 21st waits for room).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "plugins/broker.h"
#include "plugins/wire.h"
#include "testing/fixture_server.h"
#include "testing/runtime_task.h"
#include "testing/temp_dir.h"

namespace plugins = orvane::plugins;
namespace testing = orvane::testing;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr std::string_view token = "bench-token-0123456789abcdef";

class FixedToken final : public plugins::TokenStore {
public:
    plugins::PluginResult<std::optional<std::string>> get(std::string_view) override { return std::optional<std::string>(token); }
    plugins::PluginResult<void> set(std::string_view, std::string_view) override { return {}; }
    plugins::PluginResult<void> remove(std::string_view) override { return {}; }
};

// A generic plugin: no state to follow, so no event task adds calls to its rate window.
std::string manifest(const std::string& id) {
    return fmt::format(
        R"({{"service_id":"{}","service_name":"Bench {}","kivo_version":"1","category":"kivo:other","base_url":"/kivo/v1/",)"
        R"("actions":["echo"],"endpoints":[{{"path":"/kivo/v1/echo","method":"POST","action":"echo","scope":"things:read"}}],)"
        R"("auth":{{"type":"orvane_plugin_token","scopes":["things:read"]}},"realtime":[],)"
        R"("plugin":{{"type":"generic","protocol":"orvane-plugin/1"}}}})",
        id, id);
}

// Plugins p0..pN-1, each a fixture server in this process, paired and discovered.
struct Bench {
    testing::TempDir data;
    plugins::BrokerConfig config;
    std::vector<std::unique_ptr<testing::FixtureServer>> servers;
    std::shared_ptr<plugins::Broker> broker;

    Bench(int count, const std::function<void(testing::FixtureServer&, int)>& serve) {
        config.data_dir = data.path() / "plugins";
        config.registry_dir = config.data_dir / "registry";
        std::filesystem::create_directories(config.registry_dir);
        plugins::PairedMap paired;
        for (int i = 0; i < count; ++i) {
            const std::string id = fmt::format("p{}", i);
            auto server = std::make_unique<testing::FixtureServer>();
            testing::FixtureServer::Response m;
            m.body = manifest(id);
            m.content_type = "application/json";
            server->set("/.well-known/kivo.json", m);
            serve(*server, i);
            std::ofstream(config.registry_dir / (id + ".json"))
                << fmt::format(R"({{"orvane_plugin":1,"id":"{}","type":"generic","name":"Bench {}","version":"1.0.0","pid":{},"port":{}}})",
                               id, id, ::getpid(), server->port());
            paired[id] = plugins::PairedRecord{id, "Bench " + id, "generic", std::nullopt, {"things:read"}, 1, std::nullopt, {}};
            servers.push_back(std::move(server));
        }
        std::ofstream(config.data_dir / "paired.json") << plugins::write_paired_file(paired);
        broker = plugins::Broker::create(config, std::make_shared<FixedToken>());
        testing::run_on_runtime(broker->discovery_pass());
    }
};

void echo(testing::FixtureServer& server, int) {
    testing::FixtureServer::Response r;
    r.body = R"({"ok":true})";
    r.content_type = "application/json";
    server.set("/kivo/v1/echo", r);
}

double percentile(std::vector<double> v, double p) {
    std::ranges::sort(v);
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// One call as the UI makes it (checks, token, request, audit line), timed alone; the calls go in runs
// of 20 so that the rate window never makes one wait (the waiting is the next benchmark).
void BM_ActionRoundTrip1000(benchmark::State& state) {
    Bench bench(1, echo);
    std::vector<double> ms;
    for (auto _ : state) {
        ms.clear();
        while (ms.size() < 1000) {
            const auto window = Clock::now();
            for (int i = 0; i < 20 && ms.size() < 1000; ++i) {
                const auto t0 = Clock::now();
                auto r = testing::run_on_runtime(bench.broker->plugin_action("p0", "echo", json::object()));
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                if (!r) state.SkipWithError(r.error().message.c_str());
            }
            state.PauseTiming();
            std::this_thread::sleep_until(window + std::chrono::milliseconds(1010));
            state.ResumeTiming();
        }
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
}
BENCHMARK(BM_ActionRoundTrip1000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// 64 distinct covers of 100 KB in eight documents of eight (each plugin's window admits 12 cover
// fetches a second), resolved cold, then the same documents again from the cache.
void BM_Covers64(benchmark::State& state) {
    std::string png = "\x89PNG\r\n\x1a\n";
    png.resize(std::size_t{100} * 1024, 'x');
    Bench bench(8, [&](testing::FixtureServer& server, int) {
        for (int c = 0; c < 8; ++c) {
            testing::FixtureServer::Response r;
            r.body = png;
            r.content_type = "image/png";
            server.set(fmt::format("/kivo/v1/covers/{}.png", c), r);
        }
    });
    std::vector<json> documents;
    for (int i = 0; i < 8; ++i) {
        json items = json::array();
        for (int c = 0; c < 8; ++c)
            items.push_back({{"id", c}, {"thumbnail_url", fmt::format("http://127.0.0.1:{}/kivo/v1/covers/{}.png", bench.servers[i]->port(), c)}});
        documents.push_back({{"items", items}});
    }
    auto resolve_all = [&] {
        int inlined = 0;
        for (int i = 0; i < 8; ++i) {
            auto doc = testing::run_on_runtime(bench.broker->resolve_covers(documents[i], fmt::format("p{}", i), bench.servers[i]->port(), std::string(token)));
            for (const auto& item : doc["items"]) inlined += item["thumbnail_url"].is_string() ? 1 : 0;
        }
        return inlined;
    };
    double cold_ms = 0, cached_ms = 0;
    int cold_inlined = 0, cached_inlined = 0;
    for (auto _ : state) {
        bench.broker->cover_cache().clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(1010));  // empty rate windows
        const auto t0 = Clock::now();
        cold_inlined = resolve_all();
        const auto t1 = Clock::now();
        cached_inlined = resolve_all();
        const auto t2 = Clock::now();
        cold_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        cached_ms = std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    state.counters["cold_ms"] = cold_ms;
    state.counters["cached_ms"] = cached_ms;
    state.counters["cold_inlined"] = cold_inlined;
    state.counters["cached_inlined"] = cached_inlined;
}
BENCHMARK(BM_Covers64)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Twenty calls in one second pass at once; the 21st waits until the first is a second old.
void BM_RateWindow21(benchmark::State& state) {
    Bench bench(1, echo);
    double slowest_of_20 = 0, twenty_first = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1010));
        slowest_of_20 = 0;
        for (int i = 0; i < 21; ++i) {
            const auto t0 = Clock::now();
            auto r = testing::run_on_runtime(bench.broker->plugin_action("p0", "echo", json::object()));
            const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            if (!r) state.SkipWithError(r.error().message.c_str());
            if (i < 20) slowest_of_20 = std::max(slowest_of_20, took);
            else twenty_first = took;
        }
    }
    state.counters["slowest_of_20_ms"] = slowest_of_20;
    state.counters["21st_ms"] = twenty_first;
}
BENCHMARK(BM_RateWindow21)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
