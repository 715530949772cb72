#include "quarn/html.h"

#include <gumbo.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "base/unicode.h"

namespace quarn {

namespace {
constexpr std::size_t arena_block_size = std::size_t{256} * 1024;
}  // namespace

// Bump allocation: nothing the parser frees needs freeing before the document goes, and dropping the
// blocks is the only way to free a tree of any depth without recursion.
struct HtmlDocument::Arena {
    std::vector<std::unique_ptr<char[]>> blocks;
    char* cursor = nullptr;
    std::size_t left = 0;
    std::string source;  // a fragment's own copy of its text: its nodes point into it

    void* allocate(std::size_t size) {
        size = (size + 15) & ~std::size_t{15};
        if (size > left) {
            if (size > arena_block_size / 4) {
                blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
                return blocks.back().get();
            }
            blocks.push_back(std::make_unique_for_overwrite<char[]>(arena_block_size));
            cursor = blocks.back().get();
            left = arena_block_size;
        }
        void* out = cursor;
        cursor += size;
        left -= size;
        return out;
    }
    static void* gumbo_allocate(void* self, std::size_t size) { return static_cast<Arena*>(self)->allocate(size); }
    static void gumbo_free(void* /*self*/, void* /*ptr*/) {}
};

HtmlDocument::HtmlDocument() : m_arena(std::make_unique<Arena>()) {}
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

HtmlDocument HtmlDocument::parse_with(std::string_view html, bool fragment) {
    HtmlDocument doc;
    doc.m_fragment = fragment;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &Arena::gumbo_allocate;
    options.deallocator = &Arena::gumbo_free;
    options.userdata = doc.m_arena.get();
    options.max_errors = 0;
    if (fragment) {
        doc.m_arena->source.assign(html);
        html = doc.m_arena->source;
        options.fragment_context = GUMBO_TAG_DIV;
        options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    }
    doc.m_output = gumbo_parse_with_options(&options, html.data(), html.size());
    // One walk lists the elements in document order and notes where each subtree ends.
    struct Frame {
        const Node* node;
        std::size_t next_child;
        std::size_t position;
    };
    std::vector<Frame> stack{{doc.root(), 0, static_cast<std::size_t>(-1)}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next_child < child_count(*top.node)) {
            const Node* child = child_at(*top.node, top.next_child++);
            if (!is_element(*child)) continue;
            const std::size_t position = doc.m_elements.size();
            doc.m_elements.push_back(child);
            doc.m_tags.push_back(static_cast<int>(child->v.element.tag));
            doc.m_has_attributes.push_back(child->v.element.attributes.length > 0 ? 1 : 0);
            doc.m_subtree_end.push_back(position + 1);
            stack.push_back({child, 0, position});
            continue;
        }
        if (top.position != static_cast<std::size_t>(-1)) doc.m_subtree_end[top.position] = doc.m_elements.size();
        stack.pop_back();
    }
    return doc;
}

HtmlDocument HtmlDocument::parse(std::string_view html) { return parse_with(html, false); }
HtmlDocument HtmlDocument::parse_fragment(std::string_view html) { return parse_with(html, true); }

const Node* HtmlDocument::root() const { return m_fragment ? m_output->root : m_output->document; }

// ---- nodes

bool is_element(const Node& node) { return node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE; }

bool is_text(const Node& node) {
    return node.type == GUMBO_NODE_TEXT || node.type == GUMBO_NODE_CDATA || node.type == GUMBO_NODE_WHITESPACE;
}

