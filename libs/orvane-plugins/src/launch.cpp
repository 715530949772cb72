#include "plugins/launch.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/files.h"

extern char** environ;

namespace orvane::plugins {
namespace {

bool is_scrubbed(std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    return name == "GATEWAY_API_KEY" || name.starts_with("ORVANE_TEST_");
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::vector<std::string> plugin_launch_environment(std::span<const std::string> start) {
    std::vector<std::string> out;
    for (const auto& entry : start)
        if (entry.find('=') != std::string::npos && !is_scrubbed(entry)) out.push_back(entry);
    return out;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
    return out;
}

PluginResult<void> launch_plugin_executable(const std::string& exe, const std::vector<std::string>& environment) {
    const auto not_installed = [&] { return std::unexpected(PluginError::launch(exe + " is not an installed executable")); };
    if (exe.empty() || exe.front() != '/') return not_installed();
    struct stat st {};
    if (::stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(exe.c_str(), X_OK) != 0) return not_installed();

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing of ours (sockets, the lock file, log files) stays open in the plugin.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    // Its own session: the plugin outlives the browser and does not get the terminal's signals.
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::vector<char*> argv{const_cast<char*>(exe.c_str()), nullptr};
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, exe.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (spawned != 0) return std::unexpected(PluginError::launch("could not start " + exe + ": " + base::os_error_text(spawned)));
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::exception& e) {
        return std::unexpected(PluginError::storage(e.what()));
    }
    return {};
}

}  // namespace orvane::plugins
