/*
 * Runs the program under test as a child process and returns its exit status and what it wrote.
 * The streams go through files in a temporary folder instead of pipes, so a child with much output
 * cannot block while the parent waits. The files are read after the child has ended.
 */
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "testing/temp_dir.h"

extern char** environ;

struct ProgramRun {
    // Stays -1 when the child could not be spawned. A child ended by a signal gives 128 plus its
    // number, so SIGKILL (9) gives 137.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs orvane-mcp with `args`, `input` on its standard input, the variables `env` on top of ours and,
// when given, `cwd` as its folder.
inline ProgramRun run_program(const std::vector<std::string>& args, const std::string& input,
                              const std::vector<std::pair<std::string, std::string>>& env,
                              const std::filesystem::path& cwd = {}) {
    const orvane::testing::TempDir io;
    const auto in_path = io.path() / "in", out_path = io.path() / "out", err_path = io.path() / "err";
    std::ofstream(in_path) << input;

    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        // The "=" keeps a name from matching a longer one: HOME replaces HOME=/a but leaves
        // HOMEPAGE=/b.
        for (const auto& [name, value] : env) replaced = replaced || entry.starts_with(name + "=");
        if (!replaced) env_text.push_back(entry);
    }
    for (const auto& [name, value] : env) env_text.emplace_back(name).append("=").append(value);
    std::vector<char*> envp;
    envp.reserve(env_text.size() + 1);
    // These pointers lead into the strings of env_text, so that vector must not grow or change
    // until the spawn is done.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_text = {ORVANE_MCP_BIN};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argv_text.size() + 1);
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    ProgramRun run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = orvane::base::read_file(out_path).value_or("");
    run.err = orvane::base::read_file(err_path).value_or("");
    return run;
}
