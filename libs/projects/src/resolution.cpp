/*
 * Decides which project and which env a request means, and describes the chosen config to scripts.
 * Candidate folders come from the client's roots and from user_projects; known_projects merges
 * them into one list, and pick_project selects from it by path, folder name or configured name.
 * select_env then does the same for an env within the project's config. The order of the merged
 * list matters, since its first entry is the default.
 */
#include "projects/resolution.h"

#include <fmt/format.h>

#include "base/paths.h"
#include "base/unicode.h"
#include "pagedata/page_text.h"
#include "projects/credentials.h"
#include "projects/errors.h"
#include "projects/project_list.h"

namespace orvane::projects {
namespace fs = std::filesystem;

bool same_path(const fs::path& a, const fs::path& b) { return base::same_folder(a, b); }

// Returns the roots as stored, including folders that have since disappeared; known_projects drops
// those.
std::vector<fs::path> user_projects() {
    std::vector<fs::path> out;
    const auto file = projects_file();
    if (!file) return out;
    for (const auto& entry : load_project_list(*file)) out.emplace_back(entry.root);
    return out;
}

// Client roots go in first, so they lead the default choice, and a folder found in both lists is
// kept once with the source "mcp".
std::vector<KnownProject> known_projects(const std::vector<fs::path>& client_roots,
                                         const std::vector<fs::path>& user_folders) {
    std::vector<KnownProject> known;
    const auto add = [&](const fs::path& root, const char* source) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) return;
        for (const auto& kept : known) {
            if (same_path(kept.root, root)) return;
        }
        known.push_back({root, source});
    };
    for (const auto& root : client_roots) add(root, "mcp");
    for (const auto& root : user_folders) add(root, "user");
    return known;
}

// Without a name, or with a blank one, the first known project is chosen, and nullopt means that
// none are known. A name that matches nothing is an error listing the known roots.
base::Result<std::optional<KnownProject>> pick_project(const std::vector<KnownProject>& known,
                                                       const std::optional<std::string>& project) {
    const std::string wanted = project ? std::string(base::trim_white_space(*project)) : std::string();
    if (wanted.empty()) {
        if (known.empty()) return std::nullopt;
        return known.front();
    }
    // One entry goes through all three tests before the next is looked at, so an earlier project
    // matching by folder name wins over a later one matching by path.
    for (const auto& entry : known) {
        if (same_path(entry.root, wanted)) return entry;
        fs::path trimmed = entry.root;
        if (!trimmed.has_filename() && trimmed.has_parent_path()) trimmed = trimmed.parent_path();
        if (trimmed.has_filename() && base::decode_utf8_lossy(trimmed.filename().string()) == wanted) return entry;
        // Comes last because it reads a file. A config that is missing, unreadable or without a
        // project name simply does not match, and the search goes on.
        if (const auto config = read_project_config(entry.root); config && *config && (*config)->project == wanted) {
            return entry;
        }
    }
    std::string roots;
    for (const auto& entry : known) roots += (roots.empty() ? "" : ", ") + entry.root.string();
    return base::fail(
        errors::unknown_project,
        fmt::format(
            "no project {}. Known: {}. Orvane uses your MCP client's roots that hold .orvane/ or a git repo, and folders "
            "the user added in Orvane → Settings → Developer → Projects.",
            quote_text(wanted), roots.empty() ? "none" : roots));
}

std::string shown_env_name(std::string_view name) {
    return pagedata::sanitize_page_text(name, 200, pagedata::LineBreaks::drop);
}

// An explicit name beats default_env. Both must exist in envs, so a default that points nowhere is
// an error and does not fall back to the first env; nullopt is returned only when there is no
// name, no default and no env.
base::Result<std::optional<ProjectEnv>> select_env(const ProjectConfig& config,
                                                   const std::optional<std::string>& name) {
    const std::optional<std::string> wanted = name ? name : config.default_env;
    if (!wanted) {
        if (config.envs.empty()) return std::nullopt;
        return config.envs.begin()->second;
    }
    if (const auto it = config.envs.find(*wanted); it != config.envs.end()) return it->second;
    std::string names;
    for (const auto& [env_name, env] : config.envs) names += (names.empty() ? "" : ", ") + env_name;
    return base::fail(errors::unknown_env, fmt::format("no env {} in .orvane/config.json (envs: {})",
                                                       quote_text(shown_env_name(*wanted)), names));
}

// For credentials it hands over field names and the username, not the values of the fields. A null
// config gives an empty credentials object.
nlohmann::ordered_json script_context_json(const ProjectConfig* config, const std::optional<RunEnv>& env) {
    nlohmann::ordered_json credentials = nlohmann::ordered_json::object();
    if (config) {
        for (const auto& [name, credential] : config->credentials) {
            nlohmann::ordered_json entry = {{"fields", credential_field_names(credential)}, {"name", name}};
            if (credential.username) entry["username"] = *credential.username;
            credentials[name] = std::move(entry);
        }
    }
    nlohmann::ordered_json out = {{"credentials", std::move(credentials)}};
    if (env) {
        out["env"] = {{"baseUrl", env->base_url.href()}, {"name", env->name}};
    } else {
        // Written as null rather than left out, so the env key is present in both cases.
        out["env"] = nullptr;
    }
    return out;
}

}  // namespace orvane::projects
