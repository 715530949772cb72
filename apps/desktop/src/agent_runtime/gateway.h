#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "agent_runtime/language.h"

namespace orvane::agent_runtime {

class AgentState;

// ORVANE_GATEWAY_URL, trimmed and without trailing slashes, else the built-in gateway. Read on every
// call; a test's injected URL in the state wins over both.
std::string gateway_base_url();
std::string gateway_base_url(const AgentState&);

// "{Unix ms}.{hex HMAC-SHA256 of those digits keyed with GATEWAY_API_KEY}", or nothing when the key
// is unset or empty. Only the time is signed: the signature says who sent a request and roughly when,
// not what it asked.
std::optional<std::string> gateway_signature();
// The same for a given time (tests).
std::string gateway_signature_at(std::string_view key, std::uint64_t unix_ms);

// The "/v1/chat" body of a web-mode turn.
nlohmann::json build_gateway_chat_body(std::string_view message, Language);

struct GatewayChatReply {
    std::string content;
    std::vector<nlohmann::json> items;
    std::vector<std::string> queries;
    bool searched = false;
    std::optional<nlohmann::json> usage;
};
GatewayChatReply parse_gateway_reply(const nlohmann::json& reply, std::string_view fallback_query);

std::string gateway_tier(const nlohmann::json& reply);
// The usage object of a "/v1/llm" reply (only when the reply has "usage").
std::optional<nlohmann::json> free_tier_usage(const nlohmann::json& reply);
// The user's text for a 402 answer (body null when it was not JSON).
std::string free_allowance_reply(const nlohmann::json& body);
// The 402 body's "scope", "unknown" when absent.
std::string quota_scope(const nlohmann::json& body);

// One gateway request, classified the one way every caller reads it.
struct GatewayAnswer {
    enum class Kind { Unreachable, RateLimited, QuotaExhausted, Unreadable, OtherStatus, Ok };
    Kind kind = Kind::Unreachable;
    std::string error;    // Unreachable: the client's error; Unreadable: the decoder's
    long status = 0;      // OtherStatus
    std::string text;     // OtherStatus: the body as text
    nlohmann::json body;  // Ok: the reply; QuotaExhausted: the body, null when not JSON
    bool timed_out = false;
};
// POST gateway base URL + route with the device id and, when there is one, the signature.
boost::asio::awaitable<GatewayAnswer> gateway_post(const AgentState& state, std::string_view route,
                                                   nlohmann::json body);

}  // namespace orvane::agent_runtime
