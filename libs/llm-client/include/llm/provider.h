#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "llm/http_client.h"

namespace llm {

// The providers reachable with the user's own key. They all speak OpenAI-compatible chat completions;
// only the base URL and whether a key is required differ.
enum class LlmProvider { Groq, Cerebras, Gemini, OpenAi, Mistral, DeepSeek, Xai, OpenRouter, Anthropic, Nvidia, Ollama };

inline constexpr std::array<LlmProvider, 11> all_providers = {
    LlmProvider::Groq,      LlmProvider::Cerebras,   LlmProvider::Gemini,    LlmProvider::OpenAi,
    LlmProvider::Mistral,   LlmProvider::DeepSeek,   LlmProvider::Xai,       LlmProvider::OpenRouter,
    LlmProvider::Anthropic, LlmProvider::Nvidia,     LlmProvider::Ollama};

// The error of every provider operation; `llm_error_text` gives its sentence.
struct LlmError {
    enum class Kind { MissingKey, UnknownProvider, Http, Status, Keychain };
    Kind kind = Kind::Http;
    std::string text;  // provider id, the unknown text, the client's error, the status body or the store's text
    std::uint16_t code = 0;                          // Status only
    HttpErrorKind http_kind = HttpErrorKind::Transport;  // Http only
    std::optional<std::string> store_code{};             // Keychain only: the store's code (platform/errors.h)
    long http_status = 0;  // Http only: the status of the reply it broke off, 0 when none came back

    static LlmError missing_key(std::string_view provider) { return {Kind::MissingKey, std::string(provider)}; }
    static LlmError unknown_provider(std::string_view text) { return {Kind::UnknownProvider, std::string(text)}; }
    static LlmError http(HttpError e) { return {Kind::Http, std::move(e.message), 0, e.kind, std::nullopt, e.status}; }
    static LlmError status(std::uint16_t code, std::string body) { return {Kind::Status, std::move(body), code}; }
    static LlmError keychain(std::string text, std::optional<std::string> store_code = std::nullopt) {
        return {Kind::Keychain, std::move(text), 0, HttpErrorKind::Transport, std::move(store_code)};
    }
};

std::string llm_error_text(const LlmError&);
// "MissingKey", "Status { code: 401, body: \"...\" }", ...: the error's debugging form.
std::string llm_error_debug(const LlmError&);

// Exact, case-sensitive match of the whole text against the provider ids.
std::expected<LlmProvider, LlmError> parse_provider_id(std::string_view text);
std::string_view provider_id(LlmProvider);
// Scheme, host and path prefix, without a trailing slash.
std::string_view provider_base_url(LlmProvider);
bool provider_key_required(LlmProvider);

// The rule every model id passes before it is sent or stored: the trimmed id, or the sentence saying
// why it is refused.
std::expected<std::string, std::string> check_model_id(std::string_view text);

}  // namespace llm
