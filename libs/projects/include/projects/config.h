#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/url.h"
#include "projects/errors.h"

namespace orvane::projects {

// Where a credential's secret lives; the reference never holds the secret itself.
struct SecretRef {
    enum class Kind { Keychain, Env, Local };
    Kind kind = Kind::Keychain;
    std::string value;  // the keychain id, the variable name or the local key
    bool operator==(const SecretRef&) const = default;
};
std::string_view secret_kind_name(SecretRef::Kind);  // "keychain", "env", "local"

// A custom field: plain text or a reference.
using CredentialField = std::variant<std::string, SecretRef>;

struct Credential {
    std::optional<std::string> username;
    std::optional<SecretRef> password;
    std::optional<SecretRef> otp_secret;
    std::map<std::string, CredentialField> fields;
};

struct ProjectEnv {
    std::string name;
    base::Url base_url;
    bool is_protected = false;
};

// One collection of saved tests.
struct Collection {
    std::string id;
    std::string name;                // trimmed, at most 120 characters
    std::vector<std::string> tests;  // saved test ids, file order, no duplicates
};

// The parsed .orvane/config.json. A plain value owned by the caller; maps iterate in byte order.
struct ProjectConfig {
    std::vector<std::string> warnings;
    std::optional<std::string> project;
    std::optional<std::string> default_env;
    std::map<std::string, ProjectEnv> envs;
    std::map<std::string, Credential> credentials;
    std::map<std::string, Collection> collections;
};

inline constexpr std::size_t max_project_file_bytes = 262144;

// The one sentence that refuses a plain-text secret in config.json, naming the three allowed places.
extern const std::string_view plain_text_refusal;

// A name or key written for a message: in double quotes, with JSON escapes.
std::string quote_text(std::string_view text);

// <root>/.orvane when it is a real folder; nullopt when there is none; an error for a link or a file.
base::Result<std::optional<std::filesystem::path>> orvane_dir(const std::filesystem::path& root);
// <root>/.orvane, created when there is none; refused as orvane_dir refuses it.
base::Result<std::filesystem::path> make_orvane_dir(const std::filesystem::path& root);

// A small UTF-8 file of the project (links refused, at most 262,144 bytes); nullopt when missing.
base::Result<std::optional<std::string>> read_project_file(const std::filesystem::path& path);

// Reads and parses <root>/.orvane/config.json afresh; nullopt when the project has none.
base::Result<std::optional<ProjectConfig>> read_project_config(const std::filesystem::path& root);
base::Result<ProjectConfig> parse_project_config(std::string_view text);
base::Result<SecretRef> parse_secret_ref(const nlohmann::json& value, std::string_view label);
base::Result<std::map<std::string, Collection>> parse_collections_config(const nlohmann::json& value,
                                                                         std::vector<std::string>& warnings);

// Env, credential and field names: 1 to 64 ASCII letters, digits, ".", "_" or "-".
bool is_valid_config_name(std::string_view name);
// Secret reference values and local keys: 1 to 128 ASCII letters, digits, ".", "_", ":" or "-".
bool is_valid_secret_key(std::string_view value);
// Saved test ids: 1 to 48 of a-z, 0-9 and "-", not starting with "-".
bool is_saved_test_id(std::string_view id);

// The ASCII serialisation of a URL's origin ("null" when opaque).
std::string origin_text(const base::Url& url);
// The origins of every env's base URL, ascending, each once.
std::vector<std::string> env_origins(const ProjectConfig& config);
bool is_protected_env(const ProjectConfig& config, const ProjectEnv& env);
// nullopt when the run may go ahead, else the refusal.
std::optional<std::string> check_protected_env(const ProjectConfig& config, const ProjectEnv* env,
                                               std::string_view test_id, bool read_only);
std::string join_base_url(const ProjectEnv& env, std::string_view target);

// nullopt, or the first collection (id order) that names tests not among `saved`, the ids of the
// project's saved tests as the program's saved-test reader reads them.
std::optional<std::string> check_collection_tests(const ProjectConfig& config, const std::vector<std::string>& saved);

}  // namespace orvane::projects
