/*
 * Parses, edits and serializes URLs, derives their origins, and reads and writes form-encoded
 * pairs. UrlParser::run cleans the input and drives a state machine that writes straight into a
 * Url; Url::parse starts it on a fresh object, while most setters start the same machine in the
 * middle, with a state override, on the existing one. The parser stores components already
 * percent-encoded and leaves default ports unset, so href() only joins them and origins can be
 * compared field by field. Percent-encoding is driven by byte sets, each component using its own.
 */
#include "base/url.h"

#include <string>

#include "url_internal.h"

namespace orvane::base {

using namespace url_detail;

namespace url_detail {
namespace {

// Marks each character in a 256-bit map: the top two bits of the byte choose the 64-bit word and
// the low six the bit. A space (0x20) is bit 32 of word 0.
constexpr PercentEncodeSet with(PercentEncodeSet set, std::string_view chars) {
    for (const char ch : chars) {
        const auto c = static_cast<unsigned char>(ch);
        set.bits[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
    return set;
}

// Also covers DEL and every byte from 0x80 up, so non-ASCII text is always escaped byte by byte in
// the sets built on this one.
constexpr PercentEncodeSet make_c0_control_set() {
    PercentEncodeSet set;
    for (unsigned c = 0; c < 256; ++c) {
        if (c < 0x20 || c > 0x7E) set.bits[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
    return set;
}

}  // namespace

namespace {
constexpr PercentEncodeSet c0_control = make_c0_control_set();
// Each set below extends the one before it, so a character added here is also escaped in paths,
// credentials and form data. '%' first appears in `component`; the smaller sets leave it alone,
// which keeps escapes already present in a URL from being encoded twice.
constexpr PercentEncodeSet query = with(c0_control, " \"#<>");
constexpr PercentEncodeSet path = with(query, "?`{}");
constexpr PercentEncodeSet userinfo = with(path, "/:;=@[\\]^|");
constexpr PercentEncodeSet component = with(userinfo, "$%&+,");
}  // namespace

// constinit makes the compiler reject dynamic initialization, so the sets are ready even for code
// that runs during static initialization elsewhere.
constinit const PercentEncodeSet c0_control_set = c0_control;
constinit const PercentEncodeSet fragment_set = with(c0_control, " \"<>`");
constinit const PercentEncodeSet query_set = query;
constinit const PercentEncodeSet special_query_set = with(query, "'");
constinit const PercentEncodeSet path_set = path;
constinit const PercentEncodeSet userinfo_set = userinfo;
// Of printable ASCII, only letters, digits and "*-._" remain unescaped.
constinit const PercentEncodeSet form_urlencoded_set = with(component, "!'()~");

// Copies unescaped stretches in one append and handles only the bytes in the set one at a time.
// With the form set and space_as_plus, "a b&c" becomes "a+b%26c". A space turns into '+' only if
// the set contains it.
void percent_encode_append(std::string& out, std::string_view bytes, const PercentEncodeSet& set,
                           bool space_as_plus) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (!set.contains(c)) continue;
        out.append(bytes.data() + run_start, i - run_start);
        run_start = i + 1;
        if (space_as_plus && c == ' ') {
            out += '+';
        } else {
            const char escape[3] = {'%', hex[c >> 4], hex[c & 15]};
            out.append(escape, 3);
        }
    }
    // Whatever follows the last escaped byte, which is the whole input if nothing needed escaping.
    out.append(bytes.data() + run_start, bytes.size() - run_start);
}

// Requires pos < text.size() and always moves pos forward by at least one byte. On an error pos
// stays at the byte that did not fit, so that byte starts the next code point.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos++);
    if (lead < 0x80) return lead;
    int needed = 0;
    // These bounds apply to the second byte only. The narrowed values rule out overlong forms (E0,
    // F0), surrogates (ED) and code points above U+10FFFF (F4); the loop widens them again for
    // later bytes.
    unsigned lower = 0x80, upper = 0xBF;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
        needed = 2;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
        needed = 3;
        cp = lead & 0x07;
    } else {
        return replacement_character;
    }
    for (int i = 0; i < needed; ++i) {
        if (pos >= text.size() || byte(pos) < lower || byte(pos) > upper) return replacement_character;
        cp = (cp << 6) | (byte(pos++) & 0x3F);
        lower = 0x80;
        upper = 0xBF;
    }
    return cp;
}

// Expects a Unicode scalar value and does no check of its own; next_code_point yields nothing
// else.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Returns nullopt when the text is already well formed, so the usual case costs one scan and no
// allocation.
std::optional<std::string> repair_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        // A replacement character can also be genuine input. Only if the consumed bytes are not
        // its own encoding was the sequence ill-formed.
        if (next_code_point(text, pos) != replacement_character ||
            text.substr(start, pos - start) == "\xEF\xBF\xBD") {
            continue;
        }
        // Ill-formed from `start` on: rebuild the rest code point by code point.
        std::string out(text.substr(0, start));
        // Goes back to the start of the bad sequence so that it is decoded again and written as
        // U+FFFD.
        pos = start;
        while (pos < text.size()) append_utf8(out, next_code_point(text, pos));
        return out;
    }
    return std::nullopt;
}

}  // namespace url_detail

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Folds A-F to a-f. Digits have returned by now, so the changed bit cannot affect them.
    c = static_cast<char>(c | 0x20);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

