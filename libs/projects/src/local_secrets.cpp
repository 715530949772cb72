#include "projects/local_secrets.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/json_write.h"
#include "projects/errors.h"
#include "projects/file_lock.h"

extern char** environ;

namespace orvane::projects {
namespace fs = std::filesystem;

namespace {

const std::string not_an_object = R"(.orvane/secrets.local.json must be a JSON object of {"<key>": "<value>"})";

enum class GitAnswer { Yes, No, Unknown };

// Runs git with the arguments under a time limit; stdio go nowhere, no terminal prompt, no fsmonitor
// hook. Yes for exit status 0, No for 1, Unknown for anything else (not started, killed, other status).
GitAnswer run_git(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {"git", "-c", "core.fsmonitor=false"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The project folder alone decides the repository: an inherited GIT_DIR (a hook, a shell that set it)
    // would have git answer for some other repository. These are the variables git itself drops when it
    // enters another repository.
    static constexpr std::array<std::string_view, 16> repository_variables = {
        "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG",       "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT",
        "GIT_OBJECT_DIRECTORY",             "GIT_DIR",          "GIT_WORK_TREE",         "GIT_IMPLICIT_WORK_TREE",
        "GIT_GRAFT_FILE",                   "GIT_INDEX_FILE",   "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE",
        "GIT_PREFIX",                       "GIT_INTERNAL_SUPER_PREFIX", "GIT_SHALLOW_FILE", "GIT_COMMON_DIR"};
    std::vector<std::string> env_storage;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        if (name == "GIT_TERMINAL_PROMPT" || name == "GIT_ASKPASS" || name == "SSH_ASKPASS" ||
            std::ranges::find(repository_variables, name) != repository_variables.end()) {
            continue;
        }
        env_storage.emplace_back(entry);
    }
    env_storage.emplace_back("GIT_TERMINAL_PROMPT=0");
    env_storage.emplace_back("GIT_OPTIONAL_LOCKS=0");
    std::vector<char*> envp;
    envp.reserve(env_storage.size() + 1);
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so a kill at the limit reaches any helper git started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "git", &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) return GitAnswer::Unknown;

    const auto deadline = std::chrono::steady_clock::now() + git_limit;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    bool done = false;
    auto pause = std::chrono::microseconds(500);
    while (!done) {
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) {
            done = true;
            break;
        }
        if (waited < 0 && errno != EINTR) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (pidfd >= 0) {
            pollfd fd{pidfd, POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::microseconds(20000));
        }
    }
    if (!done) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    if (!done || !WIFEXITED(status)) return GitAnswer::Unknown;
    if (WEXITSTATUS(status) == 0) return GitAnswer::Yes;
    if (WEXITSTATUS(status) == 1) return GitAnswer::No;
    return GitAnswer::Unknown;
}

}  // namespace

IgnoreVerdict git_ignore_verdict(const fs::path& root) {
    const std::string dir = root.string();
    switch (run_git({"-C", dir, "check-ignore", "-q", "--no-index", "--", std::string(secrets_local_path)})) {
    case GitAnswer::No: return IgnoreVerdict::not_ignored;
    case GitAnswer::Unknown: return ignore_files_verdict(root, std::chrono::steady_clock::now() + ignore_files_limit);
    case GitAnswer::Yes: break;
    }
    // An ignore rule does not untrack a committed file: one that git tracks would be committed again
    // with the secrets in it.
    switch (run_git({"-C", dir, "ls-files", "--error-unmatch", "--", std::string(secrets_local_path)})) {
    case GitAnswer::No: return IgnoreVerdict::ignored;
    case GitAnswer::Yes: return IgnoreVerdict::not_ignored;
    case GitAnswer::Unknown: return IgnoreVerdict::cannot_tell;
    }
    return IgnoreVerdict::cannot_tell;
}

bool git_ignores(const fs::path& root) { return git_ignore_verdict(root) == IgnoreVerdict::ignored; }

bool secrets_file_exists(const fs::path& root) {
    std::error_code ec;
    return fs::is_regular_file(root / ".orvane" / "secrets.local.json", ec);
}

base::Result<std::map<std::string, std::string>> read_local_secrets(const fs::path& root) {
    auto dir = orvane_dir(root);
    if (!dir) return std::unexpected(std::move(dir.error()));
    if (!*dir) return std::map<std::string, std::string>{};
    auto text = read_project_file(**dir / "secrets.local.json");
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::map<std::string, std::string>{};
    const auto parsed = base::parse_json(**text);
    if (!parsed || !parsed->is_object()) return base::fail(errors::invalid_config, not_an_object);
    std::map<std::string, std::string> secrets;
    for (const auto& [key, value] : parsed->items()) {
        if (!value.is_string()) return base::fail(errors::invalid_config, not_an_object);
        secrets[key] = value.get<std::string>();
    }
    return secrets;
}

base::Result<void> set_local_secret(const fs::path& root, std::string_view key,
                                    const std::optional<std::string>& value) {
    const IgnoreVerdict verdict = git_ignore_verdict(root);
    if (verdict == IgnoreVerdict::cannot_tell) {
        return base::fail(
            errors::not_ignored,
            fmt::format(
                "could not tell in time whether git ignores {0}: check the project's ignore files (Orvane never creates "
                "a secrets file that could be committed)",
                secrets_local_path));
    }
    if (verdict != IgnoreVerdict::ignored) {
        return base::fail(
            errors::not_ignored,
            fmt::format(
                "{0} is not ignored by git: add `{0}` to the project's .gitignore first (Orvane never creates a secrets "
                "file that could be committed)",
                secrets_local_path));
    }
    if (!is_valid_secret_key(key))
        return base::fail(errors::bad_input, "a local secret key is 1-128 letters, digits, . _ : -");
    const auto dir = make_orvane_dir(root);
    if (!dir) return std::unexpected(dir.error());
    const fs::path file = *dir / "secrets.local.json";
    const auto lock = lock_file(file);
    auto secrets = read_local_secrets(root);
    if (!secrets) return std::unexpected(std::move(secrets.error()));
    if (value) {
        (*secrets)[std::string(key)] = *value;
    } else {
        secrets->erase(std::string(key));
    }
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const auto& [k, v] : *secrets) doc[k] = v;
    if (auto written = base::write_file_atomic(file, base::write_json_pretty(doc), {.new_file_mode = 0600}); !written) {
        return base::fail(errors::io,
                          fmt::format("could not write {}: {}", secrets_local_path, written.error().message));
    }
    return {};
}

}  // namespace orvane::projects
