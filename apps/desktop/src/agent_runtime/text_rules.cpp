/*
 * Splits and screens a user's message with fixed word lists, without asking a model.
 * extract_keyword_query joins what survives trimming and the stop words, message_words gives
 * lower-case words for comparison, and is_small_talk looks for a known phrase in a short message.
 * Text is walked by UTF-8 code point, while the minimum word length counts bytes. The stop-word
 * set is the only shared state, built once on first use.
 */
#include "agent_runtime/text_rules.h"

#include <array>
#include <unordered_set>

#include "agent_runtime/mind_log.h"
#include "base/unicode.h"

namespace orvane::agent_runtime {
namespace {

// Entries must be lower case, because is_keyword lowers the word before the lookup. The declared
// size has to follow the list: one entry too many does not compile, and one too few leaves an
// empty view at the end.
constexpr std::array<std::string_view, 160> stop_word_list = {
    "i", "me", "my", "we", "our", "you", "your", "he", "she", "it", "its", "the", "a", "an", "this", "that",
    "these", "those", "want", "to", "see", "show", "shoe", "shwo", "tell", "give", "get", "find", "search",
    "look", "watch", "check", "open", "play", "read", "buy", "sell", "is", "are", "was", "were", "be", "been",
    "being", "have", "has", "had", "do", "does", "did", "dont", "don't", "can", "could", "would", "should",
    "will", "shall", "may", "might", "need", "think", "know", "believe", "feel", "like", "love", "im", "i'm",
    "let", "make", "take", "about", "and", "or", "but", "in", "on", "for", "with", "from", "of", "at", "by",
    "up", "out", "off", "over", "into", "not", "no", "yes", "please", "just", "also", "still", "very", "much",
    "more", "really", "maybe", "mostly", "sure", "enough", "enaugh", "some", "any", "all", "only", "right",
    "now", "thinking", "convinced", "probably", "definitely", "videos", "video", "tweets", "tweet", "posts",
    "post", "news", "blogs", "blog", "articles", "article", "savings", "balance", "account", "accounts",
    "banking", "music", "songs", "email", "emails", "products", "product", "shopping", "100", "100%", "one",
    "two", "first", "new", "old", "best", "top", "how", "what", "where", "when", "why", "which", "who", "if",
    "because", "so", "then", "here", "there"};

const std::unordered_set<std::string_view>& stop_words() {
    static const std::unordered_set<std::string_view> set(stop_word_list.begin(), stop_word_list.end(), 160);
    return set;
}

// Lower case as well, and the size matters more here: a leftover empty phrase would match any
// message that ends in punctuation.
constexpr std::array<std::string_view, 34> small_talk_phrases = {
    "hi", "hey", "hello", "hola", "holi", "buenas", "buenos dias", "good morning", "good afternoon",
    "good evening", "good night", "what's up", "whats up", "sup", "yo", "howdy", "how are you", "how r u",
    "como estas", "que tal", "que onda", "thanks", "thank you", "gracias", "bye", "goodbye", "adios",
    "who are you", "what are you", "what can you do", "help", "que puedes hacer", "quien eres", "ayuda"};

// The apostrophe counts as part of a word, so "hi" is not found in "hi's".
bool word_char(char32_t c) { return base::is_alphanumeric(c) || c == '\''; }

// The piece without the characters at both ends that are neither letters nor digits.
std::string_view trim_non_alphanumeric(std::string_view piece) {
    // Only the ends are cut: "(don't)" gives "don't". A piece of pure punctuation runs this loop
    // to the end and comes back empty.
    std::size_t begin = 0, end = piece.size();
    while (begin < end) {
        const auto ch = base::decode_utf8_at(piece, begin);
        if (base::is_alphanumeric(ch.code)) break;
        begin += ch.length;
    }
    // Walk back to the last letter or digit: decode forward and remember where the last one ends.
    std::size_t last_end = begin;
    for (std::size_t i = begin; i < end;) {
        const auto ch = base::decode_utf8_at(piece, i);
        i += ch.length;
        if (base::is_alphanumeric(ch.code)) last_end = i;
    }
    return piece.substr(begin, last_end - begin);
}

// Whether `phrase` occurs in `text` with no word character right before or after it.
bool contains_whole(std::string_view text, std::string_view phrase) {
    for (std::size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
        bool bounded_before = true, bounded_after = true;
        if (at > 0) {
            // Steps back over UTF-8 continuation bytes to the start of the preceding character;
            // decoding from the middle of an accented letter would misjudge the boundary.
            std::size_t back = at - 1;
            while (back > 0 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
            bounded_before = !word_char(base::decode_utf8_at(text, back).code);
        }
        const std::size_t after = at + phrase.size();
        if (after < text.size()) bounded_after = !word_char(base::decode_utf8_at(text, after).code);
        // "yo" is refused in "yoga" because "g" follows it, but accepted in "yo, hello". A refused
        // hit only moves the search on, as a later one may stand alone.
        if (bounded_before && bounded_after) return true;
    }
    return false;
}

}  // namespace

bool is_keyword(std::string_view word) {
    // Counts bytes, so a single ASCII letter is refused while a lone two-byte letter such as "é"
    // gets past this check.
    if (word.size() < 2) return false;
    const std::string lower = base::to_lower(word);
    return !stop_words().contains(lower);
}

// The results are views, not copies, so the message must outlive them. Order, original case and
// duplicates are kept.
std::vector<std::string_view> collect_keywords(std::string_view message) {
    std::vector<std::string_view> out;
    for (const std::string_view piece : base::split_white_space(message)) {
        const std::string_view word = trim_non_alphanumeric(piece);
        if (is_keyword(word)) out.push_back(word);
    }
    return out;
}

std::string extract_keyword_query(std::string_view message) {
    std::string joined;
    for (const std::string_view word : collect_keywords(message)) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    mind_log()->debug("extracted query: '{}' from '{}'", joined, log_excerpt(message, debug_excerpt_chars));
    // "Show me Jazz videos!" gives "Jazz", since the other words are stop words. When nothing is
    // left, as with "show me videos", the query becomes "latest" and is never empty.
    return joined.empty() ? std::string("latest") : joined;
}

// Unlike collect_keywords, this splits inside a word and keeps stop words: "Wi-Fi don't" gives
// "wi", "fi" and "don", and the single "t" is dropped.
std::vector<std::string> message_words(std::string_view message) {
    const std::string lower = base::to_lower(message);
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        if (current.size() >= 2) out.push_back(current);
        current.clear();
    };
    for (std::size_t i = 0; i < lower.size();) {
        const auto ch = base::decode_utf8_at(lower, i);
        if (base::is_alphanumeric(ch.code)) {
            current.append(lower, i, ch.length);
        } else {
            flush();
        }
        i += ch.length;
    }
    // The last word has no separator after it, so it is added here.
    flush();
    return out;
}

bool is_small_talk(std::string_view message) {
    const std::string lower = base::to_lower(message);
    const std::string_view text = base::trim_white_space(lower);
    // Longer messages are refused before the phrases are tried. Up to five words, the phrase may
    // stand anywhere: "oh hello again" counts as small talk.
    if (base::split_white_space(text).size() > 5) return false;
    for (const std::string_view phrase : small_talk_phrases) {
        if (contains_whole(text, phrase)) return true;
    }
    return false;
}

}  // namespace orvane::agent_runtime
