// The checks an action's parameters pass before anything is sent to a plugin: the playback verbs and
// their values, the ":name" segments of an endpoint path and the query of a GET request. Pure
// functions: any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/error.h"
#include "plugins/manifest.h"

namespace orvane::plugins {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// A "playback.control" call of a music or video plugin: the verb its type knows and its manifest
// declares, and the verb's own values. `state` is the plugin's last state; a seek past the end of its
// item is refused when that state reads.
PluginResult<void> validate_playback_params(const PluginManifest&, const nlohmann::json& params,
                                            const std::optional<nlohmann::json>& state);

// Fills the path's ":name" segments from `params` (taking those members out); each value must be an
// id that cannot change the shape of the path.
PluginResult<std::string> validate_action_params(std::string_view path, nlohmann::json& params);

// The query pairs of a GET request, one per non-null member in name order; "limit" is held to the
// plugin's page size.
PluginResult<QueryPairs> validate_param_value(const nlohmann::json& params, const PluginManifest&);

// The duration of the current item of a player state, when the state reads as one and gives it.
// Unreadable means none.
struct PlaybackReading {
    bool readable = false;
    std::optional<double> item_duration;
};
PlaybackReading read_playback_state(const nlohmann::json& state);

}  // namespace orvane::plugins
