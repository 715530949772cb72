#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/page.h"

namespace quarn {

// The article outline of a page: its container, the container's visible text as Markdown and the
// heading, date and author, with page-wide fallbacks. Texts are white-space collapsed.
struct ArticleMarkup {
    std::optional<std::string> h1;
    std::optional<std::string> body_md;
    std::uint64_t paragraphs = 0;
    std::uint64_t paragraph_chars = 0;
    std::optional<std::string> container;  // "article" or "main"
    std::optional<std::string> published;  // as written
    std::optional<std::string> author;
    bool has_article = false, has_main = false, has_h1 = false, has_time = false;
};

struct BodyText {
    std::string text;
    std::uint64_t paragraphs = 0;
    std::uint64_t paragraph_chars = 0;
};

ArticleMarkup read_article_markup(const ParsedPage&);
// Appends the element's visible children as Markdown. Walks with its own stack: any depth is fine.
void append_markdown(const Node& element, BodyText&);
bool is_hidden_element(const Node& element);
// Words (runs of non-white-space) at 230 a minute, rounded up; none for a text without words.
std::optional<std::uint64_t> reading_time_seconds(std::string_view text);

}  // namespace quarn
