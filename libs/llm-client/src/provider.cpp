/*
 * Maps LLM provider values to ids and base URLs, parses ids back, words errors and checks model
 * ids. One constant table serves lookups in both directions: by index from a provider value, by
 * linear search from text. Failures travel as std::expected errors, and the two LlmError functions
 * turn theirs into a plain sentence or an escaped debug form.
 */
#include "llm/provider.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/unicode.h"

namespace llm {
namespace {

struct Row {
    LlmProvider provider;
    std::string_view id;
    std::string_view base_url;
};

// Rows must stand in the order of the enumerators' numeric values, because row() indexes by value.
// A misplaced row would give a provider another one's id and URL.
constexpr std::array<Row, 11> table = {{
    {LlmProvider::Groq, "groq", "https://api.groq.com/openai/v1"},
    {LlmProvider::Cerebras, "cerebras", "https://api.cerebras.ai/v1"},
    {LlmProvider::Gemini, "gemini", "https://generativelanguage.googleapis.com/v1beta/openai"},
    {LlmProvider::OpenAi, "openai", "https://api.openai.com/v1"},
    {LlmProvider::Mistral, "mistral", "https://api.mistral.ai/v1"},
    {LlmProvider::DeepSeek, "deepseek", "https://api.deepseek.com/v1"},
    {LlmProvider::Xai, "xai", "https://api.x.ai/v1"},
    {LlmProvider::OpenRouter, "openrouter", "https://openrouter.ai/api/v1"},
    {LlmProvider::Anthropic, "anthropic", "https://api.anthropic.com/v1"},
    {LlmProvider::Nvidia, "nvidia", "https://integrate.api.nvidia.com/v1"},
    {LlmProvider::Ollama, "ollama", "http://localhost:11434/v1"},
}};

const Row& row(LlmProvider p) { return table[static_cast<std::size_t>(p)]; }

bool model_char(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == ':' || c == '_' || c == '~';
}

// Adds the quotes and escapes through JSON, so x"y becomes "x\"y". Bytes that are not UTF-8 are
// replaced, since dump() would otherwise throw on them.
std::string quoted(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string llm_error_text(const LlmError& e) {
    switch (e.kind) {
    case LlmError::Kind::MissingKey:
        return fmt::format("no API key stored for provider '{}' \u2014 set it via BYOK settings", e.text);
    case LlmError::Kind::UnknownProvider: return fmt::format("unknown provider '{}'", e.text);
    case LlmError::Kind::Http: return "HTTP error: " + e.text;
    case LlmError::Kind::Status: return fmt::format("provider returned HTTP {}: {}", e.code, e.text);
    case LlmError::Kind::Keychain: return "keychain error: " + e.text;
    }
    return e.text;
}

std::string llm_error_debug(const LlmError& e) {
    switch (e.kind) {
    case LlmError::Kind::MissingKey: return fmt::format("MissingKey({})", quoted(e.text));
    case LlmError::Kind::UnknownProvider: return fmt::format("UnknownProvider({})", quoted(e.text));
    case LlmError::Kind::Http: return fmt::format("Http({})", quoted(e.text));
    case LlmError::Kind::Status: return fmt::format("Status {{ code: {}, body: {} }}", e.code, quoted(e.text));
    case LlmError::Kind::Keychain: return fmt::format("Keychain({})", quoted(e.text));
    }
    return e.text;
}

// Matching is exact, with no trimming or case folding: "groq" parses, while "Groq" comes back
// inside the error.
std::expected<LlmProvider, LlmError> parse_provider_id(std::string_view text) {
    for (const Row& r : table) {
        if (r.id == text) return r.provider;
    }
    return std::unexpected(LlmError::unknown_provider(text));
}

std::string_view provider_id(LlmProvider p) { return row(p).id; }
std::string_view provider_base_url(LlmProvider p) { return row(p).base_url; }
bool provider_key_required(LlmProvider p) { return p != LlmProvider::Ollama; }

std::expected<std::string, std::string> check_model_id(std::string_view text) {
    const std::string_view id = orvane::base::trim_white_space(text);
    if (id.empty()) return std::unexpected("a model id is required");
    // Counts bytes after trimming and comes before the character check, so 129 '@' signs are
    // reported as too long.
    if (id.size() > 128) return std::unexpected("model id is too long");
    for (std::size_t i = 0; i < id.size();) {
        const auto ch = orvane::base::decode_utf8_at(id, i);
        if (!ch.valid || !model_char(ch.code)) return std::unexpected("model id contains invalid characters");
        i += ch.length;
    }
    // Single dots pass model_char, so "a.b" and "." are accepted while "a..b" is refused here.
    if (id.find("..") != std::string_view::npos) return std::unexpected("model id contains invalid characters");
    return std::string(id);
}

}  // namespace llm
