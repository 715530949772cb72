// A paired plugin that floods its event stream, or refuses it with an endless body, against the whole
// path to the window (event task, broker, forwarder, main loop): the process's resident memory stays
// within 50 MB of where it started. Its own binary, as it measures the whole process.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "../dispatch_test_support.h"
#include "../headless_desktop.h"
#include "platform/memory_credentials.h"
#include "plugin_host/plugin_commands.h"
#include "plugin_host/plugin_host.h"
#include "testing/fake_plugin.h"
#include "testing/glib_pump.h"
#include "testing/temp_dir.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_FLOOD_UNDER_ASAN 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace orvane::plugin_host {
namespace {

using app::Dispatcher;
using app::testing_support::HeadlessDesktop;
using nlohmann::json;
using testing::FakePlugin;
using testing::TempDir;

constexpr long mebibyte = 1024L * 1024L;
constexpr long allowed_growth = 50L * mebibyte;
#ifdef ORVANE_FLOOD_UNDER_ASAN
constexpr const char* memory_kind = "allocated";
#else
constexpr const char* memory_kind = "resident";
#endif

// The process's resident memory. Under the address sanitizer, what the program's allocations hold
// instead: there resident memory is mostly the sanitizer's own (shadow, quarantine of freed blocks,
// the fake stacks of every thread), and it grows whatever the program does.
long resident_bytes() {
#ifdef ORVANE_FLOOD_UNDER_ASAN
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#endif
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6)) * 1024;
    return 0;
}

