/*
 * Builds the LLM settings from defaults and two environment variables. Each variable's text goes
 * through a strict parser that returns nothing unless the whole text fits its grammar, and only a
 * parsed value replaces the default. The parsers do not depend on the process locale.
 */
#include "agent_runtime/llm_settings.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

namespace orvane::agent_runtime {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only the first argument is folded, and only its ASCII letters, so the second must be given in
// lower case.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// The decimal grammar: digits [ "." digits* ] | "." digits, then an optional exponent.
bool decimal_number(std::string_view s) {
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    }
    // "5." and ".5" pass because one side has a digit; a lone "." does not.
    if (int_digits + frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        // An exponent mark needs digits after it: "1e+5" passes, "1e" and "1e+" do not.
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

// A variable set to nothing gives an empty string, which both parsers reject, so it ends in the
// default like an unset one.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // One "+" at most has been removed, so "+" alone, "++5" and "-5" all stop here.
    if (text.empty() || !std::ranges::all_of(text, is_digit)) return std::nullopt;
    std::uint32_t v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // This catches overflow: 4294967295 is accepted, 4294967296 is out of range and gives nothing.
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<float> parse_f32_decimal(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (iequals(body, "inf") || iequals(body, "infinity")) {
        return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    if (iequals(body, "nan")) return std::numeric_limits<float>::quiet_NaN();
    // The grammar check has to come before strtof_l, which by itself would accept leading blanks,
    // hexadecimal and a valid prefix of a longer text. After it no end pointer is needed.
    if (!decimal_number(body)) return std::nullopt;
    // strtof rounds correctly and saturates to infinity or zero; the C locale keeps "." as the point
    // whatever locale the toolkit later installs.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // strtof_l needs a terminating zero, which a string_view does not promise. The copy is of the
    // full text, so the sign removed from body still counts: "-.5e1" gives -5.
    const std::string owned(text);
    return ::strtof_l(owned.c_str(), nullptr, c_locale);
}

LlmSettings load_llm_settings() {
    LlmSettings s;
    if (auto v = env_text("MIND_LLM_MAX_TOKENS")) {
        if (auto n = parse_u32_decimal(*v)) s.max_tokens = *n;
    }
    if (auto v = env_text("MIND_LLM_TEMPERATURE")) {
        if (auto f = parse_f32_decimal(*v)) s.temperature = *f;
    }
    return s;
}

}  // namespace orvane::agent_runtime
