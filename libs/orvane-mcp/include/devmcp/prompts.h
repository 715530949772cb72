#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace orvane::devmcp {

// The prompts/list entries: the one prompt the server offers.
nlohmann::json list_prompts();

// The prompts/get result for a prompt name and the request's arguments (nullptr when absent), or the
// error text that the handler answers as invalid params.
base::Result<nlohmann::json> build_prompt(std::string_view name, const nlohmann::json* arguments);

}  // namespace orvane::devmcp
