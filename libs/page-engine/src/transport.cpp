/*
 * Holds what the transports share: running calls for a webview singly or in batches, and turning
 * protocol errors into readable text. The free functions take a WebviewHandle and forward to its
 * transport, which must not be null.
 */
#include "engine/transport.h"

#include "base/json.h"
#include "base/unicode.h"
#include "engine/attach.h"
#include "engine/recovery.h"

namespace orvane::engine {

namespace {
constexpr std::size_t max_error_chars = 500;
}

Transport::Transport()
    : m_engines(std::make_unique<TabEngineRegistry>()), m_recoveries(std::make_unique<TabRecoveries>()) {}
Transport::~Transport() = default;

// Sends the calls one after another, each waiting for the reply before it, so result i belongs to
// call i. The first failure ends the batch: later calls are not sent and the earlier results are
// dropped, though their effects remain.
asio::awaitable<base::Result<std::vector<nlohmann::json>>> Transport::call_batch(std::string label,
                                                                                 std::vector<MethodCall> calls) {
    std::vector<nlohmann::json> results;
    results.reserve(calls.size());
    for (auto& call : calls) {
        auto reply = co_await this->call(label, std::move(call.method), std::move(call.params));
        if (!reply) co_return std::unexpected(std::move(reply).error());
        results.push_back(std::move(*reply));
    }
    co_return results;
}

asio::awaitable<base::Result<std::vector<nlohmann::json>>> engine_call_batch(WebviewHandle webview,
                                                                             std::vector<MethodCall> calls) {
    // The handle's copy keeps the transport alive while its batch runs.
    co_return co_await webview.transport->call_batch(std::move(webview.label), std::move(calls));
}

asio::awaitable<base::Result<nlohmann::json>> engine_call(const WebviewHandle& webview, std::string method,
                                                          nlohmann::json params) {
    // The transport's coroutine owns copies of everything, so the caller's handle may go at once.
    return webview.transport->call(webview.label, std::move(method), std::move(params));
}

std::string cdp_error_text(std::string_view reply) {
    std::optional<std::string> message;
    if (auto parsed = base::parse_json(reply)) {
        const nlohmann::json* found = nullptr;
        // A top-level message wins, as in {"code":1,"message":"No node"}. Without one,
        // {"error":{"message":"No node"}} gives the same text.
        if (parsed->is_object() && parsed->contains("message")) {
            found = &(*parsed)["message"];
        } else {
            static const auto pointer = nlohmann::json::json_pointer("/error/message");
            if (parsed->contains(pointer)) found = &(*parsed)[pointer];
        }
        // A message that is not a string is ignored, and the raw reply is used below.
        if (found != nullptr && found->is_string()) message = found->get<std::string>();
    }
    if (!message) {
        message = base::trim_white_space(reply).empty() ? std::string("the DevTools protocol call failed")
                                                              : std::string(reply);
    }
    // The cap applies to the raw reply too, so a long unparsable answer cannot flood an error
    // text.
    return std::string(base::truncate_chars(*message, max_error_chars));
}

base::Error protocol_error(std::string text) { return base::Error{base::ErrorCode::Internal, std::move(text)}; }

}  // namespace orvane::engine
