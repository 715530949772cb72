/*
 * Answers which sites a caller asked about without reading a cookie store. Each requested text is
 * reduced to a bare host, compared by whole labels with the one known site, and reported with its
 * data and sign-in state left as null.
 */
#include "browser/session_probe.h"

#include "base/unicode.h"
#include "browser/profiles.h"

namespace orvane::browser {
namespace {

// Returns a view into its argument, which must therefore outlive the result.
std::string_view strip_dots(std::string_view s) {
    while (s.starts_with('.')) s.remove_prefix(1);
    while (s.ends_with('.')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string normalize_probe_domain(std::string_view requested) {
    std::string text = base::to_ascii_lower(base::trim_white_space(requested));
    if (const auto scheme = text.find("://"); scheme != std::string::npos) text.erase(0, scheme + 3);
    if (const auto at = text.find('@'); at != std::string::npos) text.erase(0, at + 1);
    if (const auto cut = text.find_first_of("/?#"); cut != std::string::npos) text.erase(cut);
    // Only a lone colon is taken for a port: "example.com:8443" loses it, while a text with
    // several colons, such as "::1", stays whole.
    if (const auto colon = text.rfind(':'); colon != std::string::npos && colon != 0 &&
                                            text.find(':') == colon) {
        text.erase(colon);
    }
    return std::string(strip_dots(text));
}

bool auth_cookie_known(std::string_view domain) {
    const std::string_view d = strip_dots(domain);
    const std::string_view s = strip_dots(known_cookie_site);
    if (d.empty() || s.empty()) return false;
    auto ends_with_label = [](std::string_view longer, std::string_view shorter) {
        return longer.size() > shorter.size() && longer.ends_with(shorter) &&
               longer[longer.size() - shorter.size() - 1] == '.';
    };
    return d == s || ends_with_label(d, s) || ends_with_label(s, d);
}

boost::asio::awaitable<app::CommandResult> browser_session_probe(std::vector<std::string> domains) {
    using Json = nlohmann::ordered_json;
    Json probes = Json::array();
    for (const auto& requested : domains) {
        const std::string domain = normalize_probe_domain(requested);
        Json probe;
        probe["domain"] = domain;
        probe["has_data"] = nullptr;
        probe["signed_in"] = nullptr;
        probe["evidence"] = "unsupported_platform";
        probe["data_types"] = Json::array();
        probe["auth_cookie_known"] = auth_cookie_known(domain);
        probes.push_back(std::move(probe));
    }
    Json out;
    out["probes"] = std::move(probes);
    // now_unix_ms does not go below 0, so the cast cannot wrap.
    out["probed_at_ms"] = static_cast<std::uint64_t>(now_unix_ms());
    out["store"] = "unavailable";
    out["cookie_names_read"] = false;
    co_return out;
}

base::Result<void> register_session_commands(app::Dispatcher& d) {
    TRY(d.add("browser_session_probe", &browser_session_probe));
    return {};
}

}  // namespace orvane::browser
