#include "devhost/devmode_commands.h"
#include "devhost/kept_secrets.h"

#include <utility>

#include "devhost/host.h"
#include "devhost/settings_file.h"

namespace orvane::app {

base::Result<devmcp::Settings> ArgDecoder<devmcp::Settings>::decode(const nlohmann::json& value) {
    if (!value.is_object())
        return base::fail(base::ErrorCode::InvalidData, "expected the developer-mode settings object");
    return devhost::settings_from_json(value);
}

}  // namespace orvane::app

namespace orvane::devhost {
namespace {

using HostFn = std::function<std::shared_ptr<DevModeHost>()>;

// The dispatcher checks that the host exists before a body runs; this covers the moment between.
app::CommandResult not_ready() { return app::command_error(std::string(app::host_not_ready)); }

}  // namespace

base::Result<void> register_devmode_commands(app::Dispatcher& d, HostFn host) {
    return register_devmode_commands(d, std::move(host), {});
}

base::Result<void> register_devmode_commands(app::Dispatcher& d, HostFn host, std::function<void()> on_disconnect) {
    if (!host) host = &dev_mode_host;
    TRY(d.add("devmcp_status", [host](app::CallContext) -> asio::awaitable<app::CommandResult> {
        const auto dev = host();
        if (!dev) co_return not_ready();
        dev->session_status().refresh_sessions();
        co_return dev->session_status().build();
    }));
    // How the secrets kept for restored tabs stand, and the user's Unlock (the keyring's own dialog).
    TRY(d.add("kept_secrets_status", [](app::CallContext) -> asio::awaitable<app::CommandResult> {
        const auto state = co_await kept_secrets_status();
        const std::string notice = co_await kept_secrets_notice();
        nlohmann::json out{{"state", std::string(kept_secrets_state_name(state))}};
        if (!notice.empty()) out["notice"] = notice;
        co_return out;
    }));
    TRY(d.add("kept_secrets_unlock", [](app::CallContext) -> asio::awaitable<app::CommandResult> {
        const auto state = co_await unlock_kept_secrets();
        co_return nlohmann::json{{"state", std::string(kept_secrets_state_name(state))}};
    }));
    TRY(d.add("devmcp_get_settings", [host](const app::CallContext&) -> app::CommandResult {
        const auto dev = host();
        if (!dev) return not_ready();
        return settings_to_json(dev->settings_snapshot());
    }));
    TRY(d.add("devmcp_set_settings",
              [host](app::CallContext, devmcp::Settings settings) -> asio::awaitable<app::CommandResult> {
                  const auto dev = host();
                  if (!dev) co_return not_ready();
                  auto status = co_await dev->change_settings(settings);
                  if (!status) co_return app::command_error(status.error().message);
                  co_return std::move(*status);
              }));
    TRY(d.add("devmcp_disconnect",
              [host,
               on_disconnect = std::move(on_disconnect)](app::CallContext) -> asio::awaitable<app::CommandResult> {
                  const auto dev = host();
                  if (!dev) co_return not_ready();
                  // Disconnecting the agents also ends what the chat is doing in the browser.
                  if (on_disconnect) on_disconnect();
                  if (auto done = co_await dev->disconnect_all(); !done)
                      co_return app::command_error(done.error().message);
                  co_return nullptr;
              }));
    TRY(d.add("devmcp_set_tab_shared",
              [host](const app::CallContext&, const std::string& tab_id, bool shared) -> app::CommandResult {
                  const auto dev = host();
                  if (!dev) return not_ready();
                  if (auto changed = dev->set_tab_shared(tab_id, shared); !changed) {
                      return app::command_error(changed.error().message);
                  }
                  return nullptr;
              }));
    return {};
}

}  // namespace orvane::devhost
