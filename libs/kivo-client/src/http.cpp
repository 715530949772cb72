#include "kivo/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "base/curl_global.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "base/url.h"

namespace kivo {
namespace base = orvane::base;
namespace {

struct EasyCleanup {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct ListCleanup {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

struct Hop {
    std::string body;
    std::size_t cap = 0;
    bool too_large = false;
    std::optional<std::string> content_language;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::size_t length = size * count;
    if (hop.body.size() + length > hop.cap) {
        hop.too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    hop.body.append(data, length);
    return length;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    // A new status line starts a new header block (an interim 100 answer, for one).
    if (line.starts_with("HTTP/")) hop.content_language.reset();
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && !hop.content_language &&
        base::to_ascii_lower(base::trim_ascii_white_space(line.substr(0, colon))) == "content-language") {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        hop.content_language = std::string(value);
    }
    return length;
}

bool same_origin(const base::Url& a, const base::Url& b) {
    return a.scheme() == b.scheme() && a.hostname() == b.hostname() && a.port() == b.port();
}

std::mutex& overrides_mutex() {
    static std::mutex m;
    return m;
}
std::vector<std::string>& overrides() {
    static std::vector<std::string> v;
    return v;
}

HttpError error(HttpError::Kind kind, std::string message) { return HttpError{kind, std::move(message)}; }

}  // namespace

HttpResult perform(const HttpRequest& request) {
    auto url = base::Url::parse(request.url);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->hostname().empty())
        return std::unexpected(error(HttpError::Kind::InvalidUrl, "not an http or https URL: " + request.url));
    if (url->includes_credentials()) return std::unexpected(error(HttpError::Kind::InvalidUrl, "URL carries user info"));

    base::ensure_curl_global();
    const std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
    if (!handle) return std::unexpected(error(HttpError::Kind::Transport, "curl_easy_init failed"));
    CURL* h = handle.get();

    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    std::string method = request.method;
    std::string body = request.body;
    bool send_token = request.bearer_token.has_value();
    const base::Url first = *url;
    std::array<char, CURL_ERROR_SIZE> error_text{};
    std::unique_ptr<curl_slist, ListCleanup> pins;
    {
        const std::lock_guard lock(overrides_mutex());
        for (const auto& entry : overrides()) pins.reset(curl_slist_append(pins.release(), entry.c_str()));
    }

    for (std::size_t redirects = 0;; ++redirects) {
        std::unique_ptr<curl_slist, ListCleanup> headers;
        const auto add_header = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
        for (const auto& [name, value] : request.headers) add_header(std::string(name).append(": ").append(value));
        if (send_token) add_header("Authorization: Bearer " + *request.bearer_token);
        // curl's own "Expect: 100-continue" only delays small bodies.
        add_header("Expect:");

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(error(HttpError::Kind::Transport, "operation timed out"));
        Hop hop;
        hop.cap = request.max_body_bytes;
        const std::string target = url->href();
        curl_easy_reset(h);
        curl_easy_setopt(h, CURLOPT_URL, target.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::min<std::chrono::milliseconds>(left, max_connect_time).count()));
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
        if (method == "GET") {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        }
        if (pins) curl_easy_setopt(h, CURLOPT_RESOLVE, pins.get());
        error_text[0] = 0;
        const CURLcode rc = curl_easy_perform(h);
        if (hop.too_large || rc == CURLE_FILESIZE_EXCEEDED)
            return std::unexpected(error(HttpError::Kind::TooLarge, "reply larger than " + std::to_string(request.max_body_bytes) + " bytes"));
        if (rc != CURLE_OK)
            return std::unexpected(error(HttpError::Kind::Transport, error_text[0] != 0 ? std::string(error_text.data()) : curl_easy_strerror(rc)));
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        char* location = nullptr;
        if (redirect) curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (!redirect || location == nullptr || *location == 0) {
            return HttpResponse{status, target, std::move(hop.content_language), std::move(hop.body)};
        }
        if (redirects >= max_redirects)
            return std::unexpected(error(HttpError::Kind::Redirect, "too many redirects (more than " + std::to_string(max_redirects) + ")"));
        auto next = base::Url::parse(location, &*url);
        if (!next || (next->scheme() != "http" && next->scheme() != "https") || next->hostname().empty())
            return std::unexpected(error(HttpError::Kind::Redirect, std::string("redirect to an unusable URL: ") + location));
        if (next->includes_credentials()) return std::unexpected(error(HttpError::Kind::Redirect, "redirect to a URL with user info"));
        // The credential belongs to the origin it was meant for; once a hop leaves it (or drops TLS), it is
        // never sent again in this chain.
        if (!same_origin(*next, first) || (url->scheme() == "https" && next->scheme() == "http")) send_token = false;
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            body.clear();
        }
        url = std::move(next);
    }
}

void set_resolve_overrides_for_tests(std::vector<std::string> entries) {
    const std::lock_guard lock(overrides_mutex());
    overrides() = std::move(entries);
}

asio::awaitable<HttpResult> send(HttpRequest request) {
    // Named first: g++ 12 destroys a capturing lambda written inside a co_await expression twice.
    auto job = [request = std::move(request)] { return perform(request); };
    co_return co_await orvane::base::run_blocking(std::move(job));
}

}  // namespace kivo
