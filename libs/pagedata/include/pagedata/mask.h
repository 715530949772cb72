#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::pagedata {

// Masking of secrets that a test run typed. Pure; any thread.

// What every masked value becomes: six bullets.
inline constexpr std::string_view typed_secret_mask = "\u2022\u2022\u2022\u2022\u2022\u2022";

// Every occurrence of each typed secret of at least three characters becomes the mask, the longest
// secret first (so a short secret inside a longer one cannot leave the longer one's tail), then the
// known-token pass of redact_known_tokens.
std::string mask_dom_text(std::string_view text, const std::vector<std::string>& secrets);

// Every string anywhere in the value (not the keys) has each occurrence of the secret replaced by the
// mask. An empty secret changes nothing.
void mask_secrets_in_value(nlohmann::json& value, std::string_view secret);

}  // namespace orvane::pagedata
