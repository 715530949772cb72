#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "agent_runtime/language.h"
#include "llm/provider.h"

namespace orvane::agent_runtime {

class AgentState;

inline constexpr std::string_view default_model = "openai/gpt-4o-mini";

struct Completion {
    std::string text;
    std::optional<nlohmann::json> usage;
};

// What an empty provider answer becomes. Answers from service or web data point at the results;
// a plain conversation has no panels to point at.
enum class EmptyAnswer { Results, Conversation };
std::string_view empty_answer_text(EmptyAnswer);

// Fixed texts for the user when a completion fails (English whatever the reply language).
inline constexpr std::string_view provider_unreachable_text = "Could not reach OpenRouter. Please check your connection.";
inline constexpr std::string_view gateway_unreachable_text =
    "Could not reach Orvane's service. Please check your connection and try again.";
std::string provider_key_refused_text(std::string_view provider);
std::string provider_timed_out_text(std::string_view provider, std::chrono::milliseconds waited);
std::string seconds_phrase(std::chrono::milliseconds, Language);

// One chat completion with the user's OpenRouter key, at most 300 tokens. Fails with MissingKey
// when no key is stored and Keychain when the store cannot be read; nothing is sent then.
boost::asio::awaitable<std::expected<Completion, llm::LlmError>> byok_chat_completion(
    const AgentState& state, std::string model, std::string system, std::string user,
    std::optional<float> temperature, EmptyAnswer empty = EmptyAnswer::Results);

// The user's key, or the gateway's free tier when no key is stored or the store cannot be read.
// Never fails: a failure comes back as a fixed text without usage.
boost::asio::awaitable<Completion> complete_llm(const AgentState& state, std::string model, std::string system,
                                                std::string user, std::optional<float> temperature,
                                                EmptyAnswer empty = EmptyAnswer::Results);
// complete_llm with the selected model (the default model when none is selected).
boost::asio::awaitable<Completion> complete_with_model(const AgentState& state, std::string system, std::string user,
                                                       EmptyAnswer empty = EmptyAnswer::Results);

// The up to five messages before the current one, oldest first, as "- message" lines.
std::string conversation_history(const AgentState& state);

// The usage object of a provider reply (only when it has "usage"), logged.
std::optional<nlohmann::json> read_provider_usage(const nlohmann::json& reply, std::string_view requested_model);
// Sets "requested_model" when a non-blank selection differs from the model that answered.
void note_requested_model(std::optional<nlohmann::json>& usage, const std::optional<std::string>& selected);

// A provider error for a log line: the error body cut to 200 characters.
std::string llm_error_log_text(const llm::LlmError&);

}  // namespace orvane::agent_runtime
