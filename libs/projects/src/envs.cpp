/*
 * Rewrites the envs and the default env in .orvane/config.json while keeping the other top-level
 * keys. The whole path from reading the file to replacing it runs under that file's lock. The
 * edits are the complete new list, so an env they leave out is removed. The new text is parsed as
 * a project config before it is written, and that parsed config is what the caller gets back.
 */
#include "projects/envs.h"

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/json_write.h"
#include "base/unicode.h"
#include "projects/errors.h"
#include "projects/file_lock.h"

namespace orvane::projects {
namespace fs = std::filesystem;

base::Result<ProjectConfig> write_project_envs(const fs::path& root, const std::vector<EnvEdit>& edits,
                                               const DefaultEnvChoice& default_env) {
    const auto dir = make_orvane_dir(root);
    if (!dir) return std::unexpected(dir.error());
    const fs::path file = *dir / "config.json";
    // Held until return. If it were released after the read, another holder of the lock could save
    // in between and this write would undo its change.
    const auto lock = lock_file(file);
    auto text = read_project_file(file);
    if (!text) return std::unexpected(std::move(text.error()));
    nlohmann::json doc = nlohmann::json::object();
    if (*text) {
        auto parsed = base::parse_json(**text);
        if (!parsed || !parsed->is_object()) {
            return base::fail(
                errors::invalid_config,
                std::string(".orvane/config.json is not a JSON object: fix it by hand before editing envs in Orvane"));
        }
        doc = std::move(*parsed);
    }
    const nlohmann::json old_envs =
        doc.contains("envs") && doc["envs"].is_object() ? doc["envs"] : nlohmann::json::object();
    nlohmann::json envs = nlohmann::json::object();
    for (const auto& edit : edits) {
        const std::string name(base::trim_white_space(edit.name));
        if (!is_valid_config_name(name)) {
            return base::fail(errors::invalid_config, fmt::format("env name {}: 1-64 letters, digits, . _ -",
                                                                  quote_text(base::truncate_chars(edit.name, 64))));
        }
        // Names are compared after trimming, so "dev" and " dev" count as the same env and the
        // second one fails.
        if (envs.contains(name)) return base::fail(errors::invalid_config, fmt::format("env {} is listed twice", name));
        // Starting from the old entry keeps the keys that an edit does not cover. A renamed env
        // has no old entry under its new name and starts empty.
        nlohmann::json env = old_envs.contains(name) && old_envs[name].is_object() ? old_envs[name] : nlohmann::json::object();
        env["baseUrl"] = std::string(base::trim_white_space(edit.base_url));
        if (edit.is_protected) {
            env["protected"] = true;
        } else if (env.contains("protected")) {
            // Written only over an existing key, so an env that never had the flag does not gain
            // one.
            env["protected"] = false;
        }
        envs[name] = std::move(env);
    }
    switch (default_env.kind) {
    case DefaultEnvChoice::Kind::Keep:
        // Keeping the default still drops it when it names an env that is no longer in the list.
        if (const auto it = doc.find("defaultEnv");
            it != doc.end() && it->is_string() && !envs.contains(it->get<std::string>())) {
            doc.erase(it);
        }
        break;
    case DefaultEnvChoice::Kind::Clear: doc.erase("defaultEnv"); break;
    case DefaultEnvChoice::Kind::Set: doc["defaultEnv"] = default_env.name; break;
    }
    doc["envs"] = std::move(envs);
    const std::string written = base::write_json_pretty(doc) + "\n";
    // A text the parser rejects returns here, with the file on disk untouched.
    auto config = parse_project_config(written);
    if (!config) return std::unexpected(std::move(config.error()));
    if (auto saved = base::write_file_atomic(file, written); !saved) {
        return base::fail(errors::io, fmt::format("could not write .orvane/config.json: {}", saved.error().message));
    }
    return std::move(*config);
}

}  // namespace orvane::projects
