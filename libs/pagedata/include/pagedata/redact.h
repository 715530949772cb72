#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace orvane::pagedata {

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

// Secrets in a parsed JSON value, in place: a member under a listed name becomes "[redacted]", under a
// name holding a secret word its strings do, under key, sig or code its strings that look like secrets;
// every other string gets the token passes. Keys never change; below `depth` 64 nothing is touched.
void redact_json_value(nlohmann::ordered_json& value, int depth = 0);

// A label or field name that says its field takes a secret (English and Spanish words: password,
// contraseña, clave, token, PIN, card number, código de verificación, ...). Substrings count, so
// "spinner" holds "pin".
bool is_sensitive_label(std::string_view label);

// A text for an action's one-line detail: cleaned, line breaks dropped, at most 100 characters.
std::string shorten_for_detail(std::string_view text);

// A query parameter whose value a URL never keeps: a listed name, one holding a secret word or
// "signature", or key, sig or code whatever the value.
bool is_sensitive_query_name(std::string_view name);

// A URL as the page capture keeps it: cleaned, without user name and password, known tokens in path
// segments (magic links) and a token-like fragment replaced by "[redacted]", the query written back in
// form-urlencoded form with the values of sensitive names as "%5Bredacted%5D"; at most 2048
// characters ("data:" URLs 64).
std::string redact_url(std::string_view text);

// A request or response body with credentials masked, judged by its lead (the body without leading
// white space): JSON is written back compact with sorted members; a body that starts like JSON but
// does not parse, holds white space, has no "=" or starts with "<" is free text; the rest is form data,
// written back in form-urlencoded form. Cut to at most 65,536 bytes on a character boundary and
// cleaned; `truncated` tells whether the cut removed something.
struct RedactedBody {
    std::string text;
    bool truncated = false;
};
RedactedBody redact_body(std::string_view body);

// Header and parameter names whose values are never kept.
bool is_sensitive_param_name(std::string_view name);

// One [name, value] element of a drained header list: the lower-cased name (1 to 128 printable ASCII
// bytes, no ":") and the cleaned, redacted value; nullopt rejects the element.
std::optional<std::pair<std::string, std::string>> read_header_pair(const nlohmann::json& element);
// The same from the element's parts: its name, and its value (empty when not a string), or none when
// the element has no second member.
std::optional<std::pair<std::string, std::string>> read_header_pair(std::string_view name,
                                                                    std::optional<std::string_view> value);

}  // namespace orvane::pagedata
