/*
 * Converts bookmark records to JSON and request JSON back to records, and supplies the words and
 * sentences for the enums and errors. The row, list and tree writers share one record layout,
 * while tree_json_text writes the tree's text directly and has to keep to the same keys and order.
 * In the other direction, small readers check the type of each field and the two decoders assemble
 * the results into a record or give an error text. Trees are walked with explicit stacks of
 * pointers into the caller's vectors, which must not change during a walk.
 */
#include "bookmarks/model.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include "base/json_write.h"
#include "base/logging.h"
#include "base/result.h"

namespace orvane::bookmarks {
namespace {

using nlohmann::json;
using namespace std::string_view_literals;

// Read in both directions, by to_string and by parse_bookmark_source. A source without a row here
// would be written as "orvane" and could not be parsed back.
constexpr std::array source_words = {
    std::pair{BookmarkSource::Chrome, std::string_view("chrome")},
    std::pair{BookmarkSource::Edge, std::string_view("edge")},
    std::pair{BookmarkSource::Brave, std::string_view("brave")},
    std::pair{BookmarkSource::Arc, std::string_view("arc")},
    std::pair{BookmarkSource::Firefox, std::string_view("firefox")},
    std::pair{BookmarkSource::Safari, std::string_view("safari")},
    std::pair{BookmarkSource::Html, std::string_view("html")},
    std::pair{BookmarkSource::Orvane, std::string_view("orvane")},
    std::pair{BookmarkSource::Chromium, std::string_view("chromium")},
    std::pair{BookmarkSource::Vivaldi, std::string_view("vivaldi")},
    std::pair{BookmarkSource::Opera, std::string_view("opera")},
};

// An empty optional becomes null rather than a missing key, so a record has the same keys whatever
// it holds.
json optional_text(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// The record's keys, in the order the UI documents them.
json flat(const Bookmark& b) {
    // nlohmann's default object sorts its keys, so the order of these assignments does not reach
    // the output. A key added here also needs its place in append_members_after_children.
    json out = json::object();
    out["id"] = b.id;
    out["parentId"] = optional_text(b.parent_id);
    out["kind"] = to_string(b.kind);
    out["title"] = b.title;
    out["url"] = optional_text(b.url);
    out["position"] = b.position;
    out["createdAt"] = b.created_at;
    out["updatedAt"] = b.updated_at;
    out["deletedAt"] = b.deleted_at ? json(*b.deleted_at) : json(nullptr);
    out["source"] = to_string(b.source);
    out["faviconUrl"] = optional_text(b.favicon_url);
    return out;
}

// Rules shared by the two request records: a text key holds a string or null; `index` an integer >= 0.
std::expected<std::optional<std::string>, std::string> text_key(const json& in, const char* key) {
    // An absent key and a null both give none, while "" is a present value. On a value that is not
    // an object, find gives end(), so callers must check the type first or wrong input looks like
    // missing keys.
    const auto it = in.find(key);
    if (it == in.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return std::unexpected(std::string("`") + key + "` must be a string");
    return it->get<std::string>();
}

std::expected<std::optional<std::uint64_t>, std::string> index_value(const json& v) {
    if (v.is_null()) return std::nullopt;
    // The parser stores non-negative integers as unsigned, while a json built from a signed C++
    // integer keeps the signed type; the next test covers that one. So 3 passes in either form,
    // and -1 and 2.0 are refused.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::unexpected(std::string("`index` must be an integer of 0 or more"));
}

// Strict, unlike kind_from_stored: the match is exact and an unknown word or another JSON type is
// an error. Null leaves the choice open as none.
std::expected<std::optional<BookmarkKind>, std::string> kind_value(const json& v) {
    if (v.is_null()) return std::nullopt;
    if (v == "bookmark") return BookmarkKind::Bookmark;
    if (v == "folder") return BookmarkKind::Folder;
    return std::unexpected(std::string("unknown variant for `kind`, expected one of `bookmark`, `folder`"));
}

// The rule of text_key for a value already in hand, as in the positional form; the key only names
// the field in the error.
std::expected<std::optional<std::string>, std::string> text_value(const json& v, std::string_view key) {
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) return std::unexpected("`" + std::string(key) + "` must be a string");
    return v.get<std::string>();
}

}  // namespace

bool is_root_id(std::string_view id) { return id == bookmarks_bar_id || id == other_bookmarks_id; }

std::string_view to_string(BookmarkKind k) { return k == BookmarkKind::Folder ? "folder" : "bookmark"; }

BookmarkKind kind_from_stored(std::string_view text) {
    return text == "folder" ? BookmarkKind::Folder : BookmarkKind::Bookmark;
}

std::string_view to_string(BookmarkSource s) {
    for (const auto& [source, word] : source_words) {
        if (source == s) return word;
    }
    return "orvane";
}

// The match is exact and case-sensitive: "chrome" is found, "Chrome" gives none.
std::optional<BookmarkSource> parse_bookmark_source(std::string_view text) {
    for (const auto& [source, word] : source_words) {
        if (word == text) return source;
    }
    return std::nullopt;
}

// Kept apart from source_words because the shown name is not always the word with a capital:
// "html" is shown as "HTML".
std::string_view display_name(BookmarkSource s) {
    switch (s) {
    case BookmarkSource::Chrome: return "Chrome";
    case BookmarkSource::Edge: return "Edge";
    case BookmarkSource::Brave: return "Brave";
    case BookmarkSource::Arc: return "Arc";
    case BookmarkSource::Firefox: return "Firefox";
    case BookmarkSource::Safari: return "Safari";
    case BookmarkSource::Html: return "HTML";
    case BookmarkSource::Orvane: return "Orvane";
    case BookmarkSource::Chromium: return "Chromium";
    case BookmarkSource::Vivaldi: return "Vivaldi";
    case BookmarkSource::Opera: return "Opera";
    }
    return "Orvane";
}

json to_json(const Bookmark& b) { return flat(b); }

json to_json(const std::vector<Bookmark>& list) {
    json out = json::array();
    // get_ref needs the value to be an array already, which json::array() ensures; it also makes
    // an empty list come out as [] and not null.
    out.get_ref<json::array_t&>().reserve(list.size());
    for (const Bookmark& b : list) out.push_back(flat(b));
    return out;
}

json to_json(const std::vector<BookmarkNode>& roots) {
    json out = json::array();
    // Each frame writes the nodes of one children list into the array it points to.
    struct Frame {
        const std::vector<BookmarkNode>* nodes;
        std::size_t next;
        json* target;
    };
    std::vector<Frame> stack{{&roots, 0, &out}};
    while (!stack.empty()) {
        // This reference lasts only until the stack is pushed or popped, as either may leave it
        // dangling. Hence next is advanced below before a child frame is pushed.
        Frame& top = stack.back();
        if (top.next == top.nodes->size()) {
            stack.pop_back();
            continue;
        }
        const BookmarkNode& node = (*top.nodes)[top.next++];
        json item = flat(node.bookmark);
        item["children"] = json::array();
        top.target->push_back(std::move(item));
        // Taken only after the item has been moved into the array, since a pointer into the local
        // item would not refer to the stored node. The target array gets no further element until
        // the child's frame is finished, so the pointer stays valid while it is used.
        json* children = &top.target->back()["children"];
        if (!node.children.empty()) stack.push_back({&node.children, 0, children});
    }
    return out;
}

namespace {

// Whether no byte of `text` needs escaping or checking as UTF-8: none below 0x20, no quote, no
// backslash, nothing above 0x7F. Eight bytes at a time, as nearly every id and address passes.
bool is_plain_ascii(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    const auto has_byte = [](std::uint64_t word, unsigned char c) {
        // XOR turns each byte equal to c into zero, and subtracting one from a zero byte sets its
        // high bit. For a quote, 0x22 becomes 0x00, then 0xFF, and 0x80 remains; for "A", 0x41
        // becomes 0x63, then 0x62, and nothing remains. A borrow can mark a higher byte wrongly,
        // but only when a real match lies below it, so the yes or no answer holds.
        const std::uint64_t x = word ^ (ones * c);
        return (x - ones) & ~x & highs;
    };
    std::uint64_t flagged = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        // Copying avoids an unaligned read through a cast pointer. Byte order does not matter,
        // because only whether some byte is flagged counts.
        std::memcpy(&word, text.data() + i, sizeof word);
        // The first term finds bytes from 0x80 up, the second those below 0x20: 0x0A minus 0x20
        // wraps to 0xEA, whose high bit is set while that of 0x0A is clear. Flags are gathered
        // without an early exit, which keeps the loop free of branches on the data.
        flagged |= (word & highs) | ((word - ones * 0x20) & ~word & highs) | has_byte(word, '"') | has_byte(word, '\\');
    }
    // The last zero to seven bytes, by the same rules; a text shorter than eight bytes is checked
    // entirely here.
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        flagged |= (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) ? 1 : 0;
    }
    return flagged == 0;
}

// The writer's JSON string, with plain ASCII copied as it stands (the writer gives the same bytes).
void append_string(std::string& out, std::string_view text) {
    if (!is_plain_ascii(text)) {
        base::append_json_string(out, text);
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

void append_text_or_null(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        append_string(out, *text);
    } else {
        out += "null";
    }
}

void append_integer(std::string& out, std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room. It writes no terminator, hence the append by range.
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
}

// A double as nlohmann's writer gives it, which the page received before this text was written by
// hand: whole numbers below 10^15 (nearly every position) as "12.0"; anything else through its writer.
void append_double(std::string& out, double value) {
    constexpr double exact_limit = 1e15;
    // Zero is handled apart because the integer conversion below would lose the sign of -0.0.
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
    } else if (std::abs(value) < exact_limit && value == std::trunc(value)) {
        // Below 10^15 a whole double converts to a 64-bit integer exactly. So 12 goes through here
        // as "12" plus ".0", while 12.5, 1e15, infinities and NaN fail the test and go to the
        // library's writer, which gives null for the last two.
        append_integer(out, static_cast<std::int64_t>(value));
        out += ".0"sv;
    } else {
        out += json(value).dump();
    }
}

// The members after "children", in the byte order of their keys (as the plain tree sorts them).
void append_members_after_children(std::string& out, const Bookmark& b) {
    // Each literal brings its own leading comma, since "children" has already been written. A new
    // key must go in at its sorted place: "parentId" stands before "position", and "updatedAt"
    // before "url". One that sorts before "children" would belong in tree_json_text instead.
    out += R"(,"createdAt":)"sv;
    append_integer(out, b.created_at);
    out += R"(,"deletedAt":)"sv;
    if (b.deleted_at) {
        append_integer(out, *b.deleted_at);
    } else {
        out += "null"sv;
    }
    out += R"(,"faviconUrl":)"sv;
    append_text_or_null(out, b.favicon_url);
    out += R"(,"id":)"sv;
    append_string(out, b.id);
    out += R"(,"kind":)"sv;
    append_string(out, to_string(b.kind));
    out += R"(,"parentId":)"sv;
    append_text_or_null(out, b.parent_id);
    out += R"(,"position":)"sv;
    append_double(out, b.position);
    out += R"(,"source":)"sv;
    append_string(out, to_string(b.source));
    out += R"(,"title":)"sv;
    append_string(out, b.title);
    out += R"(,"updatedAt":)"sv;
    append_integer(out, b.updated_at);
    out += R"(,"url":)"sv;
    append_text_or_null(out, b.url);
    out += '}';
}

}  // namespace