// Samples memory on its own thread; past the allowance it kills the plugin, so a fault shows
// as a failure and not as a machine out of memory.
class RssWatch {
public:
    RssWatch(FakePlugin& plugin)
        : m_start(resident_bytes()), m_peak(m_start), m_thread([this, &plugin] {
              while (!m_stop) {
                  const long now = resident_bytes();
                  if (now > m_peak) m_peak = now;
                  if (now - m_start > allowed_growth && !m_killed.exchange(true)) plugin.kill();
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~RssWatch() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    long start() const { return m_start; }
    long peak() const { return m_peak; }
    bool killed() const { return m_killed; }

private:
    long m_start;
    std::atomic<long> m_peak;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_killed{false};
    std::thread m_thread;
};

class PluginFlood : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = std::make_unique<HeadlessDesktop>([](Dispatcher& d) { ASSERT_TRUE(register_plugin_commands(d)); });
        for (const char* event : {"plugin:presence", "plugin:state", "plugin:queue"}) desktop->listen("main", event);
        config.data_dir = data.path() / "orvane" / "plugins";
        config.registry_dir = config.data_dir / "registry";
    }
    void TearDown() override {
        reset_plugin_broker_for_tests();
        desktop.reset();
    }
    json ok(std::string_view command, json args = json::object()) {
        const auto reply = desktop->call("main", command, std::move(args));
        EXPECT_TRUE(reply.ok) << command << ": " << reply.value;
        return reply.value;
    }
    // Starts the broker and pairs the plugin through the commands; true once it is connected.
    bool pair(FakePlugin& plugin) {
        auto tokens = std::make_shared<CredentialTokenStore>(credentials);
        if (!start_plugin_broker(desktop->app(), config, std::move(tokens))) return false;
        if (!testing::pump_until([&] { return ok("plugins_list").size() == 1; }, std::chrono::seconds(10)))
            return false;
        const json row = ok("plugins_list")[0];
        const json begun = ok("plugin_pair_begin", {{"pluginId", plugin.id()}});
        ok("plugin_pair_complete", {{"pluginId", plugin.id()},
                                    {"pairingId", begun["pairingId"]},
                                    {"code", plugin.take_code()},
                                    {"scopes", row["defaultScopes"]}});
        return testing::pump_until([&] { return ok("plugins_list")[0]["status"] == "connected"; },
                                   std::chrono::seconds(10)) &&
               testing::pump_until([&] { return !events("plugin:state").empty(); }, std::chrono::seconds(10));
    }
    std::vector<json> events(const char* name) { return desktop->page("main").events(name); }
    static void report(const char* what, const RssWatch& watch) {
        const auto mib = [](long bytes) { return static_cast<double>(bytes) / static_cast<double>(mebibyte); };
        std::printf("%s: %s %.1f MiB at the start, peak %.1f MiB (+%.1f MiB)\n", what, memory_kind, mib(watch.start()),
                    mib(watch.peak()), mib(watch.peak() - watch.start()));
    }

    TempDir data;
    plugins::BrokerConfig config;
    std::shared_ptr<platform::MemoryCredentials> backend = std::make_shared<platform::MemoryCredentials>();
    std::shared_ptr<platform::CredentialStore> credentials = std::make_shared<platform::CredentialStore>(
        "app.orvane.test", backend);
    std::unique_ptr<HeadlessDesktop> desktop;
};

TEST_F(PluginFlood, TwoHundredMegabytesOfStatesReachTheWindowAsTheNewestOne) {
    FakePlugin plugin(config.registry_dir);
    ASSERT_TRUE(pair(plugin));
    RssWatch watch(plugin);
    plugin.command({{"cmd", "flood"}, {"bytes", 200 * 1000 * 1000}, {"event_bytes", 4096}});
    // The window keeps running its loop all along, as the program's does.
    const auto last_state_shown = [&] {
        const auto shown = events("plugin:state");
        return !shown.empty() && shown.back()["state"].value("last", false);
    };
    // Looked at now and then: copying what the page holds is the test's cost, not the program's.
    auto next_look = std::chrono::steady_clock::now();
    const auto done = [&] {
        if (watch.killed()) return true;
        if (std::chrono::steady_clock::now() < next_look) return false;
        next_look = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        return last_state_shown();
    };
    EXPECT_TRUE(testing::pump_until(done, std::chrono::seconds(120)));
    watch.stop();
    report("200 MB flood", watch);
    EXPECT_FALSE(watch.killed()) << "memory grew by more than 50 MB";
    EXPECT_LE(watch.peak() - watch.start(), allowed_growth);
    EXPECT_TRUE(last_state_shown());
    const auto flooded = plugin.wait_event("flooded", std::chrono::seconds(10));
    ASSERT_TRUE(flooded);
    EXPECT_GE(flooded->at("events").get<std::size_t>(), 48000u);  // 200 MB in events of 4 KB
    std::printf("%zu states sent, %zu shown\n", flooded->at("events").get<std::size_t>(),
                events("plugin:state").size());
    // Far fewer states reached the window than were sent: the ones nobody could see were dropped.
    EXPECT_LT(events("plugin:state").size(), 5000u);
    EXPECT_EQ(ok("plugins_list")[0]["status"], "connected");
}

TEST_F(PluginFlood, ARefusalWithAnEndlessBodyEndsTheToken) {
    FakePlugin plugin(config.registry_dir);
    ASSERT_TRUE(pair(plugin));
    RssWatch watch(plugin);
    plugin.command({{"cmd", "route"}, {"path", "/kivo/v1/events"}, {"status", 401}, {"mode", "endless"}});
    plugin.command({{"cmd", "close_streams"}});
    const auto rejected = [&] { return ok("plugins_list")[0]["status"] == "unauthorized"; };
    EXPECT_TRUE(testing::pump_until([&] { return watch.killed() || rejected(); }, std::chrono::seconds(60)));
    // A while longer: nothing more is read from it.
    testing::pump_until([] { return false; }, std::chrono::seconds(2));
    watch.stop();
    report("endless 401", watch);
    EXPECT_FALSE(watch.killed()) << "memory grew by more than 50 MB";
    EXPECT_LE(watch.peak() - watch.start(), allowed_growth);
    EXPECT_TRUE(rejected());
    EXPECT_EQ(ok("plugins_list")[0]["message"], "the plugin no longer accepts Orvane's token");
}

}  // namespace
}  // namespace orvane::plugin_host
