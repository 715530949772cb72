// The manifest a plugin serves at "/.well-known/kivo.json", read with the strict record rules. Every
// endpoint path is held to the KIVO endpoint-path rule while reading. Plain values, any thread.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace orvane::plugins {

// `path` can hold ":name" segments that validate_action_params fills from a call's parameters, so
// treat it as a template, not a finished request path.
struct EndpointDef {
    std::string path;
    std::string method;
    std::optional<std::string> scope;
    std::optional<std::string> action;
    std::optional<std::string> description;
    std::optional<nlohmann::json> body_params;   // an object, members by name
    std::optional<nlohmann::json> query_params;  // an object, members by name
    bool deprecated = false;
};

struct AiHints {
    std::optional<std::string> locale;
    std::optional<std::string> rate_limit;
    // A sorted map: iteration follows the key, not the order of the manifest's text.
    std::map<std::string, nlohmann::json> extra;
};

struct AuthBlock {
    std::string type;
    std::optional<std::string> pair_endpoint;
    // Order matters: default_pairing_scopes gives its picks in this order.
    std::vector<std::string> scopes;
};

struct RealtimeDef {
    std::string transport;
    std::string endpoint;
    std::vector<std::string> event_types;
    std::optional<std::string> trigger;
};

// An unset size is distinct from 0, so test the optional before using the number.
struct Pagination {
    std::optional<std::string> strategy;
    std::optional<std::uint32_t> default_page_size;
    std::optional<std::uint32_t> max_page_size;
};

struct Versioning {
    std::optional<std::string> hints_version;
    std::optional<std::int64_t> last_updated;
};

struct PluginBlock {
    // Case counts in category_from_type: "music" gives Music, while "Music" falls through to
    // Generic.
    std::string type;
    // Validation reports an unsupported protocol under its own error kind, apart from the contract
    // errors.
    std::string protocol;
    std::optional<std::string> min_orvane_version;
    std::optional<std::string> instance_id;
};

// Owns all its text, so it may outlive the body it was read from.
struct PluginManifest {
    std::string service_id;
    std::string service_name;
    std::string kivo_version;
    std::string category;
    std::string base_url;
    std::vector<std::string> schema_types;
    std::vector<std::string> actions;
    std::vector<EndpointDef> endpoints;
    AuthBlock auth;
    std::vector<RealtimeDef> realtime;
    std::optional<Pagination> pagination;
    std::optional<nlohmann::json> search;
    PluginBlock plugin;
    AiHints ai_hints;
    std::optional<std::string> security_tier;
    std::optional<Versioning> versioning;
};

// Sees the body alone and so cannot tell whether it belongs to a given registry entry;
// validate_manifest takes the registry id and type for that.
base::JsonResult<PluginManifest> read_manifest(std::string_view body);

}  // namespace orvane::plugins
