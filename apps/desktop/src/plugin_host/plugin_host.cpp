#include "plugin_host/plugin_host.h"

#include <mutex>

#include "base/logging.h"
#include "base/runtime.h"
#include "plugins/ids.h"
#include "plugins/launch.h"
#include "shell/app.h"

namespace orvane::plugin_host {
namespace {

namespace asio = boost::asio;
using plugins::PluginError;
using plugins::PluginResult;

constexpr std::string_view token_scope = "plugin";

std::shared_ptr<spdlog::logger> host_log() { return base::log::logger("orvane_desktop::commands::plugins"); }

// Every plugin command reaches the broker without being handed one: it is process-wide, set once.
struct Cell {
    std::mutex mutex;
    std::shared_ptr<plugins::Broker> broker;
};
Cell& cell() {
    static Cell c;
    return c;
}

// Noted once, before the .env files are read, by the start-up thread.
struct StartEnvironment {
    std::mutex mutex;
    std::optional<std::vector<std::string>> entries;
};
StartEnvironment& start_environment() {
    static StartEnvironment e;
    return e;
}

}  // namespace

std::shared_ptr<platform::CredentialStore> CredentialTokenStore::store() const {
    return m_store ? m_store : platform::credential_store();
}

PluginResult<std::optional<std::string>> CredentialTokenStore::get(std::string_view plugin_id) {
    if (!plugins::is_valid_plugin_id(plugin_id)) return std::unexpected(PluginError::storage("invalid plugin id"));
    auto read = store()->credential_get(token_scope, plugin_id);
    if (!read) return std::unexpected(PluginError::storage(read.error().message));
    if (!*read) return std::optional<std::string>{};
    return plugins::is_usable_token(**read);
}

PluginResult<void> CredentialTokenStore::set(std::string_view plugin_id, std::string_view token) {
    if (!plugins::is_valid_plugin_id(plugin_id)) return std::unexpected(PluginError::storage("invalid plugin id"));
    auto written = store()->credential_set(token_scope, plugin_id, token);
    if (!written) return std::unexpected(PluginError::storage(written.error().message));
    return {};
}

PluginResult<void> CredentialTokenStore::remove(std::string_view plugin_id) {
    if (!plugins::is_valid_plugin_id(plugin_id)) return std::unexpected(PluginError::storage("invalid plugin id"));
    auto removed = store()->credential_delete(token_scope, plugin_id);
    if (!removed) return std::unexpected(PluginError::storage(removed.error().message));
    return {};
}

void note_start_environment() {
    const std::lock_guard lock(start_environment().mutex);
    if (!start_environment().entries) start_environment().entries = plugins::current_environment();
}

std::shared_ptr<plugins::Broker> plugin_broker() {
    const std::lock_guard lock(cell().mutex);
    return cell().broker;
}

asio::awaitable<void> forward_plugin_events(shell::App* app, std::weak_ptr<void> app_alive,
                                            base::Broadcast<plugins::PluginEvent>::Receiver receiver) {
    for (;;) {
        auto next = co_await receiver.recv();
        if (!next) {
            if (next.error().kind == base::RecvError::Kind::Closed) co_return;
            host_log()->debug("plugins: event forwarder lagged{}", base::log::fields({{"n", std::to_string(next.error().skipped), false}}));
            continue;
        }
        if (app_alive.expired()) co_return;
        // A failed emit is dropped: the next listing shows the current values.
        try {
            app->emit_to("main", plugins::event_name(*next), plugins::event_payload(*next));
        } catch (const std::exception&) {
        }
    }
}

bool start_plugin_broker(shell::App& app, plugins::BrokerConfig config, std::shared_ptr<plugins::TokenStore> tokens,
                         std::shared_ptr<plugins::TaskClock> clock) {
    std::shared_ptr<plugins::Broker> broker;
    {
        const std::lock_guard lock(cell().mutex);
        if (cell().broker) return false;
        if (!config.start_environment) {
            const std::lock_guard env_lock(start_environment().mutex);
            config.start_environment = start_environment().entries;
        }
        broker = plugins::Broker::create(std::move(config), std::move(tokens), std::move(clock));
        cell().broker = broker;
    }
    // Subscribed before any task runs, so nothing of the first pass is lost.
    auto receiver = broker->subscribe();
    auto forwarder = forward_plugin_events(&app, app.liveness(), std::move(receiver));
    base::spawn(std::move(forwarder), "plugin event forwarder");
    auto discovery = plugins::Broker::run_discovery(broker);
    base::spawn(std::move(discovery), "plugin discovery");
    return true;
}

void start_plugin_broker(shell::App& app) {
    auto config = plugins::default_broker_config(ORVANE_VERSION);
    if (!config) {
        host_log()->warn("plugins: no data directory; local plugins are disabled");
        return;
    }
    auto tokens = std::make_shared<CredentialTokenStore>();
    start_plugin_broker(app, std::move(*config), std::move(tokens));
}

void stop_plugin_tasks() {
    if (const auto broker = plugin_broker()) broker->stop_plugin_tasks();
}

void reset_plugin_broker_for_tests() {
    std::shared_ptr<plugins::Broker> old;
    {
        const std::lock_guard lock(cell().mutex);
        old = std::move(cell().broker);
    }
    if (old) old->stop_plugin_tasks();
}

}  // namespace orvane::plugin_host