// A '%' without two hex digits after it is copied as it stands, so "%zz" and a trailing "%4"
// survive. The result is raw bytes and may not be valid UTF-8; callers that need text must repair
// it.
std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
            is_ascii_hex_digit(input[i + 2])) {
            out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

namespace {

constexpr int eof = -1;

bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// "file" is special but has no default port, so it gives nullopt like an unknown scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Accepts the old spelling "C|" as well; the Path state rewrites it to "C:".
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The letter must be a whole segment: "C:" and "C|/x" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
           (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// The escaped spelling counts too, otherwise "%2e" would slip past dot-segment removal.
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
           equals_ignoring_ascii_case(s, "%2e%2e");
}

// The first segment of a list path kept as "/seg/seg…".
std::string_view first_segment(std::string_view path) {
    // For "/C:/x" the second slash is at 3, so two characters from index 1 give "C:".
    if (path.empty()) return {};
    const auto end = path.find('/', 1);
    return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

// ---- The basic URL parser ----

void UrlParser::set_scheme(Url& url, std::string_view scheme) {
    // The cached special flag must change together with the scheme, because the parser reads the
    // flag for backslashes, hosts and query escaping.
    url.m_scheme = scheme;
    url.m_special = is_special_scheme(scheme);
}
void UrlParser::set_opaque_path(Url& url, std::string path) {
    url.m_path = std::move(path);
    url.m_opaque_path = true;
}
void UrlParser::clear_path(Url& url) {
    url.m_path.clear();
    url.m_opaque_path = false;
}
void UrlParser::set_query(Url& url, std::optional<std::string> query) { url.m_query = std::move(query); }
void UrlParser::set_fragment(Url& url, std::optional<std::string> fragment) { url.m_fragment = std::move(fragment); }

UrlParser::Result UrlParser::run(std::string_view input, const Url* base, Url& url,
                                 std::optional<UrlState> state_override, std::string_view* failure) {
    // Tabs and newlines are dropped anywhere, and ill-formed UTF-8 becomes U+FFFD (the parser's input
    // is a string of scalar values). One scan finds out whether either is needed.
    bool plain = true;
    for (const char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\t' || c == '\n' || c == '\r' || c >= 0x80) {
            plain = false;
            break;
        }
    }
    std::string cleaned;
    if (!plain) {
        cleaned.reserve(input.size());
        std::size_t run_start = 0;
        for (std::size_t i = 0; i < input.size(); ++i) {
            const char c = input[i];
            if (c != '\t' && c != '\n' && c != '\r') continue;
            cleaned.append(input, run_start, i - run_start);
            run_start = i + 1;
        }
        cleaned.append(input, run_start);
        // repair_utf8 returns a value only if something had to change, so clean input is not
        // copied again.
        if (auto repaired = repair_utf8(cleaned)) cleaned = std::move(*repaired);
        // The parser works on a view, so `cleaned` has to live until run_states has returned; that
        // is why it is declared outside the block.
        input = cleaned;
    }
    UrlParser parser(input, base, url, state_override);
    const Result result = parser.run_states();
    if (failure != nullptr) *failure = parser.m_failure;
    return result;
}

bool UrlParser::parse_host_into_url(std::string_view input, bool file_localhost) {
    auto host = parse_host(input, !m_url.m_special);
    if (!host) return false;
    if (file_localhost && *host == "localhost") host->clear();
    m_url.m_host = std::move(*host);
    return true;
}

UrlParser::Result UrlParser::run_states() {
    Url& url = m_url;
    const Url* const base = m_base;
    // Without an override the whole URL is parsed. With one, a setter is editing a single
    // component, and the states return as soon as that component is finished instead of going on
    // to the next.
    UrlState state = m_override.value_or(UrlState::SchemeStart);
    // Holds the text of the component being read; a state must clear it before handing over unless
    // the next state is meant to continue with it.
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

    // Each pass handles one character and then moves on. A state that wants its successor to see
    // the same character does --m_p first. The end of input gets a pass of its own with c == eof,
    // so states can finish their component there; m_p is signed because it may step to -1.
    for (;; ++m_p) {
        const int c = m_p < m_n ? static_cast<unsigned char>(m_in[static_cast<std::size_t>(m_p)]) : eof;
        switch (state) {
        case UrlState::SchemeStart:
            if (is_ascii_alpha(c)) {
                buffer += ascii_lower(static_cast<char>(c));
                state = UrlState::Scheme;
            } else if (!m_override) {
                state = UrlState::NoScheme;
                --m_p;
            } else {
                return fail("invalid scheme");
            }
            break;

        case UrlState::Scheme:
            if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer += ascii_lower(static_cast<char>(c));
            } else if (c == ':') {
                if (m_override) {
                    // A setter may not cross between special and non-special schemes, since host
                    // and path were parsed under the rules of the old kind. Changing "http" to
                    // "mailto" is therefore ignored.
                    if (url.m_special != is_special_scheme(buffer)) return Result::Ignored;
                    // File URLs carry no credentials or port, so a URL that has them cannot become
                    // one; the next line keeps a file URL without a host from turning into a
                    // scheme that needs one.
                    if ((url.includes_credentials() || url.m_port) && buffer == "file") return Result::Ignored;
                    if (url.m_scheme == "file" && url.m_host && url.m_host->empty()) return Result::Ignored;
                }
                set_scheme(url, buffer);
                if (m_override) {
                    if (url.m_port && url.m_port == default_port(url.m_scheme)) url.m_port.reset();
                    return Result::Done;
                }
                buffer.clear();
                if (url.m_scheme == "file") {
                    state = UrlState::File;
                } else if (url.m_special && base && base->m_scheme == url.m_scheme) {
                    state = UrlState::SpecialRelativeOrAuthority;
                } else if (url.m_special) {
                    state = UrlState::SpecialAuthoritySlashes;
                } else if (remaining_starts_with('/')) {
                    state = UrlState::PathOrAuthority;
                    // Steps onto the slash just checked, so the next pass starts after it.
                    ++m_p;
                } else {
                    set_opaque_path(url, {});
                    state = UrlState::OpaquePath;
                }
            } else if (!m_override) {
                // What looked like a scheme was not, as in "foo/bar", where '/' ends the scan. The
                // collected letters are dropped and the input is read again as relative.
                buffer.clear();
                state = UrlState::NoScheme;
                m_p = -1;  // start over from the first code point
            } else {
                return fail("invalid scheme");
            }
            break;

        case UrlState::NoScheme:
            // A base with an opaque path, such as a mailto URL, has no hierarchy to resolve
            // against, so only a fragment can be applied to it.
            if (!base || (base->m_opaque_path && c != '#')) return fail("missing scheme");
            if (base->m_opaque_path) {
                set_scheme(url, base->m_scheme);
                set_opaque_path(url, base->m_path);
                url.m_query = base->m_query;
                url.m_fragment = "";
                state = UrlState::Fragment;
            } else {
                state = base->m_scheme == "file" ? UrlState::File : UrlState::Relative;
                --m_p;
            }
            break;

        case UrlState::SpecialRelativeOrAuthority:
            // Two slashes after the scheme mean a new authority; anything else is resolved against
            // the base.
            if (c == '/' && remaining_starts_with('/')) {
                state = UrlState::SpecialAuthorityIgnoreSlashes;
                ++m_p;
            } else {
                state = UrlState::Relative;
                --m_p;
            }
            break;

        case UrlState::PathOrAuthority:
            if (c == '/') {
                state = UrlState::Authority;
            } else {
                state = UrlState::Path;
                --m_p;
            }
            break;

        case UrlState::Relative:
            set_scheme(url, base->m_scheme);
            if (c == '/' || (url.m_special && c == '\\')) {
                state = UrlState::RelativeSlash;
            } else {
                // Starts as a copy of the base, from which the next character decides what is
                // replaced: '?' the query, '#' only the fragment, anything else the last path
                // segment and the query. Empty input keeps path and query but not the base's
                // fragment, which is never copied.
                url.m_username = base->m_username;
                url.m_password = base->m_password;
                url.m_host = base->m_host;
                url.m_port = base->m_port;
                url.m_path = base->m_path;
                url.m_opaque_path = base->m_opaque_path;
                url.m_query = base->m_query;
                if (c == '?') {
                    url.m_query = "";
                    state = UrlState::Query;
                } else if (c == '#') {
                    url.m_fragment = "";
                    state = UrlState::Fragment;
                } else if (c != eof) {
                    url.m_query.reset();
                    // Removes the base's last segment, so "c" against "/a/b" starts from "/a" and
                    // ends as "/a/c".
                    url.shorten_path();
                    state = UrlState::Path;
                    --m_p;
                }
            }
            break;

        case UrlState::RelativeSlash:
            if (url.m_special && (c == '/' || c == '\\')) {
                state = UrlState::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = UrlState::Authority;
            } else {
                // A single leading slash keeps the base's authority but none of its path or query,
                // so the path is built from nothing.
                url.m_username = base->m_username;
                url.m_password = base->m_password;
                url.m_host = base->m_host;
                url.m_port = base->m_port;
                state = UrlState::Path;
                --m_p;
            }
            break;

        case UrlState::SpecialAuthoritySlashes:
            // Missing slashes are tolerated for special schemes: "http:example.com" without an
            // http base still has the host example.com.
            state = UrlState::SpecialAuthorityIgnoreSlashes;
            if (c == '/' && remaining_starts_with('/')) {
                ++m_p;
            } else {
                --m_p;
            }
            break;

        case UrlState::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = UrlState::Authority;
                --m_p;
            }
            break;

        case UrlState::Authority:
            if (c == '@') {
                // An earlier '@' turned out to belong to the credentials, so it is put back in
                // escaped form. In "a@b@h" the buffer becomes "%40b" and the username "a%40b"; '%'
                // is not in userinfo_set, so the escape is kept.
                if (at_sign_seen) buffer.insert(0, "%40");
                at_sign_seen = true;
                std::string_view credentials = buffer;
                // Only the first ':' separates username from password. Later ones belong to the
                // password and are escaped: "u:p:q@" gives the password "p%3Aq". Once the
                // separator was seen, the text before a further '@' goes entirely to the password.
                if (!password_token_seen) {
                    const auto colon = credentials.find(':');
                    percent_encode_append(url.m_username, credentials.substr(0, colon), userinfo_set);
                    if (colon == std::string_view::npos) {
                        credentials = {};
                    } else {
                        password_token_seen = true;
                        credentials.remove_prefix(colon + 1);
                    }
                }
                percent_encode_append(url.m_password, credentials, userinfo_set);
                buffer.clear();
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.m_special && c == '\\')) {
                if (at_sign_seen && buffer.empty()) return fail("credentials without a host");
                // Without a closing '@' the buffered text was the host, so the position goes back
                // to just before it and the Host state reads it again. This only works because the
                // buffer holds the raw input bytes since the last '@' or the start; encoding while
                // buffering would make the count wrong.
                m_p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = UrlState::Host;
            } else {
                // Take the run up to the next character that matters here at once.
                auto end = m_p + 1;
                while (end < m_n) {
                    const char d = m_in[static_cast<std::size_t>(end)];
                    if (d == '@' || d == '/' || d == '?' || d == '#' || (url.m_special && d == '\\')) break;
                    ++end;
                }
                buffer.append(m_in, static_cast<std::size_t>(m_p), static_cast<std::size_t>(end - m_p));
                m_p = end - 1;
            }
            break;

        case UrlState::Host:
        case UrlState::Hostname:
            if (m_override && url.m_scheme == "file") {
                --m_p;
                // Colons inside brackets belong to an IPv6 address, as in "[::1]:80", where only
                // the last one starts a port.
                state = UrlState::FileHost;
            } else if (c == ':' && !inside_brackets) {
                if (buffer.empty()) return fail("empty host");
                if (m_override == UrlState::Hostname) return fail("invalid host");
                if (!parse_host_into_url(buffer, false)) return fail("invalid host");
                buffer.clear();
                state = UrlState::Port;
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.m_special && c == '\\')) {
                // Leaves the delimiter for PathStart, which needs to know whether a path, query or
                // fragment follows.
                --m_p;
                if (url.m_special && buffer.empty()) return fail("empty host");
                // Credentials and port need a host to belong to, so a setter cannot empty the host
                // while either is present.
                if (m_override && buffer.empty() && (url.includes_credentials() || url.m_port)) {
                    return Result::Ignored;
                }
                if (!parse_host_into_url(buffer, false)) return fail("invalid host");
                buffer.clear();
                state = UrlState::PathStart;
                if (m_override) return Result::Done;
            } else if (c == '[' || c == ']') {
                // The bracket stays in the buffer, because parse_host is given the address with
                // its brackets.
                inside_brackets = c == '[';
                buffer += static_cast<char>(c);
            } else {
                auto end = m_p + 1;
                while (end < m_n) {
                    const char d = m_in[static_cast<std::size_t>(end)];
                    if (d == ':' || d == '/' || d == '?' || d == '#' || d == '[' || d == ']' ||
                        (url.m_special && d == '\\')) {
                        break;
                    }
                    ++end;
                }
                buffer.append(m_in, static_cast<std::size_t>(m_p), static_cast<std::size_t>(end - m_p));
                m_p = end - 1;
            }
            break;

        case UrlState::Port:
            if (is_ascii_digit(c)) {
                buffer += static_cast<char>(c);
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.m_special && c == '\\') || m_override) {
                if (!buffer.empty()) {
                    std::uint32_t port = 0;
                    for (const char d : buffer) {
                        port = port * 10 + static_cast<std::uint32_t>(d - '0');
                        // Checking after every digit keeps the sum far from overflow, however many
                        // digits there are. Leading zeros are harmless: "0080" is 80.
                        if (port > 65535) return fail("port out of range");
                    }
                    if (default_port(url.m_scheme) == port) {
                        url.m_port.reset();
                    } else {
                        url.m_port = static_cast<std::uint16_t>(port);
                    }
                    buffer.clear();
                    if (m_override) return Result::Done;
                }
                if (m_override) return fail("invalid port");
                state = UrlState::PathStart;
                --m_p;
            } else {
                return fail("invalid port");
            }
            break;

        case UrlState::File:
            set_scheme(url, "file");
            url.m_host = "";
            if (c == '/' || c == '\\') {
                state = UrlState::FileSlash;
            } else if (base && base->m_scheme == "file") {
                url.m_host = base->m_host;
                url.m_path = base->m_path;
                url.m_opaque_path = base->m_opaque_path;
                url.m_query = base->m_query;
                if (c == '?') {
                    url.m_query = "";
                    state = UrlState::Query;
                } else if (c == '#') {
                    url.m_fragment = "";
                    state = UrlState::Fragment;
                } else if (c != eof) {
                    url.m_query.reset();
                    // A drive letter in the input replaces the base's path entirely; shortening
                    // alone would leave its folders in front, as in "/D:/dir/C:".
                    if (!starts_with_windows_drive_letter(rest())) {
                        url.shorten_path();
                    } else {
                        url.m_path.clear();
                    }
                    state = UrlState::Path;
                    --m_p;
                }
            } else {
                state = UrlState::Path;
                --m_p;
            }
            break;

        case UrlState::FileSlash:
            if (c == '/' || c == '\\') {
                state = UrlState::FileHost;
            } else {
                if (base && base->m_scheme == "file") {
                    url.m_host = base->m_host;
                    const auto base_first = first_segment(base->m_path);
                    if (!starts_with_windows_drive_letter(rest()) && !base->m_opaque_path &&
                        is_normalized_windows_drive_letter(base_first)) {
                        url.m_path += '/';
                        url.m_path += base_first;
                    }
                }
                state = UrlState::Path;
                --m_p;
            }
            break;

        case UrlState::FileHost:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --m_p;
                if (!m_override && is_windows_drive_letter(buffer)) {
                    // The drive letter stays in the buffer and becomes the first path segment.
                    state = UrlState::Path;
                } else if (buffer.empty()) {
                    url.m_host = "";
                    if (m_override) return Result::Done;
                    state = UrlState::PathStart;
                } else {
                    // The `true` turns "localhost" into the empty host.
                    if (!parse_host_into_url(buffer, true)) return fail("invalid host");
                    if (m_override) return Result::Done;
                    buffer.clear();
                    state = UrlState::PathStart;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case UrlState::PathStart:
            if (url.m_special) {
                state = UrlState::Path;
                if (c != '/' && c != '\\') --m_p;
            } else if (!m_override && c == '?') {
                url.m_query = "";
                state = UrlState::Query;
            } else if (!m_override && c == '#') {
                url.m_fragment = "";
                state = UrlState::Fragment;
            } else if (c != eof) {
                state = UrlState::Path;
                if (c != '/') --m_p;
            } else if (m_override && !url.m_host) {
                url.m_path += '/';
            }
            break;

        case UrlState::Path: {
            const bool slash = c == '/' || (url.m_special && c == '\\');
            // Under an override '?' and '#' do not end the path but are escaped by path_set, so
            // setting the pathname "/a?b" stores "/a%3Fb".
            if (c == eof || slash || (!m_override && (c == '?' || c == '#'))) {
                // Segments arrive here with their original escapes. In "/a/b/../c" the ".." cuts
                // "/a/b" back to "/a", then "c" gives "/a/c".
                if (is_double_dot_segment(buffer)) {
                    url.shorten_path();
                    // A dot segment at the end still names a directory: "/a/b/.." becomes "/a/",
                    // not "/a".
                    if (!slash) url.m_path += '/';
                } else if (is_single_dot_segment(buffer)) {
                    if (!slash) url.m_path += '/';
                } else {
                    // Only as the first segment of a file path is "C|" a drive; it is stored as
                    // "C:" so that later checks need to know one form.
                    if (url.m_scheme == "file" && url.m_path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
                    url.m_path += '/';
                    url.m_path += buffer;
                }
                buffer.clear();
                if (c == '?') {
                    url.m_query = "";
                    state = UrlState::Query;
                } else if (c == '#') {
                    url.m_fragment = "";
                    state = UrlState::Fragment;
                }
            } else {
                // Take the whole run up to the next delimiter at once.
                auto end = m_p + 1;
                while (end < m_n) {
                    const char d = m_in[static_cast<std::size_t>(end)];
                    if (d == '/' || (url.m_special && d == '\\') || (!m_override && (d == '?' || d == '#'))) break;
                    ++end;
                }
                percent_encode_append(buffer, m_in.substr(static_cast<std::size_t>(m_p), static_cast<std::size_t>(end - m_p)),
                                      path_set);
                // One before the delimiter, since the loop's ++m_p then lands on it.
                m_p = end - 1;
            }
            break;
        }

        case UrlState::OpaquePath:
            if (c == '?') {
                url.m_query = "";
                state = UrlState::Query;
            } else if (c == '#') {
                url.m_fragment = "";
                state = UrlState::Fragment;
            } else if (c == ' ') {
                // A space right before the query or fragment is escaped, so that removing those
                // later cannot leave the path ending in a space.
                url.m_path += remaining_starts_with('?') || remaining_starts_with('#') ? "%20" : " ";
            } else if (c != eof) {
                auto end = m_p + 1;
                while (end < m_n) {
                    const char d = m_in[static_cast<std::size_t>(end)];
                    if (d == '?' || d == '#' || d == ' ') break;
                    ++end;
                }
                percent_encode_append(url.m_path,
                                      m_in.substr(static_cast<std::size_t>(m_p), static_cast<std::size_t>(end - m_p)),
                                      c0_control_set);
                m_p = end - 1;
            }
            break;

        case UrlState::Query:
            if ((!m_override && c == '#') || c == eof) {
                if (c == '#') {
                    url.m_fragment = "";
                    state = UrlState::Fragment;
                }
            } else {
                auto end = m_p + 1;
                while (end < m_n && (m_override || m_in[static_cast<std::size_t>(end)] != '#')) ++end;
                // The query must already hold a string, since it is dereferenced here; every
                // transition into this state, and set_search, assigns "" first. For special
                // schemes the apostrophe is escaped as well. Under an override '#' is part of the
                // query and becomes %23.
                percent_encode_append(*url.m_query,
                                      m_in.substr(static_cast<std::size_t>(m_p), static_cast<std::size_t>(end - m_p)),
                                      url.m_special ? special_query_set : query_set);
                m_p = end - 1;
            }
            break;

        case UrlState::Fragment:
            if (c != eof) {
                // Nothing can end a fragment, so all the remaining input is taken in one step,
                // further '#' characters included. As with the query, the optional was filled
                // before entering this state.
                percent_encode_append(*url.m_fragment, m_in.substr(static_cast<std::size_t>(m_p)), fragment_set);
                m_p = m_n - 1;
            }
            break;
        }
        // Ends the loop after the pass that saw eof, unless that state stepped back to let the
        // next one see eof as well.
        if (m_p >= m_n) break;
    }
    return Result::Done;
}

