#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::pagedata {

// Masking of secrets that a test run typed. Pure; any thread.

// What every masked value becomes: six bullets.
inline constexpr std::string_view typed_secret_mask = "\u2022\u2022\u2022\u2022\u2022\u2022";

// Whether what a type call typed must be masked: the page flagged the field before typing, the call
// asked for it ("secret": true), the call failed (`result` is null), the result says "sensitive":
// true or names a "target" whose JSON text reads like a secret field's label, or the target that the
// arguments describe (the caller's one-line description, if any) does.
bool is_sensitive_target(const nlohmann::json& args, const nlohmann::json* result, bool page_flagged,
                         std::optional<std::string_view> described_target);
// The same for the call's outcome, whatever its error type.
template <typename E>
bool is_sensitive_target(const nlohmann::json& args, const std::expected<nlohmann::json, E>& outcome, bool page_flagged,
                         std::optional<std::string_view> described_target) {
    return is_sensitive_target(args, outcome ? &*outcome : nullptr, page_flagged, described_target);
}

// Every occurrence of the secret becomes the mask, in every form a page or a writer may put it in: as
// typed, percent-encoded (either case, mixed with plain bytes, "%20" or "+" for a space), JSON-escaped
// and as HTML character references. False when there was none.
bool mask_typed_secret(std::string& text, std::string_view secret);

// Every occurrence of each typed secret of at least three characters becomes the mask, in all the
// forms of mask_typed_secret, the longest secret first (so a short secret inside a longer one cannot
// leave the longer one's tail), then the known-token pass of redact_known_tokens.
std::string mask_dom_text(std::string_view text, const std::vector<std::string>& secrets);

// Every string anywhere in the value (not the keys) has each occurrence of the secret, in all the forms
// of mask_typed_secret, replaced by the mask. An empty secret changes nothing.
void mask_secrets_in_value(nlohmann::ordered_json& value, std::string_view secret);

}  // namespace orvane::pagedata