namespace {

std::string_view unknown_tag_name(const GumboElement& element) {
    GumboStringPiece piece = element.original_tag;
    if (piece.data == nullptr || piece.length == 0) return {};
    gumbo_tag_from_original_text(&piece);
    return {piece.data, piece.length};
}

bool equals_ascii_lower(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

const GumboVector* children_of(const Node& node) {
    if (node.type == GUMBO_NODE_DOCUMENT) return &node.v.document.children;
    if (node.type == GUMBO_NODE_ELEMENT) return &node.v.element.children;
    return nullptr;  // templates keep their contents apart, as a DOM does
}

}  // namespace

std::string element_name(const Node& node) {
    if (!is_element(node)) return {};
    if (node.v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(node.v.element.tag);
    return base::to_ascii_lower(unknown_tag_name(node.v.element));
}

bool element_is(const Node& node, std::string_view lower_case_name) {
    if (!is_element(node)) return false;
    if (node.v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(node.v.element.tag) == lower_case_name;
    return equals_ascii_lower(unknown_tag_name(node.v.element), lower_case_name);
}

std::optional<std::string_view> attribute(const Node& node, const char* name) {
    if (!is_element(node)) return std::nullopt;
    const GumboAttribute* attr = gumbo_get_attribute(&node.v.element.attributes, name);
    if (attr == nullptr) return std::nullopt;
    return std::string_view(attr->value);
}

std::string_view text_of(const Node& node) { return is_text(node) ? std::string_view(node.v.text.text) : std::string_view(); }

std::size_t child_count(const Node& node) {
    const GumboVector* children = children_of(node);
    return children == nullptr ? 0 : children->length;
}

const Node* child_at(const Node& node, std::size_t index) {
    return static_cast<const Node*>(children_of(node)->data[index]);
}

const Node* parent_element(const Node& node) {
    const Node* parent = node.parent;
    return parent != nullptr && is_element(*parent) ? parent : nullptr;
}

TreeWalker::TreeWalker(const Node& root) { m_stack.push_back({&root, 0}); }

const Node* TreeWalker::next() {
    if (m_descend && m_last != nullptr && child_count(*m_last) > 0) m_stack.push_back({m_last, 0});
    m_descend = false;
    while (!m_stack.empty()) {
        Frame& top = m_stack.back();
        if (top.index < child_count(*top.node)) {
            m_last = child_at(*top.node, top.index++);
            m_descend = true;
            return m_last;
        }
        m_stack.pop_back();
    }
    m_last = nullptr;
    return nullptr;
}

// ---- selectors

namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':';
}

bool includes_word(std::string_view list, std::string_view word) {
    if (word.empty()) return false;
    std::size_t pos = 0;
    while (pos < list.size()) {
        while (pos < list.size() && base::is_ascii_white_space(static_cast<unsigned char>(list[pos]))) ++pos;
        std::size_t end = pos;
        while (end < list.size() && !base::is_ascii_white_space(static_cast<unsigned char>(list[end]))) ++end;
        if (end > pos && list.substr(pos, end - pos) == word) return true;
        pos = end;
    }
    return false;
}

bool matches_compound(const Node& node, const Selector::Compound& compound) {
    if (!is_element(node)) return false;
    if (!compound.attributes.empty() && node.v.element.attributes.length == 0) return false;
    if (!compound.tag.empty()) {
        if (compound.tag_id >= 0) {
            if (node.v.element.tag != static_cast<GumboTag>(compound.tag_id)) return false;
        } else if (!element_is(node, compound.tag)) {
            return false;
        }
    }
    for (const auto& condition : compound.attributes) {
        const auto value = attribute(node, condition.name.c_str());
        if (!value) return false;
        switch (condition.op) {
        case Selector::Attribute::Op::Exists: break;
        case Selector::Attribute::Op::Equals:
            if (*value != condition.value) return false;
            break;
        case Selector::Attribute::Op::Includes:
            if (!includes_word(*value, condition.value)) return false;
            break;
        }
    }
    return true;
}

base::Result<Selector::Compound> parse_compound(std::string_view text, std::size_t& pos) {
    Selector::Compound compound;
    const std::size_t name_start = pos;
    while (pos < text.size() && is_name_char(text[pos])) ++pos;
    if (pos > name_start) {
        compound.tag = base::to_ascii_lower(text.substr(name_start, pos - name_start));
        const GumboTag tag = gumbo_tag_enum(compound.tag.c_str());
        compound.tag_id = tag == GUMBO_TAG_UNKNOWN ? -1 : static_cast<int>(tag);
    }
    while (pos < text.size() && text[pos] == '[') {
        ++pos;
        Selector::Attribute attr;
        const std::size_t start = pos;
        while (pos < text.size() && is_name_char(text[pos])) ++pos;
        attr.name = base::to_ascii_lower(text.substr(start, pos - start));
        if (attr.name.empty() || pos >= text.size()) return base::fail(base::ErrorCode::InvalidData, "bad selector");
        if (text[pos] != ']') {
            if (text.substr(pos, 2) == "~=") {
                attr.op = Selector::Attribute::Op::Includes;
                pos += 2;
            } else if (text[pos] == '=') {
                attr.op = Selector::Attribute::Op::Equals;
                pos += 1;
            } else {
                return base::fail(base::ErrorCode::InvalidData, "bad selector");
            }
            if (pos >= text.size() || text[pos] != '"') return base::fail(base::ErrorCode::InvalidData, "bad selector");
            const std::size_t close = text.find('"', pos + 1);
            if (close == std::string_view::npos) return base::fail(base::ErrorCode::InvalidData, "bad selector");
            attr.value = std::string(text.substr(pos + 1, close - pos - 1));
            pos = close + 1;
        }
        if (pos >= text.size() || text[pos] != ']') return base::fail(base::ErrorCode::InvalidData, "bad selector");
        ++pos;
        compound.attributes.push_back(std::move(attr));
    }
    if (compound.tag.empty() && compound.attributes.empty()) return base::fail(base::ErrorCode::InvalidData, "bad selector");
    return compound;
}

}  // namespace

base::Result<Selector> Selector::compile(std::string_view text) {
    Selector selector;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::vector<Compound> left_to_right;
        std::vector<bool> child_links;
        for (;;) {
            while (pos < text.size() && text[pos] == ' ') ++pos;
            bool child = false;
            if (!left_to_right.empty() && pos < text.size() && text[pos] == '>') {
                child = true;
                ++pos;
                while (pos < text.size() && text[pos] == ' ') ++pos;
            }
            if (!left_to_right.empty()) child_links.push_back(child);
            auto compound = parse_compound(text, pos);
            if (!compound) return std::unexpected(compound.error());
            left_to_right.push_back(std::move(*compound));
            while (pos < text.size() && text[pos] == ' ') ++pos;
            if (pos >= text.size() || text[pos] == ',') break;
        }
        // Right to left: the link to the left neighbour is kept on the compound itself.
        std::vector<Compound> complex;
        for (std::size_t i = left_to_right.size(); i-- > 0;) {
            Compound c = std::move(left_to_right[i]);
            c.child_of_next = i > 0 && child_links[i - 1];
            complex.push_back(std::move(c));
        }
        if (complex.front().attributes.empty()) selector.m_needs_attributes = false;
        if (complex.front().tag_id >= 0) selector.m_subject_tags.push_back(complex.front().tag_id);
        else selector.m_any_tag = true;
        selector.m_complex.push_back(std::move(complex));
        if (pos >= text.size()) break;
        ++pos;  // the comma
    }
    return selector;
}

