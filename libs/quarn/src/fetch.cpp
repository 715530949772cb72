#include "quarn/fetch.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/http_status.h"
#include "base/ip_address.h"
#include "base/unicode.h"
#include "kivo/language.h"
#include "net/errors.h"
#include "net/http.h"
#include "quarn/errors.h"

namespace quarn {

// ---- the address guard

bool is_refused_address(std::string_view address, bool allow_loopback) {
    const auto parsed = base::IpAddress::parse(address);
    if (!parsed) return true;  // not an address at all: never connect to it
    const auto kind = base::classify_address(*parsed);
    return kind != base::AddressClass::Public && !(allow_loopback && kind == base::AddressClass::Loopback);
}

Resolver system_resolver() { return orvane::net::system_resolver(); }

base::Result<FetchTarget> check_fetch_address(const base::Url& url, const FetchOptions& options) {
    if (url.scheme() != "http" && url.scheme() != "https")
        return base::fail(base::ErrorCode::InvalidData, "Unsupported scheme: " + url.scheme());
    std::string h = base::to_ascii_lower(url.hostname());
    if (h.empty()) return base::fail(base::ErrorCode::InvalidData, "URL has no host");
    while (!h.empty() && h.back() == '.') h.pop_back();
    if (base::is_local_name(h)) return base::fail(base::ErrorCode::InvalidData, "Refusing to fetch local address: " + h);

    FetchTarget target{url, url.hostname(), url.port_number().value_or(url.scheme() == "https" ? 443 : 80), {}, false, {}};
    if (const auto address = base::IpAddress::parse(h)) {
        const std::string literal = address->to_string();
        if (is_refused_address(literal, options.allow_loopback_for_tests))
            return base::fail(base::ErrorCode::InvalidData, "Refusing to fetch private address: " + h);
        target.addresses.push_back(literal);
        target.literal = true;
        return target;
    }
    // A name that does not resolve fails later, as the connection would.
    auto resolved = options.resolver(target.host);
    if (!resolved) {
        target.resolve_error = resolved.error().message;
        return target;
    }
    for (const auto& address : *resolved)
        if (is_refused_address(address, options.allow_loopback_for_tests))
            return base::fail(base::ErrorCode::InvalidData, "Refusing to fetch private address: " + h);
    target.addresses = std::move(*resolved);
    return target;
}

// ---- headers

std::string fetch_accept_language(std::optional<std::string_view> language) {
    std::string fallback = "en-US,en;q=0.9";
    if (!language) return fallback;
    const auto preferences = kivo::language_preferences_from(*language);
    if (!preferences) return fallback;
    // The KIVO value, written the way browsers write theirs: no space after the commas.
    std::string value = kivo::accept_language_value(*preferences, std::nullopt);
    for (std::size_t at = value.find(", "); at != std::string::npos; at = value.find(", ", at + 1)) value.erase(at + 1, 1);
    return value;
}

std::vector<std::pair<std::string, std::string>> browser_like_headers(const std::string& accept_language) {
    return {
        {"User-Agent", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36"},
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8"},
        {"Accept-Language", accept_language},
        {"Cache-Control", "no-cache"},
        {"Sec-Fetch-Dest", "document"},
        {"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-Site", "none"},
        {"Sec-Fetch-User", "?1"},
        {"Upgrade-Insecure-Requests", "1"},
    };
}

// ---- the fetch

namespace {

std::string invalid_utf8_description(std::string_view body) {
    std::size_t pos = 0;
    while (pos < body.size()) {
        const auto c = base::decode_utf8_at(body, pos);
        if (!c.valid) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", c.length, pos);
        pos += c.length;
    }
    return "invalid utf-8";
}

base::Error fetch_error(const orvane::net::Error& e) {
    using orvane::net::ErrorKind;
    switch (e.kind) {
    case ErrorKind::Refused:
        if (orvane::net::has_code(e, orvane::net::errors::unchecked_address))
            return {base::ErrorCode::InvalidData, "Fetch failed: " + e.message};
        if (e.hop > 0) return {base::ErrorCode::InvalidData, "Fetch failed: redirect refused: Refusing to fetch " + e.message};
        return {base::ErrorCode::InvalidData, "Refusing to fetch " + e.message};
    case ErrorKind::TooLarge: return {base::ErrorCode::InvalidData, "Response too large: over 5 MB"};
    case ErrorKind::Redirect:
        if (e.hop >= max_fetch_redirects)
            return {base::ErrorCode::InvalidData, fmt::format("Fetch failed: Too many redirects (> {})", max_fetch_redirects)};
        return {base::ErrorCode::InvalidData, "Fetch failed: redirect refused: " + e.message};
    case ErrorKind::Timeout:
        if (e.body_started) return base::make_error(errors::timed_out, "Read body failed: " + e.message);
        return base::make_error(errors::timed_out, "Fetch failed: " + e.message);
    case ErrorKind::Unresolved: return base::make_error(errors::unresolved, "Fetch failed: " + e.message);
    default:
        if (e.body_started) return {base::ErrorCode::Io, "Read body failed: " + e.message};
        return {base::ErrorCode::Unavailable, "Fetch failed: " + e.message};
    }
}

}  // namespace

base::Result<std::string> fetch_url(std::string_view url_text, std::optional<std::string_view> language, const FetchOptions& options) {
    auto page = fetch_page(url_text, language, options);
    if (!page) return std::unexpected(std::move(page).error());
    return std::move(page->body);
}

base::Result<FetchedPage> fetch_page(std::string_view url_text, std::optional<std::string_view> language,
                                     const FetchOptions& options) {
    if (url_text.empty()) return base::fail(base::ErrorCode::InvalidData, "URL is empty");
    auto url = base::Url::parse(url_text);
    if (!url) return base::fail(base::ErrorCode::InvalidData, "Invalid URL: not an absolute URL");
    if (url->scheme() != "http" && url->scheme() != "https")
        return base::fail(base::ErrorCode::InvalidData, "Unsupported scheme: " + url->scheme());
    if (url->hostname().empty()) return base::fail(base::ErrorCode::InvalidData, "URL has no host");

    orvane::net::Request request;
    // The request names exactly the URL it checks, in its canonical form.
    request.url = url->href();
    request.headers = browser_like_headers(options.accept_language ? *options.accept_language
                                                                   : fetch_accept_language(language));
    if (options.accept) {
        for (auto& [name, value] : request.headers)
            if (name == "Accept") value = *options.accept;
    }
    request.timeout = options.timeout;
    request.max_body_bytes = max_fetch_body_bytes;
    request.max_redirects = max_fetch_redirects;
    request.address_rule = orvane::net::AddressRule::PublicOnly;
    request.resolver = options.resolver;
    request.public_rule_allows_loopback_for_tests = options.allow_loopback_for_tests;
    auto reply = orvane::net::fetch_blocking(std::move(request));
    if (!reply) return std::unexpected(fetch_error(reply.error()));
    if (reply->status < 200 || reply->status > 299) {
        const std::string_view reason = base::http_reason_phrase(reply->status);
        return base::fail(errors::http_status, reason.empty() ? fmt::format("HTTP {}", reply->status)
                                                              : fmt::format("HTTP {} {}", reply->status, reason));
    }
    if (!base::is_valid_utf8(reply->body))
        return base::fail(errors::not_utf8, "Invalid UTF-8: " + invalid_utf8_description(reply->body));
    auto content_language = reply->header("content-language");
    return FetchedPage{std::move(reply->body), std::move(content_language)};
}

}  // namespace quarn
