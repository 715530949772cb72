#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::base {

// Lower-case hexadecimal, two digits per byte, no separators.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Standard base64 (RFC 4648 alphabet) with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict: padded length, standard alphabet only, padding only at the end, zero bits under the
// padding (canonical). nullopt otherwise.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// The value (0-63) of one character of the standard base64 alphabet; -1 for any other character.
int base64_value(char c);

}  // namespace orvane::base
