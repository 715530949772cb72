/*
 * Finds a page's main prose and turns it into Markdown, along with its heading, date and author.
 * Each article element, and failing those each main element, is rendered by one shared Markdown
 * writer, and the candidate with the most paragraph characters becomes the container. Details are
 * then looked up inside that container first and across the whole page afterwards. Without a
 * container, a paragraph score picks the element to render instead. The scoring and the writer
 * skip the same hidden elements, so menus and forms neither win nor get written.
 */
#include "quarn/article.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/unicode.h"

namespace quarn {

namespace {

// "dialog" is the one hidden kind the parser has no number for; it is matched by name.
constexpr std::array<GumboTag, 23> hidden_tags = {
    GUMBO_TAG_NAV,    GUMBO_TAG_SVG,    GUMBO_TAG_FORM,   GUMBO_TAG_MENU,   GUMBO_TAG_STYLE,  GUMBO_TAG_ASIDE,  GUMBO_TAG_INPUT,
    GUMBO_TAG_TABLE,  GUMBO_TAG_VIDEO,  GUMBO_TAG_AUDIO,  GUMBO_TAG_EMBED,  GUMBO_TAG_SCRIPT, GUMBO_TAG_FOOTER, GUMBO_TAG_HEADER,
    GUMBO_TAG_BUTTON, GUMBO_TAG_SELECT, GUMBO_TAG_IFRAME, GUMBO_TAG_FIGURE, GUMBO_TAG_CANVAS, GUMBO_TAG_OBJECT, GUMBO_TAG_NOSCRIPT,
    GUMBO_TAG_TEMPLATE, GUMBO_TAG_TEXTAREA};

constexpr std::array<std::string_view, 6> hidden_roles = {"banner", "search", "dialog", "navigation", "contentinfo", "complementary"};

// Trailing white space of a long body: only its last characters are decoded.
std::string_view trim_end_white(std::string_view text) {
    // Steps back over at most three continuation bytes to the start of the last character, then
    // decodes it. The decoded length must end exactly at the end of the text, so a broken sequence
    // stops the trim instead of being cut apart.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) --start;
        const auto c = base::decode_utf8_at(text, start);
        if (start + c.length != text.size() || !c.valid || !base::is_white_space(c.code)) break;
        text.remove_suffix(c.length);
    }
    return text;
}

// Removes line feeds only, so the indentation of the first code line survives. The result points
// into the caller's text.
std::string_view trim_line_feeds(std::string_view text) {
    while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

// Readers' measure of where an article stands when its markup does not say: each visible paragraph
// scores its text less its link text, credited in full to its parent and half to the grandparent,
// so the element that directly holds the most prose wins over menus and link lists. Gives the
// position of the best element in the document's element list, or none when no paragraph scores.
std::optional<std::size_t> text_densest_element(const HtmlDocument& root) {
    const auto& elements = root.elements();
    std::unordered_map<const Node*, std::uint64_t> scores;
    std::vector<const Node*> order;  // first credit order, so equal scores keep the earlier element
    auto credit = [&](const Node* element, std::uint64_t score) {
        if (element == nullptr || score == 0) return;
        const auto [it, inserted] = scores.try_emplace(element, 0);
        if (inserted) order.push_back(element);
        it->second += score;
    };
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const Node& element = *elements[i];
        if (is_hidden_element(element)) {
            // The loop's own increment then lands on the first element after the hidden subtree.
            i = root.subtree_end(i) - 1;
            continue;
        }
        if (root.tag_at(i) != GUMBO_TAG_P) continue;
        const std::uint64_t chars = base::count_chars(collapse_whitespace(raw_text(element)));
        std::uint64_t link_chars = 0;
        // Jumping past each link's subtree counts text inside it once, even if another link is
        // nested there.
        for (std::size_t j = i + 1; j < root.subtree_end(i); ++j) {
            if (root.tag_at(j) != GUMBO_TAG_A) continue;
            link_chars += base::count_chars(collapse_whitespace(raw_text(*elements[j])));
            j = root.subtree_end(j) - 1;
        }
        // The comparison keeps the unsigned subtraction from wrapping. A paragraph of 200
        // characters with 50 in links scores 150: its parent gets 150 and its grandparent 75.
        const std::uint64_t score = chars > link_chars ? chars - link_chars : 0;
        const Node* parent = parent_element(element);
        credit(parent, score);
        if (parent != nullptr) credit(parent_element(*parent), score / 2);
    }
    const Node* best = nullptr;
    std::uint64_t best_score = 0;
    // Walks the credit order because the map's own order is unspecified; the strict comparison
    // below depends on it to settle ties.
    for (const Node* element : order) {
        if (scores[element] > best_score) {
            best = element;
            best_score = scores[element];
        }
    }
    if (best == nullptr) return std::nullopt;
    const auto at = std::find(elements.begin(), elements.end(), best);
    if (at == elements.end()) return std::nullopt;
    return static_cast<std::size_t>(at - elements.begin());
}

}  // namespace

