#pragma once
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "llm/http_client.h"
#include "llm/provider.h"

namespace llm {

// Limits of provider calls: a provider that accepts the connection and never answers ends in a
// time-out instead of holding a turn or a command for ever.
inline constexpr HttpOptions provider_http_options{std::chrono::seconds(10), std::chrono::seconds(120),
                                                   std::size_t{8} << 20};

struct LlmClientOptions {
    HttpOptions http = provider_http_options;
    // Base URLs that replace the table's, by provider (tests point providers at local servers).
    std::map<LlmProvider, std::string> base_urls;
};

// The client of provider calls: one HTTP client whose connections are reused by every call made
// through it. Shared by reference between tasks; safe from any thread.
class LlmClient {
public:
    explicit LlmClient(LlmClientOptions options = {});

    const HttpClient& http() const { return m_http; }
    std::string base_url(LlmProvider) const;

private:
    LlmClientOptions m_options;
    HttpClient m_http;
};

std::shared_ptr<LlmClient> new_llm_client(LlmClientOptions options = {});

using LlmResult = std::expected<nlohmann::json, LlmError>;

// One chat-completions request with the user's key for the provider (scope "byok" of the credential
// store): POST base URL + "/chat/completions" with the body unchanged, "Authorization: Bearer <key>"
// when a key is stored. The reply JSON of a 2xx answer is returned unchanged. Blocking (the key read
// and the request): call it from the blocking pool, or use the awaitable form.
LlmResult provider_complete_blocking(const LlmClient& client, LlmProvider provider, const nlohmann::json& body,
                                     std::stop_token stop = {});
boost::asio::awaitable<LlmResult> llm_provider_complete(std::shared_ptr<const LlmClient> client,
                                                        LlmProvider provider, nlohmann::json body);

// The same request answered as server-sent events: the body gets "stream": true, each piece of the
// answer's text goes to `on_delta` as it arrives (on the blocking thread), and the pieces are put
// together into the shape of a plain reply ("model", "choices"[0]."message"."content",
// "finish_reason", "usage" when the stream carried one). A provider that answers with a plain JSON
// reply instead is returned as it is.
using DeltaSink = std::function<void(std::string_view)>;
LlmResult provider_stream_blocking(const LlmClient& client, LlmProvider provider, nlohmann::json body,
                                   const DeltaSink& on_delta, std::stop_token stop = {});

// The text of a reply body for an error: decoded with the charset of the Content-Type (UTF-8 when it
// names none or an unknown one), a byte-order mark winning over the header; bad bytes become U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace llm
