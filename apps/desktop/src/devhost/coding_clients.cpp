#include "devhost/coding_clients.h"

#include <cstdlib>
#include <system_error>

#include "devhost/client_config.h"

namespace orvane::devhost {

namespace fs = std::filesystem;

namespace {

struct ClientRow {
    ClientId id;
    std::string_view name, display;
};

constexpr std::array<ClientRow, 6> rows{{
    {ClientId::ClaudeCode, "claudeCode", "Claude Code"},
    {ClientId::Cursor, "cursor", "Cursor"},
    {ClientId::Vscode, "vscode", "VS Code"},
    {ClientId::Windsurf, "windsurf", "Windsurf"},
    {ClientId::DevinDesktop, "devinDesktop", "Devin Desktop"},
    {ClientId::ClaudeDesktop, "claudeDesktop", "Claude Desktop"},
}};

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::optional<fs::path> find_claude(const UserFolders& folders) {
    std::vector<fs::path> candidates = path_candidates("claude");
    for (const char* place : {".claude/local", ".local/bin", ".npm-global/bin", ".bun/bin", ".volta/bin"})
        candidates.push_back(folders.home / place / "claude");
    candidates.emplace_back("/opt/homebrew/bin/claude");
    candidates.emplace_back("/usr/local/bin/claude");
    for (const fs::path& c : candidates)
        if (is_file(c)) return c;
    return std::nullopt;
}

}  // namespace

std::string_view client_id_name(ClientId id) {
    return rows[static_cast<std::size_t>(id)].name;
}

std::optional<ClientId> client_id_from_name(std::string_view name) {
    for (const ClientRow& r : rows)
        if (r.name == name) return r.id;
    return std::nullopt;
}

std::string_view client_display_name(ClientId id) {
    return rows[static_cast<std::size_t>(id)].display;
}

std::string_view client_servers_key(ClientId id) {
    return id == ClientId::Vscode ? "servers" : "mcpServers";
}

std::expected<UserFolders, std::string> user_folders() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0' || !fs::path(home).is_absolute()) return std::unexpected(std::string("cannot find the home directory"));
    UserFolders folders{home, {}};
    // An XDG variable that is not absolute is ignored, as the XDG rules say.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    folders.app_data = config != nullptr && fs::path(config).is_absolute() ? fs::path(config) : folders.home / ".config";
    return folders;
}

ClientPaths client_config_paths(ClientId id, const UserFolders& f) {
    switch (id) {
    case ClientId::ClaudeCode: return {f.home / ".claude.json", f.home / ".claude"};
    case ClientId::Cursor: return {f.home / ".cursor" / "mcp.json", f.home / ".cursor"};
    case ClientId::Vscode: return {f.app_data / "Code" / "User" / "mcp.json", f.app_data / "Code" / "User"};
    case ClientId::Windsurf: return {f.home / ".codeium" / "windsurf" / "mcp_config.json", f.home / ".codeium" / "windsurf"};
    case ClientId::DevinDesktop: return {f.app_data / "devin" / "mcp_config.json", f.app_data / "devin"};
    case ClientId::ClaudeDesktop: return {f.app_data / "Claude" / "claude_desktop_config.json", f.app_data / "Claude"};
    }
    return {};
}

std::vector<fs::path> path_candidates(std::string_view file_name) {
    std::vector<fs::path> out;
    const char* path = std::getenv("PATH");
    if (path == nullptr) return out;
    const std::string_view text(path);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(':', start);
        if (end == std::string_view::npos) end = text.size();
        // An empty entry means the current folder, which says nothing about what is installed.
        if (end > start) out.push_back(fs::path(text.substr(start, end - start)) / file_name);
        start = end + 1;
    }
    return out;
}

nlohmann::ordered_json to_json(const ClientTarget& t) {
    nlohmann::ordered_json out;
    out["id"] = client_id_name(t.id);
    out["name"] = t.name;
    out["detected"] = t.detected;
    out["method"] = t.method;
    if (t.config_path) out["configPath"] = *t.config_path;
    if (t.cli_path) out["cliPath"] = *t.cli_path;
    out["installed"] = t.installed;
    if (t.installed_command) out["installedCommand"] = *t.installed_command;
    out["upToDate"] = t.up_to_date;
    out["pathDocumented"] = t.path_documented;
    if (t.error) out["error"] = *t.error;
    return out;
}

ClientTarget client_target(ClientId id, const UserFolders& folders, const std::optional<std::string>& bridge_path) {
    const ClientPaths paths = client_config_paths(id, folders);
    ClientTarget t;
    t.id = id;
    t.name = client_display_name(id);
    const std::optional<fs::path> cli = id == ClientId::ClaudeCode ? find_claude(folders) : std::nullopt;
    t.detected = is_folder(paths.detection_folder) || is_file(paths.config_file) || cli.has_value();
    t.method = cli ? "cli" : "file";
    t.config_path = paths.config_file.string();
    if (cli) t.cli_path = cli->string();
    t.path_documented = id != ClientId::Windsurf;

    const auto text = read_client_config(paths.config_file);
    if (!text) {
        t.error = text.error();
        return t;
    }
    const auto doc = parse_config_document(*text, client_servers_key(id));
    if (!doc) {
        t.error = doc.error().text();
        return t;
    }
    if (const auto entry = entry_as_found(*doc)) {
        t.installed = true;
        if (entry->is_object()) {
            if (const auto command = entry->find("command"); command != entry->end() && command->is_string())
                t.installed_command = command->get<std::string>();
        }
        t.up_to_date = bridge_path && t.installed_command && *bridge_path == *t.installed_command;
    }
    return t;
}

}  // namespace orvane::devhost
