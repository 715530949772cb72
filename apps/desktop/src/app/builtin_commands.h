#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ipc/dispatcher.h"

namespace orvane::app {

// Registers the commands the dispatcher answers itself: `ping`, `tests_open_collection_report` (through
// the shell's opener and the data folder's test runs) and `pip_is_open`; start-up calls it.
// `streaming_app_open` is registered by the streaming owner (register_streaming_app_open).
base::Result<void> register_builtin_commands(Dispatcher&);

// `streaming_app_open` {serviceId}: the streaming owner's body opens or focuses the service's own
// window; its error message becomes the reply's error string.
base::Result<void> register_streaming_app_open(
    Dispatcher&, std::function<base::Result<void>(shell::App*, const std::string& service_id)> open_app_window);

}  // namespace orvane::app
