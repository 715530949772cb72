/*
 * Talks to the Orvane gateway: it finds the base URL, signs and posts a JSON body, and sorts the
 * response into one GatewayAnswer kind. gateway_post does the network step and leaves the meaning
 * of a good body to its callers, which read it with free_tier_usage or parse_gateway_reply. The
 * quota helpers read the body kept from a 402 response. The readers check JSON types before use
 * and fall back to defaults, so fields of an unexpected type do not throw.
 */
#include "agent_runtime/gateway.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>

#include "agent_runtime/agent_state.h"
#include "agent_runtime/json_numbers.h"
#include "agent_runtime/prompts.h"
#include "base/encoding.h"
#include "base/json.h"
#include "base/unicode.h"
#include "llm/http_client.h"

namespace orvane::agent_runtime {
namespace {

using nlohmann::json;

// A value that is not valid UTF-8 is treated like an unset variable, so callers never put broken
// bytes into a URL or use them as a key.
std::optional<std::string> env_unicode(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !base::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::optional<std::uint64_t> count_of(const json& usage, const char* key) {
    if (!usage.is_object()) return std::nullopt;
    const auto it = usage.find(key);
    return it != usage.end() ? non_negative_integer(*it) : std::nullopt;
}

std::string string_or(const json& v, const char* key, std::string fallback) {
    if (!v.is_object()) return fallback;
    const auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The caller must have checked that reply has "usage", since at() throws otherwise. The value
// itself may be of any type: counts that cannot be read become 0, and a missing total becomes the
// sum of the other two. The cost is always 0 on this path.
json token_usage(const json& reply) {
    const json& usage = reply.at("usage");
    const std::uint64_t prompt = count_of(usage, "prompt_tokens").value_or(0);
    const std::uint64_t completion = count_of(usage, "completion_tokens").value_or(0);
    json out = json::object();
    out["prompt_tokens"] = prompt;
    out["completion_tokens"] = completion;
    out["total_tokens"] = count_of(usage, "total_tokens").value_or(prompt + completion);
    out["cost_usd"] = 0.0;
    return out;
}

}  // namespace

std::string gateway_base_url() {
    if (auto v = env_unicode("ORVANE_GATEWAY_URL")) {
        std::string_view url = base::trim_white_space(*v);
        while (url.ends_with('/')) url.remove_suffix(1);
        if (!url.empty()) return std::string(url);
    }
    return ORVANE_DEFAULT_GATEWAY_URL;
}

// An override held in the state wins over both the environment and the default, and is used
// exactly as given, without trimming slashes.
std::string gateway_base_url(const AgentState& state) {
    return state.gateway_base_url_override ? *state.gateway_base_url_override : gateway_base_url();
}

// The result is the decimal time, a dot and the hex HMAC-SHA256 of those same digits. SHA-256
// gives 32 bytes, so 64 hex characters follow the dot. Taking the time as an argument makes the
// output depend on the inputs alone.
std::string gateway_signature_at(std::string_view key, std::uint64_t unix_ms) {
    const std::string digits = std::to_string(unix_ms);
    std::array<unsigned char, EVP_MAX_MD_SIZE> tag{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(digits.data()),
         digits.size(), tag.data(), &length);
    return digits + "." + base::to_hex(std::span<const std::uint8_t>(tag.data(), length));
}

// Without a key there is no signature, and gateway_post then omits the header altogether.
std::optional<std::string> gateway_signature() {
    const auto key = env_unicode("GATEWAY_API_KEY");
    if (!key || key->empty()) return std::nullopt;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which the unsigned cast below would turn
    // into a huge number; it is clamped to 0 first.
    const auto ms = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return gateway_signature_at(*key, static_cast<std::uint64_t>(ms));
}

// The language directive goes in as a user turn with a ready-made assistant acknowledgement, so
// the real message remains the last user turn. Only that message is cut, to 16000 characters.
json build_gateway_chat_body(std::string_view message, Language language) {
    return {{"mode", "web"},
            {"messages",
             json::array({{{"role", "user"}, {"content", std::string(language_directive(language))}},
                          {{"role", "assistant"}, {"content", "Understood."}},
                          {{"role", "user"}, {"content", std::string(base::truncate_chars(message, 16000))}}})}};
}

// Missing, blank and non-string tiers all become "orvane_free", the value complete_with_model
// tests for, so the result is never empty.
std::string gateway_tier(const json& reply) {
    if (reply.is_object()) {
        const auto it = reply.find("tier");
        if (it != reply.end() && it->is_string()) {
            const std::string_view t = base::trim_white_space(it->get_ref<const std::string&>());
            if (!t.empty()) return std::string(t);
        }
    }
    return "orvane_free";
}

std::optional<json> free_tier_usage(const json& reply) {
    if (!reply.is_object() || !reply.contains("usage")) return std::nullopt;
    json usage = token_usage(reply);
    usage["model"] = string_or(reply, "model", "orvane-gateway");
    usage["tier"] = gateway_tier(reply);
    return usage;
}

// Collects text, search evidence and usage from one reply. Each part is optional, and a reply that
// is no object gives a default-constructed result.
GatewayChatReply parse_gateway_reply(const json& reply, std::string_view fallback_query) {
    GatewayChatReply out;
    if (!reply.is_object()) return out;
    if (auto c = reply.find("content"); c != reply.end() && c->is_string()) {
        out.content = std::string(base::trim_white_space(c->get_ref<const std::string&>()));
    }
    if (auto data = reply.find("data"); data != reply.end() && data->is_array()) {
        for (const json& entry : *data) {
            if (!entry.is_object()) continue;
            const auto inner = entry.find("data");
            // An entry counts as a web search by either sign: the type inside its data, or its
            // serviceId. Entries with neither are skipped.
            const bool typed = inner != entry.end() && inner->is_object() &&
                               string_or(*inner, "type", "") == "kivo:web_search";
            const bool web = string_or(entry, "serviceId", "") == "web";
            if (!typed && !web) continue;
            // Set before the inner data is checked, so an entry known only by its serviceId still
            // marks the reply as searched even when it carries no query or items.
            out.searched = true;
            if (inner == entry.end() || !inner->is_object()) continue;
            if (auto q = inner->find("query"); q != inner->end() && q->is_string()) {
                const std::string query(base::trim_white_space(q->get_ref<const std::string&>()));
                // Queries are kept once each, in order of first appearance; the items below are
                // appended as they come, with duplicates kept.
                if (!query.empty() && std::find(out.queries.begin(), out.queries.end(), query) == out.queries.end()) {
                    out.queries.push_back(query);
                }
            }
            if (auto items = inner->find("items"); items != inner->end() && items->is_array()) {
                for (const json& item : *items) out.items.push_back(item);
            }
        }
    }
    // Guarantees that a searched reply names at least one query. The fallback is used only when no
    // entry supplied a non-blank one.
    if (out.searched && out.queries.empty()) out.queries.emplace_back(fallback_query);
    if (reply.contains("usage")) {
        json usage = token_usage(reply);
        usage["tier"] = gateway_tier(reply);
        usage["model"] = string_or(reply, "model", "orvane-gateway");
        usage["provider"] = string_or(reply, "provider", "orvane-gateway");
        out.usage = std::move(usage);
    }
    return out;
}

// Works with a null body too, which is what gateway_post leaves when a 402 body cannot be parsed;
// the default sentence and the key hint are then used.
std::string free_allowance_reply(const json& body) {
    std::string message = "You've used up Orvane's free allowance for now.";
    if (body.is_object()) {
        if (auto m = body.find("message"); m != body.end() && m->is_string()) {
            const std::string_view t = base::trim_white_space(m->get_ref<const std::string&>());
            if (!t.empty()) message = std::string(t);
        }
    }
    // A message that already mentions "API Keys" is returned as it is, so the user does not read
    // the same advice twice.
    if (message.find("API Keys") != std::string::npos) return message;
    if (body.is_object()) {
        // Only an explicit false suppresses the hint; an absent or non-boolean byok_hint still
        // lets it be added.
        if (auto h = body.find("byok_hint"); h != body.end() && h->is_boolean() && !h->get<bool>()) return message;
    }
    return message + " Add your own OpenRouter API key in Settings \u2192 API Keys to chat without limits.";
}

std::string quota_scope(const json& body) { return string_or(body, "scope", "unknown"); }

// Never returns an error value: a transport failure is the Unreachable kind. The state, and the
// characters behind route, must stay valid while the coroutine runs, as both are held without a
// copy.
boost::asio::awaitable<GatewayAnswer> gateway_post(const AgentState& state, std::string_view route, json body) {
    llm::HttpRequest request;
    request.url = gateway_base_url(state) + std::string(route);
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("X-Orvane-Device-Id", state.device_id());
    if (auto sig = gateway_signature()) request.headers.emplace_back("X-Gateway-Sig", *sig);
    // The replace handler swaps invalid UTF-8 for U+FFFD; with the default handler dump would
    // throw on such text.
    request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);

    const auto response = co_await state.http_client->request(std::move(request));
    GatewayAnswer answer;
    if (!response) {
        answer.kind = GatewayAnswer::Kind::Unreachable;
        answer.error = response.error().message;
        answer.timed_out = response.error().kind == llm::HttpErrorKind::Timeout;
        co_return answer;
    }
    // The two limit statuses are handled before the success range. A 429 needs no body, while a
    // 402 keeps its own because the reply text and quota scope are read from it.
    if (response->status == 429) {
        answer.kind = GatewayAnswer::Kind::RateLimited;
        co_return answer;
    }
    if (response->status == 402) {
        answer.kind = GatewayAnswer::Kind::QuotaExhausted;
        auto parsed = base::parse_json(response->body);
        // A 402 whose body is not JSON is still QuotaExhausted, only with a null body, so the user
        // hears about the allowance and not about an unreadable reply.
        answer.body = parsed ? std::move(*parsed) : json(nullptr);
        co_return answer;
    }
    if (response->status >= 200 && response->status <= 299) {
        auto parsed = base::parse_json(response->body);
        // A success status with a body that does not parse gets its own kind, so callers that see
        // Ok can count on a parsed value, though not on its being an object.
        if (!parsed) {
            answer.kind = GatewayAnswer::Kind::Unreadable;
            answer.error = parsed.error().message;
            co_return answer;
        }
        answer.kind = GatewayAnswer::Kind::Ok;
        answer.body = std::move(*parsed);
        co_return answer;
    }
    // Everything left, including redirects the client hands back and server errors, keeps its
    // status and body text; the lossy decoding makes that text usable in a log line whatever bytes
    // arrived.
    answer.kind = GatewayAnswer::Kind::OtherStatus;
    answer.status = response->status;
    answer.text = base::decode_utf8_lossy(response->body);
    co_return answer;
}

}  // namespace orvane::agent_runtime