// Judges the element alone, not its ancestors. Callers walk from the top and skip the whole
// subtree on true, which is what hides the descendants.
bool is_hidden_element(const Node& element) {
    const auto tag = static_cast<GumboTag>(tag_of(element));
    if (std::find(hidden_tags.begin(), hidden_tags.end(), tag) != hidden_tags.end()) return true;
    if (tag == GUMBO_TAG_UNKNOWN && element_is(element, "dialog")) return true;
    // Presence is enough here, whatever the value; aria-hidden, by contrast, must be exactly
    // "true".
    if (attribute(element, "hidden")) return true;
    if (attribute(element, "aria-hidden") == std::optional<std::string_view>("true")) return true;
    if (const auto role = attribute(element, "role"))
        if (std::find(hidden_roles.begin(), hidden_roles.end(), *role) != hidden_roles.end()) return true;
    return false;
}

// Appends the visible blocks below the element; the element itself is not tested for being hidden.
// Text outside a recognised block, such as words directly in a div, is not written. The explicit
// stack keeps deeply nested pages from exhausting the call stack.
void append_markdown(const Node& element, BodyText& body) {
    // Each frame is an element whose children are being written; a list frame remembers where its
    // output started, to add the closing line feed only when its items wrote something.
    struct Frame {
        const Node* node;
        std::size_t next_child;
        bool is_list;
        std::size_t text_start;
    };
    std::vector<Frame> stack{{&element, 0, false, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next_child >= child_count(*top.node)) {
            if (top.is_list && body.text.size() > top.text_start) body.text += '\n';
            stack.pop_back();
            continue;
        }
        // The index advances before any push: push_back may move the frames, so `top` must not be
        // used after one.
        const Node& child = *child_at(*top.node, top.next_child++);
        if (!is_element(child) || is_hidden_element(child)) continue;
        const auto tag = static_cast<GumboTag>(tag_of(child));
        // Only paragraphs raise the two counters, which later decide whether a container qualifies
        // and which one wins. Headings, list items and quotes add text but no weight.
        if (tag == GUMBO_TAG_P) {
            const std::string text = collapse_whitespace(raw_text(child));
            if (text.empty()) continue;
            body.text += text;
            body.text += "\n\n";
            body.paragraphs += 1;
            body.paragraph_chars += base::count_chars(text);
        } else if (tag == GUMBO_TAG_H1) {
            // Left out of the body because the first-level heading is reported separately as h1.
            continue;
        } else if (tag >= GUMBO_TAG_H2 && tag <= GUMBO_TAG_H6) {
            const std::string text = collapse_whitespace(raw_text(child));
            if (text.empty()) continue;
            // Relies on the parser numbering H1 to H6 consecutively: H2 gives 2 marks, H6 gives 6.
            body.text.append(static_cast<std::size_t>(tag) - static_cast<std::size_t>(GUMBO_TAG_H1) + 1, '#');
            body.text += ' ';
            body.text += text;
            body.text += "\n\n";
        } else if (tag == GUMBO_TAG_UL || tag == GUMBO_TAG_OL) {
            stack.push_back({&child, 0, true, body.text.size()});
        } else if (tag == GUMBO_TAG_LI) {
            // The item is flattened to one line, nested lists included, and ordered lists get the
            // same dash.
            const std::string text = collapse_whitespace(raw_text(child));
            if (text.empty()) continue;
            body.text += "- ";
            body.text += text;
            body.text += '\n';
        } else if (tag == GUMBO_TAG_HR) {
            body.text += "---\n\n";
        } else if (tag == GUMBO_TAG_PRE) {
            // Inner white space is kept as it stands, unlike in the other blocks. `all` must
            // outlive `code`, which is a view into it.
            const std::string all = raw_text(child);
            const std::string_view code = trim_line_feeds(all);
            if (base::trim_white_space(code).empty()) continue;
            body.text += "```\n";
            body.text += code;
            body.text += "\n```\n\n";
        } else if (tag == GUMBO_TAG_BLOCKQUOTE) {
            const std::string text = collapse_whitespace(raw_text(child));
            if (text.empty()) continue;
            body.text += "> ";
            body.text += text;
            body.text += "\n\n";
        } else {
            // Any other element is only a wrapper: its children are visited in place and it writes
            // nothing itself.
            stack.push_back({&child, 0, false, 0});
        }
    }
}

