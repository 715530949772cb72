/*
 * Checks the provider table, the error texts and the model id rules by direct calls, with no
 * server or credential store. Loops over tables compare each result with a fixed expectation.
 */
#include "llm/provider.h"

#include <gtest/gtest.h>

namespace llm {
namespace {

TEST(ProviderTable, IdsRoundTripAndAreExact) {
    // parse_provider_id searches the rows while provider_id indexes them, so the round trip also
    // checks row order: with two rows swapped, a provider would get the other's id and parse to
    // the other's value.
    for (const LlmProvider p : all_providers) {
        const auto parsed = parse_provider_id(provider_id(p));
        ASSERT_TRUE(parsed) << provider_id(p);
        EXPECT_EQ(*parsed, p);
        EXPECT_FALSE(provider_base_url(p).ends_with('/'));
    }
    EXPECT_TRUE(provider_base_url(LlmProvider::Ollama).starts_with("http://localhost:11434"));
    EXPECT_FALSE(provider_key_required(LlmProvider::Ollama));
    EXPECT_TRUE(provider_key_required(LlmProvider::OpenRouter));
    // Wrong case, a space on either side and empty text must all be refused, with the input
    // repeated unaltered in the message.
    for (const std::string_view bad : {"OpenRouter", " openrouter", "openrouter ", ""}) {
        const auto parsed = parse_provider_id(bad);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(llm_error_text(parsed.error()), "unknown provider '" + std::string(bad) + "'");
    }
}

TEST(ProviderTable, ErrorTexts) {
    EXPECT_EQ(llm_error_text(LlmError::missing_key("groq")),
              "no API key stored for provider 'groq' \u2014 set it via BYOK settings");
    EXPECT_EQ(llm_error_text(LlmError::status(401, "{\"error\":\"bad key\"}")),
              "provider returned HTTP 401: {\"error\":\"bad key\"}");
    EXPECT_EQ(llm_error_text(LlmError::http({HttpErrorKind::Connect, "refused"})), "HTTP error: refused");
    EXPECT_EQ(llm_error_text(LlmError::keychain("keyring error: locked")), "keychain error: keyring error: locked");
    EXPECT_EQ(llm_error_debug(LlmError::status(500, "x\"y")), "Status { code: 500, body: \"x\\\"y\" }");
}

struct ModelCase {
    std::string input;
    std::string expected;  // the id, or the refusal
    bool ok;
};

TEST(CheckModelId, Table) {
    // 128 characters pass and 129 fail. The run of 129 '@' must report its length, as that check
    // precedes the character check. U+3000 is trimmed as white space, while U+00E9 decodes
    // correctly but is not in the allowed set.
    const ModelCase cases[] = {
        {"openai/gpt-4o-mini", "openai/gpt-4o-mini", true},
        {" \t openai/gpt-4o-mini\u3000", "openai/gpt-4o-mini", true},
        {"vendor/model:free", "vendor/model:free", true},
        {"~anthropic/claude", "~anthropic/claude", true},
        {"a.b", "a.b", true},
        {".", ".", true},
        {std::string(128, 'a'), std::string(128, 'a'), true},
        {std::string(129, 'a'), "model id is too long", false},
        {std::string(129, '@'), "model id is too long", false},
        {"", "a model id is required", false},
        {"   \n", "a model id is required", false},
        {"a..b", "model id contains invalid characters", false},
        {"a b", "model id contains invalid characters", false},
        {"mod\u00e9le", "model id contains invalid characters", false},
        {"a@b", "model id contains invalid characters", false},
        {"a+b", "model id contains invalid characters", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto got = check_model_id(c.input);
        // Fatal on a mismatch, because the next line would otherwise read the value of a failed
        // result or the error of a good one, which is undefined.
        ASSERT_EQ(got.has_value(), c.ok);
        EXPECT_EQ(c.ok ? *got : got.error(), c.expected);
    }
}

}  // namespace
}  // namespace llm
