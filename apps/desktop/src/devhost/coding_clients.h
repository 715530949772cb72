#pragma once
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::devhost {

// The coding tools developer mode can add its MCP entry to with one click, where their files live on
// this machine, and whether the entry is there and current. Reads files only; no state.

enum class ClientId { ClaudeCode, Cursor, Vscode, Windsurf, DevinDesktop, ClaudeDesktop };

constexpr std::array<ClientId, 6> all_client_ids{ClientId::ClaudeCode, ClientId::Cursor,       ClientId::Vscode,
                                                 ClientId::Windsurf,   ClientId::DevinDesktop, ClientId::ClaudeDesktop};

// "claudeCode", "cursor", …: the JSON form.
std::string_view client_id_name(ClientId);
std::optional<ClientId> client_id_from_name(std::string_view);
std::string_view client_display_name(ClientId);
// "servers" for VS Code, "mcpServers" for the others.
std::string_view client_servers_key(ClientId);

// The user's home folder and configuration folder ($XDG_CONFIG_HOME, else ~/.config), which stands
// where the tools keep per-user application data on other systems.
struct UserFolders {
    std::filesystem::path home, app_data;
};
std::expected<UserFolders, std::string> user_folders();

struct ClientPaths {
    std::filesystem::path config_file, detection_folder;
};
ClientPaths client_config_paths(ClientId, const UserFolders&);

// The file name joined to each folder of PATH, in order; empty without PATH.
std::vector<std::filesystem::path> path_candidates(std::string_view file_name);

struct ClientTarget {
    ClientId id = ClientId::ClaudeCode;
    std::string name;
    bool detected = false;
    std::string method = "file";  // "cli" when the claude program was found
    std::optional<std::string> config_path, cli_path;
    bool installed = false;
    std::optional<std::string> installed_command;
    bool up_to_date = false;
    bool path_documented = true;
    std::optional<std::string> error;
};
nlohmann::ordered_json to_json(const ClientTarget&);

ClientTarget client_target(ClientId, const UserFolders&, const std::optional<std::string>& bridge_path);

}  // namespace orvane::devhost
