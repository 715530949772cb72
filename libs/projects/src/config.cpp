/*
 * Turns the text of .orvane/config.json into a checked ProjectConfig and answers questions about
 * the result. read_project_config finds the folder with orvane_dir, reads the file with
 * read_project_file and hands the text to parse_project_config, which passes each section to its
 * own parser. The first broken rule ends the parse with an error, while unknown keys outside
 * credentials only add a warning. Secrets are held as references (keychain, env, local) and are
 * not looked up here. The functions at the end work on an already parsed configuration: origins,
 * protection, address joining and the check of collections against saved tests.
 */
#include "projects/config.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/json_write.h"
#include "base/unicode.h"
#include "pagedata/redact.h"
#include "projects/errors.h"

namespace orvane::projects {
namespace fs = std::filesystem;

// Shared by the refusals of plain passwords and seeds, secret-looking fields and base URLs with a
// user or password. It is passed to fmt::format as an argument, not as the format string, so its
// braces stay literal.
const std::string_view plain_text_refusal =
    R"(secrets never go in config.json as text. Use {"keychain": "<id>"} (set the value in Orvane → Tests → Credentials), {"env": "ORVANE_TEST_<NAME>"} or {"local": "<key>"} (.orvane/secrets.local.json, which must be gitignored))";

namespace {

// An {"env": …} reference must start with this and have at least one more character.
constexpr std::string_view env_prefix = "ORVANE_TEST_";

// ASCII only and independent of the locale, unlike std::isalnum. Each byte of a non-ASCII letter
// is refused, so names that pass have as many characters as bytes.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Names a custom entry under "fields" may not take, so a field cannot be confused with a
// credential's built-in members. The comparison is case-sensitive.
bool is_reserved_field(std::string_view name) {
    return name == "username" || name == "password" || name == "otp" || name == "otpSecret";
}

// Strict where parse_env is lenient: an unknown key fails the whole credential instead of adding a
// warning, so a misspelt "pasword" is reported rather than dropped. Username, password, otpSecret
// and fields are all optional, and an empty object is accepted.
base::Result<Credential> parse_credential(const std::string& name, const nlohmann::json& value) {
    // Built before the name is checked, hence the quoting: at this point the name may hold any
    // character.
    const std::string label = "credentials." + quote_text(name);
    if (!is_valid_config_name(name)) {
        return base::fail(errors::invalid_config,
                          fmt::format("{}: credential names are 1-64 letters, digits, . _ -", label));
    }
    if (!value.is_object()) return base::fail(errors::invalid_config, fmt::format("{} must be an object", label));
    Credential credential;
    for (const auto& [key, member] : value.items()) {
        std::string key_label = label;
        key_label.append(".").append(key);
        if (key == "username") {
            if (!member.is_string())
                return base::fail(errors::invalid_config, fmt::format("{} must be a string", key_label));
            credential.username = member.get<std::string>();
        } else if (key == "password" || key == "otpSecret") {
            // Caught before parse_secret_ref, which would refuse a string too but without telling
            // the user where the secret belongs.
            if (member.is_string()) {
                return base::fail(errors::invalid_config,
                                  fmt::format("{} is plain text: {}", key_label, plain_text_refusal));
            }
            auto ref = parse_secret_ref(member, key_label);
            if (!ref) return std::unexpected(std::move(ref.error()));
            (key == "password" ? credential.password : credential.otp_secret) = std::move(*ref);
        } else if (key == "fields") {
            if (!member.is_object())
                return base::fail(errors::invalid_config, fmt::format("{} must be an object", key_label));
            for (const auto& [field, field_value] : member.items()) {
                std::string field_label = key_label;
                field_label.append(".").append(field);
                // Checked for plain and referenced values alike, before the value is looked at.
                if (!is_valid_config_name(field) || is_reserved_field(field)) {
                    return base::fail(
                        errors::invalid_config,
                        fmt::format(
                            "{}: field names are 1-64 letters, digits, . _ - (and not username/password/otp/otpSecret)",
                            field_label));
                }
                if (field_value.is_string()) {
                    // Plain text is fine for ordinary fields, but not when the name suggests a
                    // secret. The "key" test is a substring match on the lower-cased name:
                    // "apiKey" becomes "apikey" and is refused, and so is "keyboard". Such a field
                    // must use a reference instead.
                    if (pagedata::is_sensitive_label(field) || base::to_lower(field).find("key") != std::string::npos) {
                        return base::fail(errors::invalid_config,
                                          fmt::format("{} looks like a secret and is plain text: {}", field_label,
                                                      plain_text_refusal));
                    }
                    credential.fields.emplace(field, field_value.get<std::string>());
                    continue;
                }
                // Anything but a string must be a reference, so a number or a boolean is refused
                // here rather than converted to text.
                auto ref = parse_secret_ref(field_value, field_label);
                if (!ref) return std::unexpected(std::move(ref.error()));
                credential.fields.emplace(field, std::move(*ref));
            }
        } else {
            return base::fail(
                errors::invalid_config,
                fmt::format("{}: unknown key {} (a credential has username, password, otpSecret and fields)", label,
                            quote_text(key)));
        }
    }
    return credential;
}

// Checks one entry of "envs". Only baseUrl is required; `warnings` is the configuration's own list
// and receives the unknown keys.
base::Result<ProjectEnv> parse_env(const std::string& name, const nlohmann::json& value,
                                   std::vector<std::string>& warnings) {
    if (!is_valid_config_name(name)) {
        return base::fail(errors::invalid_config,
                          fmt::format("envs.{}: env names are 1-64 letters, digits, . _ -", quote_text(name)));
    }
    // For a value that is not an object, end() stands in for a missing baseUrl. The next condition
    // tests for both before it dereferences `base`, and that order must stay.
    const auto base = value.is_object() ? value.find("baseUrl") : value.end();
    if (!value.is_object() || base == value.end() || !base->is_string()) {
        return base::fail(errors::invalid_config, fmt::format("envs.{}.baseUrl must be a string URL", name));
    }
    auto url = base::Url::parse_or_failure(base->get_ref<const std::string&>());
    if (!url)
        return base::fail(errors::invalid_config, fmt::format("envs.{}.baseUrl is not a URL: {}", name, url.error()));
    // A URL can parse and still be no web address: a file: URL, for example, is stopped here by
    // its scheme.
    if ((url->scheme() != "http" && url->scheme() != "https") || url->hostname().empty()) {
        return base::fail(errors::invalid_config, fmt::format("envs.{}.baseUrl must be an http(s) URL", name));
    }
    // A password inside the URL would be a secret stored as text in config.json, so it gets the
    // same refusal as a plain password.
    if (url->includes_credentials()) {
        return base::fail(errors::invalid_config, fmt::format("envs.{}.baseUrl must not carry a user or password: {}",
                                                              name, plain_text_refusal));
    }
    bool is_protected = false;
    // A missing or null "protected" means false. Other types are errors, so the string "true" is
    // refused instead of being read as either value.
    if (const auto mark = value.find("protected"); mark != value.end() && !mark->is_null()) {
        if (!mark->is_boolean())
            return base::fail(errors::invalid_config, fmt::format("envs.{}.protected must be true or false", name));
        is_protected = mark->get<bool>();
    }
    // Keys are case-sensitive: "Protected": true adds a warning here and leaves is_protected
    // false.
    for (const auto& [key, member] : value.items()) {
        if (key != "baseUrl" && key != "protected") {
            warnings.push_back(fmt::format("envs.{}: unknown key {} ignored", name, quote_text(key)));
        }
    }
    return ProjectEnv{name, std::move(*url), is_protected};
}

// Reads the collection as it stands after trimming: its first 120 characters.
std::string collection_name(std::string_view raw) {
    // Trimming comes before the cut, so leading white space does not use up any of the 120
    // characters.
    return std::string(base::truncate_chars(base::trim_white_space(raw), 120));
}

}  // namespace

std::string_view secret_kind_name(SecretRef::Kind kind) {
    switch (kind) {
    case SecretRef::Kind::Keychain: return "keychain";
    case SecretRef::Kind::Env: return "env";
    case SecretRef::Kind::Local: return "local";
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new kind is added without a name.
    return "keychain";
}

// Writes the text as a JSON string, so messages can show names from the file that have not passed
// validation.
std::string quote_text(std::string_view text) {
    std::string out;
    base::append_json_string(out, text);
    return out;
}

// The rule shared by the names of credentials, fields and envs and by collection ids. The limit
// counts bytes, which equal characters here because only ASCII passes.
bool is_valid_config_name(std::string_view name) {
    return !name.empty() && name.size() <= 64 && std::ranges::all_of(name, [](char c) {
        return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-';
    });
}

// Wider than a config name: up to 128 characters, and ":" is allowed. References to environment
// variables must pass a narrower test as well, in parse_secret_ref.
bool is_valid_secret_key(std::string_view value) {
    return !value.empty() && value.size() <= 128 && std::ranges::all_of(value, [](char c) {
        return is_ascii_alnum(c) || c == '.' || c == '_' || c == ':' || c == '-';
    });
}

// Up to 48 characters and no leading dash: "login-2" passes, while "-login" and "Login" do not.
bool is_saved_test_id(std::string_view id) {
    return !id.empty() && id.size() <= 48 && id.front() != '-' &&
           std::ranges::all_of(id, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Three outcomes: the path of a real folder, nullopt when there is none, and an error when
// something else has that name. Callers must keep the last two apart.
base::Result<std::optional<fs::path>> orvane_dir(const fs::path& root) {
    const fs::path dir = root / ".orvane";
    std::error_code ec;
    // symlink_status does not follow links, so a link is seen as a link even when it points to a
    // folder.
    const auto status = fs::symlink_status(dir, ec);
    // A status that cannot be read also counts as no folder, not as an error.
    if (ec || !fs::exists(status)) return std::nullopt;
    if (fs::is_symlink(status)) {
        return base::fail(errors::bad_path,
                          fmt::format("{} is a symlink: Orvane only reads a real .orvane folder", dir.string()));
    }
    if (fs::is_directory(status)) return dir;
    return base::fail(errors::bad_path, fmt::format("{} is not a folder", dir.string()));
}

// Returns the existing folder or creates it. Going through orvane_dir first means a link or a file
// named .orvane is refused before anything is created.
base::Result<fs::path> make_orvane_dir(const fs::path& root) {
    auto dir = orvane_dir(root);
    if (!dir) return std::unexpected(std::move(dir.error()));
    // The outer dereference opens the Result, the inner one the optional; an empty optional means
    // the folder still has to be created.
    if (*dir) return std::move(**dir);
    const fs::path folder = root / ".orvane";
    std::error_code ec;
    // Creates `root` as well if it is missing, and reports no error if another thread or process
    // has made the folder in the meantime.
    fs::create_directories(folder, ec);
    if (ec) return base::fail(errors::io, fmt::format("could not create .orvane: {}", ec.message()));
    return folder;
}

// nullopt means the file is absent. A file that exists but is refused or cannot be read gives an
// error, so callers do not mistake it for a missing one.
base::Result<std::optional<std::string>> read_project_file(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return std::nullopt;
    if (fs::is_symlink(status))
        return base::fail(errors::bad_path, fmt::format("{} is a symlink: not read", path.string()));
    // Anything but a regular file (a folder, and also a pipe that would block the read) is refused.
    if (!fs::is_regular_file(status))
        return base::fail(errors::bad_path, fmt::format("{} is not a file", path.string()));
    // Checked first so that a huge file is not loaded into memory. If the size cannot be
    // determined, the read goes ahead and the check on the text's length still applies.
    const auto size = fs::file_size(path, ec);
    if (!ec && size > max_project_file_bytes) {
        return base::fail(errors::too_large,
                          fmt::format("{} is larger than {} bytes", path.string(), max_project_file_bytes));
    }
    auto text = base::read_file(path);
    if (!text) return base::fail(errors::io, fmt::format("could not read {}: {}", path.string(), text.error().message));
    // The file may have grown between the size check and the read.
    if (text->size() > max_project_file_bytes) {
        return base::fail(errors::too_large,
                          fmt::format("{} is larger than {} bytes", path.string(), max_project_file_bytes));
    }
    // Checked here so that callers can treat the text as UTF-8, for instance when they cut it by
    // characters.
    if (!base::is_valid_utf8(*text)) {
        return base::fail(errors::io,
                          fmt::format("could not read {}: stream did not contain valid UTF-8", path.string()));
    }
    return std::move(*text);
}

// nullopt covers both a missing .orvane and a missing config.json; an empty config.json is not
// absent and goes to the parser.
base::Result<std::optional<ProjectConfig>> read_project_config(const fs::path& root) {
    auto dir = orvane_dir(root);
    if (!dir) return std::unexpected(std::move(dir.error()));
    if (!*dir) return std::nullopt;
    auto text = read_project_file(**dir / "config.json");
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::nullopt;
    auto config = parse_project_config(**text);
    if (!config) {
        base::Error error = std::move(config).error();
        // Only the parser's messages need the file name added, since those from the two earlier
        // steps already contain the path. The error code is kept.
        error.message.insert(0, ".orvane/config.json: ");
        return std::unexpected(std::move(error));
    }
    return std::move(*config);
}

// Works on text alone, without file access. Sections are looked up by name, so their order in the
// file does not matter, but the order of the steps below does: envs must be filled before
// defaultEnv is checked against them.
base::Result<ProjectConfig> parse_project_config(std::string_view text) {
    auto parsed = base::parse_json(text);
    if (!parsed) return base::fail(errors::invalid_config, "not valid JSON: " + parsed.error().message);
    const nlohmann::json& doc = *parsed;
    if (!doc.is_object()) return base::fail(errors::invalid_config, "must be a JSON object");
    ProjectConfig config;
    // "$schema" is listed so that it causes no warning; nothing below reads it. std::less<> allows
    // lookups without building a std::string.
    static const std::set<std::string, std::less<>> known = {"project",     "$schema",    "envs",
                                                             "defaultEnv", "credentials", "collections"};
    for (const auto& [key, value] : doc.items()) {
        if (!known.contains(key)) config.warnings.push_back(fmt::format("unknown key {} ignored", quote_text(key)));
    }
    if (const auto it = doc.find("project"); it != doc.end()) {
        if (!it->is_string()) return base::fail(errors::invalid_config, "project must be a string");
        // A longer name is cut to 80 characters without a warning.
        config.project = std::string(base::truncate_chars(it->get_ref<const std::string&>(), 80));
    }
    if (const auto it = doc.find("envs"); it != doc.end()) {
        if (!it->is_object())
            return base::fail(errors::invalid_config, R"(envs must be an object of {"<name>": {"baseUrl": …}})");
        for (const auto& [name, value] : it->items()) {
            auto env = parse_env(name, value, config.warnings);
            if (!env) return std::unexpected(std::move(env.error()));
            config.envs.emplace(name, std::move(*env));
        }
    }
    if (const auto it = doc.find("defaultEnv"); it != doc.end()) {
        if (!it->is_string()) return base::fail(errors::invalid_config, "defaultEnv must be a string");
        const auto& name = it->get_ref<const std::string&>();
        // An empty string is refused as well, because no env can have an empty name. To have no
        // default, the key must be left out: null is not a string and fails above.
        if (!config.envs.contains(name)) {
            std::string names;
            for (const auto& [env_name, env] : config.envs) names += (names.empty() ? "" : ", ") + env_name;
            return base::fail(errors::invalid_config,
                              fmt::format("defaultEnv {} is not one of envs ({})", quote_text(name), names));
        }
        config.default_env = name;
    }
    if (const auto it = doc.find("credentials"); it != doc.end()) {
        if (!it->is_object()) {
            return base::fail(errors::invalid_config,
                              R"(credentials must be an object of {"<name>": {username, password, otpSecret, fields}})");
        }
        for (const auto& [name, value] : it->items()) {
            auto credential = parse_credential(name, value);
            if (!credential) return std::unexpected(std::move(credential.error()));
            config.credentials.emplace(name, std::move(*credential));
        }
    }
    if (const auto it = doc.find("collections"); it != doc.end()) {
        auto collections = parse_collections_config(*it, config.warnings);
        if (!collections) return std::unexpected(std::move(collections.error()));
        config.collections = std::move(*collections);
    }
    return config;
}

// Checks the shape of a reference and returns its kind and key. Whether the secret is actually set
// is not looked at. `label` is the path of the value in the file and starts each message.
base::Result<SecretRef> parse_secret_ref(const nlohmann::json& value, std::string_view label) {
    if (!value.is_object()) {
        return base::fail(errors::invalid_config,
                          fmt::format(R"({} must be {{"keychain": …}}, {{"env": …}} or {{"local": …}})", label));
    }
    // Two sources would leave open which one wins, and an empty object names none. Past this check
    // begin() is the one member.
    if (value.size() != 1)
        return base::fail(errors::invalid_config,
                          fmt::format("{} must have exactly one of keychain, env, local", label));
    const std::string& key = value.begin().key();
    const nlohmann::json& member = value.begin().value();
    SecretRef ref;
    if (key == "keychain") {
        ref.kind = SecretRef::Kind::Keychain;
    } else if (key == "env") {
        ref.kind = SecretRef::Kind::Env;
    } else if (key == "local") {
        ref.kind = SecretRef::Kind::Local;
    } else {
        return base::fail(errors::invalid_config,
                          fmt::format("{}: unknown secret source {} (use keychain, env or local)", label,
                                      quote_text(key)));
    }
    if (!member.is_string())
        return base::fail(errors::invalid_config, fmt::format("{}.{} must be a string", label, key));
    ref.value = member.get<std::string>();
    if (!is_valid_secret_key(ref.value)) {
        return base::fail(errors::invalid_config,
                          fmt::format("{}.{} must be 1-128 characters of letters, digits, . _ : -", label, key));
    }
    if (ref.kind == SecretRef::Kind::Env) {
        const bool upper = std::ranges::all_of(ref.value, [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        });
        // Comes on top of the general key check, which would let lower case, ".", ":" and "-"
        // through. "ORVANE_TEST_A" passes; "ORVANE_TEST_" with nothing after it and
        // "ORVANE_TEST_a" do not.
        if (!ref.value.starts_with(env_prefix) || ref.value.size() <= env_prefix.size() || !upper) {
            return base::fail(
                errors::invalid_config,
                fmt::format(
                    "{}.env must be an upper-case variable name starting with {} (e.g. {}DEVLAB_PASSWORD), so a config "
                    "cannot read other variables",
                    label, env_prefix, env_prefix));
        }
    }
    return ref;
}

// Checks ids, names and the form of the test ids, but not whether the tests exist;
// check_collection_tests does that against a list from the caller. An empty "tests" array is
// accepted.
base::Result<std::map<std::string, Collection>> parse_collections_config(const nlohmann::json& value,
                                                                         std::vector<std::string>& warnings) {
    if (!value.is_object()) {
        return base::fail(errors::invalid_config,
                          R"(collections must be an object of {"<id>": {"name": …, "tests": ["<test id>", …]}})");
    }
    std::map<std::string, Collection> out;
    for (const auto& [id, entry] : value.items()) {
        if (!is_valid_config_name(id)) {
            return base::fail(errors::invalid_config,
                              fmt::format("collections.{}: collection ids are 1-64 letters, digits, . _ -",
                                          quote_text(id)));
        }
        if (!entry.is_object())
            return base::fail(errors::invalid_config,
                              fmt::format("collections.{} must be an object with name and tests", id));
        const auto name = entry.find("name");
        // The order matters: get_ref throws on a value that is not a string, so the type is tested
        // first. A name of only white space counts as empty.
        if (name == entry.end() || !name->is_string() ||
            base::trim_white_space(name->get_ref<const std::string&>()).empty()) {
            return base::fail(errors::invalid_config,
                              fmt::format("collections.{}.name must be a non-empty string", id));
        }
        const auto tests = entry.find("tests");
        if (tests == entry.end() || !tests->is_array()) {
            return base::fail(errors::invalid_config,
                              fmt::format("collections.{}.tests must be an array of saved test ids", id));
        }
        Collection collection{id, collection_name(name->get_ref<const std::string&>()), {}};
        for (std::size_t i = 0; i < tests->size(); ++i) {
            const auto& test = (*tests)[i];
            if (!test.is_string() || !is_saved_test_id(test.get_ref<const std::string&>())) {
                return base::fail(
                    errors::invalid_config,
                    fmt::format(
                        "collections.{}.tests[{}] must be a saved test id (lowercase letters, digits and dashes)", id,
                        i));
            }
            const auto& test_id = test.get_ref<const std::string&>();
            // A repeated id is an error, not silently merged. The search is linear over a vector,
            // which keeps the tests in the order of the file.
            if (std::ranges::find(collection.tests, test_id) != collection.tests.end()) {
                return base::fail(errors::invalid_config,
                                  fmt::format("collections.{}.tests lists {} twice", id, test_id));
            }
            collection.tests.push_back(test_id);
        }
        for (const auto& [key, member] : entry.items()) {
            if (key != "name" && key != "tests") {
                warnings.push_back(fmt::format("collections.{}: unknown key {} ignored", id, quote_text(key)));
            }
        }
        out.emplace(id, std::move(collection));
    }
    return out;
}

std::string origin_text(const base::Url& url) { return url.origin().serialize(); }

// The set drops duplicates and sorts, so two envs on one origin give one entry and the result does
// not depend on env names.
std::vector<std::string> env_origins(const ProjectConfig& config) {
    std::set<std::string> origins;
    for (const auto& [name, env] : config.envs) origins.insert(origin_text(env.base_url));
    return {origins.begin(), origins.end()};
}

bool is_protected_env(const ProjectConfig& config, const ProjectEnv& env) {
    if (env.is_protected) return true;
    const std::string origin = origin_text(env.base_url);
    return std::ranges::any_of(config.envs, [&](const auto& entry) {
        return entry.second.is_protected && origin_text(entry.second.base_url) == origin;
    });
}

// nullopt means the test may run; otherwise the result is the refusal to show. A run without an
// env is not restricted, and `read_only` is taken as the caller gives it.
std::optional<std::string> check_protected_env(const ProjectConfig& config, const ProjectEnv* env,
                                               std::string_view test_id, bool read_only) {
    if (!env || read_only || !is_protected_env(config, *env)) return std::nullopt;
    return fmt::format(
        "test {} is not marked readOnly and env {} is protected: only tests with \"readOnly\": true in their header "
        "may run on a protected env. Run it on another env, or (if it really changes nothing) save it again with "
        "readOnly: true.",
        test_id, quote_text(env->name));
}

std::string join_base_url(const ProjectEnv& env, std::string_view target) {
    // A full address is returned unchanged, whatever its origin. The match is case-sensitive.
    if (target.starts_with("http://") || target.starts_with("https://")) return std::string(target);
    std::string base = env.base_url.href();
    while (base.ends_with('/')) base.pop_back();
    while (target.starts_with('/')) target.remove_prefix(1);
    // Both sides have lost their slashes at the seam, so exactly one is put back. "//other/x"
    // therefore stays below the base as "other/x", and an empty target gives the base with a
    // trailing slash.
    return base + "/" + std::string(target);
}

// Reports only the first collection, in id order, that lists unsaved tests, but names all of its
// missing ones: with "a" and "b" saved, a collection of a, c and d yields "c, d". nullopt when
// every listed test is saved.
std::optional<std::string> check_collection_tests(const ProjectConfig& config, const std::vector<std::string>& saved) {
    for (const auto& [id, collection] : config.collections) {
        std::string missing;
        for (const auto& test : collection.tests) {
            if (std::ranges::find(saved, test) == saved.end()) missing += (missing.empty() ? "" : ", ") + test;
        }
        if (!missing.empty()) {
            return fmt::format("collections.{}.tests: no saved test {} in .orvane/tests/ (test_list lists them)", id,
                               missing);
        }
    }
    return std::nullopt;
}

}  // namespace orvane::projects
