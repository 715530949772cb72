#include "plugin_host/plugin_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include <boost/asio/steady_timer.hpp>

#include "base/logging.h"
#include "base/runtime.h"
#include "platform/errors.h"
#include "plugins/ids.h"
#include "plugins/launch.h"
#include "shell/app.h"
#include "shell/main_thread.h"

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

}  // namespace

std::shared_ptr<platform::CredentialStore> CredentialTokenStore::store() const {
    return m_store ? m_store : platform::credential_store();
}

PluginResult<std::optional<std::string>> CredentialTokenStore::get(std::string_view plugin_id) {
    if (!plugins::is_valid_plugin_id(plugin_id)) return std::unexpected(PluginError::storage("invalid plugin id"));
    auto read = platform::generic_value(store()->credential_get(token_scope, plugin_id));
    if (!read && base::has_code(read.error(), platform::errors::keyring_locked)) {
        // Locked, and no dialog shown for a read nobody asked for: its own code, to say so.
        PluginError locked = PluginError::storage(read.error().message);
        locked.code_name = std::string(platform::errors::keyring_locked.name);
        return std::unexpected(std::move(locked));
    }
    if (!read) return std::unexpected(PluginError::storage(read.error().message));
    if (!*read) return std::optional<std::string>{};
    return plugins::is_usable_token(**read);
}

PluginResult<void> CredentialTokenStore::set(std::string_view plugin_id, std::string_view token) {
    if (!plugins::is_valid_plugin_id(plugin_id)) return std::unexpected(PluginError::storage("invalid plugin id"));
    auto written = store()->credential_set(token_scope, plugin_id, token);
    // Where no keyring runs at all the user has something to do about it, as for API keys.
    if (!written && base::has_code(written.error(), platform::errors::no_keyring)) {
        return std::unexpected(PluginError::no_keyring(written.error().message));
    }
    if (!written) return std::unexpected(PluginError::storage(written.error().message));
    return {};
}

PluginResult<void> CredentialTokenStore::remove(std::string_view plugin_id) {
    if (!plugins::is_valid_plugin_id(plugin_id)) return std::unexpected(PluginError::storage("invalid plugin id"));
    auto removed = store()->credential_delete(token_scope, plugin_id);
    if (!removed) return std::unexpected(PluginError::storage(removed.error().message));
    return {};
}

std::shared_ptr<plugins::Broker> plugin_broker() {
    const std::lock_guard lock(cell().mutex);
    return cell().broker;
}

namespace {

// What waits between the broker's channel and the main window: at most one state and one queue per
// plugin (a newer one replaces the one not yet shown), the status changes, and at most one delivery
// queued on the main loop, at most one per frame. A plugin that sends faster
// than the window can take costs a few values, never a backlog.
class Outbox : public std::enable_shared_from_this<Outbox> {
public:
    Outbox(shell::App* app, std::weak_ptr<void> app_alive) : m_app(app), m_app_alive(std::move(app_alive)) {}

    void put(plugins::PluginEvent event) {
        {
            const std::lock_guard lock(m_mutex);
            // Every status change is shown (they are few, and each means something); a newer state or
            // queue makes the one still waiting pointless.
            if (event.kind != plugins::PluginEvent::Kind::Presence)
                std::erase_if(m_pending, [&](const plugins::PluginEvent& e) {
                    return e.kind == event.kind && e.plugin_id == event.plugin_id;
                });
            m_pending.push_back(std::move(event));
            if (m_scheduled) return;
            m_scheduled = true;
        }
        schedule();
    }

private:
    static constexpr std::chrono::milliseconds frame{16};

    void schedule() {
        auto timer = std::make_shared<asio::steady_timer>(base::shared_runtime().executor());
        timer->expires_at(m_last_delivery.load() + frame);
        timer->async_wait([self = shared_from_this(), timer](const boost::system::error_code&) {
            shell::run_on_main([self] { self->deliver(); });
        });
    }

    // Main thread.
    void deliver() {
        std::vector<plugins::PluginEvent> batch;
        {
            const std::lock_guard lock(m_mutex);
            batch.swap(m_pending);
            m_scheduled = false;
        }
        m_last_delivery = std::chrono::steady_clock::now();
        if (m_app_alive.expired()) return;
        for (const auto& event : batch) {
            // A failed emit is dropped: the next listing shows the current values.
            try {
                m_app->emit_to("main", plugins::event_name(event), plugins::event_payload(event));
            } catch (const std::exception&) {
            }
        }
    }

    shell::App* m_app;
    std::weak_ptr<void> m_app_alive;
    std::mutex m_mutex;
    std::vector<plugins::PluginEvent> m_pending;
    bool m_scheduled = false;
    std::atomic<std::chrono::steady_clock::time_point> m_last_delivery{};
};

}  // namespace

asio::awaitable<void> forward_plugin_events(shell::App* app, std::weak_ptr<void> app_alive,
                                            base::Broadcast<plugins::PluginEvent>::Receiver receiver) {
    const auto outbox = std::make_shared<Outbox>(app, app_alive);
    for (;;) {
        auto next = co_await receiver.recv();
        if (!next) {
            if (next.error().kind == base::RecvError::Kind::Closed) co_return;
            host_log()->debug("plugins: event forwarder lagged{}", base::log::fields({{"n", std::to_string(next.error().skipped), false}}));
            continue;
        }
        if (app_alive.expired()) co_return;
        outbox->put(std::move(*next));
    }
}

bool start_plugin_broker(shell::App& app, plugins::BrokerConfig config, std::shared_ptr<plugins::TokenStore> tokens,
                         std::shared_ptr<plugins::TaskClock> clock) {
    std::shared_ptr<plugins::Broker> broker;
    {
        const std::lock_guard lock(cell().mutex);
        if (cell().broker) return false;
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
