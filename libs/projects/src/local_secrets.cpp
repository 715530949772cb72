#include "projects/local_secrets.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>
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

// One ignore pattern compiled to a sequence of steps, matched by carrying the set of text positions
// reachable so far through each step: time grows with pattern length times text length, whatever the
// pattern, where a backtracking glob goes exponential on "**?**?…" lines. Git's wildmatch rules: "?",
// "*" and bracket sets stop at "/", "**" crosses folders only as a whole component ("**/" may match no
// folder at all), "\\" makes the next character literal, and a malformed set never matches.
class IgnoreGlob {
public:
    explicit IgnoreGlob(std::string_view pattern) {
        for (std::size_t i = 0; i < pattern.size() && !m_never;) {
            const char c = pattern[i];
            if (c == '*') {
                std::size_t run = i;
                while (run < pattern.size() && pattern[run] == '*') ++run;
                const bool starts_component = i == 0 || pattern[i - 1] == '/';
                const std::string_view after = pattern.substr(run);
                if (run - i >= 2 && starts_component &&
                    (after.empty() || after.starts_with('/') || after.starts_with("\\/"))) {
                    if (after.empty()) {
                        m_steps.push_back({Kind::any_run});
                        i = run;
                    } else {
                        m_steps.push_back({Kind::folders});
                        i = run + (after.starts_with('/') ? 1 : 2);
                    }
                } else {
                    m_steps.push_back({Kind::name_run});
                    i = run;
                }
            } else if (c == '?') {
                Step step{Kind::one};
                step.set.set().reset('/');
                m_steps.push_back(step);
                ++i;
            } else if (c == '[') {
                i = add_set(pattern, i);
            } else if (c == '\\') {
                if (i + 1 >= pattern.size()) {
                    m_never = true;
                    break;
                }
                add_literal(pattern[i + 1]);
                i += 2;
            } else {
                add_literal(c);
                ++i;
            }
        }
    }

    // reach[j] after the call: the pattern matches text[0, j) exactly. Every prefix is answered at once.
    std::vector<unsigned char> match_prefixes(std::string_view text) const {
        std::vector<unsigned char> reach(text.size() + 1, 0);
        if (m_never) return reach;
        reach[0] = 1;
        std::vector<unsigned char> next(reach.size());
        for (const auto& step : m_steps) {
            bool any = false;
            switch (step.kind) {
            case Kind::one:
                next[0] = 0;
                for (std::size_t j = 1; j <= text.size(); ++j) {
                    const auto ch = static_cast<unsigned char>(text[j - 1]);
                    next[j] = reach[j - 1] && step.set.test(ch);
                }
                break;
            case Kind::name_run:
                next[0] = reach[0];
                for (std::size_t j = 1; j <= text.size(); ++j)
                    next[j] = reach[j] || (next[j - 1] && text[j - 1] != '/');
                break;
            case Kind::any_run:
                next[0] = reach[0];
                for (std::size_t j = 1; j <= text.size(); ++j) next[j] = reach[j] || next[j - 1];
                break;
            case Kind::folders: {
                // No folder, or any text that ends with "/".
                bool seen = false;
                for (std::size_t j = 0; j <= text.size(); ++j) {
                    next[j] = reach[j] || (seen && text[j - 1] == '/');
                    seen = seen || reach[j];
                }
                break;
            }
            }
            for (const unsigned char r : next) any = any || r != 0;
            reach.swap(next);
            if (!any) break;
        }
        return reach;
    }

private:
    enum class Kind { one, name_run, any_run, folders };
    struct Step {
        Kind kind;
        std::bitset<256> set = {};
    };

    void add_literal(char c) {
        Step step{Kind::one};
        step.set.set(static_cast<unsigned char>(c));
        m_steps.push_back(step);
    }