// ---- Url ----

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
    while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
    Url url;
    // Works on a fresh object, so a failed parse leaves nothing half-built for the caller to see.
    if (UrlParser::run(input, base, url, std::nullopt) != UrlParser::Result::Done) return std::nullopt;
    return url;
}

std::expected<Url, std::string> Url::parse_or_failure(std::string_view input, const Url* base) {
    while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
    Url url;
    std::string_view failure;
    if (UrlParser::run(input, base, url, std::nullopt, &failure) != UrlParser::Result::Done) {
        return std::unexpected(std::string(failure));
    }
    return url;
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
    const auto base_url = parse(base);
    if (!base_url) return std::nullopt;
    return parse(input, &*base_url);
}

bool Url::cannot_have_username_password_port() const {
    // href() writes credentials and port only behind a host, so without one they would be stored
    // but lost in the text.
    return !m_host || m_host->empty() || m_scheme == "file";
}

void Url::shorten_path() {
    const bool single_segment = !m_path.empty() && m_path.find('/', 1) == std::string::npos;
    if (m_scheme == "file" && single_segment && is_normalized_windows_drive_letter(first_segment(m_path))) return;
    const auto last = m_path.rfind('/');
    // Cuts at the last slash: "/a/b" becomes "/a" and "/a" becomes empty. An empty path is left as
    // it is.
    if (last != std::string::npos) m_path.erase(last);
}

