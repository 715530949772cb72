#pragma once
#include <string>
#include <string_view>

namespace orvane::devmcp {

// Masking of secrets in free text before it is shown: JSON web tokens become "[redacted-jwt]";
// credentials after the words bearer, basic and token, vendor-prefixed keys and the values of
// sensitive keys in key=value and "key": "value" pairs become "[redacted]". Pure; the patterns are
// compiled once per process and shared by every thread.

enum class KeyClass { NotSensitive, Listed, Fragment, Ambiguous };

// Judges a name by its ASCII letters (lower-cased) and digits: one of the listed secret names, a name
// holding a secret word, or one of the ambiguous short names key, sig and code.
KeyClass is_sensitive_key(std::string_view name);

// A value that is long, mixes letters and digits and is not made of plain words or short numbers, or
// that the token passes would change.
bool looks_like_secret(std::string_view value);

// The token passes alone: JSON web tokens, scheme-word credentials, vendor tokens.
std::string redact_known_tokens(std::string_view text);

// The full free-text redaction. A text with nothing to mask comes back unchanged.
std::string redact_text(std::string_view text);

}  // namespace orvane::devmcp
