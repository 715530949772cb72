#include "bookmarks/netscape.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "base/html_escape.h"
#include "base/unicode.h"

namespace orvane::bookmarks {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_tag_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Remembers the answer of the last forward search for one needle: every later search that starts
// between that search's start and its answer has the same answer. Searches that ask again from
// nearby positions therefore cost nothing, which keeps the reader linear on unterminated markup.
class CachedFind {
public:
    explicit CachedFind(std::string_view needle, bool any_of = false) : m_needle(needle), m_any_of(any_of) {}
    std::size_t find(std::string_view text, std::size_t from) {
        if (m_from != npos && m_from <= from && from <= m_found) return m_found;
        m_from = from;
        m_found = m_any_of ? text.find_first_of(m_needle, from) : text.find(m_needle, from);
        return m_found;
    }

private:
    std::string_view m_needle;
    bool m_any_of;
    std::size_t m_from = npos;
    std::size_t m_found = npos;
};

struct Attribute {
    std::string_view name;   // raw; compared without regard to ASCII case
    std::string_view value;  // raw; entities are decoded when it is used
};

bool name_is(std::string_view raw, std::string_view lower) {
    if (raw.size() != lower.size()) return false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (ascii_lower(raw[i]) != lower[i]) return false;
    }
    return true;
}

const Attribute* find_attribute(const std::vector<Attribute>& attrs, std::string_view lower) {
    for (const Attribute& a : attrs) {
        if (!a.name.empty() && name_is(a.name, lower)) return &a;
    }
    return nullptr;
}

// Whether the bytes at `pos` are `word` (ASCII case ignored) followed by a byte that is not a letter
// or digit, or by the end of the text.
bool tag_at(std::string_view text, std::size_t pos, std::string_view word) {
    if (pos + word.size() > text.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (ascii_lower(text[pos + i]) != word[i]) return false;
    }
    const std::size_t after = pos + word.size();
    return after == text.size() || !is_ascii_alnum(text[after]);
}

// Markup inside an element dropped, entities decoded, white space collapsed.
std::string clean_element_text(std::string_view raw) {
    std::string stripped;
    stripped.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '<') {
            const std::size_t close = raw.find('>', i + 1);
            if (close == npos) break;
            i = close;
        } else if (c != '>') {
            stripped += c;
        }
    }
    const std::string decoded = decode_html_entities(stripped);
    std::string out;
    for (const std::string_view piece : base::split_white_space(decoded)) {
        if (!out.empty()) out += ' ';
        out += piece;
    }
    return out;
}

struct Heading {
    std::string title;
    std::optional<std::int64_t> date;
};

struct OpenList {
    std::vector<ImportNode> children;
    std::optional<Heading> heading;  // a folder's list; none for a plain list
};

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) { m_stack.emplace_back(); }

    BResult<std::vector<ImportNode>> run() {
        std::size_t pos = 0;
        while (pos < m_text.size()) {
            const std::size_t lt = m_find_lt.find(m_text, pos);
            if (lt == npos) break;
            if (m_text.compare(lt, 4, "<!--") == 0) {
                const std::size_t end = m_find_comment_end.find(m_text, lt + 4);
                if (end == npos) break;
                pos = end + 3;
                continue;
            }
            pos = tag(lt);
        }
        while (m_stack.size() > 1) close_list();
        if (!m_seen) return fail(BookmarkErrorCode::ParseError, "not a Netscape bookmark file");
        return std::move(m_stack.front().children);
    }