std::string Url::href() const {
    std::string out;
    out.reserve(m_scheme.size() + m_username.size() + m_password.size() + (m_host ? m_host->size() : 0) +
                m_path.size() + (m_query ? m_query->size() : 0) + (m_fragment ? m_fragment->size() : 0) + 16);
    out += m_scheme;
    out += ':';
    if (m_host) {
        out += "//";
        // An empty username with a password is still written, as ":password@".
        if (includes_credentials()) {
            out += m_username;
            if (!m_password.empty()) {
                out += ':';
                out += m_password;
            }
            out += '@';
        }
        out += *m_host;
        if (m_port) {
            out += ':';
            out += std::to_string(*m_port);
        }
    }
    // Without this a path starting with an empty segment would read back as a host.
    if (!m_host && !m_opaque_path && m_path.starts_with("//")) out += "/.";
    out += m_path;
    if (m_query) {
        out += '?';
        out += *m_query;
    }
    if (m_fragment) {
        out += '#';
        out += *m_fragment;
    }
    return out;
}

Origin Url::origin() const {
    if (m_scheme == "blob") {
        const auto inner = parse(pathname());
        if (inner && (inner->m_scheme == "http" || inner->m_scheme == "https")) return inner->origin();
        return Origin::opaque();
    }
    if (m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss" || m_scheme == "ftp") {
        return Origin::tuple(m_scheme, m_host.value_or(""), m_port);
    }
    // File URLs and all other schemes end here, and an opaque origin equals nothing.
    return Origin::opaque();
}

