#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace orvane::agent_runtime {

// The content words of a message joined by single spaces, as written; "latest" when there are none.
// Never empty; no model is involved.
std::string extract_keyword_query(std::string_view message);
// The message's content words, in order: pieces between white space, trimmed of everything that is
// neither a letter nor a digit at both ends, kept when is_keyword accepts them.
std::vector<std::string_view> collect_keywords(std::string_view message);
// At least 2 bytes and, lower-cased, not a stop word.
bool is_keyword(std::string_view word);

// The lower-cased message split at every character that is neither a letter nor a digit; pieces of
// at least 2 bytes, in order, repeats kept.
std::vector<std::string> message_words(std::string_view message);

// Greetings, thanks and pure small talk of at most five words. Phrases match whole words only, so
// "this" or "ship" never count as "hi"; questions about the product are not small talk.
bool is_small_talk(std::string_view message);

}  // namespace orvane::agent_runtime
