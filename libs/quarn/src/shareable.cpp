/*
 * Decides whether a web address can be passed on, and returns either a trimmed address or the
 * reason for refusing it. The fragment and known tracking parameters are removed first. The
 * remaining parameters are then checked by name and by value, and the first hit ends the check
 * with a refusal.
 */
#include "quarn/shareable.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"
#include "base/url.h"

namespace quarn {

namespace {

// Compared with the whole lower-cased name, so entries must be lower case. The utm_ family is
// matched by prefix in is_tracking instead.
constexpr std::array<std::string_view, 23> tracking_names = {
    "_ga",     "_gl",    "gclid",  "dclid",   "yclid",   "_hsmi",   "gclsrc",   "fbclid",     "twclid",     "ttclid",    "igshid", "mc_cid",
    "mc_eid",  "_hsenc", "msclkid", "srsltid", "mkt_tok", "vero_id", "ref_src", "ref_url", "wickedid", "oly_enc_id", "oly_anon_id"};

// Matched as whole names because they are short: as an ending, "key" would also hit "monkey".
constexpr std::array<std::string_view, 9> sensitive_names = {"key", "pwd", "sid", "sig", "otp", "jwt", "auth", "pass", "code"};

// Matched as endings, so "token" also covers "access_token" and "csrftoken".
constexpr std::array<std::string_view, 15> sensitive_endings = {
    "token",  "nonce",   "email",    "phone",     "apikey",    "secret",     "passwd",       "bearer",
    "ticket", "session", "password", "sessionid", "signature", "credential", "authorization"};

bool is_tracking(const std::string& lower) {
    return lower.starts_with("utm_") || std::find(tracking_names.begin(), tracking_names.end(), lower) != tracking_names.end();
}

bool is_sensitive(const std::string& lower) {
    if (std::find(sensitive_names.begin(), sensitive_names.end(), lower) != sensitive_names.end()) return true;
    return std::any_of(sensitive_endings.begin(), sensitive_endings.end(), [&](std::string_view end) { return lower.ends_with(end); });
}

// Judges a value by its shape. Apart from the eyJ case, it needs at least 40 characters, nothing
// outside letters, digits and the listed punctuation, and at least four digits and four letters. A
// long run of words joined by hyphens but without digits is therefore let through, and a single
// space rules a value out.
bool looks_secret(const std::string& value) {
    if (value.starts_with("eyJ") && value.find('.') != std::string::npos) return true;
    if (value.size() < 40) return false;
    std::size_t digits = 0, letters = 0;
    for (const char c : value) {
        if (c >= '0' && c <= '9') ++digits;
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ++letters;
        else if (std::string_view("%+-./=_").find(c) == std::string_view::npos) return false;
    }
    return digits > 3 && letters > 3;
}

}  // namespace

// A refusal over a parameter carries its name but not its value, so the caller can point at it
// without repeating the value.
std::variant<std::string, ShareRefusal> quarn_shareable(std::string_view text) {
    using Kind = ShareRefusal::Kind;
    auto url = base::Url::parse(text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->hostname().empty()) return ShareRefusal{Kind::NotWebUrl, {}};
    if (!url->username().empty() || !url->password().empty()) return ShareRefusal{Kind::HasCredentials, {}};
    // The fragment is dropped whole, since the checks below look only at query parameters.
    url->set_hash("");
    const base::FormPairs pairs = base::form_urlencoded_parse(url->query().value_or(""));
    base::FormPairs kept;
    for (const auto& pair : pairs)
        if (!is_tracking(base::to_ascii_lower(pair.first))) kept.push_back(pair);
    // Runs on what survived the tracking filter, so utm_email is removed rather than refused
    // although it ends in "email".
    for (const auto& [name, value] : kept) {
        if (is_sensitive(base::to_ascii_lower(name))) return ShareRefusal{Kind::SensitiveParameter, name};
        if (looks_secret(value)) return ShareRefusal{Kind::SecretLikeValue, name};
    }
    // Serializing again can change the escaping, so the query is rewritten only if something was
    // dropped; otherwise its original text stays.
    if (kept.empty()) url->set_search("");
    else if (kept.size() != pairs.size()) url->set_search(base::form_urlencoded_serialize(kept));
    return url->href();
}

}  // namespace quarn
