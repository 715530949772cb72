/*
 * Holds what differs between the supported AI clients: accepted names, signs of an installation,
 * where the MCP server entry goes, follow-up hints and documentation links. capture_setup_context
 * runs first and takes a snapshot of the environment, folders, executable path and clock;
 * detection and location then work from that snapshot plus file system lookups. A name typed by
 * the user becomes a SetupClient through parse_client_name, and client_location turns that into
 * either a file target for the config writer or a text to show instead. Static facts live in one
 * table indexed by the enum, while behaviour that needs logic sits in switches over the same enum.
 */
#include "setup/clients.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "base/unicode.h"

// POSIX leaves this declaration to the program. The array ends with a null pointer, and the
// pointer itself can be null after clearenv, hence both tests in the loop that reads it.
extern char** environ;

namespace orvane::devmcp::setup {

namespace fs = std::filesystem;

namespace {

// Unused alias and link slots stay as empty views. Aliases are filtered by emptiness, links by
// link_count, so link_count must equal the number of links filled in.
struct ClientRow {
    SetupClient client;
    std::string_view id;
    std::array<std::string_view, 4> aliases;
    std::array<std::string_view, 2> links;
    std::size_t link_count;
};

// Row order must match the order of the SetupClient enumerators, because row() uses the enum value
// as the index. For example, Vscode has the value 2 and so needs the third row; a new client
// inserted in only one of the two places would shift the ids and links of those after it.
constexpr std::array<ClientRow, 9> rows{{
    {SetupClient::ClaudeCode, "claude-code", {"claude"}, {"https://docs.anthropic.com/en/docs/claude-code/mcp"}, 1},
    {SetupClient::Codex, "codex", {}, {"https://github.com/openai/codex/blob/main/docs/config.md#mcp_servers"}, 1},
    {SetupClient::Vscode,
     "vscode",
     {"code", "vs-code", "copilot", "github-copilot"},
     {"https://code.visualstudio.com/docs/copilot/chat/mcp-servers",
      "https://docs.github.com/en/copilot/how-tos/use-copilot-agents/use-copilot-cli"},
     2},
    {SetupClient::Cursor, "cursor", {}, {"https://docs.cursor.com/context/model-context-protocol"}, 1},
    {SetupClient::Windsurf,
     "windsurf",
     {},
     {"https://docs.windsurf.com/windsurf/cascade/mcp", "https://docs.windsurf.com/plugins/cascade/mcp"},
     2},
    {SetupClient::Antigravity, "antigravity", {}, {"https://antigravity.google/docs/mcp"}, 1},
    {SetupClient::Jetbrains, "jetbrains", {"junie", "intellij"}, {"https://www.jetbrains.com/help/ai-assistant/mcp.html"}, 1},
    {SetupClient::GeminiCli,
     "gemini-cli",
     {"gemini"},
     {"https://github.com/google-gemini/gemini-cli/blob/main/docs/tools/mcp-server.md",
      "https://github.com/google-gemini/gemini-cli/blob/main/docs/get-started/configuration.md"},
     2},
    {SetupClient::Orca, "orca", {}, {"https://github.com/stablyai/orca#mcp"}, 1},
}};

const ClientRow& row(SetupClient client) {
    return rows[static_cast<std::size_t>(client)];
}

// The error_code overload keeps a missing or unreadable path from throwing, so detection treats it
// as not there.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Shared by detect_client and client_location, so the folder that is probed is also the one whose
// config.toml is written. A blank CODEX_HOME counts as unset.
fs::path codex_home(const SetupContext& ctx) {
    if (auto dir = env_value(ctx, "CODEX_HOME")) return *dir;
    return ctx.home / ".codex";
}

fs::path copilot_home(const SetupContext& ctx) {
    if (auto dir = env_value(ctx, "COPILOT_HOME")) return *dir;
    return ctx.home / ".copilot";
}

// Renders the same JSON as a file entry would hold and indents it by four spaces for the terminal.
// A line feed goes between lines only, and a final line end in the JSON adds no empty line,
// because start then equals the size and the loop stops.
std::string jetbrains_text(const SetupContext& ctx) {
    const std::string json = render_json_config("mcpServers", false, ctx.binary);
    std::string block;
    std::size_t start = 0;
    while (start < json.size()) {
        std::size_t end = json.find('\n', start);
        if (end == std::string::npos) end = json.size();
        std::string_view line(json.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!block.empty()) block += '\n';
        block += "    ";
        block += line;
        start = end + 1;
    }
    return "JetBrains AI Assistant keeps MCP servers in the IDE settings, not in a documented file:\n"
           "  Settings | Tools | AI Assistant | Model Context Protocol (MCP) \u2192 Add \u2192 JSON configuration, paste:\n" +
           block + "\n  and pick the server level (global or this project).";
}

std::string orca_text(const SetupContext& ctx) {
    return "Orca runs other agents (Claude Code, Codex, \u2026) and forwards MCP servers registered in\n"
           "  Settings \u2192 Integrations \u2192 MCP to them. Either register it there with the command\n    " +
           ctx.binary.string() +
           "\n  or set up the agent you run inside Orca, e.g. orvane-mcp setup --client claude-code --project <worktree>.";
}

ConfigTarget json_target(fs::path path, std::string key, bool with_type = false) {
    return {std::move(path), ConfigFormat::Json, std::move(key), with_type};
}

}  // namespace

// Any failure ends the capture with an error, so a returned context has its home, current folder
// and binary path filled in.
SetupResult<SetupContext> capture_setup_context() {
    SetupContext ctx;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        // Splits at the first equals sign, so A=b=c gives the name A and the value b=c. emplace
        // keeps the first entry if a name occurs twice.
        ctx.env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    // Needs the environment map filled above. A blank HOME falls through to the password database,
    // whose record lives in storage owned by the C library; the assignment copies the folder out
    // of it.
    if (auto home = env_value(ctx, "HOME")) {
        ctx.home = *home;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
        ctx.home = pw->pw_dir;
    } else {
        return std::unexpected(SetupError::usage("cannot find the home directory"));
    }
    std::error_code ec;
    ctx.current_dir = fs::current_path(ec);
    if (ec) return std::unexpected(SetupError::io(".", ec.message()));
    // On Linux this link names the running executable whatever argv[0] or PATH say, so the clients
    // get a full path to start.
    ctx.binary = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(SetupError::io("orvane-mcp", ec.message()));
    ctx.now = std::chrono::system_clock::now();
    return ctx;
}

// White space only decides whether the variable counts as set; the value itself comes back
// untrimmed.
std::optional<std::string> env_value(const SetupContext& ctx, std::string_view name) {
    const auto it = ctx.env.find(std::string(name));
    if (it == ctx.env.end() || base::trim_white_space(it->second).empty()) return std::nullopt;
    return it->second;
}

bool find_on_path(const SetupContext& ctx, std::string_view name) {
    const auto path = env_value(ctx, "PATH");
    if (!path) return false;
    std::size_t start = 0;
    // The bound includes the size so that a last, possibly empty, entry is handled like the
    // others. With "/a:/b", start goes 0, 3, 6 and the loop ends, since 6 is past the size of 5.
    while (start <= path->size()) {
        std::size_t end = path->find(':', start);
        if (end == std::string::npos) end = path->size();
        // An empty entry would mean the current folder, which says nothing about what is installed.
        if (end > start && is_file(fs::path(path->substr(start, end - start)) / name)) return true;
        start = end + 1;
    }
    return false;
}

std::string_view client_id(SetupClient client) {
    return row(client).id;
}

// " VS-Code " becomes "vs-code", which is an alias of Vscode. A blank name is turned away before
// the table is searched, as it must not meet the empty alias slots.
std::optional<SetupClient> parse_client_name(std::string_view name) {
    const std::string key = base::to_ascii_lower(base::trim_white_space(name));
    if (key.empty()) return std::nullopt;
    for (const ClientRow& r : rows) {
        if (r.id == key) return r.client;
        for (const std::string_view alias : r.aliases)
            if (!alias.empty() && alias == key) return r.client;
    }
    return std::nullopt;
}

// A settings folder or a command on PATH is enough for most clients; nothing is started. A false
// result means only that no trace was found.
bool detect_client(SetupClient client, const SetupContext& ctx) {
    const fs::path& home = ctx.home;
    switch (client) {
    case SetupClient::ClaudeCode: return is_folder(home / ".claude") || find_on_path(ctx, "claude");
    case SetupClient::Codex: return is_folder(codex_home(ctx)) || find_on_path(ctx, "codex");
    case SetupClient::Vscode: return is_folder(home / ".vscode") || is_folder(home / ".copilot") || find_on_path(ctx, "code");
    case SetupClient::Cursor: return is_folder(home / ".cursor") || find_on_path(ctx, "cursor");
    case SetupClient::Windsurf: return is_folder(home / ".codeium" / "windsurf") || find_on_path(ctx, "windsurf");
    case SetupClient::Antigravity:
        return is_folder(home / ".gemini" / "antigravity") || is_folder(home / ".gemini" / "config") || find_on_path(ctx, "antigravity");
    case SetupClient::Jetbrains:
        // The macOS and Windows folders ("Library/Application Support/JetBrains", "AppData/Roaming/JetBrains")
        // never exist on this platform; the XDG one is where the IDEs keep their settings here.
        return is_folder(home / ".config/JetBrains");
    // Looks for the settings file, since the .gemini folder alone would prove nothing: the
    // Antigravity case looks for its own folders inside it.
    case SetupClient::GeminiCli: return is_file(home / ".gemini" / "settings.json") || find_on_path(ctx, "gemini");
    case SetupClient::Orca:
        // Orca ships as a macOS application bundle; here only its command counts.
        return find_on_path(ctx, "orca");
    }
    return false;
}

// Keeps the order of the candidates, and a duplicate candidate appears twice.
std::vector<SetupClient> detected_clients(std::span<const SetupClient> candidates, const SetupContext& ctx) {
    std::vector<SetupClient> out;
    for (const SetupClient c : candidates)
        if (detect_client(c, ctx)) out.push_back(c);
    return out;
}

// The variant tells the caller what to do: a ConfigTarget is a file to merge into, a string is a
// message for the user. Strings come back for the global scope of Claude Code, the project scope
// of Windsurf, and both scopes of JetBrains and Orca.
ClientLocation client_location(SetupClient client, const std::optional<fs::path>& project, const SetupContext& ctx) {
    const fs::path& home = ctx.home;
    switch (client) {
    case SetupClient::ClaudeCode:
        if (project) return json_target(*project / ".mcp.json", "mcpServers", true);
        // The path is quoted because the user pastes this line into a shell; a folder name with a
        // space would otherwise split into two arguments.
        return "Run (user scope, every project):\n  claude mcp add --scope user orvane -- " + shell_quote(path_text(ctx.binary));
    case SetupClient::Codex:
        // The servers key stays empty because it applies to JSON targets only.
        return ConfigTarget{project ? *project / ".codex" / "config.toml" : codex_home(ctx) / "config.toml", ConfigFormat::Toml, {}, false};
    case SetupClient::Vscode:
        // The two scopes differ in more than the path: the project file uses the key "servers"
        // with a type field, the global Copilot file uses "mcpServers" without one.
        if (project) return json_target(*project / ".vscode" / "mcp.json", "servers", true);
        return json_target(copilot_home(ctx) / "mcp-config.json", "mcpServers");
    case SetupClient::Cursor: return json_target((project ? *project : home) / ".cursor" / "mcp.json", "mcpServers");
    case SetupClient::Windsurf:
        if (project) return std::string("Windsurf has no project-level MCP config; use --global.");
        return json_target(home / ".codeium" / "windsurf" / "mcp_config.json", "mcpServers");
    case SetupClient::Antigravity:
        if (project) return json_target(*project / ".agents" / "mcp_config.json", "mcpServers");
        return json_target(home / ".gemini" / "config" / "mcp_config.json", "mcpServers");
    case SetupClient::Jetbrains: return jetbrains_text(ctx);
    case SetupClient::GeminiCli: return json_target((project ? *project : home) / ".gemini" / "settings.json", "mcpServers");
    case SetupClient::Orca: return orca_text(ctx);
    }
    return std::string();
}

// The views refer to string literals, so they stay valid for the whole run.
std::optional<std::string_view> client_hint(SetupClient client, bool project_scope) {
    switch (client) {
    case SetupClient::ClaudeCode:
        if (project_scope)
            return "Claude Code asks you to approve project servers from .mcp.json the next time you start `claude` there.";
        return std::nullopt;
    case SetupClient::Codex:
        if (project_scope) return "Codex only reads .codex/config.toml in trusted projects.";
        return std::nullopt;
    case SetupClient::Vscode:
        if (project_scope) return "VS Code: start it from the CodeLens in .vscode/mcp.json or MCP: List Servers.";
        return "This is the Copilot Global file (also read by GitHub Copilot CLI); use --project for .vscode/mcp.json.";
    case SetupClient::Cursor:
    case SetupClient::Windsurf:
    case SetupClient::Antigravity: return "Reload the MCP servers (or restart the app) to pick it up.";
    case SetupClient::GeminiCli: return "Check it with /mcp inside gemini.";
    case SetupClient::Jetbrains:
    case SetupClient::Orca: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string_view> instruction_file_name(SetupClient client) {
    if (client == SetupClient::ClaudeCode) return std::nullopt;
    if (client == SetupClient::GeminiCli) return "GEMINI.md";
    return "AGENTS.md";
}

// The span covers only the filled slots and points into the static table, so callers may keep it.
std::span<const std::string_view> client_doc_links(SetupClient client) {
    const ClientRow& r = row(client);
    return {r.links.data(), r.link_count};
}

std::string shell_quote(std::string_view text) {
    // Plain ASCII ranges are compared instead of using isalnum, so the locale has no say and bytes
    // of non-ASCII characters lead to quoting. Empty text is quoted too, as '' is needed to pass
    // an empty argument.
    const bool safe = !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("+-./:@_").find(c) != std::string_view::npos;
    });
    if (safe) return std::string(text);
    std::string out = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace orvane::devmcp::setup
