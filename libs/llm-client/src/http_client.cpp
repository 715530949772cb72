#include "llm/http_client.h"

#include <curl/curl.h>

#include <mutex>
#include <utility>

#include "base/curl_global.h"
#include "base/runtime.h"

namespace llm {
namespace {

struct EasyFree {
    void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

struct SlistFree {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

struct Transfer {
    const HttpOptions* options = nullptr;
    const BodySink* sink = nullptr;
    CURL* curl = nullptr;
    std::stop_token stop;
    std::string body;
    std::size_t received = 0;
    bool too_large = false;
    bool sink_refused = false;

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        const std::size_t n = size * count;
        t.received += n;
        if (t.received > t.options->max_body_bytes) {
            t.too_large = true;
            return 0;
        }
        long status = 0;
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
        if (t.sink != nullptr && *t.sink && status >= 200 && status <= 299) {
            if (!(*t.sink)(std::string_view(data, n))) {
                t.sink_refused = true;
                return 0;
            }
            return n;
        }
        t.body.append(data, n);
        return n;
    }

    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Transfer*>(self)->stop.stop_requested() ? 1 : 0;
    }
};

std::string seconds_text(std::chrono::milliseconds ms) {
    if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
    return std::to_string(ms.count()) + " ms";
}

}  // namespace

struct HttpClient::Pool {
    std::mutex mutex;
    std::vector<Easy> idle;

    Easy take() {
        {
            const std::lock_guard lock(mutex);
            if (!idle.empty()) {
                Easy e = std::move(idle.back());
                idle.pop_back();
                curl_easy_reset(e.get());  // keeps the handle's open connections
                return e;
            }
        }
        return Easy(curl_easy_init());
    }
    void give_back(Easy e) {
        const std::lock_guard lock(mutex);
        if (idle.size() < 16) idle.push_back(std::move(e));
    }
};

HttpClient::HttpClient(HttpOptions options) : m_options(options), m_pool(std::make_unique<Pool>()) {
    // libcurl and OpenSSL set themselves up once, on the thread that builds the first client (start-up's
    // main thread), never on a pool thread whose state would outlive it.
    orvane::base::ensure_curl_global();
}
HttpClient::~HttpClient() = default;

HttpResult HttpClient::send(const HttpRequest& request, const BodySink& sink, std::stop_token stop) const {
    Easy easy = m_pool->take();
    if (!easy) return std::unexpected(HttpError{HttpErrorKind::Transport, "the HTTP client could not be started"});
    CURL* c = easy.get();

    std::unique_ptr<curl_slist, SlistFree> headers;
    for (const auto& [name, value] : request.headers) {
        std::string line = name;
        line.append(": ").append(value);
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    }
    // A server that never answers "100 Continue" would otherwise hold larger bodies back for a second.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));

    Transfer t;
    t.options = &m_options;
    t.sink = &sink;
    t.curl = c;
    t.stop = std::move(stop);
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_options.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(m_options.total_timeout.count()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (request.post) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    const CURLcode code = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    const char* content_type = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &content_type);
    HttpResponse response{status, content_type != nullptr ? content_type : "", std::move(t.body)};
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    m_pool->give_back(std::move(easy));

    if (code == CURLE_OK) return response;
    if (t.too_large) {
        return std::unexpected(HttpError{HttpErrorKind::TooLarge, "the reply body is larger than " +
                                                                      std::to_string(m_options.max_body_bytes) +
                                                                      " bytes"});
    }
    if (t.sink_refused || code == CURLE_ABORTED_BY_CALLBACK) {
        return std::unexpected(HttpError{HttpErrorKind::Cancelled, "the request was cancelled"});
    }
    const std::string why = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        if (status == 0 && response.body.empty() && t.received == 0 &&
            std::string_view(why).find("onnect") != std::string_view::npos) {
            return std::unexpected(HttpError{HttpErrorKind::Timeout, "no connection within " +
                                                                         seconds_text(m_options.connect_timeout)});
        }
        return std::unexpected(
            HttpError{HttpErrorKind::Timeout, "no complete answer within " + seconds_text(m_options.total_timeout)});
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return std::unexpected(HttpError{HttpErrorKind::Connect, why});
    default: return std::unexpected(HttpError{HttpErrorKind::Transport, why});
    }
}

boost::asio::awaitable<HttpResult> HttpClient::request(HttpRequest request) const {
    // Named first: g++ 12 destroys a capturing lambda written inside a co_await expression twice.
    auto job = [this, request = std::move(request)] { return send(request); };
    co_return co_await orvane::base::run_blocking(std::move(job));
}

}  // namespace llm