bool Selector::may_match_tag(int tag) const {
    if (m_any_tag) return true;
    for (const int t : m_subject_tags)
        if (t == tag) return true;
    return false;
}

bool Selector::matches(const Node& element) const {
    for (const auto& complex : m_complex) {
        if (!matches_compound(element, complex.front())) continue;
        const Node* current = &element;
        bool ok = true;
        for (std::size_t k = 1; k < complex.size() && ok; ++k) {
            if (complex[k - 1].child_of_next) {
                current = parent_element(*current);
                ok = current != nullptr && matches_compound(*current, complex[k]);
            } else {
                do current = parent_element(*current);
                while (current != nullptr && !matches_compound(*current, complex[k]));
                ok = current != nullptr;
            }
        }
        if (ok) return true;
    }
    return false;
}

std::vector<const Node*> select_all(const Node& root, const Selector& selector) {
    std::vector<const Node*> out;
    TreeWalker walker(root);
    while (const Node* node = walker.next())
        if (is_element(*node) && selector.matches(*node)) out.push_back(node);
    return out;
}

const Node* select_first(const Node& root, const Selector& selector) {
    TreeWalker walker(root);
    while (const Node* node = walker.next())
        if (is_element(*node) && selector.matches(*node)) return node;
    return nullptr;
}

