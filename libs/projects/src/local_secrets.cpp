/*
 * Reads and writes the project's local secrets file and finds out whether git would keep it out of
 * commits. set_local_secret is the writing path: it proceeds only on the ignored verdict from
 * git_ignore_verdict, then takes a lock, reads the current map through read_local_secrets, changes
 * one key and replaces the file. The verdict comes from running git, with a check of the ignore
 * files as the fallback when git gives no usable answer.
 */
#include "projects/local_secrets.h"

#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/json_write.h"
#include "platform/child_process.h"
#include "projects/errors.h"
#include "projects/file_lock.h"

namespace orvane::projects {
namespace fs = std::filesystem;

namespace {

const std::string not_an_object = R"(.orvane/secrets.local.json must be a JSON object of {"<key>": "<value>"})";

enum class GitAnswer { Yes, No, Unknown };

// Runs git with the arguments under a time limit; stdio go nowhere, no terminal prompt, no fsmonitor
// hook. Yes for exit status 0, No for 1, Unknown for anything else (not started, killed, other status).
GitAnswer run_git(const std::vector<std::string>& arguments) {
    platform::ChildRun run;
    run.argv = {"git", "-c", "core.fsmonitor=false"};
    run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
    // The project folder alone decides the repository: no inherited GIT_DIR or GIT_INDEX_FILE (a hook, a
    // shell that set them) reaches git, nor an askpass helper. The user's own choice of config files
    // does: it can hold the ignore rules.
    run.environment.keep = {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM", "GIT_CONFIG_NOSYSTEM"};
    // GIT_OPTIONAL_LOCKS=0 keeps git from taking locks it can do without, so these queries do not
    // get in the way of a git command the user is running.
    run.environment.set = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}};
    run.limit = git_limit;
    const auto ended = platform::run_child(run);
    if (!ended) return GitAnswer::Unknown;
    if (ended->exited_with(0)) return GitAnswer::Yes;
    if (ended->exited_with(1)) return GitAnswer::No;
    return GitAnswer::Unknown;
}

}  // namespace

// Two questions must both come out right for ignored: a rule matches the path, and the path is not
// in the index.
IgnoreVerdict git_ignore_verdict(const fs::path& root) {
    const std::string dir = root.string();
    // --no-index tests the rules alone; without it check-ignore treats a tracked file as not
    // ignored. Tracking is examined separately by ls-files below.
    switch (run_git({"-C", dir, "check-ignore", "-q", "--no-index", "--", std::string(secrets_local_path)})) {
    case GitAnswer::No: return IgnoreVerdict::not_ignored;
    // Also reached outside a repository, where git exits with 128. The ignore files are then
    // judged directly, with a deadline of their own that starts now.
    case GitAnswer::Unknown: return ignore_files_verdict(root, std::chrono::steady_clock::now() + ignore_files_limit);
    case GitAnswer::Yes: break;
    }
    // An ignore rule does not untrack a committed file: one that git tracks would be committed again
    // with the secrets in it.
    switch (run_git({"-C", dir, "ls-files", "--error-unmatch", "--", std::string(secrets_local_path)})) {
    // With --error-unmatch git exits with 1 for a path it does not track, so No is the good answer
    // here, the reverse of the first query.
    case GitAnswer::No: return IgnoreVerdict::ignored;
    case GitAnswer::Yes: return IgnoreVerdict::not_ignored;
    case GitAnswer::Unknown: return IgnoreVerdict::cannot_tell;
    }
    return IgnoreVerdict::cannot_tell;
}

bool git_ignores(const fs::path& root) { return git_ignore_verdict(root) == IgnoreVerdict::ignored; }

// The error_code overload keeps a failed lookup from throwing; it counts as no file. A directory
// of that name does not count either.
bool secrets_file_exists(const fs::path& root) {
    std::error_code ec;
    return fs::is_regular_file(root / ".orvane" / "secrets.local.json", ec);
}

// No folder or no file gives an empty map, while content that is not an object of strings is an
// error, so that set_local_secret does not replace it.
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
        // One wrong value rejects the whole file: {"a": "x", "b": 1} fails instead of yielding
        // just "a".
        if (!value.is_string()) return base::fail(errors::invalid_config, not_an_object);
        secrets[key] = value.get<std::string>();
    }
    return secrets;
}

// An empty value removes the key, and removing a key that is not there succeeds. The git check
// applies to removal too, since that also writes the file.
base::Result<void> set_local_secret(const fs::path& root, std::string_view key,
                                    const std::optional<std::string>& value) {
    // Comes before make_orvane_dir, so a refusal leaves nothing behind on disk.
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
    // Taken before the read and held until return: two writers that both read the old map first
    // would lose one of the two changes.
    const auto lock = lock_file(file);
    auto secrets = read_local_secrets(root);
    if (!secrets) return std::unexpected(std::move(secrets.error()));
    if (value) {
        (*secrets)[std::string(key)] = *value;
    } else {
        secrets->erase(std::string(key));
    }
    // An explicit object makes an empty map come out as {}; null would be refused by the next
    // read_local_secrets.
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const auto& [k, v] : *secrets) doc[k] = v;
    // The mode lets only the owner read and write a newly created file.
    if (auto written = base::write_file_atomic(file, base::write_json_pretty(doc), {.new_file_mode = 0600}); !written) {
        return base::fail(errors::io,
                          fmt::format("could not write {}: {}", secrets_local_path, written.error().message));
    }
    return {};
}

}  // namespace orvane::projects
