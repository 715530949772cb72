#pragma once
#include <functional>
#include <memory>

#include "base/result.h"
#include "ipc/dispatcher.h"

namespace orvane::devhost {

class DevModeHost;

// `devmcp_set_tab_shared`: the per-tab toggle that lets coding agents reach a tab; the DevTools
// drawer's performance commands `devtools_perf_list` and `devtools_perf_history`. `host` gives the
// published host (nullptr before the setup step); tests pass their own.
base::Result<void> register_tab_commands(app::Dispatcher&, std::function<std::shared_ptr<DevModeHost>()> host = {});

}  // namespace orvane::devhost
