#include <plist/plist.h>

#include <cstring>
#include <limits>
#include <memory>

#include "bookmarks/files.h"
#include "bookmarks/sources.h"

namespace orvane::bookmarks {
namespace {

constexpr std::size_t max_folder_depth = 64;
// The property-list library reads nested containers by recursion; deeper files than this are
// refused before it sees them. Safari's own files nest a few levels.
constexpr std::size_t max_plist_nesting = 512;
// Seconds from 1970-01-01 to 2001-01-01, the property-list epoch.
constexpr std::int64_t plist_epoch_offset_s = 978'307'200;

struct PlistFree {
    void operator()(plist_t p) const noexcept { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

std::optional<std::string> string_at(plist_t dict, const char* key) {
    if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT) return std::nullopt;
    plist_t item = plist_dict_get_item(dict, key);
    if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
    // plist_get_string_val aborts the process on a string holding a zero byte, which a binary list
    // can carry: read the stored bytes instead, up to the first zero as before.
    std::uint64_t length = 0;
    const char* value = plist_get_string_ptr(item, &length);
    if (value == nullptr) return std::nullopt;
    return std::string(value, ::strnlen(value, static_cast<std::size_t>(length)));
}

plist_t item_of_type(plist_t dict, const char* key, plist_type type) {
    plist_t item = plist_dict_get_item(dict, key);
    return (item != nullptr && plist_get_node_type(item) == type) ? item : nullptr;
}

std::string folder_title(plist_t list) {
    std::string title = string_at(list, "Title").value_or("");
    if (title == "BookmarksBar") return "Favorites";
    if (title == "BookmarksMenu") return "Bookmarks Menu";
    if (title == "com.apple.ReadingList") return "Reading List";
    return title;
}

std::optional<std::int64_t> reading_list_date(plist_t leaf) {
    plist_t reading = item_of_type(leaf, "ReadingList", PLIST_DICT);
    if (reading == nullptr) return std::nullopt;
    plist_t date = item_of_type(reading, "DateAdded", PLIST_DATE);
    if (date == nullptr) return std::nullopt;
    std::int32_t sec = 0;
    std::int32_t usec = 0;
    plist_get_date_val(date, &sec, &usec);
    std::int64_t unix_us = (static_cast<std::int64_t>(sec) + plist_epoch_offset_s) * 1'000'000 + usec;
    if (unix_us < 0) return std::nullopt;
    return unix_us / 1000;
}

// The greatest nesting of dictionaries and arrays in an XML property list, counted from its tags
// without parsing it (self-closing "<dict/>" and "<array/>" open nothing).
std::size_t xml_nesting(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    for (std::size_t pos = text.find('<'); pos != std::string_view::npos; pos = text.find('<', pos + 1)) {
        const std::string_view rest = text.substr(pos);
        const bool open = rest.starts_with("<dict>") || rest.starts_with("<array>");
        const bool close = rest.starts_with("</dict>") || rest.starts_with("</array>");
        if (open) deepest = std::max(deepest, ++depth);
        if (close && depth > 0) --depth;
    }
    return deepest;
}

// The same for a binary property list, from its object table: an iterative walk from the top object
// that follows array and dictionary references and gives up past the limit.
std::optional<std::size_t> binary_nesting(std::string_view bytes, std::size_t limit) {
    if (bytes.size() < 40) return std::nullopt;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* trailer = data + bytes.size() - 32;
    const std::size_t offset_size = trailer[6];
    const std::size_t ref_size = trailer[7];
    auto read_be = [](const unsigned char* p, std::size_t n) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
        return v;
    };
    const std::uint64_t count = read_be(trailer + 8, 8);
    const std::uint64_t top = read_be(trailer + 16, 8);
    const std::uint64_t table = read_be(trailer + 24, 8);
    if (offset_size == 0 || offset_size > 8 || ref_size == 0 || ref_size > 8 || top >= count) return std::nullopt;
    if (table > bytes.size() || count > (bytes.size() - table) / offset_size) return std::nullopt;
    auto object_at = [&](std::uint64_t index) -> std::optional<std::uint64_t> {
        if (index >= count) return std::nullopt;
        const std::uint64_t off = read_be(data + table + index * offset_size, offset_size);
        if (off >= table) return std::nullopt;
        return off;
    };
    struct Pending {
        std::uint64_t index;
        std::size_t depth;
    };
    std::vector<Pending> stack{{top, 1}};
    std::size_t deepest = 0;
    std::size_t visits = 0;
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        // A reference cycle or a huge fan-out reads as "too deep" rather than running on.
        if (++visits > 4 * count + bytes.size() + 16) return limit + 1;
        const auto off = object_at(p.index);
        if (!off) return std::nullopt;
        const unsigned char marker = data[*off];
        const unsigned kind = marker >> 4;
        if (kind != 0xA && kind != 0xD) continue;
        deepest = std::max(deepest, p.depth);
        if (deepest > limit) return deepest;
        std::uint64_t n = marker & 0x0f;
        std::uint64_t pos = *off + 1;
        if (n == 0x0f) {
            if (pos >= table) return std::nullopt;
            const unsigned char int_marker = data[pos];
            if ((int_marker >> 4) != 0x1) return std::nullopt;
            const std::size_t len = std::size_t{1} << (int_marker & 0x0f);
            if (len > 8 || pos + 1 + len > table) return std::nullopt;
            n = read_be(data + pos + 1, len);
            pos += 1 + len;
        }
        const std::uint64_t refs = kind == 0xD ? n * 2 : n;
        if (refs > (table - pos) / ref_size) return std::nullopt;
        // Dictionary keys come first and are strings; only the values can nest.
        const std::uint64_t first = kind == 0xD ? n : 0;
        for (std::uint64_t i = first; i < refs; ++i) stack.push_back({read_be(data + pos + i * ref_size, ref_size), p.depth + 1});
    }
    return deepest;
}

std::vector<ImportNode> convert_safari_list(plist_t root) {
    std::vector<ImportNode> out;
    struct Frame {
        plist_t children;  // an array, or nullptr
        std::uint32_t next;
        std::vector<ImportNode>* target;
        std::size_t depth;
    };
    std::vector<Frame> stack{{item_of_type(root, "Children", PLIST_ARRAY), 0, &out, 1}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.children == nullptr || top.next >= plist_array_get_size(top.children)) {
            stack.pop_back();
            continue;
        }
        plist_t item = plist_array_get_item(top.children, top.next++);
        if (item == nullptr || plist_get_node_type(item) != PLIST_DICT) continue;
        const std::optional<std::string> type = string_at(item, "WebBookmarkType");
        if (type == "WebBookmarkTypeList") {
            std::vector<ImportNode>* target = top.target;
            const std::size_t depth = top.depth;
            plist_t children = item_of_type(item, "Children", PLIST_ARRAY);
            if (depth < max_folder_depth) {
                target->push_back(ImportNode::make_folder(folder_title(item), {}));
                stack.push_back({children, 0, &target->back().children, depth + 1});
            } else {
                stack.push_back({children, 0, target, depth});
            }
        } else if (type == "WebBookmarkTypeLeaf") {
            auto url = string_at(item, "URLString");
            if (!url) continue;
            plist_t uri = item_of_type(item, "URIDictionary", PLIST_DICT);
            std::string title = uri != nullptr ? string_at(uri, "title").value_or("") : "";
            top.target->push_back(ImportNode::link(std::move(title), std::move(*url), reading_list_date(item)));
        }
    }
    return out;
}

}  // namespace

