/*
 * Checks UTF-8 repair, counting, cutting, character classes, trimming, case mapping and canonical
 * decomposition against literal bytes. Table rows run under a SCOPED_TRACE, so a failure names its
 * row. The repair rules of the first test carry over to later ones: ill-formed bytes are counted,
 * cut and lower-cased as the U+FFFD replacements they would decode to.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

// A macro, not a constant, because the tables join it to neighbouring literals at compile time.
// Separate literals also end the hex escape: in FFFD "b" the letter would otherwise be read as one
// more hex digit.
#define FFFD "\xEF\xBF\xBD"

TEST(Unicode, LossyDecodingReplacesEachMaximalSubpart) {
    struct Case {
        std::string_view name, bytes, text;
    };
    const Case cases[] = {
        {"well-formed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        // The example of the Unicode standard: truncated sequences are one replacement each, stray
        // continuation bytes one each.
        {"truncated and stray", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d"},
        {"overlong", "\xC0\xAF\xE0\x80\xAF", FFFD FFFD FFFD FFFD FFFD},
        {"surrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
        {"above U+10FFFF", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
        {"invalid bytes", "\xFE\xFF", FFFD FFFD},
        {"cut at the end", "a\xF0\x9F\x98", "a" FFFD},
        {"highest scalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text);
        // Text is valid exactly when decoding leaves it unchanged, so the two columns also give
        // the answer for is_valid_utf8.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text);
    }
    // The explicit length keeps the NUL and the "b" in the view; built from the bare literal it
    // would end after "a".
    EXPECT_TRUE(is_valid_utf8(std::string_view("a\0b", 3)));
}

TEST(Unicode, CountsAndCutsByCharacters) {
    const std::string_view text = "a\xC3\xB1\xF0\x9F\x98\x80" "b";  // a, ñ, an emoji, b
    EXPECT_EQ(count_chars(text), 4u);
    EXPECT_EQ(count_chars(""), 0u);
    EXPECT_EQ(truncate_chars(text, 0), "");
    EXPECT_EQ(truncate_chars(text, 2), "a\xC3\xB1");
    // Limits count characters, not bytes: these three take 1 + 2 + 4 = 7 bytes.
    EXPECT_EQ(truncate_chars(text, 3), "a\xC3\xB1\xF0\x9F\x98\x80");
    EXPECT_EQ(truncate_chars(text, 4), text);
    EXPECT_EQ(truncate_chars(text, 99), text);
    // Ill-formed bytes count as the replacements they would become.
    EXPECT_EQ(count_chars("\xF1\x80\x80\xE1\x80"), 2u);
    // The first three bytes form one truncated sequence and so one character. Cutting keeps the
    // original bytes and does not write U+FFFD in their place.
    EXPECT_EQ(truncate_chars("\xF1\x80\x80\xE1\x80", 1), "\xF1\x80\x80");
    std::string out;
    append_utf8(out, 0x1F600);
    append_utf8(out, 0xD800);  // a surrogate is no scalar value
    EXPECT_EQ(out, "\xF0\x9F\x98\x80" FFFD);
}

TEST(Unicode, CharacterClasses) {
    for (const char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                             0x205F, 0x3000}) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_TRUE(is_white_space(c));
    }
    // Near misses: U+200B and U+FEFF are invisible but lack the White_Space property, and U+001C
    // and U+001F are plain controls here.
    for (const char32_t c : {0x00, 0x1C, 0x1F, 0x180E, 0x200B, 0xFEFF, 0x61}) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_FALSE(is_white_space(c));
    }
    EXPECT_TRUE(is_ascii_white_space(0x0C));
    // The ASCII set is narrower even within ASCII: U+000B passes is_white_space above but not this
    // check.
    EXPECT_FALSE(is_ascii_white_space(0x0B));
    EXPECT_FALSE(is_ascii_white_space(0xA0));

    EXPECT_TRUE(is_control(0x00));
    EXPECT_TRUE(is_control(0x7F));
    EXPECT_TRUE(is_control(0x9F));
    EXPECT_FALSE(is_control(0xA0));
    EXPECT_FALSE(is_control(0x200B));

    // Letters and numbers of every script; not punctuation, symbols or combining marks.
    for (const char32_t c : {U'a', U'Z', U'7', U'\u00F1', U'\u0416', U'\u4E2D', U'\u0663', U'\u216B', U'\u00BD'}) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_TRUE(is_alphanumeric(c));
    }
    for (const char32_t c : {U'_', U'-', U' ', U'\u0301', U'\u2014', U'\U0001F600'}) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_FALSE(is_alphanumeric(c));
    }
    EXPECT_TRUE(is_mark(0x0301));  // Mn
    EXPECT_TRUE(is_mark(0x0903));  // Mc
    EXPECT_TRUE(is_mark(0x20DD));  // Me
    EXPECT_FALSE(is_mark(U'a'));
}

TEST(Unicode, TrimsAndSplitsAtWhiteSpace) {
    EXPECT_EQ(trim_white_space("\xC2\xA0\t a b\xE3\x80\x80\n"), "a b");
    EXPECT_EQ(trim_white_space_start("  a "), "a ");
    EXPECT_EQ(trim_white_space_end("  a "), "  a");
    EXPECT_EQ(trim_white_space(" \xE2\x80\x8B "), "\xE2\x80\x8B");  // zero-width space is no white space
    EXPECT_EQ(trim_white_space(" \t"), "");
    // The no-break space stops the ASCII trim, so the plain space in front of it stays as well.
    EXPECT_EQ(trim_ascii_white_space("\f a \xC2\xA0"), "a \xC2\xA0");
    // A run of separators splits once and the ends give no empty pieces; hyphens and full stops do
    // not split.
    EXPECT_EQ(split_white_space("  rock-and-roll\xC2\xA0U.S.\n\n x "),
              (std::vector<std::string_view>{"rock-and-roll", "U.S.", "x"}));
    EXPECT_TRUE(split_white_space(" \xE2\x80\xA8 ").empty());
}

TEST(Unicode, LowerCasing) {
    struct Case {
        std::string_view name, text, lower;
    };
    const Case cases[] = {
        {"ASCII", "Hello WORLD 42", "hello world 42"},
        {"Latin-1", "\xC3\x80\xC3\x89\xC3\x91", "\xC3\xA0\xC3\xA9\xC3\xB1"},  // ÀÉÑ
        {"final sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ → οδος
        {"dotted capital I", "\xC4\xB0", "i\xCC\x87"},
        {"no Turkish rules", "I", "i"},
        {"sharp s stays", "\xC3\x9F", "\xC3\x9F"},
        {"title-case digraph", "\xC7\x85", "\xC7\x86"},
        {"outside the BMP", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret
        {"ill-formed input", "A\xFF", "a" FFFD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // to_lower has to look at context: a sigma that ends a word becomes CF 82, while
        // lower_char below sees one character alone and gives CF 83.
        EXPECT_EQ(to_lower(c.text), c.lower);
    }
    EXPECT_EQ(lower_char(0x03A3), "\xCF\x83");  // Σ alone is the ordinary small sigma
    // One character can lower to two, here "i" plus U+0307, so the result is text and not a code
    // point.
    EXPECT_EQ(lower_char(0x0130), "i\xCC\x87");
    EXPECT_EQ(lower_char(U'Q'), "q");
    EXPECT_EQ(to_ascii_lower("ÀB\xC3\x89"), "Àb\xC3\x89");
}

TEST(Unicode, CanonicalDecomposition) {
    struct Case {
        std::string_view name, text, nfd;
    };
    const Case cases[] = {
        {"ASCII", "plain", "plain"},
        {"precomposed", "\xC3\xA9", "e\xCC\x81"},
        {"recursive", "\xE1\xBA\xA5", "a\xCC\x82\xCC\x81"},  // ấ
        {"mark order", "a\xCC\x81\xCC\xA3", "a\xCC\xA3\xCC\x81"},
        {"Hangul", "\xED\x95\x9C", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"},
        {"no compatibility decomposition", "\xEF\xAC\x81\xEF\xBC\xA1", "\xEF\xAC\x81\xEF\xBC\xA1"},  // ﬁ, full-width A
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Marks are sorted by combining class, so U+0323 (220) moves before U+0301 (230). Hangul
        // is split by arithmetic: U+D55C is syllable 10588 = 18 * 588 + 4, which gives lead 18,
        // vowel 0 and tail 4.
        EXPECT_EQ(normalize_nfd(c.text), c.nfd);
    }
}

}  // namespace
}  // namespace orvane::base
