#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/url.h"

namespace orvane::base {

// The components of a URL pattern, as pattern text. An absent component matches anything.
struct UrlPatternInit {
    std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash;
    bool operator==(const UrlPatternInit&) const = default;
};

struct UrlPatternOptions {
    bool ignore_case = false;  // for pathname, search and hash
};

struct UrlPatternComponentResult {
    std::string input;
    // Named and numbered groups in pattern order; nullopt for a group that did not take part.
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
    UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

// A compiled URL pattern (the URL Pattern Standard's syntax: fixed text, named groups ":name",
// wildcards "*", groups "{…}" and the modifiers "?", "*", "+"). Regular-expression groups "(…)"
// are refused, except the two that spell a wildcard ("(.*)" and the segment wildcard). There is no
// base URL: constructor text must name its protocol. Immutable once built; share it freely.
class UrlPattern {
public:
    // Splits constructor text such as "https://*.example.com/*" into components. A text with a
    // host but no port gets the empty port, which matches only the scheme's default port.
    static Result<UrlPatternInit> parse_constructor_string(std::string_view text);
    static Result<UrlPattern> create(const UrlPatternInit& init, UrlPatternOptions options = {});
    // parse_constructor_string, then create.
    static Result<UrlPattern> parse(std::string_view text, UrlPatternOptions options = {});

    bool test(const Url& url) const;
    bool test(std::string_view url) const;  // false when the text is no URL
    std::optional<UrlPatternResult> exec(const Url& url) const;

    // The pieces a component compiles to; public only so that the implementation can build them.
    struct Part {
        enum class Type : std::uint8_t { FixedText, SegmentWildcard, FullWildcard };
        enum class Modifier : std::uint8_t { None, Optional, ZeroOrMore, OneOrMore };
        Type type = Type::FixedText;
        Modifier modifier = Modifier::None;
        std::string value;  // fixed text
        std::string name, prefix, suffix;
    };
    struct Component {
        std::vector<Part> parts;
        std::optional<char> delimiter;  // where a segment wildcard stops
        bool ignore_case = false;
    };

private:
    explicit UrlPattern(std::array<Component, 8> components) : m_components(std::move(components)) {}
    std::array<Component, 8> m_components;  // protocol, username, password, hostname, port, pathname, search, hash
};

}  // namespace orvane::base
