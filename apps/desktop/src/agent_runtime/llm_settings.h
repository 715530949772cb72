#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::agent_runtime {

// The LLM settings the agent state is built with. Start-up only passes them on.
struct LlmSettings {
    std::uint32_t max_tokens = 4096;
    float temperature = 0.7f;
    std::uint32_t context_tokens = 32768;
    std::uint32_t max_history = 20;
    std::uint32_t summary_chars = 1000;
    std::uint32_t max_tool_rounds = 10;
};

// Reads MIND_LLM_MAX_TOKENS and MIND_LLM_TEMPERATURE; a missing or unparsable value gives its default.
LlmSettings load_llm_settings();

// Unsigned 32-bit decimal: digits with an optional leading "+", nothing else.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);
// 32-bit float decimal text: optional sign, digits with optional fraction and exponent, or
// "inf", "infinity", "nan" in any letter case. No blanks, no hexadecimal.
std::optional<float> parse_f32_decimal(std::string_view text);

}  // namespace orvane::agent_runtime
