#include "quarn/fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/curl_global.h"
#include "base/http_status.h"
#include "base/ip_address.h"
#include "base/unicode.h"
#include "kivo/language.h"

namespace quarn {

// ---- the address guard

bool is_refused_address(std::string_view address, bool allow_loopback) {
    const auto parsed = base::IpAddress::parse(address);
    if (!parsed) return true;  // not an address at all: never connect to it
    const auto kind = base::classify_address(*parsed);
    return kind != base::AddressClass::Public && !(allow_loopback && kind == base::AddressClass::Loopback);
}

Resolver system_resolver() {
    return [](const std::string& host) -> base::Result<std::vector<std::string>> {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
        if (rc != 0) return base::fail(base::ErrorCode::Unavailable, fmt::format("could not resolve host {}: {}", host, gai_strerror(rc)));
        const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
        std::vector<std::string> out;
        for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
            std::array<char, INET6_ADDRSTRLEN> text{};
            const void* raw = ai->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr)
                                                       : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr);
            if ((ai->ai_family == AF_INET || ai->ai_family == AF_INET6) && inet_ntop(ai->ai_family, raw, text.data(), text.size()))
                if (std::find(out.begin(), out.end(), text.data()) == out.end()) out.emplace_back(text.data());
        }
        if (out.empty()) return base::fail(base::ErrorCode::Unavailable, fmt::format("could not resolve host {}", host));
        return out;
    };
}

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

