/*
 * Checks how language tags are parsed, how a preference becomes an Accept-Language value, and how
 * the language of an answer is judged. Text becomes a tag or an error, tags widen into weighted
 * candidates, and a served tag is then compared with the preference. Results are mostly compared
 * as text, so the exact wording of messages and headers is pinned too.
 */
#include "kivo/language.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(LangTag, ReadsAndNormalises) {
    const std::pair<std::string_view, std::string_view> good[] = {
        {" PT_br ", "pt-BR"}, {"zh_hant_tw", "zh-Hant-TW"}, {"ES-419", "es-419"}, {"es", "es"}, {"abc-Abcd-123", "abc-Abcd-123"}};
    for (const auto& [in, out] : good) {
        SCOPED_TRACE(in);
        const auto tag = parse_lang_tag(in);
        ASSERT_TRUE(tag);
        EXPECT_EQ(tag->str(), out);
    }
    // Subtags must come as language, script, region, so es-MX-Latn fails on order and zh-yue
    // because three letters are neither a script nor a region. The error keeps the raw input.
    for (const std::string_view bad : {"english", "e", "es-", "es--MX", "es-MX-Latn", "es-MX-AR", "zh-Hant-Hans", "zh-yue", "de-CH-1996",
                                       "x-private", "", "   ", "abcd-Abcd-12345"}) {
        SCOPED_TRACE(bad);
        const auto tag = parse_lang_tag(bad);
        ASSERT_FALSE(tag);
        EXPECT_EQ(tag.error().tag, bad);
    }
    EXPECT_EQ(parse_lang_tag("  xx-").error().text(), "not a BCP 47 tag like es, es-419, pt-BR or zh-Hant-TW: \"  xx-\"");
    EXPECT_EQ(LanguagePreferences::from({}).error().text(), "language preference is empty");
}

std::optional<std::vector<LangTag>> tags(std::initializer_list<std::string> texts) {
    const std::vector<std::string> v(texts);
    return accept_language_tags(v);
}

TEST(AcceptLanguage, CandidatesAndWeights) {
    struct Case {
        std::string_view pref;
        std::optional<std::vector<LangTag>> supported;
        std::string_view value;
    };
    // Without a supported list the tag is shortened step by step: zh-Hant-TW, zh-Hant, zh, each
    // 0.1 lower. With a list, matching entries follow the preference in list order, so en is
    // dropped for es. The last case ends at four entries, without zh.
    const Case cases[] = {
        {"es-419", std::nullopt, "es-419, es;q=0.9"},
        {"zh-Hant-TW", std::nullopt, "zh-Hant-TW, zh-Hant;q=0.9, zh;q=0.8"},
        {"es", tags({"en", "es-MX", "es-ES"}), "es, es-MX;q=0.9, es-ES;q=0.8"},
        {"en", std::nullopt, "en"},
        {"es-MX", tags({"es-MX"}), "es-MX, es;q=0.9"},
        {"zh-Hant", tags({"zh-Hant-TW", "zh-Hant-HK", "zh-Hant-MO"}), "zh-Hant, zh-Hant-TW;q=0.9, zh-Hant-HK;q=0.8, zh-Hant-MO;q=0.7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pref);
        EXPECT_EQ(accept_language_value(*language_preferences_from(c.pref), c.supported), c.value);
    }
    // A tag that does not parse is skipped and the rest of the list is kept; nope has four
    // letters, too long for a language.
    EXPECT_EQ(accept_language_tags(std::vector<std::string>{"ES", "nope", "pt_br"}).size(), 2u);
}

TEST(AcceptLanguage, JudgesTheAnswer) {
    const auto es = language_preferences_from("es");
    const auto es_mx = language_preferences_from("es-MX");
    EXPECT_EQ(debug_text(check_response_language(std::nullopt, "es", std::nullopt)), "NotNegotiated");
    EXPECT_EQ(debug_text(check_response_language(*es, "es-MX", std::nullopt)), "AsRequested { served: es-MX }");
    EXPECT_EQ(debug_text(check_response_language(*es_mx, "es", std::nullopt)), "AsRequested { served: es }");
    EXPECT_EQ(debug_text(check_response_language(*es_mx, "pt-BR", std::nullopt)), "Fallback { requested: es-MX, served: pt-BR }");
    // The same answer as above counts as a fallback while the supported list is unknown, but as
    // unsupported once a list without Spanish is given. An empty list is also a known list, unlike
    // nullopt.
    EXPECT_EQ(debug_text(check_response_language(*es_mx, "pt-BR", tags({"en"}))), "Unsupported { requested: es-MX, served: Some(pt-BR) }");
    EXPECT_EQ(debug_text(check_response_language(*es, std::nullopt, tags({}))), "Unsupported { requested: es, served: None }");
    EXPECT_EQ(debug_text(check_response_language(*es, std::nullopt, tags({"en", "fr"}))), "Unsupported { requested: es, served: None }");
    EXPECT_EQ(debug_text(check_response_language(*es, std::nullopt, std::nullopt)), "Unknown { requested: es }");
    EXPECT_EQ(debug_text(check_response_language(*es, "es-MX,es;q=0.9", std::nullopt)), "AsRequested { served: es-MX }");
    EXPECT_EQ(primary_language_tag(" en ; q=1")->str(), "en");
}

TEST(LanguagesBlock, Usable) {
    const auto es = *parse_lang_tag("es");
    const auto en = *parse_lang_tag("en");
    const auto fr = *parse_lang_tag("fr");
    const std::vector<LangTag> content{es, en};
    EXPECT_TRUE(languages_block_usable(es, content, "accept_language"));
    EXPECT_FALSE(languages_block_usable(fr, content, "accept_language"));
    EXPECT_FALSE(languages_block_usable(es, content, "Accept-Language"));
    EXPECT_FALSE(languages_block_usable(es, {}, "accept_language"));
    // Here the default is listed and the negotiation matches, so the length of 33 alone causes the
    // refusal.
    EXPECT_FALSE(languages_block_usable(es, std::vector<LangTag>(33, es), "accept_language"));
}

}  // namespace
}  // namespace kivo
