/*
 * Turns raw addresses and titles into the forms that are stored, compared and searched. An address
 * text is trimmed, parsed and limited to four schemes; the parsed URL then yields both the
 * serialized address and a looser key for spotting duplicates. Import sends a whole tree through
 * these steps with one set of seen keys for all depths, so a link repeated in another folder
 * counts as a duplicate. Search text is folded separately and plays no part in the duplicate key.
 */
#include "bookmarks/keys.h"

#include <algorithm>

#include "base/unicode.h"

namespace orvane::bookmarks {
namespace {

bool is_ascii(std::string_view text) {
    // The cast matters where char is signed: byte 0xC3 would read as -61 and pass the comparison.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string trimmed_title(std::string_view title) {
    return std::string(base::truncate_chars(base::trim_white_space(title), max_title_chars));
}

}  // namespace

std::optional<base::Url> parse_bookmark_url(std::string_view text) {
    auto url = base::Url::parse(base::trim_white_space(text));
    if (!url) return std::nullopt;
    const std::string& scheme = url->scheme();
    if (scheme != "http" && scheme != "https" && scheme != "file" && scheme != "ftp") return std::nullopt;
    return url;
}

// The fragment is left out, so on one host "/a/", "/a#top" and "/a?" all give a key ending in
// "/a".
std::string url_key_from_url(const base::Url& url) {
    std::string key = url.scheme() + ":";
    // The four schemes always have a host (file's may be empty).
    key += "//";
    if (url.includes_credentials()) {
        key += url.username();
        if (!url.password().empty()) key += ":" + url.password();
        key += "@";
    }
    key += url.host();
    std::string path = url.pathname();
    while (!path.empty() && path.back() == '/') path.pop_back();
    key += path;
    if (url.query() && !url.query()->empty()) key += "?" + *url.query();
    return key;
}

BResult<StoredUrl> bookmark_url_key(std::string_view text) {
    // Measured before trimming, so surrounding white space counts here; clean_favicon_url measures
    // after trimming.
    if (text.size() > max_url_bytes) return fail(BookmarkErrorCode::InvalidInput, "url too long");
    const auto url = parse_bookmark_url(text);
    if (!url) return fail(BookmarkErrorCode::InvalidInput, "not a supported url (http, https, file or ftp)");
    return StoredUrl{url->href(), url_key_from_url(*url)};
}

std::optional<std::string> clean_favicon_url(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = base::trim_white_space(*text);
    if (trimmed.size() > max_url_bytes) return std::nullopt;
    const auto url = base::Url::parse(trimmed);
    if (!url || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;
    return url->href();
}

std::string fold_search_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    if (is_ascii(text)) {
        // No decomposition and no marks below U+0080: lower-casing is all there is.
        for (const char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return out;
    }
    // Decomposing first splits a letter from its accent, so the mark can be dropped: "É" becomes
    // "E" and U+0301, and only "e" is written.
    const std::string decomposed = base::normalize_nfd(text);
    for (std::size_t pos = 0; pos < decomposed.size();) {
        const base::Utf8Char c = base::decode_utf8_at(decomposed, pos);
        pos += c.length;
        if (c.code < 0x80) {
            const char a = static_cast<char>(c.code);
            out += (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
        } else if (!base::is_mark(c.code)) {
            out += base::lower_char(c.code);
        }
    }
    return out;
}

std::string bookmark_search_key(std::string_view title, const std::optional<std::string>& url) {
    std::string key = fold_search_text(title);
    if (url) {
        // The line feed keeps a search text without one from matching across the title's end and
        // the address's start.
        key += '\n';
        key += fold_search_text(*url);
    }
    return key;
}

BResult<std::string> check_bookmark_title(std::string_view title) {
    const std::string_view trimmed = base::trim_white_space(title);
    // Counts characters, not bytes, and refuses a long title where trimmed_title cuts it; exactly
    // 1024 still passes.
    if (base::count_chars(trimmed) > max_title_chars) {
        return fail(BookmarkErrorCode::InvalidInput, "title longer than " + std::to_string(max_title_chars) + " characters");
    }
    return std::string(trimmed);
}

std::vector<ImportNode> prepare_import_nodes(std::vector<ImportNode> nodes, std::unordered_set<std::string>& seen,
                                             ImportCounts& counts) {
    std::vector<ImportNode> out;
    out.reserve(nodes.size());
    for (ImportNode& node : nodes) {
        if (node.folder) {
            // Children go first, because what is left of them decides whether the folder stays:
            // one holding only duplicates is dropped.
            node.children = prepare_import_nodes(std::move(node.children), seen, counts);
            if (node.children.empty()) continue;
            node.title = trimmed_title(node.title);
            if (node.title.empty()) node.title = "Untitled folder";
            out.push_back(std::move(node));
            continue;
        }
        auto stored = bookmark_url_key(node.url);
        if (!stored) {
            ++counts.unsupported;
            continue;
        }
        // The insert copies the key, which leaves it free to be moved into the node below. The
        // first link in tree order wins.
        if (!seen.insert(stored->key).second) {
            ++counts.duplicates;
            continue;
        }
        node.title = trimmed_title(node.title);
        node.url = std::move(stored->url);
        node.url_key = std::move(stored->key);
        // An unusable icon address only clears the icon; the link is still imported.
        node.favicon_url = clean_favicon_url(node.favicon_url);
        out.push_back(std::move(node));
    }
    return out;
}

}  // namespace orvane::bookmarks
