#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::pagedata {

// Text that a web page wrote, made safe to show to a person or a model. Pure; any thread.

// Whether tabs and line feeds stay in cleaned text.
enum class LineBreaks { drop, keep };

// Control characters (tab and line feed too unless LineBreaks::keep), zero-width and direction marks
// removed; at most `max_chars` characters kept, "…" appended when more followed.
std::string sanitize_page_text(std::string_view text, std::size_t max_chars, LineBreaks);

// Wraps page-derived text in a block that declares it untrusted, under a fresh random marker; the
// marker word inside the text is written with a zero, so the text cannot open or close a block.
std::string fence_untrusted(std::string_view label, std::string_view text);
// The text with each fenced block replaced by its content (trimmed), so stored records never show the
// note or the marker lines; a block without its closing marker is left as it is.
std::string unfence_page_text(std::string_view text);
// Whether a line (trimmed) is the opening sentence or a marker line of such a block.
bool is_fence_line(std::string_view line);

// Reads a page's reply {ok, value} / {ok, error}; the error comes back cleaned.
std::expected<nlohmann::ordered_json, std::string> parse_page_op_result(std::string_view reply);

}  // namespace orvane::pagedata
