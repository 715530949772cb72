#include "devhost/client_install.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/files.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "platform/child_process.h"

namespace orvane::devhost {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> clients_log() {
    return base::log::logger("orvane_desktop::devmcp::clients");
}

// A failure shows only the first 400 characters of what the program printed.
constexpr std::size_t claude_output_cap = std::size_t{64} * 1024;

std::vector<std::string> claude_add_args(const std::string& bridge) {
    return {"mcp", "add", "--scope", "user", "orvane", "--", bridge};
}

std::vector<std::string> claude_remove_args() {
    return {"mcp", "remove", "--scope", "user", "orvane"};
}

std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

std::expected<void, std::string> run_and_record(const fs::path& program, const std::vector<std::string>& args, const ClaudeRunOptions& options,
                                                std::vector<std::string>& last_command) {
    last_command = {program.string()};
    last_command.insert(last_command.end(), args.begin(), args.end());
    return run_claude(program, args, options);
}

}  // namespace

nlohmann::ordered_json to_json(const ClientInstallResult& r) {
    nlohmann::ordered_json out;
    out["target"] = client_id_name(r.target);
    out["action"] = install_action_name(r.action);
    out["method"] = r.method;
    if (r.config_path) out["configPath"] = *r.config_path;
    if (r.backup_path) out["backupPath"] = *r.backup_path;
    if (r.before) out["before"] = *r.before;
    if (r.after) out["after"] = *r.after;
    if (r.cli_command) out["cliCommand"] = *r.cli_command;
    if (r.note) out["note"] = *r.note;
    return out;
}

nlohmann::json server_entry_for(ClientId id, const std::string& bridge_path) {
    nlohmann::json entry = {{"command", bridge_path}};
    if (id == ClientId::ClaudeCode || id == ClientId::Cursor || id == ClientId::Vscode) entry["type"] = "stdio";
    if (id == ClientId::ClaudeCode) {
        entry["args"] = nlohmann::json::array();
        entry["env"] = nlohmann::json::object();
    }
    return entry;
}

std::expected<void, std::string> run_claude(const fs::path& program, const std::vector<std::string>& args, const ClaudeRunOptions& options) {
    std::vector<std::string> path_entries{program.parent_path().string()};
    if (const char* path = std::getenv("PATH")) path_entries.emplace_back(path);
    path_entries.emplace_back("/opt/homebrew/bin");
    path_entries.emplace_back("/usr/local/bin");
    std::string path_value;
    for (std::size_t i = 0; i < path_entries.size(); ++i) {
        // The current PATH is already a list; the other entries are single folders.
        if (i != 1 && path_entries[i].find(':') != std::string::npos)
            return std::unexpected(fmt::format("cannot put {} on PATH: a folder name there cannot hold \":\"", path_entries[i]));
        path_value += (path_value.empty() ? "" : ":") + path_entries[i];
    }

    platform::ChildRun run;
    run.argv = {program.string()};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    // Claude Code finds its own settings through CLAUDE_CONFIG_DIR when the user moved them.
    run.environment.keep = {"CLAUDE_CONFIG_DIR"};
    run.environment.set = {{"PATH", path_value}};
    run.limit = options.limit;
    run.output_cap = claude_output_cap;
    const auto ended = platform::run_child(run);
    if (!ended) return std::unexpected(ended.error().message);
    if (ended->ending == platform::ChildEnding::timed_out)
        return std::unexpected(fmt::format("`claude` did not finish within {} s", options.limit.count() / 1000));
    if (ended->exited_with(0)) return {};
    const std::string output = base::decode_utf8_lossy(ended->out + ended->err);
    return std::unexpected(fmt::format("`claude {}` failed: {}", joined(args),
                                       base::truncate_chars(base::trim_white_space(output), 400)));
}

std::expected<ClientInstallResult, std::string> install_mcp_client(ClientId id, const UserFolders& folders,
                                                                   const std::optional<std::string>& bridge_path, bool install,
                                                                   const ClaudeRunOptions& options) {
    const ClientTarget target = client_target(id, folders, bridge_path);
    if (!target.detected) return std::unexpected(fmt::format("{} does not appear to be installed on this machine", target.name));
    if (target.error) return std::unexpected(fmt::format("{}: {}", target.config_path.value_or("config"), *target.error));
    if (install && !bridge_path)
        return std::unexpected(std::string("the orvane-mcp bridge was not found next to Orvane, so there is nothing to point the client at"));

    const fs::path config = client_config_paths(id, folders).config_file;
    const std::string_view key = client_servers_key(id);
    const auto entry_in = [&](const std::optional<std::string>& text) -> std::optional<nlohmann::json> {
        const auto doc = parse_config_document(text, key);
        return doc ? entry_as_found(*doc) : std::nullopt;
    };

    ClientInstallResult result;
    result.target = id;
    result.config_path = config.string();

    if (id == ClientId::ClaudeCode && target.cli_path) {
        const auto text = read_client_config(config);
        if (!text) return std::unexpected(text.error());
        const std::optional<nlohmann::json> before = entry_in(*text);
        std::vector<std::vector<std::string>> commands;
        InstallAction action = InstallAction::Unchanged;
        if (install && target.up_to_date) {
            action = InstallAction::Unchanged;
        } else if (install) {
            action = before ? InstallAction::Updated : InstallAction::Added;
            if (before) commands.push_back(claude_remove_args());
            commands.push_back(claude_add_args(*bridge_path));
        } else {
            action = before ? InstallAction::Removed : InstallAction::Absent;
            if (before) commands.push_back(claude_remove_args());
        }
        std::vector<std::string> last;
        std::optional<std::string> failure;
        for (const auto& args : commands) {
            if (auto ran = run_and_record(*target.cli_path, args, options, last); !ran) {
                failure = ran.error();
                break;
            }
        }
        if (!failure) {
            const auto after_text = read_client_config(config);
            if (!after_text) return std::unexpected(after_text.error());
            result.action = action;
            result.method = "cli";
            result.before = before;
            result.after = entry_in(*after_text);
            if (!commands.empty()) result.cli_command = last;
            return result;
        }
        clients_log()->warn("devmcp: the claude CLI failed; editing ~/.claude.json instead{}",
                            base::log::fields({{"error", *failure}}));
        result.note = *failure + " \u2014 edited the file instead";
    }

    const auto text = read_client_config(config);
    if (!text) return std::unexpected(text.error());
    const auto plan = install ? merge_server_entry(*text, key, server_entry_for(id, *bridge_path)) : remove_server_entry(*text, key);
    if (!plan) return std::unexpected(fmt::format("{}: {}", config.string(), plan.error().text()));
    const auto backup = write_client_config(config, *plan, folders.home);
    if (!backup) return std::unexpected(backup.error());
    result.action = plan->action;
    result.method = "file";
    if (*backup) result.backup_path = (*backup)->string();
    result.before = plan->before;
    result.after = plan->after;
    return result;
}

}  // namespace orvane::devhost
