#include "plugins/ids.h"

#include <algorithm>

namespace orvane::plugins {
namespace {

bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool letter_or_digit(char c) { return lower_or_digit(c) || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_valid_plugin_id(std::string_view id) {
    if (id.empty() || id.size() > 64 || !lower_or_digit(id.front())) return false;
    return std::ranges::all_of(id, [](char c) { return lower_or_digit(c) || c == '_' || c == '-'; });
}

bool is_valid_pairing_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    return std::ranges::all_of(id, [](char c) { return letter_or_digit(c) || c == '_' || c == '-'; });
}

bool is_pairing_code(std::string_view code) {
    return code.size() == 6 && std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> is_usable_token(std::string_view token) {
    if (token.size() < 16 || token.size() > 512) return std::nullopt;
    const bool ok = std::ranges::all_of(token, [](char c) {
        return letter_or_digit(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == '=' || c == '_' || c == '~';
    });
    if (!ok) return std::nullopt;
    return std::string(token);
}

bool is_valid_scope_name(std::string_view scope) {
    if (scope.empty() || scope.size() > 64) return false;
    return std::ranges::all_of(scope, [](char c) { return lower_or_digit(c) || c == '-' || c == '.' || c == ':' || c == '_'; });
}

bool is_valid_action_name(std::string_view action) {
    if (action.empty() || action.size() > 128) return false;
    return std::ranges::all_of(action, [](char c) { return letter_or_digit(c) || c == '-' || c == '.' || c == '_'; });
}

}  // namespace orvane::plugins
