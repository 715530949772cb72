#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::base {

class UrlParser;

// The origin of a URL: a (scheme, host, port) tuple, or opaque. Opaque origins carry no identity
// here, so two of them are never the same origin.
class Origin {
public:
    static Origin opaque() { return Origin(); }
    static Origin tuple(std::string scheme, std::string host, std::optional<std::uint16_t> port);

    bool is_opaque() const { return m_opaque; }
    const std::string& scheme() const { return m_scheme; }
    const std::string& host() const { return m_host; }
    std::optional<std::uint16_t> port() const { return m_port; }

    // "scheme://host[:port]", or "null" when opaque.
    std::string serialize() const;
    bool same_origin(const Origin& other) const;

private:
    Origin() = default;
    bool m_opaque = true;
    std::string m_scheme, m_host;
    std::optional<std::uint16_t> m_port;
};

// A URL record as the WHATWG URL Standard defines it, with the URL API's getters and setters.
// A value type: copy freely; not synchronised (const use from several threads is fine).
class Url {
public:
    // The basic URL parser; nullopt is the standard's "failure". `base` resolves relative input.
    static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
    static std::optional<Url> parse(std::string_view input, std::string_view base);
    // The same parser; a failure comes with a short text saying what was wrong ("empty host", …).
    static std::expected<Url, std::string> parse_or_failure(std::string_view input, const Url* base = nullptr);

    // The record.
    const std::string& scheme() const { return m_scheme; }
    bool is_special() const { return m_special; }
    std::optional<std::uint16_t> port_number() const { return m_port; }
    bool has_opaque_path() const { return m_opaque_path; }
    const std::optional<std::string>& query() const { return m_query; }
    const std::optional<std::string>& fragment() const { return m_fragment; }
    bool includes_credentials() const { return !m_username.empty() || !m_password.empty(); }

    // The URL API's getters.
    std::string href() const;
    Origin origin() const;
    std::string protocol() const;  // scheme + ":"
    const std::string& username() const { return m_username; }
    const std::string& password() const { return m_password; }
    std::string host() const;      // hostname[:port]
    std::string hostname() const;  // "" when the host is null
    std::string port() const;      // "" when the port is null (or the scheme's default)
    std::string pathname() const;
    std::string search() const;    // "?" + query, or "" when the query is null or empty
    std::string hash() const;      // "#" + fragment, or "" when the fragment is null or empty

    // The URL API's setters. Each returns false when the value was ignored or rejected; as the
    // standard has it, a rejected host or port value can still leave the parts before the fault set.
    bool set_href(std::string_view value);
    bool set_protocol(std::string_view value);
    bool set_username(std::string_view value);
    bool set_password(std::string_view value);
    bool set_host(std::string_view value);
    bool set_hostname(std::string_view value);
    bool set_port(std::string_view value);
    bool set_pathname(std::string_view value);
    bool set_search(std::string_view value);
    bool set_hash(std::string_view value);

    bool operator==(const Url&) const = default;

private:
    friend class UrlParser;
    Url() = default;

    bool cannot_have_username_password_port() const;
    void shorten_path();

    std::string m_scheme;
    std::string m_username, m_password;
    std::optional<std::string> m_host;  // serialized; "" is the empty host
    std::optional<std::uint16_t> m_port;
    // A list path is kept serialized: each segment preceded by "/" ("" is the empty list).
    std::string m_path;
    std::optional<std::string> m_query, m_fragment;
    bool m_special = false;
    bool m_opaque_path = false;
};

// The URL Standard's percent-decode, on bytes: each "%" followed by two hex digits becomes that byte;
// any other "%" stays as it is. The result need not be UTF-8.
std::string percent_decode(std::string_view input);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: "+" is a space, percent escapes are decoded, and bytes that are
// not UTF-8 become U+FFFD. Empty sequences between "&" are dropped; a pair without "=" has value "".
FormPairs form_urlencoded_parse(std::string_view input);
// Every byte but ASCII alphanumerics and *-._ percent-encoded, a space as "+", pairs joined by "&".
std::string form_urlencoded_serialize(const FormPairs& pairs);

}  // namespace orvane::base
