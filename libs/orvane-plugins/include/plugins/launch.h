// Starting a plugin's executable from the browser. Blocking: run on the blocking pool.
#pragma once
#include <string>

#include "platform/child_process.h"
#include "plugins/error.h"

namespace orvane::plugins {

// What a launched plugin's app keeps of our environment: the child runner's defaults and what a
// desktop app needs (its display and session, input method, sound server, proxy); no key of ours.
platform::ChildEnvironment plugin_launch_environment();

// Starts `exe` (an absolute path to a regular file with an execute bit) with no arguments, that
// environment, our working directory and the null device on its standard streams, in a session of
// its own; a detached thread waits for it. Errors are "launch" texts; a waiter that cannot be made is
// "storage".
PluginResult<void> launch_plugin_executable(const std::string& exe);

}  // namespace orvane::plugins
