// Shared by the record writers (field order).
#pragma once
#include <optional>

#include <nlohmann/json.hpp>

#include "capture/records.h"

namespace orvane::capture {

// Writes `key` only when the value is there: an absent field is left out, never written as null.
template <typename T>
void put_opt(nlohmann::ordered_json& out, const char* key, const std::optional<T>& value) {
    if (value) out[key] = *value;
}

// Headers as [name, value] pairs, in the order the page sent them.
inline nlohmann::ordered_json headers_json(const HeaderList& headers) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& [name, value] : headers) out.push_back(nlohmann::ordered_json::array({name, value}));
    return out;
}

}  // namespace orvane::capture
