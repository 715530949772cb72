#pragma once
#include <functional>
#include <memory>

#include "base/result.h"
#include "ipc/dispatcher.h"

namespace orvane::devtools {

class CaptureDrains;

// The DevTools drawer's commands over the capture hub: devtools_watch, devtools_network_list,
// devtools_console_list, devtools_navigations_list, devtools_activity_clear, the Error Inbox's
// devtools_errors_list, _summary, _mark_seen and _clear, and the performance page's devtools_perf_list
// and devtools_perf_history. `drains` gives the published capture drains (nullptr before start-up
// started them); tests pass their own.
base::Result<void> register_devtools_commands(app::Dispatcher&, std::function<std::shared_ptr<CaptureDrains>()> drains = {});

}  // namespace orvane::devtools