private:
    // Reads the tag that starts at `lt` and answers where scanning goes on.
    std::size_t tag(std::size_t lt) {
        std::size_t pos = lt + 1;
        bool end_tag = false;
        if (pos < m_text.size() && m_text[pos] == '/') {
            end_tag = true;
            ++pos;
        }
        const std::size_t name_start = pos;
        while (pos < m_text.size() && is_ascii_alnum(m_text[pos])) ++pos;
        if (pos == name_start) {
            const std::size_t gt = m_find_gt.find(m_text, lt + 1);
            return gt == npos ? lt + 1 : gt + 1;
        }
        std::string name(m_text.substr(name_start, pos - name_start));
        for (char& c : name) c = ascii_lower(c);

        // A tag can only end at a ">": without one ahead, it is text.
        if (m_find_gt.find(m_text, pos) == npos) return lt + 1;
        std::vector<Attribute> attrs;
        const std::optional<std::size_t> after = attributes(pos, attrs);
        if (!after) return lt + 1;
        return dispatch(name, end_tag, attrs, *after);
    }

    // Reads attributes up to the tag's ">", answering the position after it, or none when the text
    // ends first. Positions where an attribute read began and that led to the end of the text are
    // remembered: the read from there always ends the same way, so later tags stop at once.
    std::optional<std::size_t> attributes(std::size_t pos, std::vector<Attribute>& attrs) {
        const std::size_t n = m_text.size();
        m_visited.clear();
        for (;;) {
            if (!m_dead.empty() && m_dead[pos]) break;
            m_visited.push_back(pos);
            while (pos < n && (is_tag_space(m_text[pos]) || m_text[pos] == '/')) ++pos;
            if (pos >= n) break;
            if (m_text[pos] == '>') return pos + 1;
            std::size_t name_end = m_find_name_end.find(m_text, pos);
            if (name_end == npos) name_end = n;
            Attribute a{m_text.substr(pos, name_end - pos), {}};
            pos = name_end;
            while (pos < n && is_tag_space(m_text[pos])) ++pos;
            if (pos < n && m_text[pos] == '=') {
                ++pos;
                while (pos < n && is_tag_space(m_text[pos])) ++pos;
                if (pos < n && (m_text[pos] == '"' || m_text[pos] == '\'')) {
                    CachedFind& quote = m_text[pos] == '"' ? m_find_dquote : m_find_squote;
                    const std::size_t close = quote.find(m_text, pos + 1);
                    if (close == npos) {
                        pos = n;
                    } else {
                        a.value = m_text.substr(pos + 1, close - pos - 1);
                        pos = close + 1;
                    }
                } else {
                    std::size_t value_end = m_find_value_end.find(m_text, pos);
                    if (value_end == npos) value_end = n;
                    a.value = m_text.substr(pos, value_end - pos);
                    pos = value_end;
                }
            }
            attrs.push_back(a);
        }
        if (m_dead.empty()) m_dead.assign(n + 1, false);
        for (const std::size_t p : m_visited) m_dead[p] = true;
        return std::nullopt;
    }

    std::size_t dispatch(const std::string& name, bool end_tag, const std::vector<Attribute>& attrs, std::size_t after) {
        if (end_tag) {
            if (name == "dl") close_list();
            return after;
        }
        if (name == "a") {
            auto [text, resume] = element_text(after, "a");
            if (const Attribute* href = find_attribute(attrs, "href")) {
                ImportNode link;
                link.title = clean_element_text(text);
                link.url = std::string(base::trim_white_space(decode_html_entities(href->value)));
                if (const Attribute* d = find_attribute(attrs, "add_date")) {
                    link.date_added = parse_netscape_date(decode_html_entities(d->value));
                }
                const Attribute* icon = find_attribute(attrs, "icon_uri");
                if (icon == nullptr) icon = find_attribute(attrs, "icon");
                if (icon != nullptr) link.favicon_url = decode_html_entities(icon->value);
                m_stack.back().children.push_back(std::move(link));
                m_seen = true;
            }
            m_pending.reset();
            return resume;
        }
        if (name == "h3") {
            auto [text, resume] = element_text(after, "h3");
            Heading h{clean_element_text(text), std::nullopt};
            if (const Attribute* d = find_attribute(attrs, "add_date")) h.date = parse_netscape_date(decode_html_entities(d->value));
            m_pending = std::move(h);
            return resume;
        }
        if (name == "dl") {
            m_seen = true;
            if (m_pending) {
                OpenList list;
                // Deeper lists hand their contents to the innermost folder.
                if (m_stack.size() < netscape_max_lists) list.heading = std::move(m_pending);
                m_pending.reset();
                m_stack.push_back(std::move(list));
            } else if (!m_document_list) {
                m_document_list = true;
            } else {
                m_stack.emplace_back();
            }
        }
        return after;
    }

    // The text of an A or H3 element that starts at `start`, and where scanning resumes.
    std::pair<std::string_view, std::size_t> element_text(std::size_t start, std::string_view own) {
        const std::string own_end = "/" + std::string(own);
        std::size_t pos = start;
        for (;;) {
            const std::size_t lt = m_text.find('<', pos);
            if (lt == npos) return {m_text.substr(start), m_text.size()};
            const std::size_t at = lt + 1;
            if (tag_at(m_text, at, own_end)) {
                const std::size_t gt = m_find_gt.find(m_text, at);
                return {m_text.substr(start, lt - start), gt == npos ? m_text.size() : gt + 1};
            }
            if (tag_at(m_text, at, "a") || tag_at(m_text, at, "h3") || tag_at(m_text, at, "dt") ||
                tag_at(m_text, at, "dl") || tag_at(m_text, at, "/dl")) {
                return {m_text.substr(start, lt - start), lt};
            }
            pos = at;
        }
    }

    void close_list() {
        if (m_stack.size() <= 1) return;
        OpenList top = std::move(m_stack.back());
        m_stack.pop_back();
        std::vector<ImportNode>& into = m_stack.back().children;
        if (top.heading) {
            into.push_back(ImportNode::make_folder(std::move(top.heading->title), std::move(top.children), top.heading->date));
        } else {
            for (ImportNode& child : top.children) into.push_back(std::move(child));
        }
    }

    std::string_view m_text;
    std::vector<OpenList> m_stack;
    std::optional<Heading> m_pending;
    bool m_document_list = false;
    bool m_seen = false;
    std::vector<bool> m_dead;
    std::vector<std::size_t> m_visited;
    CachedFind m_find_lt{"<"};
    CachedFind m_find_gt{">"};
    CachedFind m_find_comment_end{"-->"};
    CachedFind m_find_dquote{"\""};
    CachedFind m_find_squote{"'"};
    CachedFind m_find_name_end{std::string_view("\t\n\f\r /=>", 8), true};
    CachedFind m_find_value_end{std::string_view("\t\n\f\r >", 6), true};
};

