#include "plugins/launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/child_process.h"

namespace orvane::plugins {

platform::ChildEnvironment plugin_launch_environment() {
    platform::ChildEnvironment env = platform::desktop_session_environment();
    // A desktop app's input method, its sound server and the proxy the user's other apps go through.
    for (const char* name : {"GTK_IM_MODULE", "QT_IM_MODULE", "XMODIFIERS", "PULSE_SERVER", "http_proxy", "https_proxy",
                             "no_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY"})
        env.keep.emplace_back(name);
    return env;
}

PluginResult<void> launch_plugin_executable(const std::string& exe) {
    const auto not_installed = [&] { return std::unexpected(PluginError::launch(exe + " is not an installed executable")); };
    if (exe.empty() || exe.front() != '/') return not_installed();
    struct stat st {};
    if (::stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(exe.c_str(), X_OK) != 0) return not_installed();

    auto started = platform::start_detached(exe, plugin_launch_environment());
    if (started) return {};
    if (started.error().code == base::ErrorCode::Io) {
        return std::unexpected(PluginError::launch("could not start " + exe + ": " + started.error().message));
    }
    return std::unexpected(PluginError::storage(started.error().message));
}

}  // namespace orvane::plugins