std::string tree_json_text(const std::vector<BookmarkNode>& roots) {
    // Sized first: growing a text of tens of megabytes by doubling costs more than writing it.
    std::size_t size = 2;
    // A first pass over the nodes that only adds up lengths, so the order of visits is free.
    std::vector<const std::vector<BookmarkNode>*> lists{&roots};
    while (!lists.empty()) {
        const std::vector<BookmarkNode>* list = lists.back();
        lists.pop_back();
        for (const BookmarkNode& node : *list) {
            const Bookmark& b = node.bookmark;
            const auto length = [](const std::optional<std::string>& text) { return text ? text->size() : 0; };
            // An estimate: 240 is allowed per node beyond its texts, and the extra bytes of
            // escaping are not counted. If it falls short, the string grows and the output is the
            // same.
            size += 240 + b.id.size() + b.title.size() + length(b.parent_id) + length(b.url) + length(b.favicon_url);
            if (!node.children.empty()) lists.push_back(&node.children);
        }
    }
    std::string out;
    out.reserve(size);
    out += '[';
    // Each frame writes one children list; `owner` is the node whose members follow the list.
    struct Frame {
        const std::vector<BookmarkNode>* nodes;
        std::size_t next;
        const Bookmark* owner;
    };
    std::vector<Frame> stack{{&roots, 0, nullptr}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.nodes->size()) {
            out += ']';
            // Must come before pop_back, which ends the frame that top refers to. The outermost
            // list has no owner, so it closes with "]" alone.
            if (top.owner != nullptr) append_members_after_children(out, *top.owner);
            stack.pop_back();
            continue;
        }
        if (top.next != 0) out += ',';
        // Advanced before the push below, which may move the frames. The node itself lies in the
        // caller's tree and is not affected.
        const BookmarkNode& node = (*top.nodes)[top.next++];
        out += R"({"children":[)"sv;
        // Pushed even when there are no children, unlike in to_json, because the node's remaining
        // members are written when its frame ends. A lone link gives [{"children":[ at this point,
        // then ] and the members through the closing brace, then the outer ].
        stack.push_back({&node.children, 0, &node.bookmark});
    }
    return out;
}

