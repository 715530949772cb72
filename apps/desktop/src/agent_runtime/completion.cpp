/*
 * Produces one short chat completion and always hands the caller some text to show.
 * complete_with_model picks the model and calls complete_llm, which first tries the user's
 * OpenRouter key through byok_chat_completion. Only a missing key or an unreadable key store sends
 * the same prompts on to the gateway; other provider failures end there as a fixed text. Usage
 * travels beside the text as a JSON object: the provider path adds "provider" and "cost_usd", the
 * gateway path adds "tier", and complete_with_model relies on that tier to tell the two apart.
 */
#include "agent_runtime/completion.h"

#include <fmt/format.h>

#include "agent_runtime/agent_events.h"
#include "agent_runtime/agent_state.h"
#include "agent_runtime/gateway.h"
#include "agent_runtime/json_numbers.h"
#include "agent_runtime/mind_log.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "llm/llm_client.h"

namespace orvane::agent_runtime {
namespace {

using nlohmann::json;


// Each inner brace pair starts with a string, so nlohmann::json builds an object here and not an
// array of arrays.
json message(std::string_view role, std::string content) { return {{"role", role}, {"content", std::move(content)}}; }

}  // namespace

std::string_view empty_answer_text(EmptyAnswer empty) {
    return empty == EmptyAnswer::Results ? "I found some results! Check the panels."
                                         : "The model replied without any text. Please try again.";
}

std::string provider_key_refused_text(std::string_view provider) {
    return fmt::format("The provider refused the API key for '{}'. Check the key in Settings \u2192 API Keys.",
                       provider);
}

// Rounds up to whole seconds and never goes below one: 1400 ms gives (1400 + 999) / 1000 = 2, "2
// seconds", while 0 ms is lifted to 1 and takes the singular form.
std::string seconds_phrase(std::chrono::milliseconds waited, Language language) {
    const auto seconds = std::max<long long>(1, (waited.count() + 999) / 1000);
    if (language == Language::Spanish) return seconds == 1 ? "1 segundo" : fmt::format("{} segundos", seconds);
    return seconds == 1 ? "1 second" : fmt::format("{} seconds", seconds);
}

std::string provider_timed_out_text(std::string_view provider, std::chrono::milliseconds waited) {
    return fmt::format("{} did not answer within {}. Please try again.", provider,
                       seconds_phrase(waited, Language::English));
}

// Only a Status error carries a reply body worth quoting, so only that kind is cut to an excerpt
// here; the other kinds use the client's own wording.
std::string llm_error_log_text(const llm::LlmError& e) {
    if (e.kind != llm::LlmError::Kind::Status) return llm::llm_error_text(e);
    return fmt::format("provider returned HTTP {}: {}", e.code, log_excerpt(e.text, debug_excerpt_chars));
}

// Tolerates a malformed usage value: once the "usage" key exists an object is returned, with zero
// for each count that is absent or not accepted by non_negative_integer. Nothing is returned only
// when the reply is no object or lacks the key.
std::optional<json> read_provider_usage(const json& reply, std::string_view requested_model) {
    if (!reply.is_object() || !reply.contains("usage")) return std::nullopt;
    const json& u = reply.at("usage");
    auto count = [&](const char* key) -> std::optional<std::uint64_t> {
        if (!u.is_object()) return std::nullopt;
        const auto it = u.find(key);
        return it == u.end() ? std::nullopt : non_negative_integer(*it);
    };
    const std::uint64_t prompt = count("prompt_tokens").value_or(0);
    const std::uint64_t completion = count("completion_tokens").value_or(0);
    // A total sent by the provider wins over the sum. With 12 prompt and 30 completion tokens and
    // no total, the result is 42.
    const std::uint64_t total = count("total_tokens").value_or(prompt + completion);
    double cost = 0;
    if (u.is_object()) {
        const auto c = u.find("cost");
        if (c != u.end() && c->is_number()) cost = c->get<double>();
    }
    std::string model(requested_model);
    // The model named in the reply replaces the requested one, since the provider may have
    // answered with another; the requested name stays when the reply has no string there.
    if (auto m = reply.find("model"); m != reply.end() && m->is_string()) model = m->get<std::string>();
    // The provider is the part before the first slash, without leading tildes:
    // "openai/gpt-4o-mini" and "~openai/gpt-4o-mini" both give "openai". A name without a slash is
    // used whole, because find returns npos and substr then keeps everything, and one that starts
    // with a slash becomes "openrouter".
    std::string_view head = std::string_view(model).substr(0, model.find('/'));
    while (head.starts_with('~')) head.remove_prefix(1);
    std::string provider = model.find('/') == 0 ? "openrouter" : std::string(head);
    mind_log()->info("[mind] \u2190 {} ({}): {} in + {} out = {} tokens (${:.6f})", provider, model, prompt,
                     completion, total, cost);
    return json{{"prompt_tokens", prompt}, {"completion_tokens", completion}, {"total_tokens", total},
                {"cost_usd", cost},        {"model", model},                 {"provider", provider}};
}

// Does nothing without usage or a selection. The selection is compared after trimming, so
// surrounding white space alone never counts as a different model.
void note_requested_model(std::optional<json>& usage, const std::optional<std::string>& selected) {
    if (!usage || !selected) return;
    const std::string_view trimmed = base::trim_white_space(*selected);
    if (trimmed.empty()) return;
    const auto m = usage->find("model");
    if (m != usage->end() && m->is_string() && m->get_ref<const std::string&>() == trimmed) return;
    (*usage)["requested_model"] = std::string(trimmed);
}

// Failures come back as the error value and leave the choice of fallback to complete_llm. The
// state is held by reference across the await, so the caller must keep it alive until the
// coroutine ends; the strings are taken by value and live in the coroutine frame.
boost::asio::awaitable<std::expected<Completion, llm::LlmError>> byok_chat_completion(
    const AgentState& state, std::string model, std::string system, std::string user,
    std::optional<float> temperature, EmptyAnswer empty) {
    // The system prompt is moved into the body, but model and user are copied because the log line
    // and read_provider_usage still need them below.
    json body = {{"model", model},
                 {"messages", json::array({message("system", std::move(system)), message("user", user)})},
                 {"max_tokens", 300},
                 {"usage", {{"include", true}}}};
    // The key is left out when no temperature is given, so the provider's own default applies.
    if (temperature) body["temperature"] = static_cast<double>(*temperature);
    mind_log()->info("[mind] \u2192 openrouter ({}): {}...", model, log_excerpt(byte_excerpt(user, 80), 80));

    auto reply = co_await llm::llm_provider_complete(state.llm, llm::LlmProvider::OpenRouter, std::move(body));
    if (!reply) co_return std::unexpected(std::move(reply).error());

    // Each level is checked before it is entered, so a reply of an unexpected shape leaves the
    // text empty instead of throwing. Only string content of the first choice counts; an array of
    // parts is treated as empty too.
    std::string text;
    if (reply->is_object()) {
        const auto choices = reply->find("choices");
        if (choices != reply->end() && choices->is_array() && !choices->empty() && (*choices)[0].is_object()) {
            const auto msg = (*choices)[0].find("message");
            if (msg != (*choices)[0].end() && msg->is_object()) {
                const auto content = msg->find("content");
                if (content != msg->end() && content->is_string()) text = content->get<std::string>();
            }
        }
    }
    auto usage = read_provider_usage(*reply, model);
    // The substitute text is filled in after the usage is read, so an empty answer still reports
    // the tokens it used.
    if (text.empty()) text = std::string(empty_answer_text(empty));
    co_return Completion{std::move(text), std::move(usage)};
}

// Tries the key path, then decides by error kind whether the gateway may take over. The empty
// argument matters only on the key path; the gateway branch has its own text for a reply without
// content.
boost::asio::awaitable<Completion> complete_llm(const AgentState& state, std::string model, std::string system,
                                                std::string user, std::optional<float> temperature,
                                                EmptyAnswer empty) {
    bool keychain_failed = false;
    {
        // The prompts are copied, not moved, because the gateway request below needs them again if
        // this attempt fails.
        auto result = co_await byok_chat_completion(state, model, system, user, temperature, empty);
        if (result) co_return std::move(*result);
        const llm::LlmError& e = result.error();
        switch (e.kind) {
        case llm::LlmError::Kind::MissingKey:
            mind_log()->info("[mind] no BYOK key stored for '{}' \u2014 falling back to the Orvane gateway free tier",
                             e.text);
            break;
        case llm::LlmError::Kind::Keychain:
            mind_log()->warn("[mind] BYOK keychain unavailable ({}) \u2014 falling back to the Orvane gateway free tier",
                             llm::llm_error_text(e));
            // Remembered so the usage can show later that the free tier stood in for a key store
            // that could not be read, as opposed to a user who has no key.
            keychain_failed = true;
            break;
        // From here on a key was available but the request failed, so the user gets an explanation
        // and the gateway is not asked: 401 and 403 point at the key, a timeout names the
        // configured total limit, and the rest reads as a connection problem.
        default:
            mind_log()->error("[mind] openrouter request failed: {}", llm_error_log_text(e));
            if (e.kind == llm::LlmError::Kind::Status && (e.code == 401 || e.code == 403)) {
                co_return Completion{provider_key_refused_text("openrouter"), std::nullopt};
            }
            if (e.kind == llm::LlmError::Kind::Http && e.http_kind == llm::HttpErrorKind::Timeout) {
                co_return Completion{provider_timed_out_text("OpenRouter", state.llm->http().options().total_timeout),
                                     std::nullopt};
            }
            co_return Completion{std::string(provider_unreachable_text), std::nullopt};
        }
    }

    json request = {{"system", std::move(system)}, {"user", user}};
    if (temperature) request["temperature"] = static_cast<double>(*temperature);
    mind_log()->info("[mind] \u2192 orvane gateway /v1/llm: {}...", log_excerpt(user, info_excerpt_chars));
    const GatewayAnswer answer = co_await gateway_post(state, "/v1/llm", std::move(request));
    Completion out;
    switch (answer.kind) {
    case GatewayAnswer::Kind::Unreachable:
        mind_log()->error("[mind] orvane gateway unreachable: {}", answer.error);
        out.text = gateway_unreachable_text;
        break;
    case GatewayAnswer::Kind::RateLimited:
        mind_log()->warn("[mind] orvane gateway rate-limited");
        out.text = rate_limit_reply;
        break;
    case GatewayAnswer::Kind::QuotaExhausted:
        mind_log()->warn("[mind] orvane gateway quota exhausted (scope: {})", quota_scope(answer.body));
        out.text = free_allowance_reply(answer.body);
        break;
    case GatewayAnswer::Kind::Unreadable:
        mind_log()->error("[mind] orvane gateway sent an unreadable body: {}", answer.error);
        out.text = gateway_unreachable_text;
        break;
    case GatewayAnswer::Kind::OtherStatus:
        mind_log()->error("[mind] orvane gateway HTTP {}: {}", answer.status,
                          log_excerpt(answer.text, debug_excerpt_chars));
        out.text = gateway_unreachable_text;
        break;
    // free_tier_usage stores a string under "model" whenever it returns an object, so the get in
    // the log line cannot throw.
    case GatewayAnswer::Kind::Ok: {
        out.usage = free_tier_usage(answer.body);
        if (out.usage) {
            mind_log()->info("[mind] \u2190 orvane gateway ({}): {} in + {} out = {} tokens (free tier)",
                             (*out.usage)["model"].get<std::string>(), (*out.usage)["prompt_tokens"].dump(),
                             (*out.usage)["completion_tokens"].dump(), (*out.usage)["total_tokens"].dump());
        }
        std::string content;
        if (answer.body.is_object()) {
            const auto c = answer.body.find("content");
            if (c != answer.body.end() && c->is_string()) content = c->get<std::string>();
        }
        // Content made only of white space counts as no text, but other content is passed on
        // untrimmed.
        out.text = base::trim_white_space(content).empty() ? std::string(no_text_reply) : std::move(content);
        break;
    }
    }
    // Set only when there is usage to attach it to; a failed gateway request leaves no trace of
    // the fallback in the result.
    if (keychain_failed && out.usage) (*out.usage)["byok_fallback"] = "keychain_unavailable";
    co_return out;
}

boost::asio::awaitable<Completion> complete_with_model(const AgentState& state, std::string system, std::string user,
                                                       EmptyAnswer empty) {
    // The selection is read once, before the await, so the model sent and the one noted in the
    // usage agree even if the user picks another meanwhile.
    const std::optional<std::string> selected = state.selected_model();
    std::string model = selected ? *selected : std::string(default_model);
    Completion result = co_await complete_llm(state, std::move(model), std::move(system), std::move(user),
                                              std::nullopt, empty);
    // Only usage built from a gateway reply has a "tier". There the answering model may not be the
    // selected one, so the selection is recorded beside it; usage from the provider path has no
    // tier and is left alone.
    if (result.usage && result.usage->is_object() && result.usage->value("tier", std::string()) == "orvane_free") {
        note_requested_model(result.usage, selected);
    }
    co_return result;
}

// The last message is the current one and is left out, so fewer than two messages give an empty
// string. With seven messages end is 6 and begin is 1, which yields indexes 1 to 5.
std::string conversation_history(const AgentState& state) {
    const std::vector<std::string> messages = state.recent_messages();
    if (messages.size() < 2) return {};
    const std::size_t end = messages.size() - 1;
    const std::size_t begin = end > 5 ? end - 5 : 0;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) {
        if (!out.empty()) out += '\n';
        out += "- " + messages[i];
    }
    return out;
}

}  // namespace orvane::agent_runtime
