// Starting a plugin's executable from the browser. Blocking: run on the blocking pool.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "plugins/error.h"

namespace orvane::plugins {

// The environment a launched plugin gets (KEY=VALUE): `start` without the gateway key and the test
// switches (GATEWAY_API_KEY, ORVANE_TEST_*), so no secret of ours reaches another program.
std::vector<std::string> plugin_launch_environment(std::span<const std::string> start);

// The process environment as it is now (KEY=VALUE).
std::vector<std::string> current_environment();

// Starts `exe` (an absolute path to a regular file with an execute bit) with no arguments, that
// environment, our working directory and the null device on its standard streams, in a session of
// its own; a detached thread waits for it. Errors are "launch" texts; a waiter that cannot be made is
// "storage".
PluginResult<void> launch_plugin_executable(const std::string& exe, const std::vector<std::string>& environment);

}  // namespace orvane::plugins