std::string_view code_word(BookmarkErrorCode c) {
    switch (c) {
    case BookmarkErrorCode::NotFound: return "not_found";
    case BookmarkErrorCode::InvalidInput: return "invalid_input";
    case BookmarkErrorCode::RootImmutable: return "root_immutable";
    case BookmarkErrorCode::NotAFolder: return "not_a_folder";
    case BookmarkErrorCode::InvalidMove: return "invalid_move";
    case BookmarkErrorCode::UnknownSource: return "unknown_source";
    case BookmarkErrorCode::NeedsFullDiskAccess: return "needs_full_disk_access";
    case BookmarkErrorCode::SourceUnreadable: return "source_unreadable";
    case BookmarkErrorCode::ParseError: return "parse_error";
    case BookmarkErrorCode::Io: return "io";
    case BookmarkErrorCode::Storage: return "storage";
    }
    return "storage";
}

std::string message(const BookmarkError& e) {
    switch (e.code) {
    case BookmarkErrorCode::NotFound: return "no bookmark with that id";
    // The carried text is the whole sentence here, so whoever fails with InvalidInput must give a
    // complete phrase, such as "url too long" in bookmark_url_key. Fixed sentences ignore the
    // text, and the rest put it after a prefix.
    case BookmarkErrorCode::InvalidInput: return e.text;
    case BookmarkErrorCode::RootImmutable: return "the root folders cannot be edited, moved or deleted";
    case BookmarkErrorCode::NotAFolder: return "the parent is not a folder";
    case BookmarkErrorCode::InvalidMove: return "a folder cannot be moved into itself or one of its own folders";
    case BookmarkErrorCode::UnknownSource: return "that import source is not available";
    case BookmarkErrorCode::NeedsFullDiskAccess:
        return "Orvane may not read this browser's data (permission denied): give your user read access to the "
               "browser's profile folder, or export the bookmarks to an HTML file from the browser and import "
               "that file";
    case BookmarkErrorCode::SourceUnreadable: return "could not read the browser's bookmarks: " + e.text;
    case BookmarkErrorCode::ParseError: return "could not parse the bookmarks file: " + e.text;
    case BookmarkErrorCode::Io: return "file error: " + e.text;
    case BookmarkErrorCode::Storage: return "bookmark storage failed: " + e.text;
    }
    return e.text;
}

