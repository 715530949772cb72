#pragma once
// The plugin command family: listing, state, pairing, actions, revoking, options, launching, audit. The dispatcher has already decoded the
// arguments and refused callers other than the main window ("forbidden"); each body checks the plugin
// id, then that the broker runs, and answers a failure as the family's error object.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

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

// `plugin_action`: the plugin's reply (covers inlined), or its error; one audit line either way.
asio::awaitable<CommandResult> plugin_action(std::string plugin_id, std::string action, std::optional<nlohmann::json> params);
// `plugin_revoke`: null once token and record are gone (the plugin is told when it runs).
asio::awaitable<CommandResult> plugin_revoke(std::string plugin_id);
// `plugin_set_option`: null once stored.
asio::awaitable<CommandResult> plugin_set_option(std::string plugin_id, std::string key, nlohmann::json value);
// `plugin_launch`: null once started, or when the plugin already runs.
asio::awaitable<CommandResult> plugin_launch(std::string plugin_id);
// `plugin_audit`: the plugin's audit lines, newest first (50 when no limit is given).
asio::awaitable<CommandResult> plugin_audit(std::string plugin_id, std::optional<std::uint32_t> limit);

base::Result<void> register_plugin_commands(app::Dispatcher&);

}  // namespace orvane::plugin_host
