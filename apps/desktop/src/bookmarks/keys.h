#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/url.h"
#include "bookmarks/model.h"

namespace orvane::bookmarks {

// Address, search and title rules every writer and reader of the store shares. Pure functions.

inline constexpr std::size_t max_url_bytes = 8192;
inline constexpr std::size_t max_title_chars = 1024;

// The trimmed text parsed as an absolute URL, kept only for http, https, file and ftp.
std::optional<base::Url> parse_bookmark_url(std::string_view text);
// Scheme and authority, the path without trailing "/", then "?query" when the query is not empty.
std::string url_key_from_url(const base::Url&);

struct StoredUrl {
    std::string url;  // the parser's serialization
    std::string key;
};
// For writers: refuses texts over 8192 bytes and unsupported addresses with InvalidInput.
BResult<StoredUrl> bookmark_url_key(std::string_view text);
// An http or https icon address (at most 8192 bytes once trimmed), serialized; anything else gives none.
std::optional<std::string> clean_favicon_url(const std::optional<std::string>& text);

// Canonical decomposition, combining marks dropped, full lower-case mapping.
std::string fold_search_text(std::string_view);
// The folded title, then a line feed and the folded address when there is one.
std::string bookmark_search_key(std::string_view title, const std::optional<std::string>& url);
// The title trimmed; InvalidInput when over 1024 characters.
BResult<std::string> check_bookmark_title(std::string_view);

struct ImportCounts {
    std::uint64_t unsupported = 0;
    std::uint64_t duplicates = 0;
};
// Cleans an imported tree before it is written: unsupported addresses and keys already in `seen` are
// dropped and counted, folders left empty disappear, titles are trimmed and cut to 1024 characters.
std::vector<ImportNode> prepare_import_nodes(std::vector<ImportNode> nodes, std::unordered_set<std::string>& seen,
                                             ImportCounts& counts);

}  // namespace orvane::bookmarks
