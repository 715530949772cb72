#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "setup/config_write.h"

namespace orvane::devmcp::setup {

enum class ConfigFormat { Json, Toml };

// The path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The server entry: "type": "stdio" (only for a JSON target that asks for it), "command", "args": [].
nlohmann::ordered_json build_server_entry(ConfigFormat format, bool with_type, const std::filesystem::path& binary);

// Puts the entry under servers_key/name in a JSON configuration text (none: no file). Every other
// member keeps its place and its exact text; the frames of the root, the servers object and the entry
// are written with two spaces per level.
FileMerge merge_json_config(const std::optional<std::string>& text, std::string_view servers_key, std::string_view name,
                            const nlohmann::ordered_json& entry);

// A fresh document that holds only the entry under "orvane".
std::string render_json_config(std::string_view servers_key, bool with_type, const std::filesystem::path& binary);

}  // namespace orvane::devmcp::setup
