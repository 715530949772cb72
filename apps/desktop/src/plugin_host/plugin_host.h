#pragma once
// The desktop side of local plugins: the one broker of the process, started by the setup step and
// stopped at exit, the forwarder of its events to the main window, and the token store over the
// credential store's "plugin" scope.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/broadcast.h"
#include "platform/credential_store.h"
#include "plugins/broker.h"
#include "plugins/token_store.h"

namespace orvane::shell {
class App;
}

namespace orvane::plugin_host {

// Tokens as secrets of the credential store: scope "plugin", key = the plugin id. A stored text that is
// not a usable token reads as none. Blocking, like the store.
class CredentialTokenStore final : public plugins::TokenStore {
public:
    // Null: the program's store (platform::credential_store()) at each call.
    explicit CredentialTokenStore(std::shared_ptr<platform::CredentialStore> store = nullptr) : m_store(std::move(store)) {}
    plugins::PluginResult<std::optional<std::string>> get(std::string_view plugin_id) override;
    plugins::PluginResult<void> set(std::string_view plugin_id, std::string_view token) override;
    plugins::PluginResult<void> remove(std::string_view plugin_id) override;

private:
    std::shared_ptr<platform::CredentialStore> store() const;
    std::shared_ptr<platform::CredentialStore> m_store;
};

// The started broker, or null before start (or without a data folder).
std::shared_ptr<plugins::Broker> plugin_broker();

// The setup step's last action: builds the broker over the data folder and the credential store,
// subscribes the forwarder before anything runs, then starts the forwarder and the discovery loop.
// Logs and gives up without a data folder; a second call does nothing.
void start_plugin_broker(shell::App& app);
// The same with a given configuration and token store (tests); false when a broker already runs. A
// configuration without a start environment gets the one noted at start-up.
bool start_plugin_broker(shell::App& app, plugins::BrokerConfig config, std::shared_ptr<plugins::TokenStore> tokens,
                         std::shared_ptr<plugins::TaskClock> clock = plugins::real_task_clock());

// The exit path: every plugin event task is aborted.
void stop_plugin_tasks();

// Emits each broker event to the main window until the channel closes.
boost::asio::awaitable<void> forward_plugin_events(shell::App* app, std::weak_ptr<void> app_alive,
                                                   base::Broadcast<plugins::PluginEvent>::Receiver receiver);

// Tests only: stops the broker's tasks and forgets it, so the next start builds a new one.
void reset_plugin_broker_for_tests();

}  // namespace orvane::plugin_host