std::string Url::protocol() const { return m_scheme + ':'; }

std::string Url::host() const {
    if (!m_host) return {};
    if (!m_port) return *m_host;
    return *m_host + ':' + std::to_string(*m_port);
}

std::string Url::hostname() const { return m_host.value_or(""); }

std::string Url::port() const { return m_port ? std::to_string(*m_port) : std::string(); }

std::string Url::pathname() const { return m_path; }

// An empty query and a missing one both give "", unlike in href(). hash() does the same for the
// fragment.
std::string Url::search() const { return m_query && !m_query->empty() ? '?' + *m_query : std::string(); }

std::string Url::hash() const { return m_fragment && !m_fragment->empty() ? '#' + *m_fragment : std::string(); }

namespace {
// Setters that skip the parser still take scalar values only.
std::string scalar_values(std::string_view value) {
    auto repaired = repair_utf8(value);
    return repaired ? std::move(*repaired) : std::string(value);
}
}  // namespace

bool Url::set_href(std::string_view value) {
    auto parsed = parse(value);
    // The URL is only replaced after the new text has parsed, so a bad value leaves it unchanged.
    if (!parsed) return false;
    *this = std::move(*parsed);
    return true;
}

bool Url::set_protocol(std::string_view value) {
    std::string input(value);
    // The Scheme state finishes only at a ':', so one is added; if the value already has one, as
    // in "https:", parsing stops at the first and ignores the rest.
    input += ':';
    return UrlParser::run(input, nullptr, *this, UrlState::SchemeStart) == UrlParser::Result::Done;
}

