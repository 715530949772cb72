/*
 * Gathers what is known about one project into a snapshot and turns that snapshot into text or
 * JSON. load_project_info builds it from the config, the secrets file's state and git's verdict,
 * and calls credential_rows and env_rows once a config has been read. describe_project and to_json
 * only read the result, while project_view_from_info first reshapes it into a ProjectView. A
 * config problem ends up in the error member instead of being returned, so callers get a snapshot
 * even then. read_env_edit works in the other direction, from JSON to an EnvEdit.
 */
#include "projects/info.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "projects/local_secrets.h"

namespace orvane::projects {
namespace fs = std::filesystem;

// Keeps the iteration order of config.envs. project_view_from_info relies on it when it takes the
// first row as the fallback default, the same env that select_env picks when neither a name nor a
// default is given.
std::vector<EnvInfo> env_rows(const ProjectConfig& config) {
    std::vector<EnvInfo> rows;
    rows.reserve(config.envs.size());
    for (const auto& [name, env] : config.envs) {
        rows.push_back({name, env.base_url.href(), origin_text(env.base_url), is_protected_env(config, env)});
    }
    return rows;
}

// Rows come in a fixed order: username, then secret fields, then plain string fields. For a
// secret, the row holds its kind, its reference and the status found through the reader.
std::vector<CredentialInfo> credential_rows(const fs::path& root, const ProjectConfig& config,
                                            const KeychainReader& reader) {
    std::vector<CredentialInfo> rows;
    for (const auto& [name, credential] : config.credentials) {
        // ready starts as true and is narrowed once the rows are complete, so a credential without
        // rows counts as ready.
        CredentialInfo info{name, credential.username, {}, true};
        // An empty username still gets a row, but one marked as not set, which makes the whole
        // credential not ready.
        if (credential.username) info.fields.push_back({"username", "plain", std::nullopt, !credential.username->empty(), std::nullopt});
        for (const auto& [field, ref] : credential_secret_fields(credential)) {
            SecretStatus status = secret_status(root, ref, reader);
            info.fields.push_back({field, std::string(secret_kind_name(ref.kind)), ref.value, status.set,
                                   std::move(status.origins)});
        }
        for (const auto& [field, value] : credential.fields) {
            // A field that holds something other than a string gets no row here; secret references
            // have their rows from the loop above.
            if (std::holds_alternative<std::string>(value)) info.fields.push_back({field, "plain", std::nullopt, true, std::nullopt});
        }
        // One unset row is enough: username set and password not set gives true && true, then true
        // && false, so ready ends up false.
        for (const auto& row : info.fields) info.ready = info.ready && row.set;
        rows.push_back(std::move(info));
    }
    return rows;
}

// Does not stop at a broken config: root, name and the state of the secrets file are filled in
// regardless, while credentials, envs and collections stay empty without a config.
ProjectInfo load_project_info(const fs::path& root, std::string_view origin, const KeychainReader& reader,
                              const SavedTestIds& saved_tests) {
    ProjectInfo info;
    info.root = root.string();
    info.origin = std::string(origin);
    fs::path trimmed = root;
    // A path with a trailing slash has an empty filename. For "/work/shop/" the parent is
    // "/work/shop", so the fallback name becomes "shop" and not an empty string.
    if (!trimmed.has_filename() && trimmed.has_parent_path()) trimmed = trimmed.parent_path();
    const std::string fallback = base::decode_utf8_lossy(trimmed.filename().string());
    auto config = read_project_config(root);
    std::optional<ProjectConfig> cfg;
    // Three outcomes are told apart: reading failed (error set), no config present (neither error
    // nor has_config), and a config that was read.
    if (!config) {
        info.error = config.error().message;
    } else if (*config) {
        // Empties config by moving from it; the code below must use cfg.
        cfg = std::move(**config);
        info.has_config = true;
        if (!cfg->collections.empty()) {
            // A collection that fails this check sets error but leaves cfg in place, so the rows
            // are still built and error can occur together with has_config. saved_tests is not
            // called for a config without collections.
            if (auto missing = check_collection_tests(*cfg, saved_tests(root))) info.error = ".orvane/config.json: " + *missing;
        }
    }
    info.secrets_local.exists = secrets_file_exists(root);
    // git is asked only when there is a file to protect. Without one, not_ignored is a filler:
    // ignored becomes false and neither warning below fires.
    const IgnoreVerdict verdict = info.secrets_local.exists ? git_ignore_verdict(root) : IgnoreVerdict::not_ignored;
    info.secrets_local.ignored = verdict == IgnoreVerdict::ignored;
    // Must come before the push_back calls below, because the assignment replaces the whole list
    // and would drop a warning added earlier.
    if (cfg) info.warnings = cfg->warnings;
    // Tested first because ignored is false for cannot_tell too; the other branch would then claim
    // that git does not ignore the file, which is not known.
    if (verdict == IgnoreVerdict::cannot_tell) {
        info.warnings.push_back(fmt::format(
            "{} exists and Orvane could not tell in time whether git ignores it: check .gitignore before you commit",
            secrets_local_path));
    } else if (info.secrets_local.exists && !info.secrets_local.ignored) {
        info.warnings.push_back(fmt::format(
            "{} exists but git does not ignore it: add it to .gitignore before you commit", secrets_local_path));
    }
    if (cfg) {
        info.credentials = credential_rows(root, *cfg, reader);
        info.envs = env_rows(*cfg);
        for (const auto& [id, collection] : cfg->collections) info.collections.push_back(collection);
        info.default_env = cfg->default_env;
    }
    // The name from the config wins; the folder name stands in when there is no config or when it
    // gives no project name.
    info.name = cfg && cfg->project ? *cfg->project : fallback;
    return info;
}

// Starts with one headline and adds a line per finding, each led by its own "\n", so the text has
// no trailing line break. For credentials it prints field names and whether they are set, not
// references or the username's value.
std::string describe_project(const ProjectInfo& info) {
    std::string out = fmt::format("project {} at {} (from {})", info.name, info.root, info.origin);
    if (info.error) {
        // The hint about a missing config is given only without an error, since a config that
        // could not be read also leaves has_config false.
        out += "\nconfig error: " + *info.error;
    } else if (!info.has_config) {
        out += "\nno .orvane/config.json yet";
    }
    for (const auto& env : info.envs) {
        // Comparing an empty default_env with a name yields false, so no env is marked as default
        // when the config names none.
        out += fmt::format("\nenv {}{}{}: {}", env.name, info.default_env == env.name ? " (default)" : "",
                           env.is_protected ? " (protected: readOnly tests only)" : "", env.base_url);
    }
    for (const auto& collection : info.collections) {
        std::string tests;
        // Joins the tests in run order as listed: "login" and "buy" become "login → buy".
        for (const auto& test : collection.tests) tests += (tests.empty() ? "" : " → ") + test;
        out += fmt::format("\ncollection {} «{}»: {}", collection.id, collection.name, tests.empty() ? "(empty)" : tests);
    }
    for (const auto& credential : info.credentials) {
        std::string fields;
        for (const auto& row : credential.fields) {
            fields += (fields.empty() ? "" : ", ") + row.field + (row.set ? "" : " (not set)");
        }
        out += fmt::format("\ncredential {}: {}{}", credential.name, fields,
                           credential.ready ? "" : " — ask the user to set the missing secrets in Orvane");
    }
    for (const auto& warning : info.warnings) out += "\nwarning: " + warning;
    return out;
}

// Copies the snapshot into the view, leaving out plain credential fields and filling in a default
// env where none is configured.
ProjectView project_view_from_info(const ProjectInfo& info) {
    ProjectView view;
    view.project_root = info.root;
    // With no configured default and envs "dev" and "live" in that order, this gives "dev"; with
    // no envs at all it gives an empty string.
    view.default_env = info.default_env ? *info.default_env : info.envs.empty() ? std::string() : info.envs.front().name;
    for (const auto& credential : info.credentials) {
        // ready is taken over from the full set of rows, not worked out again. A credential with
        // an empty username is therefore not ready even if every row kept here is set.
        CredentialInfo copy{credential.name, credential.username, {}, credential.ready};
        for (const auto& row : credential.fields) {
            if (row.source != "plain") copy.fields.push_back(row);
        }
        view.credentials.push_back(std::move(copy));
    }
    view.collections = info.collections;
    view.secrets_local = info.secrets_local;
    view.envs = info.envs;
    view.has_config = info.has_config;
    view.error = info.error;
    // The error goes in front of the other warnings and also stays in view.error, so a reader of
    // either member sees it.
    if (info.error) view.warnings.push_back(*info.error);
    view.warnings.insert(view.warnings.end(), info.warnings.begin(), info.warnings.end());
    // info.name can be a mere folder name, so it is passed on only when a config was read.
    if (info.has_config) view.project = info.name;
    return view;
}

nlohmann::ordered_json to_json(const EnvInfo& env) {
    return {{"name", env.name}, {"baseUrl", env.base_url}, {"origin", env.origin}, {"protected", env.is_protected}};
}

// Optional parts (username, reference, origins) are left out when absent rather than written as
// null.
nlohmann::ordered_json to_json(const CredentialInfo& credential) {
    // The doubled braces matter: a list whose elements are pairs starting with a string becomes a
    // JSON object, here one with a single key.
    nlohmann::ordered_json out = {{"name", credential.name}};
    if (credential.username) out["username"] = *credential.username;
    nlohmann::ordered_json fields = nlohmann::ordered_json::array();
    for (const auto& row : credential.fields) {
        nlohmann::ordered_json field = {{"field", row.field}, {"source", row.source}};
        if (row.reference) field["reference"] = *row.reference;
        field["set"] = row.set;
        if (row.origins) field["origins"] = *row.origins;
        fields.push_back(std::move(field));
    }
    out["fields"] = std::move(fields);
    out["ready"] = credential.ready;
    return out;
}

nlohmann::ordered_json to_json(const Collection& collection) {
    return {{"id", collection.id}, {"name", collection.name}, {"tests", collection.tests}};
}

namespace {

template <typename T>
nlohmann::ordered_json list_json(const std::vector<T>& items) {
    // Starting from array() makes an empty list come out as [], where a default-constructed value
    // would be null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : items) out.push_back(to_json(item));
    return out;
}

nlohmann::ordered_json secrets_local_json(const SecretsLocalInfo& info) {
    return {{"exists", info.exists}, {"ignored", info.ignored}};
}

}  // namespace

nlohmann::ordered_json to_json(const ProjectInfo& info) {
    nlohmann::ordered_json out = {{"root", info.root}, {"name", info.name}, {"origin", info.origin}, {"hasConfig", info.has_config}};
    if (info.error) out["error"] = *info.error;
    out["envs"] = list_json(info.envs);
    if (info.default_env) out["defaultEnv"] = *info.default_env;
    out["credentials"] = list_json(info.credentials);
    out["collections"] = list_json(info.collections);
    out["secretsLocal"] = secrets_local_json(info.secrets_local);
    out["warnings"] = info.warnings;
    return out;
}

// Unlike the ProjectInfo form, this one writes defaultEnv in all cases, as an empty string when
// there is no env.
nlohmann::ordered_json to_json(const ProjectView& view) {
    nlohmann::ordered_json out = {{"projectRoot", view.project_root}};
    if (view.project) out["project"] = *view.project;
    out["hasConfig"] = view.has_config;
    if (view.error) out["error"] = *view.error;
    out["envs"] = list_json(view.envs);
    out["defaultEnv"] = view.default_env;
    out["credentials"] = list_json(view.credentials);
    out["collections"] = list_json(view.collections);
    out["secretsLocal"] = secrets_local_json(view.secrets_local);
    out["warnings"] = view.warnings;
    return out;
}

// Accepts an object with "name" and "baseUrl", or an array [name, baseUrl], each with an optional
// protected flag. Anything else gives nullopt; the URL text itself is not checked here.
std::optional<EnvEdit> read_env_edit(const nlohmann::json& value) {
    EnvEdit edit;
    // These point into value, so both shapes go through one type check before anything is copied.
    const nlohmann::json *name = nullptr, *base = nullptr, *mark = nullptr;
    if (value.is_object()) {
        const auto n = value.find("name");
        const auto b = value.find("baseUrl");
        if (n == value.end() || b == value.end()) return std::nullopt;
        name = &*n;
        base = &*b;
        if (const auto p = value.find("protected"); p != value.end()) mark = &*p;
    } else if (value.is_array() && (value.size() == 2 || value.size() == 3)) {
        name = &value[0];
        base = &value[1];
        if (value.size() == 3) mark = &value[2];
    } else {
        return std::nullopt;
    }
    // A missing flag is accepted and means false, but a flag that is present must be a boolean:
    // null or "true" rejects the whole edit.
    if (!name->is_string() || !base->is_string() || (mark && !mark->is_boolean())) return std::nullopt;
    edit.name = name->get<std::string>();
    edit.base_url = base->get<std::string>();
    edit.is_protected = mark && mark->get<bool>();
    return edit;
}

}  // namespace orvane::projects
