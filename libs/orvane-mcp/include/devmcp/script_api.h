#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "devmcp/settings.h"
#include "devmcp/tools.h"

namespace orvane::devmcp {

// One function of the global `orvane` inside a script, and the tool it calls.
struct ScriptApiEntry {
    std::string name;
    std::string tool;
};

// Every catalogue tool but run_script under its camelCase name, in catalogue order, then the four
// aliases. Built afresh for every run.
std::vector<ScriptApiEntry> script_api_names();

// "list_tabs" → "listTabs".
std::string camel_case_name(std::string_view tool_name);

// What orvane.help(topic) answers for these tool groups; an empty topic gives the overview.
std::string script_help_text(std::string_view topic, const Groups& groups);

// The JSON value a script receives for a tool's successful outcome; images never pass.
nlohmann::json images_not_in_scripts(const ToolOutput& output);

}  // namespace orvane::devmcp
