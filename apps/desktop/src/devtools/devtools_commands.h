#pragma once
#include <functional>
#include <memory>

#include "base/result.h"
#include "ipc/dispatcher.h"

namespace orvane::devhost {
class DevModeHost;
}  // namespace orvane::devhost

namespace orvane::devtools {

// The DevTools drawer's commands over the capture hub: devtools_watch, devtools_network_list,
// devtools_console_list, devtools_navigations_list, devtools_activity_clear and the Error Inbox's
// devtools_errors_list, _summary, _mark_seen and _clear. `host` gives the published host.
base::Result<void> register_devtools_commands(app::Dispatcher&, std::function<std::shared_ptr<devhost::DevModeHost>()> host = {});

}  // namespace orvane::devtools
