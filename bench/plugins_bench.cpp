// The plugin broker's steady work: a discovery pass over 50 registry files of which 49 are unchanged
// (the 50th moves to another port each pass, so its manifest is fetched again), the same with a FIFO
// among them, and plugins_list with 50 plugins. Manifests come from loopback fixture servers.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "plugins/broker.h"
#include "plugins/sse_parser.h"
#include "testing/fake_plugin.h"
#include "testing/fixture_server.h"
#include "testing/runtime_task.h"
#include "testing/temp_dir.h"

namespace plugins = orvane::plugins;
namespace testing = orvane::testing;

namespace {

class NoTokens final : public plugins::TokenStore {
public:
    plugins::PluginResult<std::optional<std::string>> get(std::string_view) override { return std::optional<std::string>{}; }
    plugins::PluginResult<void> set(std::string_view, std::string_view) override { return {}; }
    plugins::PluginResult<void> remove(std::string_view) override { return {}; }
};

std::string manifest(const std::string& id) {
    return fmt::format(
        R"({{"service_id":"{}","service_name":"Plugin {}","kivo_version":"1","category":"kivo:productivity","base_url":"/kivo/v1/",)"
        R"("actions":["tasks.list"],"endpoints":[{{"path":"/kivo/v1/tasks","method":"GET","action":"tasks.list","scope":"tasks:read"}}],)"
        R"("auth":{{"type":"orvane_plugin_token","scopes":["tasks:read","tasks:write"]}},)"
        R"("realtime":[{{"transport":"sse","endpoint":"/kivo/v1/events","event_types":["tasks_changed"]}}],)"
        R"("plugin":{{"type":"tasks","protocol":"orvane-plugin/1"}}}})",
        id, id);
}

struct Fleet {
    static constexpr int count = 50;
    testing::TempDir data;
    plugins::BrokerConfig config;
    std::vector<std::unique_ptr<testing::FixtureServer>> servers;
    std::unique_ptr<testing::FixtureServer> spare;  // the moving plugin's second home
    std::shared_ptr<plugins::Broker> broker;

    Fleet() {
        config.data_dir = data.path() / "plugins";
        config.registry_dir = config.data_dir / "registry";
        std::filesystem::create_directories(config.registry_dir);
        for (int i = 0; i < count; ++i) {
            const std::string id = fmt::format("p{:02}", i);
            auto server = std::make_unique<testing::FixtureServer>();
            testing::FixtureServer::Response r;
            r.body = manifest(id);
            r.content_type = "application/json";
            server->set("/.well-known/kivo.json", r);
            if (i == 0) {
                spare = std::make_unique<testing::FixtureServer>();
                spare->set("/.well-known/kivo.json", r);
            }
            write_entry(id, server->port());
            servers.push_back(std::move(server));
        }
        broker = plugins::Broker::create(config, std::make_shared<NoTokens>());
        testing::run_on_runtime(broker->discovery_pass());
    }