ArticleMarkup read_article_markup(const ParsedPage& page) {
    ArticleMarkup out;
    const HtmlDocument& root = page.document;
    // These flags describe the whole page and hold even when the element found has no paragraph.
    out.has_article = select_first(root, selector("article")) != nullptr;
    out.has_main = select_first(root, selector("main")) != nullptr;
    out.has_h1 = select_first(root, selector("h1")) != nullptr;
    out.has_time = select_first(root, selector("time[datetime]")) != nullptr;

    const auto& elements = root.elements();
    std::size_t container = elements.size();  // position in the element list; none while equal to size
    BodyText best;
    // Main elements are tried only when no article holds a paragraph.
    for (const char* kind : {"article", "main"}) {
        for (const std::size_t position : select_positions(root, selector(kind), 0, elements.size())) {
            BodyText body;
            append_markdown(*elements[position], body);
            body.text.resize(trim_end_white(body.text).size());
            if (body.paragraphs < 1) continue;
            // On a tie the earlier element stays, so an outer article is kept over a nested one
            // that holds all its prose.
            if (container == elements.size() || body.paragraph_chars > best.paragraph_chars) {
                container = position;
                best = std::move(body);
            }
        }
        if (container != elements.size()) {
            out.container = kind;
            break;
        }
    }

    if (container != elements.size()) {
        // The range starts after the container and ends with its subtree, so a neighbouring
        // article's date or author is not picked up. These lookups do not skip hidden elements, so
        // a byline in the article's header is still found.
        const std::size_t from = container + 1, to = root.subtree_end(container);
        out.body_md = std::move(best.text);
        out.paragraphs = best.paragraphs;
        out.paragraph_chars = best.paragraph_chars;
        if (const Node* h1 = select_first_in(root, selector("h1"), from, to)) out.h1 = element_text(*h1);
        if (const Node* time = select_first_in(root, selector("time[datetime]"), from, to)) {
            std::string when = collapse_whitespace(attribute(*time, "datetime").value_or(""));
            if (!when.empty()) out.published = std::move(when);
        }
        // Ordered from most to least specific. The first selector that matches ends the search,
        // even if its element has no text.
        for (const char* by : {"[rel~=\"author\"]", "[itemprop=\"author\"] [itemprop=\"name\"]", "[itemprop=\"author\"]"}) {
            if (const Node* match = select_first_in(root, selector(by), from, to)) {
                out.author = element_text(*match);
                break;
            }
        }
    }

    // No article or main holds a paragraph, yet the page may still carry its text elsewhere: the
    // body then comes from the densest prose. The container stays absent, so this alone never makes
    // the page an article.
    if (container == elements.size()) {
        if (const auto densest = text_densest_element(root)) {
            BodyText body;
            append_markdown(*elements[*densest], body);
            body.text.resize(trim_end_white(body.text).size());
            // The densest element can still yield no paragraph. With three list items each holding
            // a 100-character paragraph, each item scores 100 but the list 150; the list wins, its
            // items are written as list lines, and no body is set.
            if (body.paragraphs >= 1) {
                out.body_md = std::move(body.text);
                out.paragraphs = body.paragraphs;
                out.paragraph_chars = body.paragraph_chars;
            }
        }
    }

    // Page-wide fallbacks fill only what is still absent, including when the container's own
    // element was empty.
    if (!out.h1)
        if (const Node* h1 = select_first(root, selector("h1"))) out.h1 = element_text(*h1);
    if (!out.published)
        if (const Node* meta = select_first(root, selector("meta[itemprop=\"datePublished\"]"))) {
            std::string when = collapse_whitespace(attribute(*meta, "content").value_or(""));
            if (!when.empty()) out.published = std::move(when);
        }
    if (!out.author) out.author = meta_first(page, "author");
    return out;
}

std::optional<std::uint64_t> reading_time_seconds(std::string_view text) {
    const std::uint64_t words = base::split_white_space(text).size();
    if (words == 0) return std::nullopt;
    // Rounds up at 230 words a minute: 230 words give 60 seconds, 231 give 61, and a single word
    // gives 1.
    return (words * 60 + 229) / 230;
}

}  // namespace quarn