std::optional<std::uint32_t> parse_code_point(std::string_view digits, int base) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::string> entity(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> named = {{
        {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "},
    }};
    for (const auto& [n, v] : named) {
        if (n == name) return std::string(v);
    }
    if (name.size() < 2 || name[0] != '#') return std::nullopt;
    std::optional<std::uint32_t> code;
    if (name[1] == 'x' || name[1] == 'X') {
        code = parse_code_point(name.substr(2), 16);
    } else {
        code = parse_code_point(name.substr(1), 10);
    }
    if (!code || (*code >= 0xD800 && *code <= 0xDFFF) || *code > 0x10FFFF) return std::nullopt;
    std::string out;
    base::append_utf8(out, static_cast<char32_t>(*code));
    return out;
}

void append_escaped(std::string& out, std::string_view text) { base::append_html_escaped(out, text); }

std::int64_t seconds(std::int64_t ms) { return ms / 1000; }

}  // namespace

std::string decode_html_entities(std::string_view text) {
    if (text.find('&') == npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t amp = text.find('&', pos);
        if (amp == npos) break;
        out.append(text.substr(pos, amp - pos));
        // The ";" must come within 10 bytes, so the search never runs far.
        const std::size_t semi = text.substr(amp, 11).find(';');
        if (semi == npos || semi == 1) {
            out += '&';
            pos = amp + 1;
            continue;
        }
        if (auto replaced = entity(text.substr(amp + 1, semi - 1))) {
            out += *replaced;
            pos = amp + semi + 1;
        } else {
            out += '&';
            pos = amp + 1;
        }
    }
    out.append(text.substr(pos));
    return out;
}

