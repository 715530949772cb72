/*
 * Parses language tags into one canonical spelling, builds an Accept-Language value from them, and
 * judges the language an answer came back in. parse_lang_tag settles letter case and separators,
 * so later code can compare tags as plain strings. The candidate list made from the preferences
 * and a service's supported tags serves both the header and the check of the reply, so both need
 * the same inputs for the verdict to match what was asked.
 */
#include "kivo/language.h"

#include <array>

#include <fmt/format.h>

#include "base/unicode.h"
#include "kivo/endpoint.h"

namespace kivo {

// Builds a tag without checking it, so the text must already be canonical, such as the parser's
// output or a canonical tag cut at a hyphen.
struct LangTagAccess {
    static LangTag make(std::string tag) { return LangTag(std::move(tag)); }
};

namespace {

// The longest form the parser accepts is 12 bytes, as in "zho-Hant-419", so this limit just turns
// away long text before it is split.
constexpr std::size_t max_tag_bytes = 16;
// accept_language_value has three weights for the tags after the first. Raising this limit without
// extending that array would index past its end.
constexpr std::size_t max_candidates = 4;

// Empty text passes, so callers test the length as well.
bool all_alpha(std::string_view s) {
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}
bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && base::to_ascii_lower(a) == base::to_ascii_lower(b);
}

// Once the list is full, later tags are dropped silently, so the order of calls decides which
// candidates survive.
void append_unique(std::vector<LangTag>& out, const LangTag& tag) {
    if (out.size() >= max_candidates) return;
    for (const auto& t : out)
        if (t.str() == tag.str()) return;
    out.push_back(tag);
}

}  // namespace

std::string LanguageError::text() const {
    if (kind == Kind::Empty) return "language preference is empty";
    return "not a BCP 47 tag like es, es-419, pt-BR or zh-Hant-TW: " + debug_quoted(tag);
}

// Refusing an empty list means a value built here holds at least one tag, which
// check_response_language counts on when it calls first().
std::expected<LanguagePreferences, LanguageError> LanguagePreferences::from(std::vector<LangTag> tags) {
    if (tags.empty()) return std::unexpected(LanguageError{LanguageError::Kind::Empty, {}});
    return LanguagePreferences(std::move(tags));
}

// Accepts a language of two or three letters, then an optional script, then an optional region,
// and nothing else. "zh_hant_tw" comes out as "zh-Hant-TW". A refusal carries the text as it was
// given, before trimming.
std::expected<LangTag, LanguageError> parse_lang_tag(std::string_view text) {
    const auto refuse = [&] { return std::unexpected(LanguageError{LanguageError::Kind::InvalidTag, std::string(text)}); };
    const std::string_view trimmed = base::trim_white_space(text);
    if (trimmed.empty() || trimmed.size() > max_tag_bytes) return refuse();
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t at = trimmed.find_first_of("-_", start);
        // With no separator left, the computed length is far too large and substr clamps it to the
        // end of the text. A trailing separator, as in "es-", yields an empty last piece, which
        // the next loop refuses.
        pieces.push_back(trimmed.substr(start, at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    for (const auto piece : pieces)
        if (piece.empty()) return refuse();
    if (pieces[0].size() < 2 || pieces[0].size() > 3 || !all_alpha(pieces[0])) return refuse();
    std::string out = base::to_ascii_lower(pieces[0]);
    bool script = false, region = false;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const std::string_view p = pieces[i];
        if (p.size() == 4 && all_alpha(p)) {
            // Refusing a script once a region has been seen enforces the order: "zh-Hant-TW"
            // passes, "zh-TW-Hant" does not.
            if (script || region) return refuse();
            script = true;
            std::string s = base::to_ascii_lower(p);
            s[0] = upper(s[0]);
            out += "-" + s;
        } else if (p.size() == 2 && all_alpha(p)) {
            if (region) return refuse();
            region = true;
            out += "-";
            for (char c : p) out += upper(c);
        } else if (p.size() == 3 && all_digits(p)) {
            if (region) return refuse();
            region = true;
            out += "-";
            out += p;
        } else {
            return refuse();
        }
    }
    return LangTagAccess::make(std::move(out));
}

std::expected<LanguagePreferences, LanguageError> language_preferences_from(std::string_view text) {
    auto tag = parse_lang_tag(text);
    if (!tag) return std::unexpected(tag.error());
    return LanguagePreferences::from({std::move(*tag)});
}

// Texts that do not parse are skipped without an error, so the result can be shorter than the
// input or empty.
std::vector<LangTag> accept_language_tags(std::span<const std::string> texts) {
    std::vector<LangTag> out;
    for (const auto& t : texts)
        if (auto tag = parse_lang_tag(t)) out.push_back(std::move(*tag));
    return out;
}

// True when b equals a or narrows it. The hyphen test keeps "es" from covering "est", while "es"
// does cover "es-MX". The relation runs one way: "es-MX" does not cover "es".
bool tag_covers(std::string_view a, std::string_view b) {
    if (equal_ignoring_ascii_case(a, b)) return true;
    return b.size() > a.size() && b[a.size()] == '-' && equal_ignoring_ascii_case(a, b.substr(0, a.size()));
}

// For each preference in turn, adds the tag itself, then the supported tags it covers, then its
// shorter forms. Preferring "zh" with "zh-Hans" and "zh-Hant-TW" supported gives all three. A
// preference with many matches can use up the limit before later preferences are reached.
std::vector<LangTag> accept_language_candidates(const LanguagePreferences& prefs, const std::optional<std::vector<LangTag>>& supported) {
    std::vector<LangTag> out;
    for (const auto& pref : prefs.tags()) {
        append_unique(out, pref);
        if (supported)
            for (const auto& s : *supported)
                if (tag_covers(pref.str(), s.str())) append_unique(out, s);
        // Cuts one piece off the end at a time: "zh-Hant-TW" adds "zh-Hant" and then "zh".
        std::string shorter = pref.str();
        for (std::size_t dash = shorter.rfind('-'); dash != std::string::npos; dash = shorter.rfind('-')) {
            shorter.resize(dash);
            append_unique(out, LangTagAccess::make(shorter));
        }
    }
    return out;
}

std::string accept_language_value(const LanguagePreferences& prefs, const std::optional<std::vector<LangTag>>& supported) {
    // The first tag carries no weight, which HTTP reads as 1. Preferences "es-MX" and "en" with no
    // supported list give "es-MX, es;q=0.9, en;q=0.8".
    static constexpr std::array<std::string_view, 3> weights = {";q=0.9", ";q=0.8", ";q=0.7"};
    const auto tags = accept_language_candidates(prefs, supported);
    std::string out;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i > 0) out += ", ";
        out += tags[i].str();
        if (i > 0) out += weights[i - 1];
    }
    return out;
}