bool Url::set_username(std::string_view value) {
    if (cannot_have_username_password_port()) return false;
    m_username.clear();
    // Other setters get this repair from UrlParser::run; here the parser is bypassed, so it has to
    // be done before encoding.
    percent_encode_append(m_username, scalar_values(value), userinfo_set);
    return true;
}

bool Url::set_password(std::string_view value) {
    if (cannot_have_username_password_port()) return false;
    m_password.clear();
    percent_encode_append(m_password, scalar_values(value), userinfo_set);
    return true;
}

bool Url::set_host(std::string_view value) {
    // A URL with an opaque path has no place for an authority.
    if (m_opaque_path) return false;
    return UrlParser::run(value, nullptr, *this, UrlState::Host) == UrlParser::Result::Done;
}

bool Url::set_hostname(std::string_view value) {
    if (m_opaque_path) return false;
    return UrlParser::run(value, nullptr, *this, UrlState::Hostname) == UrlParser::Result::Done;
}

bool Url::set_port(std::string_view value) {
    if (cannot_have_username_password_port()) return false;
    // An empty value removes the port. The parser would report it as invalid, so it is handled
    // before.
    if (value.empty()) {
        m_port.reset();
        return true;
    }
    return UrlParser::run(value, nullptr, *this, UrlState::Port) == UrlParser::Result::Done;
}