    void write_entry(const std::string& id, std::uint16_t port) const {
        std::ofstream(config.registry_dir / (id + ".json"))
            << fmt::format(R"({{"orvane_plugin":1,"id":"{}","type":"tasks","name":"Plugin {}","version":"1.0.0","pid":{},"port":{}}})", id,
                           id, ::getpid(), port);
    }
};

void BM_DiscoveryPass50(benchmark::State& state) {
    Fleet fleet;
    bool on_spare = false;
    for (auto _ : state) {
        state.PauseTiming();
        on_spare = !on_spare;
        fleet.write_entry("p00", on_spare ? fleet.spare->port() : fleet.servers[0]->port());
        state.ResumeTiming();
        testing::run_on_runtime(fleet.broker->discovery_pass());
    }
    state.counters["plugins"] = static_cast<double>(fleet.broker->list_plugin_summaries().size());
}
BENCHMARK(BM_DiscoveryPass50)->Unit(benchmark::kMillisecond);

// The same pass with a FIFO named like a registry file beside the 50: it is passed over without being
// opened for reading, so the pass takes no longer (the goal is under a second).
void BM_DiscoveryPassWithAFifo(benchmark::State& state) {
    Fleet fleet;
    if (::mkfifo((fleet.config.registry_dir / "stuck.json").c_str(), 0600) != 0) {
        state.SkipWithError("mkfifo failed");
        return;
    }
    for (auto _ : state) testing::run_on_runtime(fleet.broker->discovery_pass());
    state.counters["plugins"] = static_cast<double>(fleet.broker->list_plugin_summaries().size());
}
BENCHMARK(BM_DiscoveryPassWithAFifo)->Unit(benchmark::kMillisecond);

void BM_PluginsList50(benchmark::State& state) {
    Fleet fleet;
    for (auto _ : state) {
        // As the command answers it: the rows and their JSON text.
        auto text = fleet.broker->list_plugin_summaries().dump();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_PluginsList50)->Unit(benchmark::kMillisecond);

class MemoryTokens final : public plugins::TokenStore {
public:
    plugins::PluginResult<std::optional<std::string>> get(std::string_view) override {
        const std::lock_guard lock(m_mutex);
        return m_token;
    }
    plugins::PluginResult<void> set(std::string_view, std::string_view token) override {
        const std::lock_guard lock(m_mutex);
        m_token = std::string(token);
        return {};
    }
    plugins::PluginResult<void> remove(std::string_view) override { return {}; }

private:
    std::mutex m_mutex;
    std::optional<std::string> m_token;
};

// From the plugin writing a state event on its stream to the broker publishing it (the forwarder then
// emits it to the page as it is). Includes the test peer's own command round trip, so it is an upper
// bound.
void BM_StateEventLatency(benchmark::State& state) {
    testing::TempDir data;
    plugins::BrokerConfig config;
    config.data_dir = data.path() / "plugins";
    config.registry_dir = config.data_dir / "registry";
    testing::FakePlugin plugin(config.registry_dir);
    auto broker = plugins::Broker::create(config, std::make_shared<MemoryTokens>());
    testing::run_on_runtime(broker->discovery_pass());
    auto begun = testing::run_on_runtime(broker->begin_pairing("fake-music", std::nullopt));
    auto paired = testing::run_on_runtime(broker->complete_pairing("fake-music", begun->pairing_id, plugin.take_code(), {"player:read"}));
    if (!paired) {
        state.SkipWithError("pairing failed");
        return;
    }
    while (broker->status_of("fake-music") != plugins::PluginStatus::Connected) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto receiver = broker->subscribe();
    int n = 0;
    for (auto _ : state) {
        plugin.command({{"cmd", "state"}, {"state", {{"kivo_type", "kivo:playback_state"}, {"n", ++n}}}});
        for (;;) {
            auto next = testing::run_on_runtime(receiver.recv());
            if (next && next->kind == plugins::PluginEvent::Kind::State) break;
        }
    }
    broker->stop_plugin_tasks();
}
BENCHMARK(BM_StateEventLatency)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1 KiB data lines, fed in 16 KiB pieces as a socket hands them over.
void BM_SseParse1KiBLines(benchmark::State& state) {
    std::string stream;
    while (stream.size() < (std::size_t{4} << 20)) stream += "event: queue\ndata: " + std::string(1024, 'x') + "\n\n";
    for (auto _ : state) {
        plugins::SseParser parser;
        std::size_t events = 0;
        for (std::size_t at = 0; at < stream.size(); at += 16384)
            events += std::get<std::vector<plugins::SseEvent>>(parser.feed(std::string_view(stream).substr(at, 16384))).size();
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_SseParse1KiBLines)->Unit(benchmark::kMillisecond);

// One MiB fed one byte at a time: the parser must stay linear.
void BM_SseParseByteAtATime(benchmark::State& state) {
    std::string stream;
    while (stream.size() < (std::size_t{1} << 20)) stream += "data: " + std::string(1024, 'y') + "\n\n";
    for (auto _ : state) {
        plugins::SseParser parser;
        std::size_t events = 0;
        for (const char c : stream) events += std::get<std::vector<plugins::SseEvent>>(parser.feed(std::string_view(&c, 1))).size();
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_SseParseByteAtATime)->Unit(benchmark::kMillisecond);

}  // namespace
