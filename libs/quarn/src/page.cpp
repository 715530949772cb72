/*
 * Parses a page's HTML and answers simple questions about its head: meta values, title, canonical
 * link and language. read_head_meta builds the ParsedPage that the other lookups take, with the
 * meta values indexed by key. The lookups that search the document share one process-wide cache of
 * compiled selectors, kept by selector. Language tags pass through normalize_language_tag, whose
 * result is also used for values from outside this page model.
 */
#include "quarn/page.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include "base/unicode.h"

namespace quarn {

const Selector& selector(std::string_view text) {
    // Readers on every derivation thread share the compiled forms; entries are never removed, so
    // references stay valid.
    static std::shared_mutex mutex;
    // The transparent comparison lets find take a string_view without building a string.
    static std::map<std::string, Selector, std::less<>> compiled;
    {
        const std::shared_lock lock(mutex);
        if (auto it = compiled.find(text); it != compiled.end()) return it->second;
    }
    // Compiling happens outside both locks, so it doesn't hold up readers. Two threads may compile
    // the same text; try_emplace then keeps the entry that got in first, and both return that one.
    // A selector that doesn't compile is treated as a programming error and throws.
    auto made = Selector::compile(text);
    if (!made) throw std::logic_error("quarn: unsupported selector " + std::string(text));
    const std::unique_lock lock(mutex);
    return compiled.try_emplace(std::string(text), std::move(*made)).first->second;
}

// Tags with missing or blank content are skipped, so the stored values are non-empty. Keys are
// trimmed but keep their case, and lookups must match them exactly.
ParsedPage read_head_meta(std::string_view html) {
    ParsedPage page{HtmlDocument::parse(html), {}};
    for (const Node* meta : select_all(page.document, selector("meta"))) {
        const auto content = attribute(*meta, "content");
        if (!content) continue;
        std::string value = collapse_whitespace(*content);
        if (value.empty()) continue;
        // A tag with both attributes is filed under both keys. Repeated keys collect their values
        // in a list, from which meta_first takes the front.
        for (const char* key_attribute : {"property", "name"}) {
            if (const auto key = attribute(*meta, key_attribute))
                page.meta[std::string(base::trim_white_space(*key))].push_back(value);
        }
    }
    return page;
}

std::optional<std::string> meta_first(const ParsedPage& page, std::string_view key) {
    const auto it = page.meta.find(std::string(key));
    if (it == page.meta.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
}

std::vector<std::string> meta_all(const ParsedPage& page, std::string_view key) {
    const auto it = page.meta.find(std::string(key));
    if (it == page.meta.end()) return {};
    return it->second;
}

std::optional<std::string> page_title(const ParsedPage& page) {
    const Node* title = select_first(page.document, selector("head > title, title"));
    if (title == nullptr) return std::nullopt;
    return element_text(*title);
}

std::optional<std::string> canonical_url(const ParsedPage& page) {
    const Node* link = select_first(page.document, selector("link[rel=\"canonical\"]"));
    if (link == nullptr) return std::nullopt;
    const auto href = attribute(*link, "href");
    if (!href) return std::nullopt;
    std::string text = collapse_whitespace(*href);
    // A relative href is not resolved against the page; it gives nullopt.
    if (text.starts_with("https://") || text.starts_with("http://")) return text;
    return std::nullopt;
}

std::optional<std::string> page_language(const ParsedPage& page) {
    const Node* html = select_first(page.document, selector("html"));
    if (html == nullptr) return std::nullopt;
    const auto lang = attribute(*html, "lang");
    if (!lang) return std::nullopt;
    return normalize_language_tag(*lang);
}

namespace {
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// "en_us" becomes "en-US". The first part must be two or three letters and is lowercased; later
// parts must be one to eight letters or digits. One bad part rejects the whole tag.
std::optional<std::string> normalize_language_tag(std::string_view text) {
    std::string tag(base::trim_white_space(text));
    if (tag.empty()) return std::nullopt;
    for (char& c : tag)
        if (c == '_') c = '-';
    std::string out;
    std::size_t start = 0;
    bool first = true;
    for (;;) {
        // When no "-" is left, find gives npos and min turns it into the end of the tag. A
        // trailing "-", as in "en-", leads to one more round with an empty part, which is refused.
        const std::size_t end = std::min(tag.find('-', start), tag.size());
        std::string sub = tag.substr(start, end - start);
        if (first) {
            if (sub.size() < 2 || sub.size() > 3) return std::nullopt;
            for (char c : sub)
                if (!is_alpha(c)) return std::nullopt;
            out = base::to_ascii_lower(sub);
        } else {
            if (sub.empty() || sub.size() > 8) return std::nullopt;
            for (char c : sub)
                if (!is_alpha(c) && !is_digit(c)) return std::nullopt;
            // Only two-letter parts, the form of a region code, are uppercased; longer ones such
            // as "hant" keep the case they came in.
            if (sub.size() == 2 && is_alpha(sub[0]) && is_alpha(sub[1]))
                for (char& c : sub)
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            out += '-';
            out += sub;
        }
        first = false;
        if (end >= tag.size()) break;
        start = end + 1;
    }
    return out;
}

}  // namespace quarn
