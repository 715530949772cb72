#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "projects/config.h"
#include "projects/info.h"

namespace orvane::projects {

// What orvane_envs_save does with the default environment: keep it (no default given), clear it
// (an empty name) or set it to a name.
struct DefaultEnvChoice {
    enum class Kind { Keep, Clear, Set };
    Kind kind = Kind::Keep;
    std::string name;
};

// Rewrites .orvane/config.json so that `envs` holds exactly the edits (each env's other keys kept),
// adjusts defaultEnv, keeps every other member, and validates the result before one atomic replace.
// Creates .orvane when missing. Gives the configuration read back from what was written. Blocking;
// concurrent editors of one project in this process are serialised.
base::Result<ProjectConfig> write_project_envs(const std::filesystem::path& root, const std::vector<EnvEdit>& edits,
                                               const DefaultEnvChoice& default_env);

}  // namespace orvane::projects
