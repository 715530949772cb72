#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

struct GumboInternalNode;
struct GumboInternalOutput;

namespace quarn {
namespace base = orvane::base;

using Node = GumboInternalNode;

// One parsed HTML5 document (or fragment). The parser's nodes live in an arena owned by the document,
// so dropping it frees the whole tree at once, without walking it (a recursive free would overflow the
// stack on very deep pages). The source text must outlive the document: element names of unknown tags
// point into it. Not thread-safe; one document belongs to one derivation.
class HtmlDocument {
public:
    static HtmlDocument parse(std::string_view html);
    // A fragment parsed as the children of a <div>; its nodes sit below root().
    static HtmlDocument parse_fragment(std::string_view html);

    HtmlDocument(HtmlDocument&&) noexcept;
    HtmlDocument& operator=(HtmlDocument&&) noexcept;
    ~HtmlDocument();

    // The document node, or for a fragment its context element.
    const Node* root() const;
    // Every element below root() in document order, listed once at parse time so that the many
    // whole-document selections each scan a flat list instead of walking the tree.
    const std::vector<const Node*>& elements() const { return m_elements; }
    // For the element at position i of elements(), the position just past its last descendant: its
    // subtree is the range (i, subtree_end(i)).
    std::size_t subtree_end(std::size_t i) const { return m_subtree_end[i]; }
    // The parser's tag number of each element, kept beside the list so scans by tag touch no node.
    int tag_at(std::size_t i) const { return m_tags[i]; }
    bool has_attributes_at(std::size_t i) const { return m_has_attributes[i] != 0; }

private:
    struct Arena;
    HtmlDocument();
    static HtmlDocument parse_with(std::string_view html, bool fragment);
    std::unique_ptr<Arena> m_arena;
    GumboInternalOutput* m_output = nullptr;
    bool m_fragment = false;
    std::vector<const Node*> m_elements;
    std::vector<std::size_t> m_subtree_end;
    std::vector<int> m_tags;
    std::vector<unsigned char> m_has_attributes;
};

// A compiled selector. Supports what the page readers need: type selectors, [attr], [attr="v"] and
// [attr~="v"] (values compared byte for byte), the descendant and child combinators, and lists with ",".
class Selector {
public:
    // Only fixed texts are compiled; a text outside the supported forms is a programming error.
    static base::Result<Selector> compile(std::string_view text);
    bool matches(const Node& element) const;
    // Whether an element with this tag number could match at all; lets scans skip nodes by tag alone.
    bool may_match_tag(int tag) const;
    // Whether every alternative asks for an attribute, so an element without any cannot match.
    bool needs_attributes() const { return m_needs_attributes; }

    struct Attribute {
        enum class Op { Exists, Equals, Includes } op = Op::Exists;
        std::string name, value;
    };
    struct Compound {
        std::string tag;  // empty: any element
        int tag_id = -1;  // the parser's tag number, or -1 for an unknown name
        std::vector<Attribute> attributes;
        bool child_of_next = false;  // the combinator to the compound on its left is ">"
    };

private:
    // Each complex selector is stored right to left.
    std::vector<std::vector<Compound>> m_complex;
    bool m_any_tag = false;  // some subject has no known tag number
    bool m_needs_attributes = true;
    std::vector<int> m_subject_tags;
};

bool is_element(const Node&);
bool is_text(const Node&);  // text, CDATA and white-space nodes
// The element's lower-case tag name ("" for other nodes).
std::string element_name(const Node&);
bool element_is(const Node&, std::string_view lower_case_name);
std::optional<std::string_view> attribute(const Node&, const char* name);
std::string_view text_of(const Node&);  // a text node's text

std::size_t child_count(const Node&);
const Node* child_at(const Node&, std::size_t index);
const Node* parent_element(const Node&);

// Document-order walk over the nodes below `root` (root excluded) with its own stack, so any depth is
// fine. Template contents are not entered, as in a DOM.
class TreeWalker {
public:
    explicit TreeWalker(const Node& root);
    // The next node, or nullptr at the end.
    const Node* next();
    // Don't enter the children of the node next() returned last.
    void skip_children() { m_descend = false; }

private:
    struct Frame {
        const Node* node;
        std::size_t index;
    };
    std::vector<Frame> m_stack;
    const Node* m_last = nullptr;
    bool m_descend = false;
};

// Every element below `root` that matches, in document order.
std::vector<const Node*> select_all(const Node& root, const Selector&);
const Node* select_first(const Node& root, const Selector&);
std::vector<const Node*> select_all(const HtmlDocument&, const Selector&);
const Node* select_first(const HtmlDocument&, const Selector&);
// The same within positions [from, to) of the document's element list (a subtree, with subtree_end()).
std::vector<std::size_t> select_positions(const HtmlDocument&, const Selector&, std::size_t from, std::size_t to);
const Node* select_first_in(const HtmlDocument&, const Selector&, std::size_t from, std::size_t to);

// The parser's tag number of an element (the unknown-tag number for names it does not know).
int tag_of(const Node&);
int tag_number(const char* lower_case_name);

// All text nodes below the element joined in document order, nothing added or filtered.
std::string raw_text(const Node&);
// raw_text after collapse_whitespace; none when empty.
std::optional<std::string> element_text(const Node&);

// Trims Unicode white space and makes every inner run of it one space.
std::string collapse_whitespace(std::string_view);

// Pages nested deeper than this are refused by the drivers: past it the HTML5 tree builder's scope
// checks make parsing quadratic in the depth.
constexpr std::size_t max_nesting_depth = 1024;
// A cheap upper estimate of the element nesting a page reaches, from its tags alone (end tags close
// what they match, void and raw-text elements never nest). Stops counting once past `stop_after`.
std::size_t estimate_nesting_depth(std::string_view html, std::size_t stop_after = max_nesting_depth);

}  // namespace quarn
