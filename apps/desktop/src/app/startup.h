#pragma once

namespace orvane::app {
// The program's entry: runs start-up and the event loop; returns the process exit status.
int run_desktop();
}  // namespace orvane::app
