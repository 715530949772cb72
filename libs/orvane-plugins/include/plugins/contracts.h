// The built-in contracts of the known plugin types and what a manifest lacks against them. Fixed
// tables and pure functions over an immutable manifest: any thread.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/manifest.h"

namespace orvane::plugins {

enum class PluginCategory { Music, Video, Tasks, Notes, Messaging, Generic };
std::string_view category_name(PluginCategory);
// "music", "video", "tasks", "notes" or "messaging" exactly; anything else is generic.
PluginCategory category_from_type(std::string_view type);

struct ContractAction {
    std::string_view action;
    std::string_view path;
    std::string_view scope;
    bool post = false;
    bool confirm = false;
};

struct TypeContract {
    std::span<const ContractAction> required_actions;
    std::span<const ContractAction> optional_actions;
    std::span<const std::string_view> default_scopes;
    std::span<const std::string_view> required_verbs;
    std::span<const std::string_view> optional_verbs;
    std::string_view category;
    std::string_view event_name;
    std::string_view state_type;
    std::string_view state_scope;
    PluginCategory plugin_category = PluginCategory::Generic;
};
const TypeContract& contract_for(PluginCategory);

enum class GapKind {
    MissingRequired,
    MissingOptional,
    MissingRequiredVerb,
    MissingOptionalVerb,
    ActionWithoutEndpoint,
    NoStream,
    MissingStateEvent,
    UnknownType,
    CategoryMismatch,
};
std::string_view gap_kind_name(GapKind);

struct ContractGap {
    GapKind kind = GapKind::MissingOptional;
    std::optional<std::string> action;
    bool required = false;
    std::string message;
    bool operator==(const ContractGap&) const = default;
};
nlohmann::ordered_json to_json(const ContractGap&);

struct ResolvedEndpoint {
    std::optional<nlohmann::json> body_params;
    std::string action;
    std::string path;
    std::vector<std::string> scopes;
    std::optional<std::string> description;
    bool post = false;
    bool confirm = false;
    bool deprecated = false;
};

PluginCategory declared_category(const PluginManifest&);
std::vector<ContractGap> check_contract(const PluginManifest&);
// Generic when a required action or verb is missing, else the declared category.
PluginCategory effective_category(const PluginManifest&, std::span<const ContractGap>);
std::optional<ResolvedEndpoint> resolve_action(const PluginManifest&, std::string_view name);
std::optional<std::vector<std::string>> playback_verbs(const PluginManifest&);
// The scopes a pairing asks for when the UI names none: every offered scope for a generic plugin, else
// the offered scopes (manifest order) that the contract's defaults hold.
std::vector<std::string> default_pairing_scopes(const PluginManifest&);

}  // namespace orvane::plugins
