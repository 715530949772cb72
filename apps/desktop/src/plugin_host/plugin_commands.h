#pragma once
// The plugin command family: listing, state, pairing. The dispatcher has already decoded the
// arguments and refused callers other than the main window ("forbidden"); each body checks the plugin
// id, then that the broker runs, and answers a failure as the family's error object.
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "ipc/dispatcher.h"

namespace orvane::plugin_host {

namespace asio = boost::asio;
using app::CommandResult;

// `plugins_list`: one row per tracked or paired plugin, by id.
asio::awaitable<CommandResult> plugins_list();
// `plugin_state`: the plugin's latest state object, or null.
asio::awaitable<CommandResult> plugin_state(std::string plugin_id);
// `plugin_pair_begin`: {pairingId, expiresIn}.
asio::awaitable<CommandResult> plugin_pair_begin(std::string plugin_id, std::optional<std::vector<std::string>> scopes);
// `plugin_pair_complete`: the plugin's row once paired.
asio::awaitable<CommandResult> plugin_pair_complete(std::string plugin_id, std::string pairing_id, std::string code,
                                                   std::vector<std::string> scopes);

base::Result<void> register_plugin_commands(app::Dispatcher&);

}  // namespace orvane::plugin_host
