#pragma once
#include <functional>
#include <memory>

#include "base/result.h"
#include "devmcp/settings.h"
#include "ipc/dispatcher.h"

namespace orvane::app {

// The `settings` argument: the settings file's JSON form.
template <>
struct ArgDecoder<devmcp::Settings> {
    static constexpr ArgKind kind = ArgKind::Record;
    static base::Result<devmcp::Settings> decode(const nlohmann::json&);
};

}  // namespace orvane::app

namespace orvane::devhost {

class DevModeHost;

// The developer-mode settings and status commands: `devmcp_status`, `devmcp_get_settings`, `devmcp_set_settings`,
// `devmcp_disconnect` and `devmcp_set_tab_shared`, the per-tab toggle that lets coding agents reach a
// tab.
// `host` gives the published host (nullptr before the setup step); tests pass their own. `on_disconnect`
// runs before `devmcp_disconnect` disconnects the agents: start-up stops the browser chats' turns there.
base::Result<void> register_devmode_commands(app::Dispatcher&, std::function<std::shared_ptr<DevModeHost>()> host,
                                             std::function<void()> on_disconnect);
// The same without a disconnect hook.
base::Result<void> register_devmode_commands(app::Dispatcher&, std::function<std::shared_ptr<DevModeHost>()> host = {});

}  // namespace orvane::devhost
