/*
 * Pins down which texts the two number parsers accept, then loads the settings with one bad and
 * one good environment variable to show fallback and override.
 */
#include "agent_runtime/llm_settings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvane::agent_runtime {
namespace {

TEST(LlmSettings, MaxTokensParseTable) {
    struct Case { const char* text; std::optional<std::uint32_t> value; };
    // 4294967295 is the largest 32-bit value, so one more gives nullopt instead of wrapping. One
    // leading plus and leading zeros pass; spaces do not.
    const Case cases[] = {
        {"4096", 4096u}, {"+512", 512u}, {"0", 0u}, {"4294967295", 4294967295u}, {"007", 7u},
        {"4294967296", std::nullopt}, {" 512", std::nullopt}, {"512 ", std::nullopt}, {"-1", std::nullopt},
        {"1e3", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"++1", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_u32_decimal(c.text), c.value);
    }
}

TEST(LlmSettings, TemperatureParseTable) {
    struct Case { const char* text; std::optional<float> value; };
    const float inf = std::numeric_limits<float>::infinity();
    // Out-of-range numbers still parse: 1e50 becomes infinity and 1e-50 becomes zero. Only
    // malformed text gives nullopt.
    const Case cases[] = {
        {"2.5", 2.5f}, {"0.7", 0.7f}, {"-1", -1.0f}, {"+.5", 0.5f}, {"1.", 1.0f}, {"1e1", 10.0f}, {"1E-1", 0.1f},
        {"inf", inf}, {"-Infinity", -inf}, {"1e50", inf}, {"1e-50", 0.0f},
        {"warm", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {".", std::nullopt}, {"e5", std::nullopt},
        {"1e", std::nullopt}, {"0x1p3", std::nullopt}, {"", std::nullopt}, {"nan(1)", std::nullopt}, {"1,5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_f32_decimal(c.text), c.value);
    }
    // NaN is unequal to itself, so the table's EXPECT_EQ could not check it.
    const auto nan = parse_f32_decimal("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(LlmSettings, DefaultsAndFixedValues) {
    ::setenv("MIND_LLM_MAX_TOKENS", "-5", 1);
    ::setenv("MIND_LLM_TEMPERATURE", "2.5", 1);
    const LlmSettings s = load_llm_settings();
    ::unsetenv("MIND_LLM_MAX_TOKENS");
    ::unsetenv("MIND_LLM_TEMPERATURE");
    // "-5" does not parse as unsigned, so the default stands.
    EXPECT_EQ(s.max_tokens, 4096u);
    EXPECT_EQ(s.temperature, 2.5f);
    // The variables are unset by now, so this second load has to read the environment afresh to
    // give 0.7.
    EXPECT_EQ(load_llm_settings().temperature, 0.7f);
    EXPECT_EQ(s.context_tokens, 32768u);
    EXPECT_EQ(s.max_history, 20u);
    EXPECT_EQ(s.summary_chars, 1000u);
    EXPECT_EQ(s.max_tool_rounds, 10u);
}

}  // namespace
}  // namespace orvane::agent_runtime
