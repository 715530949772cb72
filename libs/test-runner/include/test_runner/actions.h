#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane::test_runner {

// What a tool call aimed at, from its arguments: "ref e12", or the locator's parts ("button \"Pay\"
// text \"Pay now\" nth 1"); nothing when the arguments name no target. Pure.
std::optional<std::string> action_target_json(const nlohmann::json& args);

// The target's label for captions: the locator's name (else its text), else the tool value's
// target name, else the ref; at most 60 characters, empty when none applies. Pure.
std::string action_target_label(const nlohmann::json& args, const nlohmann::json* tool_value);

// Whether a tool's value reports a failure: its "ok", "pass" or "met" is false.
bool reports_failure(const nlohmann::json& value);

}  // namespace orvane::test_runner
