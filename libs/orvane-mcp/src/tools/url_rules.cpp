// Which addresses navigate and open_tab accept, and which make an environment of their own.
#include <algorithm>

#include <fmt/format.h>

#include "base/ip_address.h"
#include "base/unicode.h"
#include "base/url.h"
#include "devmcp/tools.h"

namespace orvane::devmcp {

namespace {

// Turns an address given to a tool into a parsed http or https URL, or into a reason for refusing
// it. Raw text is trimmed and screened first, then given a scheme if it has none, and judged again
// after parsing, so the scheme, host and credential rules see what the parser understood. The JSON
// variant runs the same checks but drops the reason. The environment variant adds no scheme, so
// its input must already be a full URL.
constexpr std::size_t max_open_url_bytes = 4096;

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Steps by whole UTF-8 characters, because bytes 0x80 to 0x9f also occur inside ordinary letters
// and must not be taken for control codes.
bool has_blank_or_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const base::Utf8Char c = base::decode_utf8_at(text, i);
        if (c.code <= 0x20 || (c.code >= 0x7f && c.code <= 0x9f) || base::is_white_space(c.code)) return true;
        i += c.length;
    }
    return false;
}

}  // namespace

std::expected<std::string, std::string> check_url_for_open(std::string_view text) {
    text = base::trim_white_space(text);
    if (text.empty()) return std::unexpected("empty URL");
    if (text.size() > max_open_url_bytes) {
        return std::unexpected(fmt::format("URL longer than {} characters", max_open_url_bytes));
    }
    if (has_blank_or_control(text)) return std::unexpected("URL contains whitespace or control characters");

    std::string candidate(text);
    const std::size_t separator = text.find("://");
    const bool own_scheme = separator != std::string_view::npos &&
                            std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(separator), is_scheme_char);
    if (!own_scheme) {
        const std::string lowered = base::to_ascii_lower(text);
        constexpr std::string_view refused[] = {"javascript:", "data:", "file:", "blob:",
                                                "about:", "vbscript:", "view-source:"};
        for (const std::string_view prefix : refused) {
            if (lowered.starts_with(prefix)) return std::unexpected("only http and https URLs can be opened");
        }
        // Only a host that really is this machine gets plain http: "localhost.example.com" is someone else's.
        const std::string_view host_part = std::string_view(lowered).substr(0, lowered.find_first_of("/?#"));
        const auto parsed = base::Url::parse("http://" + std::string(host_part));
        const bool loopback = parsed && base::is_loopback_host(parsed->hostname());
        candidate = (loopback ? "http://" : "https://") + candidate;
    }
    auto url = base::Url::parse_or_failure(candidate);
    if (!url) return std::unexpected("not a URL: " + url.error());
    if (url->scheme() != "http" && url->scheme() != "https") {
        return std::unexpected(fmt::format("only http and https URLs can be opened, not {}:", url->scheme()));
    }
    if (url->hostname().empty()) return std::unexpected("the URL has no host");
    if (url->includes_credentials()) return std::unexpected("URLs with embedded credentials are refused");
    // Hands back the parser's serialised form, which can differ from what the caller wrote.
    return url->href();
}

std::optional<std::string> openable_url_member(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find("url");
    if (it == value.end() || !it->is_string()) return std::nullopt;
    auto url = check_url_for_open(it->get_ref<const std::string&>());
    if (!url) return std::nullopt;
    return std::move(*url);
}

std::optional<EnvRecord> env_from_url(std::string_view text) {
    auto url = base::Url::parse(text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;
    if (url->hostname().empty() || url->includes_credentials()) return std::nullopt;
    return EnvRecord{"url", std::move(*url), false};
}

}  // namespace orvane::devmcp