bool Url::set_pathname(std::string_view value) {
    if (m_opaque_path) return false;
    // The path states append to m_path, so the old path must be gone before they run.
    m_path.clear();
    return UrlParser::run(value, nullptr, *this, UrlState::PathStart) == UrlParser::Result::Done;
}

bool Url::set_search(std::string_view value) {
    // An empty value removes the query, while "?" alone leaves an empty one that still shows as
    // '?' in href().
    if (value.empty()) {
        m_query.reset();
        return true;
    }
    if (value.front() == '?') value.remove_prefix(1);
    // The Query state appends to an existing string, so the optional must be set before the parser
    // starts; set_hash does the same for the fragment.
    m_query = "";
    return UrlParser::run(value, nullptr, *this, UrlState::Query) == UrlParser::Result::Done;
}

bool Url::set_hash(std::string_view value) {
    if (value.empty()) {
        m_fragment.reset();
        return true;
    }
    if (value.front() == '#') value.remove_prefix(1);
    m_fragment = "";
    return UrlParser::run(value, nullptr, *this, UrlState::Fragment) == UrlParser::Result::Done;
}

// ---- Origin ----

Origin Origin::tuple(std::string scheme, std::string host, std::optional<std::uint16_t> port) {
    Origin origin;
    origin.m_opaque = false;
    origin.m_scheme = std::move(scheme);
    origin.m_host = std::move(host);
    origin.m_port = port;
    return origin;
}