json bookmark_error_json(const BookmarkError& e) {
    // Logging happens on conversion, not on failure: an error converted twice is logged twice, and
    // one that is never converted leaves no line from here.
    if (e.code == BookmarkErrorCode::Storage) {
        base::log::logger("orvane_desktop::commands::bookmarks")
            ->warn("bookmarks: storage error{}", base::log::fields({{"error", e.text}}));
    }
    return json{{"error", code_word(e.code)}, {"message", message(e)}};
}

// The node keeps folder false and url_key empty; the address is taken as given and is checked only
// in prepare_import_nodes.
ImportNode ImportNode::link(std::string title, std::string url, std::optional<std::int64_t> date,
                            std::optional<std::string> icon) {
    ImportNode n;
    n.title = std::move(title);
    n.url = std::move(url);
    n.date_added = date;
    n.favicon_url = std::move(icon);
    return n;
}

// An empty list of children is accepted here; prepare_import_nodes later drops such a folder.
ImportNode ImportNode::make_folder(std::string title, std::vector<ImportNode> children,
                                   std::optional<std::int64_t> date) {
    ImportNode n;
    n.folder = true;
    n.title = std::move(title);
    n.children = std::move(children);
    n.date_added = date;
    return n;
}

std::size_t count_imported_bookmarks(const std::vector<ImportNode>& nodes) {
    std::size_t n = 0;
    std::vector<const std::vector<ImportNode>*> pending{&nodes};
    while (!pending.empty()) {
        // The pointer is copied out before the pop, because pushes in the loop below may reuse or
        // move the stack's storage. For a folder holding two links and a subfolder with one link,
        // the count ends at 3.
        const auto* list = pending.back();
        pending.pop_back();
        for (const ImportNode& node : *list) {
            if (node.folder) {
                pending.push_back(&node.children);
            } else {
                ++n;
            }
        }
    }
    return n;
}

