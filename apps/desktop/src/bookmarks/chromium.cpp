/*
 * Turns a Chromium bookmark file into import nodes and finds the profile folders that hold such
 * files. The text is read under a size cap, checked as UTF-8 and parsed; each root is then read
 * strictly into a plain node tree and converted to folders and links. A broken outer shape fails
 * the whole parse, while a broken root is left out and the others still come through. The profile
 * helpers stand apart from this path: they list the folders, order them and look up their readable
 * names.
 */
#include <algorithm>
#include <array>
#include <limits>
#include <system_error>

#include "base/json.h"
#include "base/unicode.h"
#include "bookmarks/files.h"
#include "bookmarks/sources.h"

namespace orvane::bookmarks {
namespace {

using nlohmann::json;

// 1601-01-01 to 1970-01-01 in milliseconds.
constexpr std::int64_t windows_epoch_offset_ms = 11'644'473'600'000;

// Members missing from the JSON keep these defaults, so a node without `type` still reads and is
// only dropped at conversion.
struct ChromiumNode {
    std::string name;
    std::string type;
    std::optional<std::string> url;
    std::optional<std::string> date_added;
    std::vector<ChromiumNode> children;
};

bool read_text(const json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

// Null counts as absent here, whereas read_text refuses it: a null `url` is accepted, but a null
// `name` makes the node unreadable.
bool read_optional_text(const json& v, std::optional<std::string>& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

// A node and everything under it, or none when any member anywhere has the wrong type. Recursion is
// bounded by the JSON reader's nesting limit.
std::optional<ChromiumNode> read_node(const json& v) {
    ChromiumNode node;
    const json* members[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    if (v.is_object()) {
        static constexpr std::array<const char*, 5> keys = {"name", "type", "url", "date_added", "children"};
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (const auto it = v.find(keys[i]); it != v.end()) members[i] = &*it;
        }
    } else if (v.is_array()) {
        // The array form gives the members by position, in the order of `keys`: ["Docs", "folder"]
        // is a folder with no url, date or children. A sixth element refuses the node.
        if (v.size() > 5) return std::nullopt;
        for (std::size_t i = 0; i < v.size(); ++i) members[i] = &v[i];
    } else {
        return std::nullopt;
    }
    if (members[0] && !read_text(*members[0], node.name)) return std::nullopt;
    if (members[1] && !read_text(*members[1], node.type)) return std::nullopt;
    if (members[2] && !read_optional_text(*members[2], node.url)) return std::nullopt;
    if (members[3] && !read_optional_text(*members[3], node.date_added)) return std::nullopt;
    if (members[4]) {
        if (!members[4]->is_array()) return std::nullopt;
        for (const json& child : *members[4]) {
            auto read = read_node(child);
            // The refusal travels up through each parent, so a single bad node costs the whole
            // root it belongs to.
            if (!read) return std::nullopt;
            node.children.push_back(std::move(*read));
        }
    }
    return node;
}

// Moves the strings out of `node`, which must not be used afterwards. Folders are kept even when
// empty; a node of another type, or a link without `url`, is dropped with anything under it, while
// its siblings stay.
std::optional<ImportNode> convert_chromium_node(ChromiumNode& node) {
    const auto date = chromium_time_to_ms(node.date_added);
    if (node.type == "folder") {
        std::vector<ImportNode> children;
        for (ChromiumNode& child : node.children) {
            if (auto converted = convert_chromium_node(child)) children.push_back(std::move(*converted));
        }
        return ImportNode::make_folder(std::move(node.name), std::move(children), date);
    }
    if (node.type == "url" && node.url) return ImportNode::link(std::move(node.name), std::move(*node.url), date);
    return std::nullopt;
}

// Members of `roots` that are plain strings or numbers end here quietly, since read_node refuses
// them.
void convert_chromium_root(std::vector<ImportNode>& out, const json& value, std::string_view fallback) {
    auto node = read_node(value);
    if (!node || node->type != "folder") return;
    if (base::trim_white_space(node->name).empty()) node->name = std::string(fallback);
    if (auto converted = convert_chromium_node(*node)) out.push_back(std::move(*converted));
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps `v` within 32 bits before the next multiplication, so the
        // 64-bit value cannot wrap on long input. "4294967295" passes and "4294967296" gives none.
        if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

}  // namespace

// The text counts microseconds from 1601. "13300000000000000" becomes 13300000000000 ms, and
// taking off the epoch offset gives 1655526400000 Unix ms. Absent, empty, zero, negative or
// non-digit text gives no date.
std::optional<std::int64_t> chromium_time_to_ms(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view s = *text;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        // Leaves room for whatever digit comes next: the largest `v` let through, times ten plus
        // nine, still fits in 64 bits.
        if (v > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (negative || v == 0) return std::nullopt;
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v / 1000) - windows_epoch_offset_ms;
}

BResult<std::vector<ImportNode>> parse_chromium_bookmarks(std::string_view text) {
    auto parsed = base::parse_json(text);
    if (!parsed) return fail(BookmarkErrorCode::ParseError, parsed.error().message);
    if (!parsed->is_object() && !parsed->is_array()) {
        return fail(BookmarkErrorCode::ParseError, "invalid type: " + base::describe_json_value(*parsed) + ", expected struct File");
    }
    const json* roots_value = nullptr;
    if (parsed->is_object()) {
        if (const auto it = parsed->find("roots"); it != parsed->end()) roots_value = &*it;
    } else if (parsed->size() == 1) {
        roots_value = &(*parsed)[0];
    } else {
        return fail(BookmarkErrorCode::ParseError,
                    "invalid length " + std::to_string(parsed->size()) + ", expected struct File with 1 element");
    }
    if (roots_value == nullptr) return fail(BookmarkErrorCode::ParseError, "missing field `roots`");
    if (!roots_value->is_object()) {
        return fail(BookmarkErrorCode::ParseError, "invalid type: " + base::describe_json_value(*roots_value) + ", expected a map");
    }
    // Copied so that handled roots can be erased; left in, the three known ones would be imported
    // a second time by the loop over the rest.
    json roots = *roots_value;
    std::vector<ImportNode> out;
    static constexpr std::array<std::pair<const char*, std::string_view>, 3> known = {{
        {"bookmark_bar", "Bookmarks bar"}, {"other", "Other bookmarks"}, {"synced", "Mobile bookmarks"}}};
    for (const auto& [key, fallback] : known) {
        if (const auto it = roots.find(key); it != roots.end()) {
            convert_chromium_root(out, *it, fallback);
            roots.erase(it);
        }
    }
    // The plain tree keeps its keys in byte order, which is the order the rest come in.
    for (const auto& [key, value] : roots.items()) convert_chromium_root(out, value, "Bookmarks");
    return out;
}

BResult<std::vector<ImportNode>> read_chromium_roots(const std::filesystem::path& file) {
    auto text = read_capped(file, max_import_file_bytes);
    if (!text) return std::unexpected(source_read_error(text.error()));
    // Invalid bytes refuse the file here, unlike read_import_file, which replaces them.
    if (!base::is_valid_utf8(*text)) return fail(BookmarkErrorCode::SourceUnreadable, "invalid data");
    return parse_chromium_bookmarks(*text);
}

// "Default" leads because false sorts before true. The number comes next, so "Profile 2" precedes
// "Profile 10", which plain text order would reverse. A suffix that is no 32-bit number counts as
// 0, and the full name settles ties.
std::tuple<bool, std::uint32_t, std::string> profile_sort_key(std::string_view name) {
    std::string_view rest = name;
    constexpr std::string_view prefix = "Profile ";
    while (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
    return {name != "Default", parse_u32(rest).value_or(0), std::string(name)};
}

void sort_profile_dirs(std::vector<std::string>& names) {
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return profile_sort_key(a) < profile_sort_key(b); });
}

// The names come in directory order, which is unspecified; sort_profile_dirs puts them in order. A
// folder that cannot be opened gives an empty list, and an error part way keeps the names gathered
// so far.
std::vector<std::string> list_chromium_profiles(const std::filesystem::path& user_data) {
    std::vector<std::string> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(user_data, ec);
    if (ec) return out;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // The folder's own bytes: a name that is not UTF-8 is only made readable where it is shown.
        const std::string name = it->path().filename().string();
        if (name != "Default" && !(name.size() >= 8 && name.starts_with("Profile "))) continue;
        std::error_code file_ec;
        const auto status = std::filesystem::status(it->path() / "Bookmarks", file_ec);
        if (file_ec || status.type() != std::filesystem::file_type::regular) continue;
        out.push_back(name);
    }
    return out;
}

// Keys are profile folder names. A folder whose entry lacks a non-blank text `name` gets no key,
// so a lookup can miss.
std::map<std::string, std::string> profile_display_names(const json& info_cache) {
    std::map<std::string, std::string> out;
    if (!info_cache.is_object()) return out;
    for (const auto& [folder, value] : info_cache.items()) {
        if (!value.is_object()) continue;
        const auto name = value.find("name");
        if (name == value.end() || !name->is_string()) continue;
        const std::string_view trimmed = base::trim_white_space(name->get_ref<const std::string&>());
        if (!trimmed.empty()) out.emplace(folder, std::string(trimmed));
    }
    return out;
}

}  // namespace orvane::bookmarks
