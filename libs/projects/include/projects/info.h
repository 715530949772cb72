#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "projects/config.h"
#include "projects/credentials.h"

namespace orvane::projects {

// One view of a project, built afresh on every call and never failing: every problem is a field or a
// warning. The JSON forms are the answers of the desktop's project commands and the data of the
// orvane_project_info tool (compact, keys in declared order, optional keys left out).

struct EnvInfo {
    std::string name, base_url, origin;
    bool is_protected = false;
};

struct CredentialFieldInfo {
    std::string field;
    std::string source;  // "plain", "keychain", "env", "local"
    std::optional<std::string> reference;
    bool set = false;
    std::optional<std::vector<std::string>> origins;
};

struct CredentialInfo {
    std::string name;
    std::optional<std::string> username;
    std::vector<CredentialFieldInfo> fields;
    bool ready = true;
};

struct SecretsLocalInfo {
    bool exists = false;
    bool ignored = false;
};

struct ProjectInfo {
    std::string root, name, origin;
    bool has_config = false;
    std::optional<std::string> error;
    std::vector<EnvInfo> envs;
    std::optional<std::string> default_env;
    std::vector<CredentialInfo> credentials;
    std::vector<Collection> collections;
    SecretsLocalInfo secrets_local;
    std::vector<std::string> warnings;
};

// A project's configuration view (orvane_config_get, orvane_envs_save).
struct ProjectView {
    std::string project_root;
    std::optional<std::string> project;
    bool has_config = false;
    std::optional<std::string> error;
    std::vector<EnvInfo> envs;
    std::string default_env;
    std::vector<CredentialInfo> credentials;  // without their plain rows
    std::vector<Collection> collections;
    SecretsLocalInfo secrets_local;
    std::vector<std::string> warnings;
};

std::vector<EnvInfo> env_rows(const ProjectConfig&);
std::vector<CredentialInfo> credential_rows(const std::filesystem::path& root, const ProjectConfig&,
                                            const KeychainReader&);

// The ids of a project's saved tests, from its root, as the program's one saved-test reader reads them
// (the caller's: this library reads no tests).
using SavedTestIds = std::function<std::vector<std::string>(const std::filesystem::path& root)>;

// Reads the configuration, the local secrets file's state (git runs only when it exists) and the
// secrets' states; `saved_tests` is asked only when the configuration has collections. Blocking.
ProjectInfo load_project_info(const std::filesystem::path& root, std::string_view origin, const KeychainReader&,
                              const SavedTestIds& saved_tests);
// The text answer of orvane_project_info. Pure.
std::string describe_project(const ProjectInfo&);
ProjectView project_view_from_info(const ProjectInfo&);

nlohmann::ordered_json to_json(const EnvInfo&);
nlohmann::ordered_json to_json(const CredentialInfo&);
nlohmann::ordered_json to_json(const Collection&);
nlohmann::ordered_json to_json(const ProjectInfo&);
nlohmann::ordered_json to_json(const ProjectView&);

// One element of orvane_envs_save's `envs`.
struct EnvEdit {
    std::string name, base_url;
    bool is_protected = false;
};
// An object {name, baseUrl, protected?} or an array [name, baseUrl(, protected)]; nullopt otherwise.
std::optional<EnvEdit> read_env_edit(const nlohmann::json&);

}  // namespace orvane::projects
