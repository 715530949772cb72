// Shared by the record writers (field order).
#pragma once
#include <optional>

#include <nlohmann/json.hpp>

namespace orvane::capture {

// Writes `key` only when the value is there: an absent field is left out, never written as null.
template <typename T>
void put_opt(nlohmann::ordered_json& out, const char* key, const std::optional<T>& value) {
    if (value) out[key] = *value;
}

}  // namespace orvane::capture