std::optional<std::int64_t> parse_netscape_date(std::string_view text) {
    std::string_view s = base::trim_white_space(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulated as a negative number so that the smallest 64-bit value reads too.
    std::int64_t value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const int d = c - '0';
        if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
        value = value * 10 - d;
    }
    if (!negative) {
        if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
        value = -value;
    }
    if (value > 100'000'000'000) value /= 1'000'000;
    std::int64_t ms = 0;
    if (__builtin_mul_overflow(value, std::int64_t{1000}, &ms)) return std::nullopt;
    return ms;
}

std::string escape_html_text(std::string_view text) {
    std::string out;
    append_escaped(out, text);
    return out;
}

BResult<std::vector<ImportNode>> parse_netscape_bookmarks(std::string_view text) { return Reader(text).run(); }

std::pair<std::string, std::uint64_t> export_netscape_html(const std::vector<BookmarkNode>& roots) {
    std::string out =
        "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
        "<!-- This is an automatically generated file.\n"
        "     It will be read and overwritten.\n"
        "     DO NOT EDIT! -->\n"
        "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
        "<TITLE>Bookmarks</TITLE>\n"
        "<H1>Bookmarks</H1>\n"
        "<DL><p>\n";
    std::uint64_t count = 0;

    // Items to write, last first; a folder's closing line is an item of its own.
    struct Item {
        const BookmarkNode* node;
        std::size_t depth;
        bool toolbar;
        bool close;
    };
    std::vector<Item> pending;
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
        const BookmarkNode& root = *it;
        if (root.bookmark.id == other_bookmarks_id) {
            for (auto c = root.children.rbegin(); c != root.children.rend(); ++c) pending.push_back({&*c, 1, false, false});
        } else {
            pending.push_back({&root, 1, root.bookmark.id == bookmarks_bar_id, false});
        }
    }
    while (!pending.empty()) {
        const Item item = pending.back();
        pending.pop_back();
        const std::string indent(item.depth * 4, ' ');
        const Bookmark& b = item.node->bookmark;
        if (item.close) {
            out += indent + "</DL><p>\n";
            continue;
        }
        if (b.kind == BookmarkKind::Folder) {
            out += fmt::format("{}<DT><H3 ADD_DATE=\"{}\" LAST_MODIFIED=\"{}\"{}>", indent, seconds(b.created_at),
                               seconds(b.updated_at), item.toolbar ? " PERSONAL_TOOLBAR_FOLDER=\"true\"" : "");
            append_escaped(out, b.title);
            out += "</H3>\n" + indent + "<DL><p>\n";
            pending.push_back({item.node, item.depth, false, true});
            const auto& children = item.node->children;
            for (auto c = children.rbegin(); c != children.rend(); ++c) pending.push_back({&*c, item.depth + 1, false, false});
            continue;
        }
        if (!b.url) continue;
        out += indent + "<DT><A HREF=\"";
        append_escaped(out, *b.url);
        out += fmt::format("\" ADD_DATE=\"{}\" LAST_MODIFIED=\"{}\"", seconds(b.created_at), seconds(b.updated_at));
        if (b.favicon_url) {
            out += " ICON_URI=\"";
            append_escaped(out, *b.favicon_url);
            out += "\"";
        }
        out += ">";
        append_escaped(out, b.title);
        out += "</A>\n";
        ++count;
    }
    out += "</DL><p>\n";
    return {std::move(out), count};
}

}  // namespace orvane::bookmarks