    // A bracket set from pattern[open] ("["); returns the index after its "]".
    std::size_t add_set(std::string_view pattern, std::size_t open) {
        Step step{Kind::one};
        std::size_t i = open + 1;
        bool negated = false;
        if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
            negated = true;
            ++i;
        }
        int previous = -1;
        bool first = true;
        while (true) {
            if (i >= pattern.size()) {
                m_never = true;
                return pattern.size();
            }
            auto ch = static_cast<unsigned char>(pattern[i]);
            if (ch == ']' && !first) break;
            first = false;
            if (ch == '\\') {
                if (++i >= pattern.size()) {
                    m_never = true;
                    return pattern.size();
                }
                ch = static_cast<unsigned char>(pattern[i]);
                step.set.set(ch);
                previous = ch;
            } else if (ch == '-' && previous >= 0 && i + 1 < pattern.size() && pattern[i + 1] != ']') {
                ++i;
                if (pattern[i] == '\\' && ++i >= pattern.size()) {
                    m_never = true;
                    return pattern.size();
                }
                const auto last = static_cast<unsigned char>(pattern[i]);
                for (int c = previous; c <= last; ++c) step.set.set(static_cast<std::size_t>(c));
                previous = -1;
            } else if (ch == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
                const std::size_t close = pattern.find(']', i + 2);
                if (close == std::string_view::npos) {
                    m_never = true;
                    return pattern.size();
                }
                if (close < i + 3 || pattern[close - 1] != ':') {
                    // No ":]": an ordinary "[" member.
                    step.set.set('[');
                    previous = '[';
                } else {
                    if (!add_class(step.set, pattern.substr(i + 2, close - i - 3))) {
                        m_never = true;
                        return pattern.size();
                    }
                    i = close;
                    previous = -1;
                }
            } else {
                step.set.set(ch);
                previous = ch;
            }
            ++i;
        }
        if (negated) step.set.flip();
        step.set.reset('/');
        m_steps.push_back(step);
        return i + 1;
    }

    static bool add_class(std::bitset<256>& set, std::string_view name) {
        int (*test)(int) = nullptr;
        if (name == "alnum") test = [](int c) { return std::isalnum(c); };
        else if (name == "alpha") test = [](int c) { return std::isalpha(c); };
        else if (name == "blank") test = [](int c) { return static_cast<int>(c == ' ' || c == '\t'); };
        else if (name == "cntrl") test = [](int c) { return std::iscntrl(c); };
        else if (name == "digit") test = [](int c) { return std::isdigit(c); };
        else if (name == "graph") test = [](int c) { return std::isgraph(c); };
        else if (name == "lower") test = [](int c) { return std::islower(c); };
        else if (name == "print") test = [](int c) { return std::isprint(c); };
        else if (name == "punct") test = [](int c) { return std::ispunct(c); };
        else if (name == "space") test = [](int c) { return std::isspace(c); };
        else if (name == "upper") test = [](int c) { return std::isupper(c); };
        else if (name == "xdigit") test = [](int c) { return std::isxdigit(c); };
        else return false;
        for (int c = 0; c < 128; ++c) {
            if (test(c) != 0) set.set(static_cast<std::size_t>(c));
        }
        return true;
    }

    std::vector<Step> m_steps;
    bool m_never = false;
};

IgnoreVerdict ignore_files_verdict(const std::vector<std::pair<fs::path, std::string>>& files,
                                   std::chrono::steady_clock::time_point deadline) {
    bool ignored = false;
    for (const auto& [file, path] : files) {
        auto text = read_project_file(file);
        if (!text || !*text) continue;
        std::string_view rest = **text;
        while (!rest.empty()) {
            if (std::chrono::steady_clock::now() >= deadline) return IgnoreVerdict::cannot_tell;
            const auto end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (const auto verdict = ignore_line_verdict(line, path)) ignored = *verdict;
        }
    }
    return ignored ? IgnoreVerdict::ignored : IgnoreVerdict::not_ignored;
}

}  // namespace

std::optional<bool> ignore_line_verdict(std::string_view line, std::string_view path) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return std::nullopt;
    bool negated = false;
    if (line.front() == '!') {
        negated = true;
        line.remove_prefix(1);
    }
    // A leading backslash (before "#" or "!") stays: it is the pattern's own escape, as in git.
    bool dir_only = false;
    if (line.ends_with('/')) {
        dir_only = true;
        line.remove_suffix(1);
    }
    if (line.empty()) return std::nullopt;

    bool matched = false;
    if (line.find('/') != std::string_view::npos) {
        if (line.starts_with('/')) line.remove_prefix(1);
        // The path or one of its leading folders; a directory-only pattern never names the file itself.
        const auto reach = IgnoreGlob(line).match_prefixes(path);
        for (std::size_t end = 0; end < path.size() && !matched; ++end) matched = path[end] == '/' && reach[end];
        matched = matched || (!dir_only && reach[path.size()]);
    } else {
        const IgnoreGlob glob(line);
        for (std::size_t start = 0; start <= path.size() && !matched;) {
            const auto slash = path.find('/', start);
            if (slash == std::string_view::npos && dir_only) break;
            const std::string_view component = path.substr(start,
                                                           slash == std::string_view::npos ? path.npos : slash - start);
            matched = glob.match_prefixes(component).back() != 0;
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
    }
    if (!matched) return std::nullopt;
    return !negated;
}

IgnoreVerdict ignore_files_verdict(const fs::path& root, std::chrono::steady_clock::time_point deadline) {
    return ignore_files_verdict({{root / ".gitignore", std::string(secrets_local_path)},
                                 {root / ".git" / "info" / "exclude", std::string(secrets_local_path)},
                                 {root / ".orvane" / ".gitignore", "secrets.local.json"}},
                                deadline);
}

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
