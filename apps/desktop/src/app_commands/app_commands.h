#pragma once
#include "base/result.h"
#include "ipc/dispatcher.h"

namespace orvane::app {

// Registers the app shell's own command bodies: what's new (`whats_new_*`), the resource monitor
// (`resources_*`) and updates (`update_check`, `update_install`).
base::Result<void> register_app_commands(Dispatcher&);

}  // namespace orvane::app