std::string Origin::serialize() const {
    // All opaque origins print the same, so equal text does not mean same origin; same_origin has
    // to be used for that.
    if (m_opaque) return "null";
    std::string out = m_scheme + "://" + m_host;
    if (m_port) {
        out += ':';
        out += std::to_string(*m_port);
    }
    return out;
}

bool Origin::same_origin(const Origin& other) const {
    return !m_opaque && !other.m_opaque && m_scheme == other.m_scheme && m_host == other.m_host &&
           m_port == other.m_port;
}

// ---- application/x-www-form-urlencoded ----

namespace {
std::string decode_form_component(std::string_view text) {
    std::string with_spaces(text);
    for (char& c : with_spaces) {
        // Must happen before percent-decoding, so that "%2B" still yields a real plus sign.
        if (c == '+') c = ' ';
    }
    // Decoding can produce arbitrary bytes, for example from "%FF", so the repair comes last.
    return scalar_values(percent_decode(with_spaces));
}
}  // namespace

FormPairs form_urlencoded_parse(std::string_view input) {
    FormPairs pairs;
    while (true) {
        const auto amp = input.find('&');
        const auto sequence = input.substr(0, amp);
        // Empty sequences are skipped, so "a=1&&b" gives ("a", "1") and ("b", ""). Order and
        // duplicate names are kept.
        if (!sequence.empty()) {
            // Only the first '=' separates: "a=b=c" has the value "b=c". Without one, substr(0,
            // npos) makes the whole sequence the name.
            const auto eq = sequence.find('=');
            const auto name = sequence.substr(0, eq);
            const auto value = eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
            pairs.emplace_back(decode_form_component(name), decode_form_component(value));
        }
        if (amp == std::string_view::npos) break;
        input.remove_prefix(amp + 1);
    }
    return pairs;
}

std::string form_urlencoded_serialize(const FormPairs& pairs) {
    std::string out;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto& [name, value] = pairs[i];
        if (i > 0) out += '&';
        percent_encode_append(out, scalar_values(name), form_urlencoded_set, true);
        // Written even for an empty value, so a parsed "b" is serialized as "b=". Any '&' or '='
        // inside a name or value is escaped by the set and cannot be taken for a separator.
        out += '=';
        percent_encode_append(out, scalar_values(value), form_urlencoded_set, true);
    }
    return out;
}

}  // namespace orvane::base
