// Shared by the record writers that build one record in both key orders (ordered_json keeps insertion
// order, json sorts).
#pragma once
#include <optional>

namespace orvane::capture {

// Writes `key` only when the value is there: an absent field is left out, never written as null.
template <typename Json, typename T>
void put_opt(Json& out, const char* key, const std::optional<T>& value) {
    if (value) out[key] = *value;
}

}  // namespace orvane::capture
