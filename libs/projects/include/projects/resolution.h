#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "projects/config.h"

namespace orvane::projects {

// Which folders count as projects and which one a call works on. Touches the file system: run on the
// blocking pool.

struct KnownProject {
    std::filesystem::path root;  // as given, not canonicalised
    std::string source;          // "mcp" or "user"
};

// Two spellings of one folder: each side canonical when it can be, compared component by component
// (repeated separators, a trailing separator and "." do not matter; case and ".." do).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The user's folders from projects.json, in file order (none without a data folder).
std::vector<std::filesystem::path> user_projects();

// Client roots ("mcp") then user folders ("user"): existing folders only, the first spelling of a
// folder wins.
std::vector<KnownProject> known_projects(const std::vector<std::filesystem::path>& client_roots,
                                         const std::vector<std::filesystem::path>& user_folders);

// The project a call names (a path, a folder name or a configured project name), or the first known
// one when it names none; nullopt when nothing is known.
base::Result<std::optional<KnownProject>> pick_project(const std::vector<KnownProject>& known,
                                                       const std::optional<std::string>& project);

// The requested env, else the default, else the first by name; nullopt when the config has none. A
// name that names no env is refused with the name as shown_env_name() shows it.
base::Result<std::optional<ProjectEnv>> select_env(const ProjectConfig& config, const std::optional<std::string>& name);

// A caller's env text as an answer or an event repeats it: cleaned of control and invisible
// characters and cut at 200 characters.
std::string shown_env_name(std::string_view name);

// The env a run uses: its name ("url" for an env given as a URL), base URL and protected flag.
struct RunEnv {
    std::string name;
    base::Url base_url;
    bool is_protected = false;
};

// The value a script sees as __orvane_ctx: {credentials: {name: {fields, name, username?}}, env}.
// Never holds a secret or a reference to one.
nlohmann::ordered_json script_context_json(const ProjectConfig* config, const std::optional<RunEnv>& env);

}  // namespace orvane::projects