BResult<std::vector<ImportNode>> parse_safari_bookmarks(std::string_view bytes) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return fail(BookmarkErrorCode::ParseError, "file too large");
    const bool binary = bytes.starts_with("bplist00");
    if (binary) {
        const auto nesting = binary_nesting(bytes, max_plist_nesting);
        if (!nesting) return fail(BookmarkErrorCode::ParseError, "not a valid binary property list");
        if (*nesting > max_plist_nesting) return fail(BookmarkErrorCode::ParseError, "property list nested too deeply");
    } else if (xml_nesting(bytes) > max_plist_nesting) {
        return fail(BookmarkErrorCode::ParseError, "property list nested too deeply");
    }
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
    const PlistPtr root(raw);
    if (root == nullptr) return fail(BookmarkErrorCode::ParseError, "not a property list in binary or XML form");
    if (plist_get_node_type(root.get()) != PLIST_DICT) return fail(BookmarkErrorCode::ParseError, "plist root is not a dictionary");
    if (string_at(root.get(), "WebBookmarkType") != "WebBookmarkTypeList") {
        return fail(BookmarkErrorCode::ParseError, "not a Safari bookmarks file");
    }
    return convert_safari_list(root.get());
}

BResult<std::vector<ImportNode>> read_safari_bookmarks(const std::filesystem::path& plist) {
    auto bytes = read_capped(plist, max_import_file_bytes);
    if (!bytes) return std::unexpected(source_read_error(bytes.error()));
    return parse_safari_bookmarks(*bytes);
}

}  // namespace orvane::bookmarks
