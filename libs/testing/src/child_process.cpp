/*
 * Starts a program with an edited copy of this process's environment, and follows processes by
 * reading /proc. A pid from the spawn helper or from the search for web-engine children can go to
 * the waiting helper, which polls until that process is dead or time runs out. Nothing here reaps
 * a child, so the wait counts a zombie as ended.
 */
#include "testing/child_process.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace orvane::testing {

pid_t spawn_with_environment(const std::string& program, const std::map<std::string, std::string>& set,
                             const std::vector<std::string>& unset) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Removal comes last, so a name in both `set` and `unset` ends up absent.
    for (const auto& [k, v] : set) env[k] = v;
    for (const auto& k : unset) env.erase(k);
    std::vector<std::string> text;
    text.reserve(env.size());
    for (const auto& [k, v] : env) text.push_back(std::string(k).append("=").append(v));
    std::vector<char*> envp;
    envp.reserve(text.size() + 1);
    for (auto& t : text) envp.push_back(t.data());
    envp.push_back(nullptr);
    // Allocation is finished before the fork: in the child of a threaded process, the allocator's
    // lock may be held by a thread that no longer exists.
    std::string path = program;
    const pid_t pid = ::fork();
    if (pid == 0) {
        char* argv[] = {path.data(), nullptr};
        ::execve(path.c_str(), argv, envp.data());
        ::_exit(127);
    }
    return pid;
}

bool process_ends_within(pid_t pid, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        // The state is the first field after the name in parentheses, which may itself hold ")".
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return true;
        const auto close = text.rfind(')');
        // In "7 (a)b) S 1" the last ")" is at index 6 and the state at index 8.
        if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X')
            return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<pid_t> engine_page_processes() {
    std::vector<pid_t> out;
    // A thread's "children" file lists only what that thread forked, so every thread is visited.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (pid_t pid = 0; children >> pid;) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            // The kernel cuts comm to 15 characters, hence the missing final "s".
            if (std::getline(comm, name) && name.starts_with("WebKitWebProces")) out.push_back(pid);
        }
    }
    return out;
}

}  // namespace orvane::testing
