#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "devmcp/settings.h"

namespace orvane::devhost {

// Reads the settings text: one JSON object; known keys by their types, unknown keys skipped, a key
// given twice invalid, absent keys at their defaults. No value is bounded or corrected.
base::Result<devmcp::Settings> load_settings(std::string_view text);

// The same rules for a value already read (a command's argument); its keys cannot repeat.
base::Result<devmcp::Settings> settings_from_json(const nlohmann::json& value);

// The record with every key, in the file's key order.
nlohmann::ordered_json settings_to_json(const devmcp::Settings&);
// The file's form: two spaces per level, no trailing line break.
std::string settings_file_text(const devmcp::Settings&);

// Writes the file through a temporary sibling renamed into place. The error texts are the ones the
// settings command answers with.
base::Result<void> save_settings(const std::optional<std::filesystem::path>& path, const devmcp::Settings&);

// The settings a launch starts with. A missing file gives the defaults. A file that cannot be read or
// does not hold valid settings is reported in the log, renamed aside with the ".damaged" suffix (so a
// later save does not destroy what the user may want back) and also gives the defaults.
devmcp::Settings load_settings_file(const std::filesystem::path& path);

}  // namespace orvane::devhost