struct EasyCleanup {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct ListCleanup {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

struct Transfer {
    CURL* handle = nullptr;
    const std::vector<std::string>* allowed = nullptr;
    std::string body;
    bool too_large = false;
    bool skipped_body = false;  // a redirect or error status: its body is not read
    bool body_started = false;
    bool refused_connect = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        t.skipped_body = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t.body_started = true;
    if (t.body.size() + length > max_fetch_body_bytes) {
        t.too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t.body.append(data, length);
    return length;
}

// Every socket curl opens is checked against the addresses the guard passed, so nothing the resolver
// cache, a happy-eyeballs fallback or a literal host could add is ever connected to.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto& t = *static_cast<Transfer*>(user);
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    std::array<char, INET6_ADDRSTRLEN> text{};
    const void* raw = nullptr;
    if (address->family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr;
    else if (address->family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr;
    if (raw == nullptr || inet_ntop(address->family, raw, text.data(), text.size()) == nullptr) {
        t.refused_connect = true;
        return CURL_SOCKET_BAD;
    }
    bool allowed = false;
    for (const auto& a : *t.allowed) {
        in6_addr x{}, y{};
        in_addr x4{}, y4{};
        if (a == text.data() || (inet_pton(AF_INET6, a.c_str(), &x) == 1 && inet_pton(AF_INET6, text.data(), &y) == 1 && std::memcmp(&x, &y, 16) == 0) ||
            (inet_pton(AF_INET, a.c_str(), &x4) == 1 && inet_pton(AF_INET, text.data(), &y4) == 1 && x4.s_addr == y4.s_addr))
            allowed = true;
    }
    if (!allowed) {
        t.refused_connect = true;
        return CURL_SOCKET_BAD;
    }
    return socket(address->family, address->socktype, address->protocol);
}

std::string invalid_utf8_description(std::string_view body) {
    std::size_t pos = 0;
    while (pos < body.size()) {
        const auto c = base::decode_utf8_at(body, pos);
        if (!c.valid) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", c.length, pos);
        pos += c.length;
    }
    return "invalid utf-8";
}

enum class HopEnd { Done, Redirect };

struct HopResult {
    HopEnd end = HopEnd::Done;
    std::string location;  // for a redirect
};

}  // namespace

base::Result<std::string> fetch_url(std::string_view url_text, std::optional<std::string_view> language, const FetchOptions& options) {
    if (url_text.empty()) return base::fail(base::ErrorCode::InvalidData, "URL is empty");
    auto url = base::Url::parse(url_text);
    if (!url) return base::fail(base::ErrorCode::InvalidData, "Invalid URL: not an absolute URL");
    auto target = check_fetch_address(*url, options);
    if (!target) return std::unexpected(target.error());

    orvane::base::ensure_curl_global();
    const std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
    if (!handle) return base::fail(base::ErrorCode::Internal, "Failed to create HTTP client: curl_easy_init failed");
    CURL* h = handle.get();
    const std::string accept_language = fetch_accept_language(language);
    std::unique_ptr<curl_slist, ListCleanup> headers;
    for (const auto& [name, value] : browser_like_headers(accept_language)) {
        std::string line = name;
        line.append(": ").append(value);
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    }

    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    std::vector<std::string> requested{url->href()};
    std::array<char, CURL_ERROR_SIZE> error{};
    for (;;) {
        if (!target->literal && target->addresses.empty())
            return base::fail(base::ErrorCode::Unavailable, "Fetch failed: " + target->resolve_error);
        Transfer t;
        t.handle = h;
        t.allowed = &target->addresses;
        curl_easy_reset(h);
        // The request names exactly the URL the guard checked, in its canonical form.
        const std::string request_url = target->url.href();
        std::unique_ptr<curl_slist, ListCleanup> pins;
        if (!target->literal && !target->addresses.empty()) {
            std::string entry = fmt::format("{}:{}:", target->host, target->port);
            for (std::size_t i = 0; i < target->addresses.size(); ++i) {
                const std::string& a = target->addresses[i];
                if (i > 0) entry += ',';
                if (a.find(':') != std::string::npos) entry.append("[").append(a).append("]");
                else entry += a;
            }
            pins.reset(curl_slist_append(nullptr, entry.c_str()));
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return base::fail(base::ErrorCode::Unavailable, "Fetch failed: operation timed out");
        curl_easy_setopt(h, CURLOPT_URL, request_url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_PROXY, "");  // no proxy from the environment
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error.data());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
        if (pins) curl_easy_setopt(h, CURLOPT_RESOLVE, pins.get());
        error[0] = 0;
        const CURLcode rc = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        const std::string detail = error[0] != 0 ? std::string(error.data()) : std::string(curl_easy_strerror(rc));

        if (t.too_large) return base::fail(base::ErrorCode::InvalidData, "Response too large: over 5 MB");
        if (rc != CURLE_OK && !t.skipped_body) {
            if (t.refused_connect) return base::fail(base::ErrorCode::InvalidData, "Fetch failed: connection to an unchecked address refused");
            if (t.body_started) return base::fail(base::ErrorCode::Io, "Read body failed: " + detail);
            return base::fail(base::ErrorCode::Unavailable, "Fetch failed: " + detail);
        }
        if (status >= 300 && status <= 399 && status != 304) {
            char* location = nullptr;
            curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
            std::optional<base::Url> next;
            if (location != nullptr && *location != 0) next = base::Url::parse(location, &target->url);
            if (next) {
                if (requested.size() > max_fetch_redirects)
                    return base::fail(base::ErrorCode::InvalidData, fmt::format("Fetch failed: Too many redirects (> {})", max_fetch_redirects));
                auto checked = check_fetch_address(*next, options);
                if (!checked) return base::fail(base::ErrorCode::InvalidData, "Fetch failed: redirect refused: " + checked.error().message);
                requested.push_back(next->href());
                target = std::move(checked);
                continue;
            }
        }
        if (status < 200 || status > 299) {
            const std::string_view reason = base::http_reason_phrase(status);
            return base::fail(base::ErrorCode::Unavailable,
                              reason.empty() ? fmt::format("HTTP {}", status) : fmt::format("HTTP {} {}", status, reason));
        }
        if (!base::is_valid_utf8(t.body)) return base::fail(base::ErrorCode::InvalidData, "Invalid UTF-8: " + invalid_utf8_description(t.body));
        return std::move(t.body);
    }
}

}  // namespace quarn
