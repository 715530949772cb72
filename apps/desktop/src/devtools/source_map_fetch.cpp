#include "devtools/source_map_fetch.h"

#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/curl_global.h"
#include "base/http_status.h"
#include "base/runtime.h"
#include "capture/sourcemaps.h"

namespace orvane::devtools {
namespace {

struct Transfer {
    CURL* handle = nullptr;
    std::uint64_t limit = 0;
    std::string body;
    bool too_large = false;

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const std::size_t n = size * count;
        long status = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) return n;  // the status is the answer; its body is not kept
        curl_off_t declared = -1;
        curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        if ((declared >= 0 && static_cast<std::uint64_t>(declared) > t->limit) || t->body.size() + n > t->limit) {
            t->too_large = true;
            return CURL_WRITEFUNC_ERROR;
        }
        t->body.append(data, n);
        return n;
    }
};

std::expected<std::string, std::string> fetch_blocking(const std::string& url, std::uint64_t limit) {
    base::ensure_curl_global();
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) return std::unexpected(std::string("the HTTP client could not be set up"));
    CURL* c = handle.get();
    Transfer t{c, limit, {}, false};
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // loopback only: never through a proxy
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 2000L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    const CURLcode code = curl_easy_perform(c);
    if (t.too_large) return std::unexpected(std::string("too large"));
    if (code != CURLE_OK) return std::unexpected(std::string(error_text[0] != 0 ? error_text : curl_easy_strerror(code)));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        const std::string_view reason = base::http_reason_phrase(status);
        return std::unexpected(fmt::format("HTTP {} {}", status, reason.empty() ? "<unknown status code>" : reason));
    }
    return std::move(t.body);
}

}  // namespace

boost::asio::awaitable<std::expected<std::string, std::string>> fetch_source_map(base::Url url, std::uint64_t limit) {
    if (!capture::is_local_http_url(url)) co_return std::unexpected(std::string("not a local URL"));
    // Named first: g++ 12 destroys a capturing lambda written inside a co_await expression twice.
    auto fetch = [href = url.href(), limit] { return fetch_blocking(href, limit); };
    co_return co_await base::run_blocking(std::move(fetch));
}

}  // namespace orvane::devtools