std::expected<NewBookmark, std::string> decode_new_bookmark(const json& in) {
    NewBookmark out;
    if (in.is_array()) {
        // The positional form: kind, title, url, parentId, index, faviconUrl.
        if (in.size() != 6) return std::unexpected("invalid length " + std::to_string(in.size()) + ", expected 6");
        out.kind = TRY(kind_value(in[0]));
        // The title is the one required field. Null is refused here as not a string, while the
        // object form reports a null title as missing. An empty string passes in both.
        if (!in[1].is_string()) return std::unexpected(std::string("`title` must be a string"));
        out.title = in[1].get<std::string>();
        out.url = TRY(text_value(in[2], "url"));
        out.parent_id = TRY(text_value(in[3], "parentId"));
        out.index = TRY(index_value(in[4]));
        out.favicon_url = TRY(text_value(in[5], "faviconUrl"));
        return out;
    }
    if (!in.is_object()) return std::unexpected(std::string("expected an object"));
    // Looked up with find because operator[] on a const json requires the key to exist. Keys that
    // are not asked for are ignored without an error.
    if (const auto it = in.find("kind"); it != in.end()) out.kind = TRY(kind_value(*it));
    const auto title = TRY(text_key(in, "title"));
    if (!title) return std::unexpected(std::string("missing field `title`"));
    out.title = *title;
    out.url = TRY(text_key(in, "url"));
    out.parent_id = TRY(text_key(in, "parentId"));
    if (const auto it = in.find("index"); it != in.end()) out.index = TRY(index_value(*it));
    out.favicon_url = TRY(text_key(in, "faviconUrl"));
    return out;
}

std::expected<BookmarkPatch, std::string> decode_bookmark_patch(const json& in) {
    // Without this check an array or a number would have no keys to find and would decode as a
    // patch that changes nothing.
    if (!in.is_object()) return std::unexpected(std::string("expected an object"));
    BookmarkPatch out;
    out.title = TRY(text_key(in, "title"));
    out.url = TRY(text_key(in, "url"));
    out.favicon_url = TRY(text_key(in, "faviconUrl"));
    out.parent_id = TRY(text_key(in, "parentId"));
    // An index of 0 is a present value and is kept apart from none, so readers of the patch should
    // test the optional and not the number.
    if (const auto it = in.find("index"); it != in.end()) out.index = TRY(index_value(*it));
    return out;
}

json to_json(const ImportResult& r) {
    json out = json::object();
    out["added"] = r.added;
    out["skippedDuplicates"] = r.skipped_duplicates;
    out["skippedUnsupported"] = r.skipped_unsupported;
    out["folders"] = r.folders;
    // Null when the result names no folder; the four counts are written even when they are 0.
    out["folderId"] = optional_text(r.folder_id);
    return out;
}

}  // namespace orvane::bookmarks
