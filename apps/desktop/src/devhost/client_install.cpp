#include "devhost/client_install.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "base/files.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "pagedata/redact.h"

extern char** environ;

namespace orvane::devhost {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> clients_log() {
    return base::log::logger("orvane_desktop::devmcp::clients");
}

std::vector<std::string> claude_add_args(const std::string& bridge) {
    return {"mcp", "add", "--scope", "user", "orvane", "--", bridge};
}

std::vector<std::string> claude_remove_args() {
    return {"mcp", "remove", "--scope", "user", "orvane"};
}

// Secrets the browser holds in its environment (the gateway key, provider keys, test credentials
// loaded from .env files) are not the claude program's business.
bool is_secret_variable(std::string_view name) {
    if (name.starts_with("ORVANE_TEST_")) return true;
    const pagedata::KeyClass c = pagedata::is_sensitive_key(name);
    return c == pagedata::KeyClass::Listed || c == pagedata::KeyClass::Fragment;
}

struct Pipe {
    std::array<int, 2> fd{-1, -1};
    ~Pipe() {
        for (const int f : fd)
            if (f >= 0) ::close(f);
    }
    void close_end(int i) {
        if (fd[static_cast<std::size_t>(i)] >= 0) ::close(fd[static_cast<std::size_t>(i)]);
        fd[static_cast<std::size_t>(i)] = -1;
    }
};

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

    std::vector<std::string> env_text;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        if (name == "PATH" || is_secret_variable(name)) continue;
        env_text.emplace_back(entry);
    }
    env_text.push_back("PATH=" + path_value);
    std::vector<char*> envp;
    envp.reserve(env_text.size() + 1);
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argv_text.size() + 1);
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    Pipe out, err;
    if (::pipe2(out.fd.data(), O_CLOEXEC) != 0 || ::pipe2(err.fd.data(), O_CLOEXEC) != 0)
        return std::unexpected(fmt::format("could not run `claude`: {}", base::os_error_text(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::unexpected(fmt::format("could not run `claude`: {}", base::os_error_text(spawned)));
    out.close_end(1);
    err.close_end(1);

    // Read both streams until they close or the time is up.
    std::string stdout_text, stderr_text;
    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    bool timed_out = false;
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        std::array<pollfd, 2> fds{{{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}}};
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (int i = 0; i < 2; ++i) {
            const auto index = static_cast<std::size_t>(i);
            if (fds[index].fd < 0 || fds[index].revents == 0) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[index].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? stdout_text : stderr_text).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                (i == 0 ? out : err).close_end(0);
            }
        }
    }
    if (timed_out) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::unexpected(fmt::format("`claude` did not finish within {} s", options.limit.count() / 1000));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(fmt::format("could not run `claude`: {}", base::os_error_text(errno)));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    const std::string output = base::decode_utf8_lossy(stdout_text + stderr_text);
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
