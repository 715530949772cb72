// Where the broker keeps plugin tokens: the desktop passes one backed by the OS credential store (scope
// "plugin", account = the plugin id). Calls block: run them on the blocking pool. Implementations are
// safe from any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "plugins/error.h"

namespace orvane::plugins {

class TokenStore {
public:
    virtual ~TokenStore() = default;
    // The token, or none when nothing usable is stored.
    virtual PluginResult<std::optional<std::string>> get(std::string_view plugin_id) = 0;
    virtual PluginResult<void> set(std::string_view plugin_id, std::string_view token) = 0;
    // A missing token counts as removed.
    virtual PluginResult<void> remove(std::string_view plugin_id) = 0;
};

}  // namespace orvane::plugins
