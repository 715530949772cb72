#include "devhost/tab_commands.h"

#include "devhost/host.h"

namespace orvane::devhost {

base::Result<void> register_tab_commands(app::Dispatcher& d, std::function<std::shared_ptr<DevModeHost>()> host) {
    if (!host) host = &dev_mode_host;
    TRY(d.add("devmcp_set_tab_shared",
              [host = std::move(host)](const app::CallContext&, const std::string& tab_id, bool shared) -> app::CommandResult {
                  const auto dev = host();
                  if (!dev) return app::command_error(std::string(app::host_not_ready));
                  if (auto changed = dev->set_tab_shared(tab_id, shared); !changed) {
                      return app::command_error(changed.error().message);
                  }
                  return nullptr;
              }));
    return {};
}

}  // namespace orvane::devhost
