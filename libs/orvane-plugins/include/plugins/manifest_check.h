// The one way the broker gets a parsed manifest: the body read and held against the registry entry and
// the protocol's fixed names. No side effects.
#pragma once
#include <string_view>

#include "plugins/error.h"
#include "plugins/manifest.h"

namespace orvane::plugins {

// The manifest, or the first problem: a contract error ("<id>: manifest ...") or unsupported_protocol.
PluginResult<PluginManifest> validate_manifest(std::string_view body, std::string_view registry_id, std::string_view registry_type);

}  // namespace orvane::plugins
