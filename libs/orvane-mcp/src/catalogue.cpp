/*
 * Looks up tools in the static catalogue and decides which of them a caller may see and use.
 * list_allowed_tools filters the listing and check_tool_allowed judges a single call; both go
 * through group_allowed, so a tool whose group is off is neither listed nor accepted. The compact
 * setting shortens the listing only.
 */
#include "devmcp/catalogue.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/json.h"
#include "base/unicode.h"
#include "catalogue_table.h"
#include "test_runner/host.h"

namespace orvane::devmcp {
namespace {

// The names must match the catalogue's spelling, since a misspelt one would simply never be
// listed.
constexpr std::array<std::string_view, 9> compact_tools = {
    "list_tabs", "open_tab", "snapshot", "errors", "screenshot", "run_script", "test_run", "test_run_get", "test_open_in_orvane"};

}  // namespace

std::span<const ToolSpec> tool_catalogue() { return detail::catalogue_table(); }

// The pointer refers to the static table and stays valid for the whole run; an unknown name gives
// null.
const ToolSpec* find_tool(std::string_view name) {
    for (const ToolSpec& spec : tool_catalogue()) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

// Null for a tool with no parameter marked as a destination. For navigate it skips tabId and
// returns url.
const ParamSpec* destination_param(const ToolSpec& spec) {
    for (const ParamSpec& param : spec.params) {
        if (param.destination) return &param;
    }
    return nullptr;
}

bool group_allowed(ToolGroup group, const Groups& g) {
    switch (group) {
    case ToolGroup::Read:
        return g.read;
    case ToolGroup::Navigate:
        return g.navigate;
    case ToolGroup::Interact:
        return g.interact;
    case ToolGroup::Network:
        return g.network;
    case ToolGroup::Console:
        return g.console;
    case ToolGroup::Screenshot:
        return g.screenshot;
    case ToolGroup::Evaluate:
        return g.evaluate;
    case ToolGroup::Errors:
        // Either group is enough, because the inbox mixes entries of both: with console off and
        // network on, errors is still allowed.
        return g.console || g.network;
    case ToolGroup::Script:
        return g.script;
    case ToolGroup::Tests:
        // Needs both switches, so turning scripts off also turns every test tool off.
        return g.tests && g.script;
    }
    return false;
}

bool is_compact_tool(std::string_view name) {
    return std::ranges::find(compact_tools, name) != compact_tools.end();
}

std::string tool_access_error_text(const ToolAccessError& error) {
    switch (error.kind) {
    case ToolAccessError::Kind::DevModeOff:
        return "Developer mode is off in Orvane";
    case ToolAccessError::Kind::UnknownTool:
        return "unknown tool " + error.value;
    case ToolAccessError::Kind::GroupOff:
        return fmt::format("the {} tool is turned off by the user (Orvane → Settings → Developer)", error.value);
    case ToolAccessError::Kind::TabUnavailable:
        return test_runner::tab_unavailable_text(error.value);
    }
    return {};
}

// A streaming tab is reachable only in the widest scope, even when it is marked as shared.
bool tab_in_scope(const Settings& settings, const TabState& tab) {
    switch (settings.scope) {
    case SharingScope::shared: return !tab.streaming && tab.shared;
    case SharingScope::browser: return !tab.streaming;
    case SharingScope::browser_and_streaming: return true;
    }
    return false;
}

// The checks run from general to specific, and the first failure decides the error. Settings being
// off hides even whether a tool exists, and a switched-off group is reported before the tab is
// looked at.
std::expected<const ToolSpec*, ToolAccessError> check_tool_allowed(const Settings& settings, std::string_view tool_name,
                                                                   std::string_view tab_id,
                                                                   std::optional<TabState> tab) {
    using Kind = ToolAccessError::Kind;
    if (!settings.enabled) return std::unexpected(ToolAccessError{Kind::DevModeOff, {}});
    const ToolSpec* spec = find_tool(tool_name);
    if (spec == nullptr) {
        // The name comes from the caller, so the copy put into the error text is cut to 64
        // characters.
        return std::unexpected(ToolAccessError{Kind::UnknownTool, std::string(base::truncate_chars(tool_name, 64))});
    }
    if (!group_allowed(spec->group, settings.groups)) {
        return std::unexpected(ToolAccessError{Kind::GroupOff, std::string(spec->name)});
    }
    if (spec->acts_on_tab) {
        // A tab that does not exist and one outside the scope give the same error, so the caller
        // cannot tell them apart.
        if (!tab || !tab_in_scope(settings, *tab)) {
            return std::unexpected(ToolAccessError{Kind::TabUnavailable, std::string(tab_id)});
        }
    }
    return spec;
}

nlohmann::json tool_input_schema(const ToolSpec& spec) {
    nlohmann::json properties = nlohmann::json::object();
    nlohmann::json required = nlohmann::json::array();
    for (const ParamSpec& param : spec.params) {
        auto schema = base::parse_json(param.schema);
        // Schema text that does not parse falls back to an empty object, which in JSON Schema
        // accepts any value; the parameter stays listed.
        properties[std::string(param.name)] = schema ? std::move(*schema) : nlohmann::json::object();
        if (param.required) required.push_back(param.name);
    }
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)},
            {"additionalProperties", false}};
}

nlohmann::json list_allowed_tools(const Settings& settings) {
    nlohmann::json tools = nlohmann::json::array();
    if (!settings.enabled) return tools;
    // Compact applies only while scripts are allowed, because run_script is what reaches the tools
    // left out of the short list. With the script group off, the full list of permitted tools is
    // given.
    const bool compact = settings.compactTools && settings.groups.script;
    for (const ToolSpec& spec : tool_catalogue()) {
        if (!group_allowed(spec.group, settings.groups)) continue;
        if (compact && !is_compact_tool(spec.name)) continue;
        tools.push_back({{"name", spec.name}, {"description", spec.description}, {"inputSchema", tool_input_schema(spec)}});
    }
    return tools;
}

// A missing argument object, a missing key and a value that is not a string all end in the same
// error.
base::Result<std::string> find_named_entry(const nlohmann::json* arguments, std::string_view name) {
    if (arguments != nullptr && arguments->is_object()) {
        const auto it = arguments->find(name);
        if (it != arguments->end() && it->is_string()) return it->get<std::string>();
    }
    return base::fail(base::ErrorCode::InvalidData, fmt::format("missing string argument `{}`", name));
}

}  // namespace orvane::devmcp
