#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bookmarks/model.h"

namespace orvane::bookmarks {

// Netscape bookmark HTML ("NETSCAPE-Bookmark-file-1"), read tolerantly and written in the usual layout.
// Pure functions; the reader takes time linear in the text, whatever its markup.

inline constexpr std::size_t netscape_max_lists = 64;

// Folders and links in document order; ParseError "not a Netscape bookmark file" when the text has
// neither a DL list nor an A element with an HREF.
BResult<std::vector<ImportNode>> parse_netscape_bookmarks(std::string_view text);

// The document and the number of links written. The bookmarks-bar root becomes the toolbar folder;
// the children of "Other bookmarks" stand at the top level.
std::pair<std::string, std::uint64_t> export_netscape_html(const std::vector<BookmarkNode>& roots);

// Helpers, exposed for their tests.
std::string decode_html_entities(std::string_view);
std::optional<std::int64_t> parse_netscape_date(std::string_view);
std::string escape_html_text(std::string_view);

}  // namespace orvane::bookmarks
