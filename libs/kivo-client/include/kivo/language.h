#pragma once
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kivo {

// Language tags on the wire: a strict reader, preference lists, Accept-Language values and the judgement
// of the language an answer came in. Pure functions, safe on any thread.

// A normalised tag (language, optional script, optional region): "es", "pt-BR", "zh-Hant-TW". Made only
// by parse_lang_tag.
class LangTag {
public:
    const std::string& str() const { return m_tag; }
    bool operator==(const LangTag&) const = default;

private:
    friend struct LangTagAccess;
    explicit LangTag(std::string tag) : m_tag(std::move(tag)) {}
    std::string m_tag;
};

struct LanguageError {
    enum class Kind { Empty, InvalidTag } kind = Kind::InvalidTag;
    std::string tag;  // the refused text as passed in
    std::string text() const;
};

// Never empty, most preferred first.
class LanguagePreferences {
public:
    static std::expected<LanguagePreferences, LanguageError> from(std::vector<LangTag> tags);
    const std::vector<LangTag>& tags() const { return m_tags; }
    const LangTag& first() const { return m_tags.front(); }

private:
    explicit LanguagePreferences(std::vector<LangTag> tags) : m_tags(std::move(tags)) {}
    std::vector<LangTag> m_tags;
};

struct NotNegotiated {};
struct AsRequested {
    LangTag served;
};
struct Fallback {
    LangTag requested, served;
};
struct Unsupported {
    LangTag requested;
    std::optional<LangTag> served;
};
struct Unknown {
    LangTag requested;
};
using LanguageOutcome = std::variant<NotNegotiated, AsRequested, Fallback, Unsupported, Unknown>;
std::string debug_text(const LanguageOutcome&);

std::expected<LangTag, LanguageError> parse_lang_tag(std::string_view text);
std::expected<LanguagePreferences, LanguageError> language_preferences_from(std::string_view text);
std::vector<LangTag> accept_language_tags(std::span<const std::string> texts);
std::vector<LangTag> accept_language_candidates(const LanguagePreferences&, const std::optional<std::vector<LangTag>>& supported);
std::string accept_language_value(const LanguagePreferences&, const std::optional<std::vector<LangTag>>& supported);
std::optional<LangTag> primary_language_tag(std::string_view text);
LanguageOutcome check_response_language(const std::optional<LanguagePreferences>&, std::optional<std::string_view> answer_language,
                                        const std::optional<std::vector<LangTag>>& supported);
bool languages_block_usable(const LangTag& default_tag, std::span<const LangTag> content, std::string_view negotiation);

// True when `a` covers `b`: equal, or `b` extends `a` with "-" (ASCII case ignored).
bool tag_covers(std::string_view a, std::string_view b);

}  // namespace kivo
