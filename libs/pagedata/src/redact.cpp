/*
 * Replaces credentials in free text, URLs, bodies, JSON trees and header pairs with a marker. Two
 * kinds of evidence drive it: is_sensitive_key grades a name into a KeyClass, and
 * redact_known_tokens finds tokens by their shape, whatever name they stand under. redact_body
 * picks the route by the look of the body: JSON goes through redact_json, form data through
 * rewrite_form, the rest through redact_text. redact_url takes a URL apart and treats user info,
 * path, query and fragment by different rules. The one shared state is the set of compiled
 * patterns, built once and then read.
 */
#include "pagedata/redact.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "base/json.h"
#include "base/regex.h"
#include "base/unicode.h"
#include "base/url.h"
#include "pagedata/page_text.h"

namespace orvane::pagedata {

namespace {

constexpr std::string_view marker = "[redacted]";
constexpr std::string_view quoted_marker = "\"[redacted]\"";

// Compared whole with the output of key_normal_form, so an entry must be lower-case ASCII letters
// and digits without separators: "Set-Cookie" is found as "setcookie", and an entry written
// "set-cookie" would match nothing.
constexpr std::array<std::string_view, 44> sensitive_key_names{
    "password",   "passwd",        "pwd",       "passcode",      "passphrase",    "secret",        "token",
    "accesstoken", "refreshtoken", "idtoken",   "authtoken",     "bearertoken",   "sessiontoken",  "apikey",
    "xapikey",    "apisecret",     "clientsecret", "privatekey", "secretkey",     "accesskey",     "secretaccesskey",
    "authorization", "proxyauthorization", "auth", "cookie",     "setcookie",     "session",       "sessionid",
    "sid",        "otp",           "totp",      "mfacode",       "pin",           "cvv",           "cvc",
    "csrf",       "csrftoken",     "xsrf",      "xsrftoken",     "codeverifier",  "signature",     "credential",
    "credentials", "jwt"};

// Searched for anywhere inside the normal form, which catches names with a prefix or suffix:
// "db_password_2" becomes "dbpassword2" and holds "password". Ordinary names such as "max_tokens"
// match too, so callers treat this class with more care than a listed name.
constexpr std::array<std::string_view, 11> sensitive_key_fragments{
    "password", "passwd", "secret", "token", "apikey", "privatekey", "credential", "cookie", "sessionid", "authorization", "accesskey"};

struct Patterns {
    base::Regex key_value, jwt, auth_word, vendor;
};

base::Regex must_compile(std::string_view pattern) {
    // Constant patterns: a failure here is a programming error caught by the tests.
    return *base::Regex::compile(pattern);
}

// Built on first use; shared read-only by every thread.
const Patterns& patterns() {
    // The callbacks rely on the group numbers. In key_value, group 1 is the name's opening quote,
    // 2 the name, 3 its closing quote with the separator, 4 the value; a quoted value may lack its
    // closing quote, as in text cut short. In auth_word, 1 is the scheme word, 2 the white space,
    // 3 the credential. The initialiser order must follow the members of Patterns.
    static const Patterns p{
        must_compile(R"re(("?)([A-Za-z_][\w.-]{0,63})("?\s*[:=]\s*)("(?:[^"\\]|\\.)*"?|[^\s,&;}\]"]+))re"),
        must_compile(R"re(eyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*)re"),
        must_compile(R"re((?i)\b(bearer|basic|token)(\s+)([A-Za-z0-9._~+/=-]{8,}))re"),
        must_compile(R"re(\b(?:(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{8,})re"
                     R"re(|whsec_[A-Za-z0-9]{16,})re"
                     R"re(|sk-(?:proj-|ant-)?[A-Za-z0-9_-]{20,})re"
                     R"re(|gh[pousr]_[A-Za-z0-9]{20,})re"
                     R"re(|github_pat_[A-Za-z0-9_]{20,})re"
                     R"re(|xox[baprs]-[A-Za-z0-9-]{10,})re"
                     R"re(|(?:AKIA|ASIA)[A-Z0-9]{16})re"
                     R"re(|AIza[A-Za-z0-9_-]{35})re"
                     R"re(|glpat-[A-Za-z0-9_-]{20,})re"
                     R"re(|npm_[A-Za-z0-9]{36}))re"),
    };
    return p;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Drops everything but ASCII letters and digits and lowers the letters, so spellings of one name
// meet: "X-Api-Key", "x_api_key" and "xApiKey" all give "xapikey". A name without such characters
// gives an empty string.
std::string key_normal_form(std::string_view name) {
    std::string out;
    for (const char c : name) {
        if (is_ascii_digit(c)) out += c;
        else if (is_ascii_letter(c)) out += static_cast<char>(c | 0x20);
    }
    return out;
}

// A search that hits the engine's limits leaves the text as it was: masking is best effort, output
// is never lost.
std::string replace(const base::Regex& re, std::string_view text, const std::function<std::string(const base::RegexMatch&)>& fn) {
    auto out = re.replace_all(text, fn);
    return out ? std::move(*out) : std::string(text);
}

// What a text could hold, from one cheap scan for the literals that each pattern needs: most texts
// hold none of them, and the scan costs a fraction of running a pattern at every position.
struct TokenHints {
    bool jwt = false;          // "eyJ"
    bool scheme_word = false;  // bearer, basic or token in any case
    bool vendor = false;       // "_", "-" (every vendor prefix holds one) or a cloud key prefix
};

// Errs towards true: a false hint costs one needless pattern run, while a missing one would skip
// the pattern and leave the token in the text. A new alternative in a pattern therefore needs its
// literal covered here as well.
TokenHints token_hints(std::string_view text) {
    TokenHints hints;
    const auto at = [&](std::size_t i, std::string_view word, bool any_case) {
        // The subtraction cannot wrap, because the loop below calls this with i less than
        // text.size().
        if (text.size() - i < word.size()) return false;
        for (std::size_t k = 0; k < word.size(); ++k) {
            const char c = any_case ? static_cast<char>(text[i + k] | 0x20) : text[i + k];
            if (c != word[k]) return false;
        }
        return true;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case 'e': hints.jwt = hints.jwt || at(i, "eyJ", false); break;
        case 'b':
        case 'B': hints.scheme_word = hints.scheme_word || at(i, "bearer", true) || at(i, "basic", true); break;
        case 't':
        case 'T': hints.scheme_word = hints.scheme_word || at(i, "token", true); break;
        case '_':
        case '-': hints.vendor = true; break;
        case 'A': hints.vendor = hints.vendor || at(i, "AKIA", false) || at(i, "ASIA", false) || at(i, "AIza", false); break;
        // The scheme words ignore case by Unicode rules: the Kelvin sign matches "k", the long s "s".
        case '\xE2': hints.scheme_word = hints.scheme_word || at(i, "\u212A", false); break;
        case '\xC5': hints.scheme_word = hints.scheme_word || at(i, "\u017F", false); break;
        default: break;
        }
        // Stands outside the switch, so this break ends the loop: once all three hints are set,
        // the rest of the text can add nothing.
        if (hints.jwt && hints.scheme_word && hints.vendor) break;
    }
    return hints;
}

// "token" is also an everyday word, so what follows it must hold both a digit and a letter: "token
// authentication" stays, "token abc12345" becomes "token [redacted]". After bearer or basic, a run
// of eight allowed characters is enough.
std::string scheme_word_replace(std::string_view text) {
    return replace(patterns().auth_word, text, [](const base::RegexMatch& m) {
        // Groups 1 to 3 are not optional in auth_word, so a match has them set and they can be
        // dereferenced.
        const std::string_view word = *m.group(1);
        const std::string_view value = *m.group(3);
        if (base::to_ascii_lower(word) == "token" &&
            (std::ranges::none_of(value, is_ascii_digit) || std::ranges::none_of(value, is_ascii_letter)))
            return std::string(m.text());
        return std::string(word) + std::string(*m.group(2)) + std::string(marker);
    });
}

std::string scheme_word_pass(std::string_view text) {
    return token_hints(text).scheme_word ? scheme_word_replace(text) : std::string(text);
}

}  // namespace

// The exact list is tried before the fragments, since "password" stands in both and the listed
// class is masked more strictly. So "token" is Listed, "maxTokens" Fragment, "key" Ambiguous, and
// "monkey" NotSensitive, because the ambiguous names must match whole.
KeyClass is_sensitive_key(std::string_view name) {
    const std::string form = key_normal_form(name);
    if (form.empty()) return KeyClass::NotSensitive;
    if (std::ranges::find(sensitive_key_names, form) != sensitive_key_names.end()) return KeyClass::Listed;
    for (const std::string_view fragment : sensitive_key_fragments)
        if (form.find(fragment) != std::string::npos) return KeyClass::Fragment;
    if (form == "key" || form == "sig" || form == "code") return KeyClass::Ambiguous;
    return KeyClass::NotSensitive;
}

// Tells random-looking values from readable ones. The value is plain when its parts between "-",
// ".", "/", "_" and "~" are letters alone or numbers of up to four digits: "release-2024-notes" is
// plain, "a108a0f386e90b8d" is not. A value that is not plain counts as a secret from 16
// characters on, if it mixes letters and digits and holds no character outside the set below.
bool looks_like_secret(std::string_view raw) {
    const std::string_view value = base::trim_white_space(raw);
    bool plain = true;
    std::size_t start = 0;
    // "<=" also visits the empty segment after a trailing separator and lets an empty value run
    // once. An empty segment passes as letters, so it leaves the value plain; the step past end
    // then stops the loop.
    while (start <= value.size()) {
        std::size_t end = value.find_first_of("-./_~", start);
        if (end == std::string_view::npos) end = value.size();
        const std::string_view segment = value.substr(start, end - start);
        const bool letters = std::ranges::all_of(segment, is_ascii_letter);
        const bool short_number = segment.size() <= 4 && std::ranges::all_of(segment, is_ascii_digit);
        if (!letters && !short_number) plain = false;
        start = end + 1;
    }
    if (!plain && value.size() >= 16 &&
        std::ranges::all_of(value, [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || std::string_view("+-./=_~").find(c) != std::string_view::npos; }) &&
        std::ranges::any_of(value, is_ascii_digit) && std::ranges::any_of(value, is_ascii_letter))
        return true;
    // A short or plain value, or one with other characters, still counts when a known token shape
    // is in it, such as "Bearer abcdefgh".
    return redact_known_tokens(value) != value;
}

// The JWT pass comes first, so "Bearer eyJ..." ends as "Bearer [redacted-jwt]": the opening
// bracket is not among the characters auth_word accepts, and the more telling marker stays.
std::string redact_known_tokens(std::string_view text) {
    TokenHints hints = token_hints(text);
    std::string out(text);
    // A replacement changes the text, so the hints are taken again for the next pass.
    if (hints.jwt) {
        out = replace(patterns().jwt, out, [](const base::RegexMatch&) { return std::string("[redacted-jwt]"); });
        hints = token_hints(out);
    }
    if (hints.scheme_word) {
        std::string next = scheme_word_replace(out);
        // The hint is weaker than the pattern: "a basic plan" sets it, yet "plan" is too short to
        // be replaced. The text is scanned again just when it changed.
        if (next != out) {
            out = std::move(next);
            hints = token_hints(out);
        }
    }
    if (hints.vendor) out = replace(patterns().vendor, out, [](const base::RegexMatch&) { return std::string(marker); });
    return out;
}

std::string redact_text(std::string_view text) {
    // Has to run before the key pass. In "Authorization: Bearer abcdefgh12" the unquoted value
    // ends at the space, so the key pass alone would mask "Bearer" and leave the credential behind
    // without the word that gives it away. With this order the result is "Authorization:
    // [redacted] [redacted]".
    std::string out = scheme_word_pass(text);
    out = replace(patterns().key_value, out, [](const base::RegexMatch& m) {
        const std::string_view value = *m.group(4);
        const bool quoted = value.starts_with('"');
        bool masked = false;
        switch (is_sensitive_key(*m.group(2))) {
        case KeyClass::Listed: masked = true; break;
        case KeyClass::Fragment:
            // An unquoted number under a fragment name is taken for a count or a setting:
            // max_tokens=4096 stays, while max_tokens="4096" and db_token=x91 are masked.
            masked = quoted || !std::ranges::all_of(value, [](char c) { return is_ascii_digit(c) || c == '.'; });
            break;
        case KeyClass::Ambiguous: {
            // The quotes come off first, since looks_like_secret accepts no quote among a secret's
            // characters. Either end is stripped by itself, as the closing quote may be missing.
            std::string_view inner = value;
            while (inner.starts_with('"')) inner.remove_prefix(1);
            while (inner.ends_with('"')) inner.remove_suffix(1);
            masked = looks_like_secret(inner);
            break;
        }
        case KeyClass::NotSensitive: break;
        }
        if (!masked) return std::string(m.text());
        // Name, quotes and separator are put back as they were, and a quoted value gets the quoted
        // marker, so JSON-like text keeps its form: "password": "hunter2" becomes "password":
        // "[redacted]".
        return std::string(*m.group(1)) + std::string(*m.group(2)) + std::string(*m.group(3)) +
               std::string(quoted ? quoted_marker : marker);
    });
    // Catches tokens that stand under no telling name, such as a JWT in the middle of a sentence.
    return redact_known_tokens(out);
}


namespace {

// Matched as substrings of the lower-cased label, so stems work: "contraseñ" covers both
// "contraseña" and "contraseñas". Entries must be lower case.
constexpr std::array<std::string_view, 13> sensitive_label_words{
    "pass", "contraseñ", "clave", "secret", "token", "pin", "otp", "cvv", "cvc", "card number", "tarjeta", "código de verificación",
    "one-time"};

constexpr int max_json_depth = 64;

// The value must hold a string, since get_ref throws on another type. It is assigned just when the
// redaction changed something.
void redact_string(nlohmann::ordered_json& value) {
    std::string redacted = redact_known_tokens(value.get_ref<const std::string&>());
    if (redacted != value.get_ref<const std::string&>()) value = std::move(redacted);
}

void redact_json(nlohmann::ordered_json& value, int depth) {
    // Bounds the recursion and with it the stack: depth 64 is still walked, a value at depth 65 is
    // left as it is.
    if (depth > max_json_depth) return;
    if (value.is_string()) {
        redact_string(value);
        return;
    }
    if (value.is_array()) {
        for (auto& element : value) redact_json(element, depth + 1);
        return;
    }
    if (!value.is_object()) return;
    // The object judges its scalar members itself, so they are decided even one level past the cap.
    for (auto it = value.begin(); it != value.end(); ++it) {
        nlohmann::ordered_json& member = it.value();
        if (member.is_structured()) {
            redact_json(member, depth + 1);
            continue;
        }
        if (member.is_null()) continue;
        switch (is_sensitive_key(it.key())) {
        // Numbers and booleans under a listed name are masked too, so {"pin": 1234} becomes
        // {"pin": "[redacted]"} and the member's type turns into string. The fragment case below
        // leaves them, which keeps {"max_tokens": 4096}.
        case KeyClass::Listed: member = std::string(marker); break;
        case KeyClass::Fragment:
            if (member.is_string()) member = std::string(marker);
            break;
        case KeyClass::Ambiguous:
            if (!member.is_string()) break;
            if (looks_like_secret(member.get_ref<const std::string&>())) member = std::string(marker);
            else redact_string(member);
            break;
        case KeyClass::NotSensitive:
            if (member.is_string()) redact_string(member);
            break;
        }
    }
}

// A path segment written back after redaction: everything but unreserved and sub-delimiter
// characters percent-encoded, so a decoded "/", "?", "#" or "%" cannot change the URL's shape.
std::string encode_path_segment(std::string_view text) {
    // The square brackets are kept so that the marker stays readable in a path.
    static constexpr std::string_view keep = "-._~!$&'()*+,;=:@[]";
    std::string out;
    for (const char c : text) {
        if (is_ascii_letter(c) || is_ascii_digit(c) || keep.find(c) != std::string_view::npos) {
            out += c;
        } else {
            // Without the cast, a byte above 0x7F would be negative where char is signed and would
            // not print as two hex digits. "é" gives "%C3%A9".
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return out;
}

// The known-token pass on each segment of a hierarchical path: a magic-link token must not survive.
// Only a segment that changed is rewritten.
void redact_path_tokens(base::Url& url) {
    if (url.has_opaque_path()) return;
    const std::string path = url.pathname();
    std::string out;
    bool changed = false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view segment = std::string_view(path).substr(start, end - start);
        // Tokens are looked for in the decoded segment, because escapes can hide their shape:
        // "Bearer%20abcdefgh" matches once "%20" is a space. An unchanged segment is copied in its
        // first encoding, so its escapes survive exactly.
        const std::string decoded = base::percent_decode(segment);
        const std::string redacted = redact_known_tokens(decoded);
        if (redacted != decoded) {
            out += encode_path_segment(redacted);
            changed = true;
        } else {
            out += segment;
        }
        // Puts back the separators between segments but adds none after the last, so "/a/b" and
        // "/a/" keep their slashes.
        if (end < path.size()) out += '/';
        start = end + 1;
    }
    if (changed) url.set_pathname(out);
}

// A body's pair: hidden under a secret name, or under key, sig or code when the value looks like one.
bool masks_body_param(std::string_view name, std::string_view value) {
    switch (is_sensitive_key(name)) {
    case KeyClass::Listed:
    case KeyClass::Fragment: return true;
    case KeyClass::Ambiguous: return looks_like_secret(value);
    case KeyClass::NotSensitive: return false;
    }
    return false;
}

// Form data written back pair by pair in form-urlencoded form (a bare name gains "=", empty pairs go,
// the marker shows as "%5Bredacted%5D"); `hide` says which values become the marker, and `other`
// rewrites the rest.
template <typename Hide, typename Other>
std::string rewrite_form(std::string_view text, Hide hide, Other other) {
    base::FormPairs pairs = base::form_urlencoded_parse(text);
    for (auto& [name, value] : pairs) {
        // hide must see the value before other moves it away. Both work on decoded text, and a
        // repeated name has its pairs judged one by one.
        if (hide(name, value)) {
            value = std::string(marker);
        } else {
            value = other(std::move(value));
        }
    }
    return base::form_urlencoded_serialize(pairs);
}

bool has_white_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = base::decode_utf8_at(text, i);
        if (base::is_white_space(c.code)) return true;
        // Advances by at least one byte, so a decode that reports length zero cannot stall the
        // loop.
        i += std::max<std::size_t>(c.length, 1);
    }
    return false;
}

}  // namespace

// Works on the lower-cased name with its separators kept, hence "set-cookie" with the dash. The
// cookie names must match whole, while the words below match anywhere, as "key" does in
// "x-api-key".
bool is_sensitive_param_name(std::string_view name) {
    const std::string lower = base::to_ascii_lower(name);
    if (lower == "cookie" || lower == "set-cookie" || lower == "set-cookie2" || lower == "authorization" ||
        lower == "proxy-authorization")
        return true;
    for (const std::string_view word : {"token", "key", "secret", "session", "password", "signature", "csrf", "xsrf", "auth"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

// Goes by the name alone: even an ambiguous one is masked without a look at its value, so
// "?code=1" loses it. The last test adds names that merely contain "signature", such as
// "X-Amz-Signature", which is_sensitive_key lists just as a whole name.
bool is_sensitive_query_name(std::string_view name) {
    switch (is_sensitive_key(name)) {
    case KeyClass::Listed:
    case KeyClass::Fragment:
    case KeyClass::Ambiguous: return true;
    case KeyClass::NotSensitive: break;
    }
    return key_normal_form(name).find("signature") != std::string::npos;
}

std::string redact_url(std::string_view text) {
    const std::string cleaned = sanitize_page_text(text, 4096, LineBreaks::drop);
    if (cleaned.starts_with("data:")) return sanitize_page_text(cleaned, 64, LineBreaks::drop);
    auto url = base::Url::parse(cleaned);
    if (!url) return sanitize_page_text(cleaned, 2048, LineBreaks::drop);
    url->set_username("");
    url->set_password("");
    redact_path_tokens(*url);
    if (url->query()) {
        url->set_search(rewrite_form(
            *url->query(), [](const std::string& name, const std::string&) { return is_sensitive_query_name(name); },
            [](std::string value) { return value; }));
    }
    // The fragment is replaced whole, not pair by pair: "#access_token=abc" becomes the marker,
    // while "#section-2" stays.
    if (url->fragment() && (url->fragment()->find("token") != std::string::npos ||
                            url->fragment()->find('=') != std::string::npos))
        url->set_hash("[redacted]");
    return sanitize_page_text(url->href(), 2048, LineBreaks::drop);
}

RedactedBody redact_body(std::string_view body) {
    const std::string_view lead = base::trim_white_space_start(body);
    std::string masked;
    if (lead.starts_with('{') || lead.starts_with('[')) {
        // Members come back sorted by key, a repeated key with its last value. A body that does not
        // parse (cut at the page's limit, nested past the reader's cap) is free text, never form data.
        if (const auto parsed = base::parse_json(lead)) {
            nlohmann::ordered_json tree(*parsed);
            redact_json_value(tree, 0);
            // Written compactly, with invalid UTF-8 replaced; the default handler would throw on
            // such a string instead.
            masked = tree.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        } else {
            masked = redact_text(body);
        }
    } else if (lead.empty() || has_white_space(lead) || lead.find('=') == std::string_view::npos ||
               lead.starts_with('<')) {
        // Form data in urlencoded form has no raw white space and needs a "=", and a leading "<"
        // points to markup. So "user=ann&password=x" goes to the form branch, but the same text
        // with a line break at its end is handled here.
        masked = redact_text(body);
    } else {
        masked = rewrite_form(lead, masks_body_param,
                              [](const std::string& value) { return redact_known_tokens(value); });
    }
    RedactedBody out;
    constexpr std::size_t max_bytes = 65536;
    // The cut comes after masking, so it cannot split a token into a piece that the patterns no
    // longer recognise.
    if (masked.size() > max_bytes) {
        // Moves back over UTF-8 continuation bytes, so that a character is dropped whole: if "é"
        // takes bytes 65535 and 65536, the cut falls at 65535. Reading masked[cut] is in range
        // because the text is longer than the limit.
        std::size_t cut = max_bytes;
        while (cut > 0 && (static_cast<unsigned char>(masked[cut]) & 0xC0) == 0x80) --cut;
        masked.resize(cut);
        out.truncated = true;
    }
    out.text = sanitize_page_text(masked, max_bytes, LineBreaks::keep);
    return out;
}

void redact_json_value(nlohmann::ordered_json& value, int depth) { redact_json(value, depth); }

bool is_sensitive_label(std::string_view label) {
    const std::string lower = base::to_lower(label);
    return std::ranges::any_of(sensitive_label_words,
                               [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

std::string shorten_for_detail(std::string_view text) { return sanitize_page_text(text, 100, LineBreaks::drop); }

std::optional<std::pair<std::string, std::string>> read_header_pair(const nlohmann::json& element) {
    if (!element.is_array() || element.empty() || !element[0].is_string()) return std::nullopt;
    std::optional<std::string_view> value;
    // A missing second element leaves value unset, while one that is not a string counts as an
    // empty value. The two differ below: for an ordinary name the first yields no pair, the second
    // a pair with empty text.
    if (element.size() >= 2) value = element[1].is_string() ? std::string_view(element[1].get_ref<const std::string&>()) : std::string_view();
    return read_header_pair(element[0].get_ref<const std::string&>(), value);
}

std::optional<std::pair<std::string, std::string>> read_header_pair(std::string_view name_text,
                                                                    std::optional<std::string_view> value) {
    const std::string name = base::to_ascii_lower(base::trim_white_space(name_text));
    if (name.empty() || name.size() > 128) return std::nullopt;
    for (const char c : name) {
        // Lets through printable ASCII except the space and the colon. Bytes above 0x7E fail
        // whether char is signed or not: as negative numbers they fall under the first test,
        // otherwise under the second.
        if (c < 0x21 || c > 0x7e || c == ':') return std::nullopt;
    }
    // Comes before the check for a missing value, so ["Cookie"] alone still reports {"cookie",
    // "[redacted]"} and shows that the header was there.
    if (is_sensitive_param_name(name)) return std::pair{name, std::string("[redacted]")};
    if (!value) return std::nullopt;
    return std::pair{name, redact_known_tokens(sanitize_page_text(*value, 1024, LineBreaks::drop))};
}

}  // namespace orvane::pagedata
