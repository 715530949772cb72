#pragma once
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "ipc/dispatcher.h"

namespace orvane::app {

// `update_check`: asks the shell's updater facility for a release newer than the running version and
// answers {current_version, state, available, detail, requires_privileges}; a failed check is an
// answer with state "unsupported" or "error", not a failed command.
asio::awaitable<CommandResult> update_check(CallContext context);

// `update_install`: installs exactly the release the user was shown (`expectedVersion`), with an
// "update://progress" event per received piece and "update://installing" once the package is
// verified, then restarts into the new version. It answers only when something failed.
asio::awaitable<CommandResult> update_install(CallContext context, std::string expected_version);

base::Result<void> register_update_commands(Dispatcher&);

}  // namespace orvane::app
