#pragma once
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "setup/config_write.h"
#include "setup/json_merge.h"

namespace orvane::devmcp::setup {

// What the setup command knows of its surroundings, taken once at the start of a run; nothing reads
// the process environment after that.
struct SetupContext {
    std::filesystem::path home;
    std::filesystem::path current_dir;
    std::filesystem::path binary;
    std::map<std::string, std::string> env;
    std::chrono::system_clock::time_point now;
};

// The process's own surroundings: HOME (else the password database), the current folder, the running
// executable, the environment and the clock.
SetupResult<SetupContext> capture_setup_context();

// The variable's value; none when it is missing or only white space.
std::optional<std::string> env_value(const SetupContext&, std::string_view name);
// True when a folder of PATH holds a file of that name.
bool find_on_path(const SetupContext&, std::string_view name);

enum class SetupClient { ClaudeCode, Codex, Vscode, Cursor, Windsurf, Antigravity, Jetbrains, GeminiCli, Orca };

constexpr std::array<SetupClient, 9> all_setup_clients{SetupClient::ClaudeCode, SetupClient::Codex,       SetupClient::Vscode,
                                                       SetupClient::Cursor,     SetupClient::Windsurf,    SetupClient::Antigravity,
                                                       SetupClient::Jetbrains,  SetupClient::GeminiCli,   SetupClient::Orca};

std::string_view client_id(SetupClient);
// Trimmed, ASCII case ignored; ids and aliases only.
std::optional<SetupClient> parse_client_name(std::string_view name);
bool detect_client(SetupClient, const SetupContext&);
std::vector<SetupClient> detected_clients(std::span<const SetupClient> candidates, const SetupContext&);

struct ConfigTarget {
    std::filesystem::path path;
    ConfigFormat format = ConfigFormat::Json;
    std::string servers_key;  // JSON only
    bool with_type = false;
};

// A file to write, or a text printed in its place.
using ClientLocation = std::variant<ConfigTarget, std::string>;

// `project`: the project folder, or none for the user's global configuration.
ClientLocation client_location(SetupClient, const std::optional<std::filesystem::path>& project, const SetupContext&);

std::optional<std::string_view> client_hint(SetupClient, bool project_scope);
// "AGENTS.md", "GEMINI.md", or none (Claude Code).
std::optional<std::string_view> instruction_file_name(SetupClient);
std::span<const std::string_view> client_doc_links(SetupClient);

// Quoted for a POSIX shell when it holds anything but letters, digits and + - . / : @ _.
std::string shell_quote(std::string_view text);

}  // namespace orvane::devmcp::setup