namespace {
// Decided from the side lists alone, without touching the node.
bool could_match(const HtmlDocument& doc, const Selector& selector, std::size_t i) {
    return selector.may_match_tag(doc.tag_at(i)) && (!selector.needs_attributes() || doc.has_attributes_at(i));
}
}  // namespace

std::vector<std::size_t> select_positions(const HtmlDocument& doc, const Selector& selector, std::size_t from, std::size_t to) {
    std::vector<std::size_t> out;
    const auto& elements = doc.elements();
    for (std::size_t i = from; i < to; ++i)
        if (could_match(doc, selector, i) && selector.matches(*elements[i])) out.push_back(i);
    return out;
}

const Node* select_first_in(const HtmlDocument& doc, const Selector& selector, std::size_t from, std::size_t to) {
    const auto& elements = doc.elements();
    for (std::size_t i = from; i < to; ++i)
        if (could_match(doc, selector, i) && selector.matches(*elements[i])) return elements[i];
    return nullptr;
}

std::vector<const Node*> select_all(const HtmlDocument& doc, const Selector& selector) {
    std::vector<const Node*> out;
    for (const std::size_t i : select_positions(doc, selector, 0, doc.elements().size())) out.push_back(doc.elements()[i]);
    return out;
}

const Node* select_first(const HtmlDocument& doc, const Selector& selector) {
    return select_first_in(doc, selector, 0, doc.elements().size());
}

int tag_of(const Node& node) { return is_element(node) ? static_cast<int>(node.v.element.tag) : -1; }
int tag_number(const char* lower_case_name) { return static_cast<int>(gumbo_tag_enum(lower_case_name)); }

std::string raw_text(const Node& element) {
    // Walks by parent links and sibling positions, so gathering the text of each of many small
    // elements allocates nothing but the result.
    std::string out;
    const Node* node = &element;
    for (;;) {
        const GumboVector* children = children_of(*node);
        if (children != nullptr && children->length > 0) {
            node = static_cast<const Node*>(children->data[0]);
            continue;
        }
        if (is_text(*node)) out += node->v.text.text;
        for (;;) {
            if (node == &element) return out;
            const Node* parent = node->parent;
            const GumboVector* siblings = children_of(*parent);
            const std::size_t next = node->index_within_parent + 1;
            if (next < siblings->length) {
                node = static_cast<const Node*>(siblings->data[next]);
                break;
            }
            node = parent;
        }
    }
}

std::optional<std::string> element_text(const Node& element) {
    std::string text = collapse_whitespace(raw_text(element));
    if (text.empty()) return std::nullopt;
    return text;
}

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        std::size_t length = 1;
        bool white = false;
        if (byte < 0x80) {
            white = (byte >= 0x09 && byte <= 0x0D) || byte == 0x20;
        } else {
            const base::Utf8Char c = base::decode_utf8_at(text, pos);
            length = c.length;
            white = c.valid && base::is_white_space(c.code);
        }
        if (white) {
            pending_space = !out.empty();
        } else {
            if (pending_space) out.push_back(' ');
            pending_space = false;
            out.append(text.substr(pos, length));
        }
        pos += length;
    }
    return out;
}

// ---- nesting estimate

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool in_list(std::string_view name, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Position of "</name" (any case) at or after pos, or npos.
std::size_t find_end_tag(std::string_view html, std::size_t pos, std::string_view name) {
    for (;;) {
        pos = html.find("</", pos);
        if (pos == std::string_view::npos) return pos;
        if (equals_ascii_lower(html.substr(pos + 2, name.size()), name)) return pos;
        pos += 2;
    }
}

}  // namespace