// Takes the first entry of a list and drops its parameters: "es-MX;q=0.8, en" gives "es-MX". When
// a separator is absent, find returns npos and substr keeps the whole text.
std::optional<LangTag> primary_language_tag(std::string_view text) {
    text = text.substr(0, text.find(','));
    text = text.substr(0, text.find(';'));
    auto tag = parse_lang_tag(text);
    if (!tag) return std::nullopt;
    return std::move(*tag);
}

// The order of the tests matters. A served language that a candidate covers wins first, even if
// the service never listed it: a wish for "es-MX" also adds "es", so an answer in "es-ES" counts
// as requested. Unsupported comes next and needs a supported list; what is left splits on whether
// the answer named a readable language.
LanguageOutcome check_response_language(const std::optional<LanguagePreferences>& prefs, std::optional<std::string_view> answer_language,
                                        const std::optional<std::vector<LangTag>>& supported) {
    if (!prefs) return NotNegotiated{};
    const auto candidates = accept_language_candidates(*prefs, supported);
    const std::optional<LangTag> served = answer_language ? primary_language_tag(*answer_language) : std::nullopt;
    const auto covered = [&](const LangTag& tag) {
        for (const auto& c : candidates)
            if (tag_covers(c.str(), tag.str())) return true;
        return false;
    };
    if (served && covered(*served)) return AsRequested{*served};
    if (supported) {
        bool any = false;
        // An empty supported list leaves this false and so reports Unsupported, whereas an unset
        // list skips the test altogether.
        for (const auto& s : *supported) any = any || covered(s);
        if (!any) return Unsupported{prefs->first(), served};
    }
    if (served) return Fallback{prefs->first(), *served};
    return Unknown{prefs->first()};
}

// The default tag has to appear among the content tags, and there must be between 1 and 32 of
// them.
bool languages_block_usable(const LangTag& default_tag, std::span<const LangTag> content, std::string_view negotiation) {
    if (negotiation != "accept_language" || content.empty() || content.size() > 32) return false;
    for (const auto& t : content)
        if (t == default_tag) return true;
    return false;
}

// std::visit needs an overload for each alternative, so adding an outcome without one here fails
// to compile. The doubled braces print as single ones.
std::string debug_text(const LanguageOutcome& outcome) {
    struct Visitor {
        std::string operator()(const NotNegotiated&) const { return "NotNegotiated"; }
        std::string operator()(const AsRequested& o) const { return fmt::format("AsRequested {{ served: {} }}", o.served.str()); }
        std::string operator()(const Fallback& o) const {
            return fmt::format("Fallback {{ requested: {}, served: {} }}", o.requested.str(), o.served.str());
        }
        std::string operator()(const Unsupported& o) const {
            return fmt::format("Unsupported {{ requested: {}, served: {} }}", o.requested.str(),
                               o.served ? "Some(" + o.served->str() + ")" : std::string("None"));
        }
        std::string operator()(const Unknown& o) const { return fmt::format("Unknown {{ requested: {} }}", o.requested.str()); }
    };
    return std::visit(Visitor{}, outcome);
}

}  // namespace kivo
