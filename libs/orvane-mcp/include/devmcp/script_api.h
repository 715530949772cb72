#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "devmcp/settings.h"
#include "devmcp/tools.h"
#include "sandbox/sandbox.h"

namespace orvane::devmcp {

using sandbox::ScriptApiEntry;

// Every catalogue tool but run_script under its camelCase name, in catalogue order, then the four
// aliases. Built afresh for every run.
std::vector<ScriptApiEntry> script_api_names();

// "list_tabs" → "listTabs".
std::string camel_case_name(std::string_view tool_name);

// What orvane.help(topic) answers for these tool groups; an empty topic gives the overview.
std::string script_help_text(std::string_view topic, const Groups& groups);

// The orvane.* tool API plugged into one sandbox run: the function names, and help for these
// tool groups.
sandbox::SandboxHost script_sandbox_host(nlohmann::json context, std::shared_ptr<sandbox::ScriptEventSink> requests,
                                         const Groups& groups);

// The JSON value a script receives for a tool's successful outcome; images never pass.
nlohmann::ordered_json images_not_in_scripts(const ToolOutput& output);

}  // namespace orvane::devmcp