namespace {

enum class TagKind { Nests, Ignored, Void, RawText, Plaintext, ClosesSame };

TagKind kind_of(std::string_view name) {
    if (in_list(name, {"html", "head", "body"})) return TagKind::Ignored;
    if (in_list(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr",
                       "keygen", "basefont", "bgsound", "frame", "image"}))
        return TagKind::Void;
    if (in_list(name, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"})) return TagKind::RawText;
    if (name == "plaintext") return TagKind::Plaintext;
    if (in_list(name, {"p", "li", "dt", "dd", "option", "optgroup", "tr", "td", "th", "thead", "tbody", "tfoot", "colgroup", "caption",
                       "rb", "rt", "rtc", "rp"}))
        return TagKind::ClosesSame;
    return TagKind::Nests;
}

}  // namespace

std::size_t estimate_nesting_depth(std::string_view html, std::size_t stop_after) {
    // Tag names get a number on first sight; the stack holds numbers and each number its open count,
    // so an end tag finds out at once whether it closes anything.
    std::unordered_map<std::string, std::size_t> ids;
    std::vector<std::size_t> open_count;
    std::vector<TagKind> kinds;
    std::vector<std::size_t> stack;
    std::size_t deepest = 0;
    std::size_t pos = 0;
    std::string name;
    while ((pos = html.find('<', pos)) != std::string_view::npos) {
        if (html.substr(pos, 4) == "<!--") {
            pos = html.find("-->", pos + 4);
            if (pos == std::string_view::npos) break;
            pos += 3;
            continue;
        }
        const bool end_tag = pos + 1 < html.size() && html[pos + 1] == '/';
        const std::size_t name_start = pos + 1 + (end_tag ? 1 : 0);
        if (name_start >= html.size() || !is_ascii_alpha(html[name_start])) {
            if (name_start < html.size() && (html[pos + 1] == '!' || html[pos + 1] == '?')) {
                pos = html.find('>', pos);
                if (pos == std::string_view::npos) break;
            }
            ++pos;
            continue;
        }
        std::size_t p = name_start;
        name.clear();
        while (p < html.size() && html[p] != '>' && html[p] != '/' && !base::is_ascii_white_space(static_cast<unsigned char>(html[p]))) {
            char c = html[p++];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            name.push_back(c);
        }
        // The rest of the tag: quoted attribute values may hold ">".
        char last = 0;
        while (p < html.size() && html[p] != '>') {
            const char c = html[p];
            if ((c == '"' || c == '\'') && last == '=') {
                const std::size_t close = html.find(c, p + 1);
                if (close == std::string_view::npos) return deepest;
                p = close;
            }
            if (!base::is_ascii_white_space(static_cast<unsigned char>(c))) last = c;
            ++p;
        }
        if (p >= html.size()) break;
        pos = p + 1;

        auto [it, inserted] = ids.try_emplace(name, open_count.size());
        if (inserted) {
            open_count.push_back(0);
            kinds.push_back(kind_of(name));
        }
        const std::size_t id = it->second;
        const TagKind kind = kinds[id];
        if (kind == TagKind::Ignored) continue;
        auto pop_to = [&](std::size_t target) {
            while (!stack.empty()) {
                const std::size_t top = stack.back();
                stack.pop_back();
                --open_count[top];
                if (top == target) break;
            }
        };
        if (end_tag) {
            if (open_count[id] > 0) pop_to(id);
            continue;
        }
        if (kind == TagKind::Void) continue;
        if (kind == TagKind::Plaintext) break;
        if (kind == TagKind::RawText) {
            pos = find_end_tag(html, pos, name);
            if (pos == std::string_view::npos) break;
            continue;
        }
        if (kind == TagKind::ClosesSame && open_count[id] > 0) pop_to(id);
        stack.push_back(id);
        ++open_count[id];
        deepest = std::max(deepest, stack.size());
        if (deepest > stop_after) return deepest;
    }
    return deepest;
}

}  // namespace quarn
