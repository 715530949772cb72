#pragma once
// Private to the URL sources: the parser's entry points for setters and URL patterns, host parsing,
// percent-encoding tables and a small UTF-8 reader.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"

namespace orvane::base {

enum class UrlState : std::uint8_t {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Hostname,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// The basic URL parser. Its static entry points serve Url::parse, the setters and URL patterns
// (whose canonicalization builds dummy records through the raw field access below).
class UrlParser {
public:
    // Done; Ignored (a state override ended the run without applying); Failure (the standard's
    // "failure": `url` keeps whatever was set before the fault).
    enum class Result : std::uint8_t { Done, Ignored, Failure };
    // `failure`, when given, receives a short text naming what made the run fail.
    static Result run(std::string_view input, const Url* base, Url& url, std::optional<UrlState> state_override,
                      std::string_view* failure = nullptr);

    static void set_scheme(Url& url, std::string_view scheme);
    static void set_opaque_path(Url& url, std::string path);
    static void clear_path(Url& url);
    static void set_query(Url& url, std::optional<std::string> query);
    static void set_fragment(Url& url, std::optional<std::string> fragment);

private:
    UrlParser(std::string_view input, const Url* base, Url& url, std::optional<UrlState> state_override)
        : m_in(input), m_n(static_cast<std::ptrdiff_t>(input.size())), m_base(base), m_url(url),
          m_override(state_override) {}
    Result run_states();
    Result fail(std::string_view why) {
        m_failure = why;
        return Result::Failure;
    }
    bool remaining_starts_with(char ch) const { return m_p + 1 < m_n && m_in[m_p + 1] == ch; }
    std::string_view rest() const { return m_in.substr(static_cast<std::size_t>(m_p)); }
    bool parse_host_into_url(std::string_view input, bool file_localhost);

    std::string_view m_in;
    std::ptrdiff_t m_n;
    std::ptrdiff_t m_p = 0;
    const Url* m_base;
    Url& m_url;
    std::optional<UrlState> m_override;
    std::string_view m_failure = "invalid URL";
};

namespace url_detail {

// One bit per byte; bytes 0x80..0xFF are in every set.
struct PercentEncodeSet {
    std::array<std::uint64_t, 4> bits{};
    constexpr bool contains(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
};

extern const PercentEncodeSet c0_control_set;
extern const PercentEncodeSet fragment_set;
extern const PercentEncodeSet query_set;
extern const PercentEncodeSet special_query_set;
extern const PercentEncodeSet path_set;
extern const PercentEncodeSet userinfo_set;
extern const PercentEncodeSet form_urlencoded_set;

// Appends `bytes` to `out`, percent-encoding every byte in `set` (UTF-8 input, so per byte is per code point).
void percent_encode_append(std::string& out, std::string_view bytes, const PercentEncodeSet& set,
                           bool space_as_plus = false);

// The host parser: the serialized host, or nullopt for failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);
// The standard's "domain to ASCII" with beStrict false (IDNA through ICU's UTS #46 implementation).
std::optional<std::string> domain_to_ascii(std::string_view domain);

inline constexpr char32_t replacement_character = 0xFFFD;

// Decodes one code point at `pos` and advances it; an ill-formed sequence gives U+FFFD and skips the
// maximal subpart, as the Encoding Standard's UTF-8 decoder does.
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);
// The text with every ill-formed sequence replaced by U+FFFD; nullopt when it was already well-formed.
std::optional<std::string> repair_utf8(std::string_view text);

inline bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex_digit(int c) { return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace url_detail
}  // namespace orvane::base
