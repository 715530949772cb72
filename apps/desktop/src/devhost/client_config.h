#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "devmcp/config_json.h"

namespace orvane::devhost {

// The coding tools' JSON configuration files as developer mode edits them: the `orvane` member of the
// object under a servers key is added, replaced or removed, and everything else (member order, the
// exact text of every other value, the indentation unit, the final line feed) is kept. The parsing
// and writing are the shared editor of libs/orvane-mcp, the same one `orvane-mcp setup` uses.
// Blocking file access; no state.

enum class InstallAction { Added, Updated, Removed, Unchanged, Absent };
std::string_view install_action_name(InstallAction);

struct ConfigEditError {
    enum class Kind { InvalidJson, NotAnObject, KeyNotAnObject };
    Kind kind = Kind::InvalidJson;
    std::string message;  // the reader's description, for InvalidJson
    std::string key;      // the servers key, for KeyNotAnObject
    std::string text() const;
};

struct ConfigEditPlan {
    std::optional<std::string> new_text;  // none: nothing to write
    std::optional<nlohmann::json> before, after;
    InstallAction action = InstallAction::Unchanged;
};

// The file's text; none when it does not exist; "could not read {path}: {error}" otherwise.
std::expected<std::optional<std::string>, std::string> read_client_config(const std::filesystem::path& path);

std::expected<devmcp::JsonConfigDocument, ConfigEditError> parse_config_document(const std::optional<std::string>& text,
                                                                                 std::string_view servers_key);

// The `orvane` entry of a parsed document as a JSON value; none when absent or unreadable.
std::optional<nlohmann::json> entry_as_found(const devmcp::JsonConfigDocument&);

std::expected<ConfigEditPlan, ConfigEditError> merge_server_entry(const std::optional<std::string>& text, std::string_view servers_key,
                                                                  const nlohmann::json& entry);
std::expected<ConfigEditPlan, ConfigEditError> remove_server_entry(const std::optional<std::string>& text, std::string_view servers_key);

// Writes the plan's text with a backup of the earlier file ("<name>.orvane-backup", then "-1", "-2", …,
// never overwritten); a link is followed only inside `home`. Returns the backup path, if one was made.
std::expected<std::optional<std::filesystem::path>, std::string> write_client_config(const std::filesystem::path& path,
                                                                                     const ConfigEditPlan& plan,
                                                                                     const std::filesystem::path& home);

}  // namespace orvane::devhost
