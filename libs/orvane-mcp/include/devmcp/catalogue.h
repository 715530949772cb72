#pragma once
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "devmcp/settings.h"
#include "devmcp/tool_outcome.h"

namespace orvane::devmcp {

enum class ToolGroup { Read, Navigate, Interact, Network, Console, Screenshot, Evaluate, Errors, Script, Tests };

struct ParamSpec {
    std::string_view name;
    std::string_view schema;  // a JSON Schema fragment as JSON text
    bool required = false;
    // Names the page the call takes its tab to, or opens a new tab at: the kept secrets' gate looks
    // there before the call. A parameter that only filters (page_performance's url) is not one.
    bool destination = false;
};

struct ToolCall;
// What runs a tool once the invoker has let the call through. Never throws.
using ToolBody = boost::asio::awaitable<ToolOutcome> (*)(ToolCall&);

// What holds for a tool wherever it is called from: each caller reads these off the row.
struct ToolTraits {
    bool chat = false;            // offered to the in-app chat
    bool batch_step = false;      // a batch may run it as one of its steps
    bool marks_page = false;      // in a recorded test, shown on the page where it acts before it runs
    bool recorded_step = false;   // in a recorded test, kept as an action of its step
    bool paused_by_play = false;  // held by ▶ Play's slow motion, pause and single step
    // Shows nothing of a tab's page, or withholds itself what a tab could show (list_tabs): a call that
    // names no tab waits for no tab's kept secrets.
    bool shows_no_page = false;
};

// One entry of the fixed catalogue; entries live for the whole process.
struct ToolSpec {
    std::string_view name;
    std::string_view description;
    std::span<const ParamSpec> params;
    ToolGroup group;
    bool acts_on_tab;
    ToolBody body;
    ToolTraits traits;
};

// The 44 tools in their fixed order (the order of tools/list and of every scan).
std::span<const ToolSpec> tool_catalogue();

// The exact name, or nullptr.
const ToolSpec* find_tool(std::string_view name);

// The parameter of the tool that names where a call takes its tab (ParamSpec::destination), or none.
const ParamSpec* destination_param(const ToolSpec&);

bool group_allowed(ToolGroup, const Groups&);
bool is_compact_tool(std::string_view name);

// What the tab list says about the tab a call names.
struct TabState {
    bool streaming = false;
    bool shared = false;
};

struct ToolAccessError {
    enum class Kind { DevModeOff, UnknownTool, GroupOff, TabUnavailable };
    Kind kind;
    std::string value;  // the cut name, the catalogue name or the tab id as given
    bool operator==(const ToolAccessError&) const = default;
};

std::string tool_access_error_text(const ToolAccessError&);

// Whether the sharing scope of the settings lets AI use the tab (developer mode aside).
bool tab_in_scope(const Settings&, const TabState&);

// The one availability rule every tool call passes. `tab` is the tab list's entry for `tab_id`, or
// nullopt when the call names no tab or the list has no such entry. Pure: no locks, no I/O.
std::expected<const ToolSpec*, ToolAccessError> check_tool_allowed(const Settings&, std::string_view tool_name,
                                                                   std::string_view tab_id,
                                                                   std::optional<TabState> tab);

// The tools/list entries for these settings: {name, description, inputSchema} each.
nlohmann::json list_allowed_tools(const Settings&);

// {type: "object", properties, required, additionalProperties: false}. A parameter schema that does
// not parse stands as an empty object.
nlohmann::json tool_input_schema(const ToolSpec&);

// The string member `name` of a call's arguments, or "missing string argument `name`".
base::Result<std::string> find_named_entry(const nlohmann::json* arguments, std::string_view name);

}  // namespace orvane::devmcp
