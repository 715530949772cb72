#pragma once
#include <expected>
#include <memory>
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
// typed, percent-encoded (either case, mixed with plain bytes, "%20" or "+" for a space), JSON-escaped,
// as HTML character references, and in base64 (standard or URL-safe, padded or not, at any of the
// three byte offsets inside a longer value; for three bytes or more). Invisible characters a page put
// between the secret's characters (controls, zero-width characters, direction marks, the word joiner,
// the byte-order mark) are masked with it, so text normalised later cannot rejoin it. False when there
// was none.
bool mask_typed_secret(std::string& text, std::string_view secret);

// Secrets shorter than this many characters are not masked where a set of secrets is: one or two
// characters would mask every match.
inline constexpr std::size_t shortest_masked_secret = 3;
// Whether a secret is at least that long: the only ones held, kept and masked as a set.
bool is_maskable_secret(std::string_view secret);

namespace detail {
struct SecretForms;
}

// A set of secrets prepared once for masking many texts: each in all the forms of mask_typed_secret,
// the longest first (so a short secret inside a longer one cannot leave the longer one's tail). Each
// secret is taken once. Immutable once built; any thread; copies share what was prepared.
class SecretMask {
public:
    SecretMask();
    // The secrets of at least shortest_masked_secret characters.
    explicit SecretMask(const std::vector<std::string>& secrets);
    // Every secret that is not empty, however short: for values that the user named as secrets.
    static SecretMask of_any_length(const std::vector<std::string>& secrets);

    bool empty() const;
    // Every occurrence in a text.
    void mask(std::string& text) const;
    // Every occurrence in every string anywhere in the value, its keys too: two keys that come out
    // alike stay apart, the later with " (2)", " (3)", ... after it.
    void mask(nlohmann::ordered_json& value) const;
    // A text that may hold a JSON document, as a tool's answer does: when it is one JSON value, only
    // inside its strings, keys and numbers (a number that holds a secret becomes a string of the mask),
    // written again on one line or one member per line as it came, so the text stays JSON whatever the
    // secrets are; otherwise as mask(text).
    void mask_json_text(std::string& text) const;

private:
    SecretMask(const std::vector<std::string>& secrets, std::size_t min_chars);
    // Shared: a copy is cheap, so a prepared mask can be handed out again while the secrets stay.
    std::shared_ptr<const std::vector<detail::SecretForms>> m_forms;
};

// The secrets masked in the text (SecretMask), then the known-token pass of redact_known_tokens.
std::string mask_dom_text(std::string_view text, const std::vector<std::string>& secrets);

// Every string anywhere in the value, its keys too, has each occurrence of the secret, in all the forms
// of mask_typed_secret, replaced by the mask, as SecretMask::mask does. An empty secret changes nothing.
void mask_secrets_in_value(nlohmann::ordered_json& value, std::string_view secret);

}  // namespace orvane::pagedata
