#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarn/html.h"

namespace quarn {

// Meta element values by their "property" or "name" key (trimmed, compared byte for byte); each list
// holds the collapsed, non-empty contents in document order.
using MetaIndex = std::unordered_map<std::string, std::vector<std::string>>;

// The one parse of a page that every extractor reads. Built once per derivation; borrows the HTML text,
// which must outlive it.
struct ParsedPage {
    HtmlDocument document;
    MetaIndex meta;

    const Node& root() const { return *document.root(); }
};

ParsedPage read_head_meta(std::string_view html);

std::optional<std::string> meta_first(const ParsedPage&, std::string_view key);
std::vector<std::string> meta_all(const ParsedPage&, std::string_view key);

std::optional<std::string> page_title(const ParsedPage&);
// The canonical link's href when it is an absolute http(s) address as written; relative links are not resolved.
std::optional<std::string> canonical_url(const ParsedPage&);
std::optional<std::string> page_language(const ParsedPage&);
std::optional<std::string> normalize_language_tag(std::string_view);

// The fixed selectors of the page readers, compiled once per process.
const Selector& selector(std::string_view text);

}  // namespace quarn
