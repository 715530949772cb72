#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/result.h"
#include "ipc/arg_decoder.h"
#include "ipc/dispatcher.h"
#include "projects/info.h"
#include "projects/resolution.h"

namespace orvane::app {
// One element of orvane_envs_save's `envs`: an object or a two- or three-element array.
template <>
struct ArgDecoder<projects::EnvEdit> {
    static constexpr ArgKind kind = ArgKind::Record;
    static base::Result<projects::EnvEdit> decode(const nlohmann::json&);
};
}  // namespace orvane::app

namespace orvane::recorded_tests {

// What the project commands need of the program, so tests can stand in for it.
struct ProjectCommandDeps {
    // The roots that connected coding agents reported, every session's in session order.
    std::function<std::vector<std::filesystem::path>()> client_roots;
    // "projects.json" in the data folder; none without one.
    std::function<std::optional<std::filesystem::path>()> projects_file;
    std::function<std::int64_t()> now_ms;
};
// The known projects: the agents' roots that look like projects, then the user's folders.
std::vector<projects::KnownProject> desktop_known_projects(const ProjectCommandDeps&);
// The known project whose root is the same folder, or "{} is not one of Orvane's projects".
std::expected<projects::KnownProject, std::string> find_known_project(const ProjectCommandDeps&,
                                                                      const std::string& root);

ProjectCommandDeps default_project_deps(std::function<std::vector<std::filesystem::path>()> client_roots);

// orvane_projects_list, orvane_config_get, orvane_envs_save, orvane_secret_set, orvane_secret_clear,
// orvane_projects_add, orvane_projects_remove. The main-window check comes from the command table.
// Project work runs as one blocking job per command; add and remove run inside the call.
base::Result<void> register_project_commands(app::Dispatcher&, ProjectCommandDeps deps);

}  // namespace orvane::recorded_tests
