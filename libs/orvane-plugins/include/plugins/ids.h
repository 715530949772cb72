// The name rules of the plugin protocol. Pure functions, safe on any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orvane::plugins {

// 1 to 64 bytes: a lower-case ASCII letter or digit, then lower-case letters, digits, "_" or "-".
bool is_valid_plugin_id(std::string_view id);
// 1 to 128 ASCII letters, digits, "-" or "_".
bool is_valid_pairing_id(std::string_view id);
// Exactly six ASCII digits.
bool is_pairing_code(std::string_view code);
// 16 to 512 bytes of ASCII letters, digits and "+-./=_~": the token back, or none.
std::optional<std::string> is_usable_token(std::string_view token);
// 1 to 64 bytes of a-z, 0-9, "-", ".", ":", "_".
bool is_valid_scope_name(std::string_view scope);
// 1 to 128 bytes of ASCII letters, digits, "-", ".", "_".
bool is_valid_action_name(std::string_view action);

}  // namespace orvane::plugins
