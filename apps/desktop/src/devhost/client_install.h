#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devhost/client_config.h"
#include "devhost/coding_clients.h"

namespace orvane::devhost {

// Adding and removing developer mode's MCP entry in a coding tool's configuration: through Claude
// Code's own `claude mcp add/remove` when that program is found, else (or when it fails) by editing
// the tool's JSON file. Blocking: it reads and writes files and waits for the claude program; run it
// on the blocking pool.

struct ClientInstallResult {
    ClientId target = ClientId::ClaudeCode;
    InstallAction action = InstallAction::Unchanged;
    std::string method = "file";
    std::optional<std::string> config_path, backup_path;
    std::optional<nlohmann::json> before, after;
    std::optional<std::vector<std::string>> cli_command;
    std::optional<std::string> note;
};
nlohmann::ordered_json to_json(const ClientInstallResult&);

// The entry a client gets for the bridge at `bridge_path`.
nlohmann::json server_entry_for(ClientId, const std::string& bridge_path);

struct ClaudeRunOptions {
    std::chrono::milliseconds limit{30'000};
};

// Runs the claude program with `args` and an environment without secrets: variables whose names
// mark them as keys, tokens or passwords (the gateway and provider keys, test credentials) are left
// out, and PATH starts with the program's own folder. At `options.limit` the program ends together
// with every program it started. Empty on success, else the failure sentence.
std::expected<void, std::string> run_claude(const std::filesystem::path& program, const std::vector<std::string>& args,
                                            const ClaudeRunOptions& = {});

// Installs (`install` true) or removes the entry of one client. `bridge_path` is required to install.
std::expected<ClientInstallResult, std::string> install_mcp_client(ClientId, const UserFolders&,
                                                                   const std::optional<std::string>& bridge_path, bool install,
                                                                   const ClaudeRunOptions& = {});

}  // namespace orvane::devhost
