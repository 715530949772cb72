#pragma once
// A broker over a temporary data folder, real fake plugins on loopback, tokens in memory, and a clock
// whose waits end at once and are recorded.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "plugins/broker.h"
#include "testing/fake_plugin.h"
#include "testing/runtime_task.h"
#include "testing/temp_dir.h"

namespace orvane::plugins::test_support {

class MemoryTokens final : public TokenStore {
public:
    PluginResult<std::optional<std::string>> get(std::string_view id) override {
        const std::lock_guard lock(m_mutex);
        if (fail_reads) return std::unexpected(PluginError::storage("keyring error: locked"));
        const auto it = m_tokens.find(std::string(id));
        if (it == m_tokens.end()) return std::optional<std::string>{};
        return std::optional<std::string>(it->second);
    }
    PluginResult<void> set(std::string_view id, std::string_view token) override {
        const std::lock_guard lock(m_mutex);
        if (fail_writes) return std::unexpected(PluginError::storage("keyring error: locked"));
        m_tokens[std::string(id)] = std::string(token);
        return {};
    }
    PluginResult<void> remove(std::string_view id) override {
        const std::lock_guard lock(m_mutex);
        if (fail_deletes) return std::unexpected(PluginError::storage("keyring error: locked"));
        m_tokens.erase(std::string(id));
        return {};
    }
    std::optional<std::string> token(const std::string& id) {
        const std::lock_guard lock(m_mutex);
        const auto it = m_tokens.find(id);
        return it == m_tokens.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::atomic<bool> fail_reads{false};
    std::atomic<bool> fail_writes{false};
    std::atomic<bool> fail_deletes{false};

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_tokens;
};

// Waits return after a real millisecond (so a failing loop cannot spin), and move time on by what
// they were asked to wait.
class FakeClock final : public TaskClock {
public:
    std::chrono::steady_clock::time_point now() override {
        const std::lock_guard lock(m_mutex);
        return m_now;
    }
    boost::asio::awaitable<void> sleep(std::chrono::milliseconds d) override {
        {
            const std::lock_guard lock(m_mutex);
            m_sleeps.push_back(d);
            m_now += d;
        }
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(1));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    std::vector<std::chrono::milliseconds> sleeps() {
        const std::lock_guard lock(m_mutex);
        return m_sleeps;
    }

private:
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::now();
    std::vector<std::chrono::milliseconds> m_sleeps;
};

inline BrokerConfig config_in(const std::filesystem::path& data) {
    BrokerConfig c;
    c.data_dir = data / "plugins";
    c.registry_dir = c.data_dir / "registry";
    return c;
}

// Polls until the condition holds; false after the limit.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Collects what a receiver sees, from a task on the shared runtime.
class EventLog {
public:
    explicit EventLog(Broker& broker) : m_state(std::make_shared<State>()) {
        auto receiver = std::make_shared<base::Broadcast<PluginEvent>::Receiver>(broker.subscribe());
        auto task = [](std::shared_ptr<State> state, std::shared_ptr<base::Broadcast<PluginEvent>::Receiver> r) -> boost::asio::awaitable<void> {
            for (;;) {
                auto next = co_await r->recv();
                if (!next && next.error().kind == base::RecvError::Kind::Closed) co_return;
                if (!next) continue;
                const std::lock_guard lock(state->mutex);
                if (state->stopped) co_return;
                state->events.push_back(std::move(*next));
            }
        };
        auto started = task(m_state, std::move(receiver));
        base::spawn(std::move(started), "test event log");
    }
    ~EventLog() {
        const std::lock_guard lock(m_state->mutex);
        m_state->stopped = true;
    }
    std::vector<PluginEvent> events() {
        const std::lock_guard lock(m_state->mutex);
        return m_state->events;
    }
    // "presence:discovered", "state", "queue" per event of the plugin.
    std::vector<std::string> words(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& e : events()) {
            if (e.plugin_id != id) continue;
            if (e.kind == PluginEvent::Kind::Presence) out.emplace_back("presence:" + std::string(status_name(e.status)));
            else if (e.kind == PluginEvent::Kind::State) out.emplace_back(e.value ? "state" : "state:none");
            else out.emplace_back("queue");
        }
        return out;
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<PluginEvent> events;
        bool stopped = false;
    };
    std::shared_ptr<State> m_state;
};

inline void pass(Broker& broker) { testing::run_on_runtime(broker.discovery_pass()); }

// Begins and completes a pairing with the plugin's printed code and the plugin's default scopes.
inline PluginResult<nlohmann::ordered_json> pair_with_defaults(Broker& broker, testing::FakePlugin& plugin) {
    auto begun = testing::run_on_runtime(broker.begin_pairing(plugin.id(), std::nullopt));
    if (!begun) return std::unexpected(begun.error());
    const std::string code = plugin.take_code();
    auto row = broker.plugin_state_snapshot(plugin.id());
    if (!row) return std::unexpected(row.error());
    auto scopes = nlohmann::json(row->at("defaultScopes")).get<std::vector<std::string>>();
    return testing::run_on_runtime(broker.complete_pairing(plugin.id(), begun->pairing_id, code, std::move(scopes)));
}

inline nlohmann::json row_of(Broker& broker, const std::string& id) {
    auto row = broker.plugin_state_snapshot(id);
    return row ? nlohmann::json(*row) : nlohmann::json(nullptr);
}

}  // namespace orvane::plugins::test_support
