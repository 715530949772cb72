#include "plugins/launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/child_process.h"

extern char** environ;

namespace orvane::plugins {
namespace {

bool is_scrubbed(std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    return name == "GATEWAY_API_KEY" || name.starts_with("ORVANE_TEST_");
}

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

    auto started = platform::start_detached(exe, environment);
    if (started) return {};
    if (started.error().code == base::ErrorCode::Io) {
        return std::unexpected(PluginError::launch("could not start " + exe + ": " + started.error().message));
    }
    return std::unexpected(PluginError::storage(started.error().message));
}

}  // namespace orvane::plugins
