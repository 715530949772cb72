#pragma once
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace orvane::agent_runtime {

// A whole number of zero or more, however the JSON value holds it (parsed replies keep such numbers
// unsigned, values built in code signed); nothing for fractions, negatives and anything else.
inline std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

}  // namespace orvane::agent_runtime
