#pragma once
#include <string_view>

namespace orvane::base {

// Whole-text wildcard match where "*" stands for any run of characters (the empty one too) and every
// other character matches itself, case included. Linear in practice: one backtrack point.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace orvane::base
