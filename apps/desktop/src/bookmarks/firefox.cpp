/*
 * Imports Firefox bookmarks: it works out profile folders from ini text, copies a profile's places
 * database into a temporary folder and builds import nodes from that copy. The rows are first
 * loaded into memory, grouped by parent id, and the database is closed; the trees under four known
 * root folders are then assembled from the grouping. The grouping and the set of visited ids are
 * shared by the roots, so a row placed under one cannot appear again under a later one.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "base/files.h"
#include "base/unicode.h"
#include "bookmarks/files.h"
#include "bookmarks/sources.h"
#include "bookmarks/store.h"

namespace orvane::bookmarks {
namespace {

// Depth 1 is a root's direct contents. Folders are created at depths 1 to 63; a folder met at
// depth 64 is not created, and its rows join the list it stands in.
constexpr std::size_t max_folder_depth = 64;

// The user's own temporary area: $XDG_RUNTIME_DIR (private to the user) when it is usable, else the
// system's temporary folder; the copy's folder is 0700 either way.
std::filesystem::path temporary_base() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        struct stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) return runtime;
    }
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : tmp;
}

// The defaults stand in for columns of an unexpected type. Type 1 is a link and 2 a folder, so a
// row left at 0 is dropped. `date_added` is in microseconds.
struct Row {
    std::int64_t id = 0;
    std::int64_t type = 0;
    std::string title;
    std::optional<std::int64_t> date_added;
    std::optional<std::string> url;
};

using Grouping = std::unordered_map<std::int64_t, std::vector<Row>>;

// The folder's rows as nodes: each row list is taken out of the grouping once and each id placed
// once, so parent loops are harmless; folders deeper than 63 levels hand their contents to the
// 63rd. Keeps its own stack, so a very deep chain cannot exhaust the thread's.
std::vector<ImportNode> build_firefox_subtree(std::int64_t folder, Grouping& grouping, std::unordered_set<std::int64_t>& visited) {
    std::vector<ImportNode> out;
    // `target` points into nodes already placed in the result. It stays valid because only the top
    // frame appends: a list does not grow while the contents of one of its folders are still being
    // filled in.
    struct Frame {
        std::vector<Row> rows;
        std::size_t next = 0;
        std::vector<ImportNode>* target;
        std::size_t depth;
    };
    auto take = [&grouping](std::int64_t id) {
        std::vector<Row> rows;
        if (const auto it = grouping.find(id); it != grouping.end()) {
            rows = std::move(it->second);
            grouping.erase(it);
        }
        return rows;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{take(folder), 0, &out, 1});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.rows.size()) {
            stack.pop_back();
            continue;
        }
        // Advancing `next` before a child frame is pushed lets this frame resume at the following
        // sibling, which keeps the rows in order.
        Row& row = top.rows[top.next++];
        if (!visited.insert(row.id).second) continue;
        // Microseconds become milliseconds: 1700000000000000 gives 1700000000000. Zero and
        // negative values give no date.
        const std::optional<std::int64_t> date =
            (row.date_added && *row.date_added > 0) ? std::optional(*row.date_added / 1000) : std::nullopt;
        if (row.type == 1) {
            if (row.url) top.target->push_back(ImportNode::link(std::move(row.title), std::move(*row.url), date));
        } else if (row.type == 2) {
            std::vector<ImportNode>* target = top.target;
            const std::size_t depth = top.depth;
            if (depth < max_folder_depth) {
                target->push_back(ImportNode::make_folder(std::move(row.title), {}, date));
                // `top` may move once the stack grows; nothing below touches it again.
                stack.push_back(Frame{take(row.id), 0, &target->back().children, depth + 1});
            } else {
                stack.push_back(Frame{take(row.id), 0, target, depth});
            }
        }
    }
    return out;
}

}  // namespace

// Each section whose name starts with "Profile" and that has a `Path` gives one profile, in file
// order. With root "/r", a lone "Path=ab.default" gives the folder "/r/ab.default" and the name
// "ab.default", since a missing `IsRelative` counts as relative and a missing `Name` falls back to
// the path.
std::vector<FirefoxProfile> firefox_profiles_from_ini(std::string_view text, const std::filesystem::path& root) {
    std::vector<FirefoxProfile> out;
    std::optional<std::string> section;
    std::vector<std::pair<std::string, std::string>> keys;
    auto value_of = [&keys](std::string_view key) -> const std::string* {
        for (const auto& [k, v] : keys) {
            if (k == key) return &v;
        }
        return nullptr;
    };
    auto finish = [&] {
        if (!section || section->size() < 7 || !section->starts_with("Profile") || keys.empty()) return;
        const std::string* path = value_of("Path");
        if (path == nullptr) return;
        const std::string* relative = value_of("IsRelative");
        const bool is_relative = relative == nullptr || base::trim_white_space(*relative) == "1";
        const std::string* name = value_of("Name");
        out.push_back({name != nullptr ? *name : *path, is_relative ? root / *path : std::filesystem::path(*path)});
    };
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = base::trim_white_space(line);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // Closes the previous section while its name and keys are still held; after the clear
            // below, its profile would be lost.
            finish();
            section = std::string(line.substr(1, line.size() - 2));
            keys.clear();
        } else if (const std::size_t eq = line.find('='); eq != std::string_view::npos && section) {
            // Splits at the first '=', so "Path=a=b" gives the value "a=b". When a key is repeated
            // in a section, the last value wins.
            std::string key(base::trim_white_space(line.substr(0, eq)));
            std::string value(base::trim_white_space(line.substr(eq + 1)));
            bool replaced = false;
            for (auto& [k, v] : keys) {
                if (k == key) {
                    v = value;
                    replaced = true;
                }
            }
            if (!replaced) keys.emplace_back(std::move(key), std::move(value));
        }
        if (end == text.size()) break;
    }
    // No header follows the last section, so it is closed here.
    finish();
    return out;
}

// Candidate folders for an ordinary install, the Snap and the Flatpak, in that order. Whether they
// exist is not tested.
std::vector<std::filesystem::path> unix_firefox_profile_roots(const std::optional<std::filesystem::path>& home) {
    if (!home) return {};
    return {*home / ".mozilla/firefox", *home / "snap/firefox/common/.mozilla/firefox",
            *home / ".var/app/org.mozilla.firefox/.mozilla/firefox"};
}

BResult<PlacesCopy> PlacesCopy::make(const std::filesystem::path& places) {
    const std::string id = TRY(new_bookmark_id());
    const std::filesystem::path folder = temporary_base() / ("orvane-bookmarks-" + id);
    // mkdir never follows a link and fails when the name exists, so the folder is ours alone.
    if (::mkdir(folder.c_str(), 0700) != 0) return fail(BookmarkErrorCode::Io, base::os_error_text(errno));
    // Takes ownership straight after mkdir, so each early return below removes the folder with
    // whatever was copied into it.
    PlacesCopy copy(folder);
    if (auto failed = copy_file_private(places, copy.database())) return std::unexpected(source_read_error(*failed));
    // In write-ahead mode, committed changes can still sit in this log, so without it recent
    // bookmarks could be missing. SQLite looks for it under the database's name plus "-wal", so
    // the copy has to keep that pairing.
    const std::filesystem::path wal = places.string() + "-wal";
    struct stat st {};
    if (::stat(wal.c_str(), &st) == 0) {
        if (auto failed = copy_file_private(wal, folder / "places.sqlite-wal")) return std::unexpected(source_read_error(*failed));
    }
    return copy;
}

// A moved-from path is not guaranteed to be empty. Without the clear, the source's destructor
// could delete the folder under its new owner.
PlacesCopy::PlacesCopy(PlacesCopy&& other) noexcept : m_folder(std::move(other.m_folder)) { other.m_folder.clear(); }

PlacesCopy::~PlacesCopy() {
    if (m_folder.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
}

BResult<std::vector<ImportNode>> read_firefox_places(const std::filesystem::path& places) {
    // Declared before `db`, so on each return the connection closes before the copied files are
    // deleted.
    const PlacesCopy copy = TRY(PlacesCopy::make(places));
    std::unique_ptr<SQLite::Database> db;
    try {
        db = std::make_unique<SQLite::Database>(copy.database(), SQLite::OPEN_READONLY);
    } catch (const std::exception& e) {
        return fail(BookmarkErrorCode::SourceUnreadable, e.what());
    }
    Grouping grouping;
    std::unordered_map<std::string, std::int64_t> guids;
    try {
        // The left join keeps rows with no matching place, such as folders. Sorting by position
        // within a parent means each list in `grouping` is already in display order.
        SQLite::Statement st(*db,
                             "SELECT b.id, b.parent, b.type, IFNULL(b.title, '') AS title, b.position, b.dateAdded, "
                             "b.guid, p.url\n         FROM moz_bookmarks b LEFT JOIN moz_places p ON p.id = b.fk\n"
                             "         ORDER BY b.parent, b.position, b.id");
        const int c_id = st.getColumnIndex("id");
        const int c_parent = st.getColumnIndex("parent");
        const int c_type = st.getColumnIndex("type");
        const int c_title = st.getColumnIndex("title");
        const int c_date = st.getColumnIndex("dateAdded");
        const int c_guid = st.getColumnIndex("guid");
        const int c_url = st.getColumnIndex("url");
        while (st.executeStep()) {
            const SQLite::Column id = st.getColumn(c_id);
            // The tree is keyed by id, so a bad one fails the whole import. Other columns of the
            // wrong type fall back to defaults, with 0 for the parent.
            if (id.getType() != SQLITE_INTEGER) return fail(BookmarkErrorCode::ParseError, "a bookmark id is not an integer");
            Row row;
            row.id = id.getInt64();
            const SQLite::Column parent = st.getColumn(c_parent);
            const std::int64_t parent_id = parent.getType() == SQLITE_INTEGER ? parent.getInt64() : 0;
            if (const SQLite::Column guid = st.getColumn(c_guid); guid.getType() == SQLITE_TEXT) guids[guid.getString()] = row.id;
            if (const SQLite::Column type = st.getColumn(c_type); type.getType() == SQLITE_INTEGER) row.type = type.getInt64();
            if (const SQLite::Column title = st.getColumn(c_title); title.getType() == SQLITE_TEXT) row.title = title.getString();
            if (const SQLite::Column date = st.getColumn(c_date); date.getType() == SQLITE_INTEGER) row.date_added = date.getInt64();
            if (const SQLite::Column url = st.getColumn(c_url); url.getType() == SQLITE_TEXT) row.url = url.getString();
            grouping[parent_id].push_back(std::move(row));
        }
    } catch (const std::exception& e) {
        return fail(BookmarkErrorCode::ParseError, e.what());
    }
    db.reset();

    static constexpr std::array<std::pair<const char*, const char*>, 4> roots = {{
        {"toolbar_____", "Bookmarks Toolbar"},
        {"menu________", "Bookmarks Menu"},
        {"unfiled_____", "Other Bookmarks"},
        {"mobile______", "Mobile Bookmarks"},
    }};
    std::vector<ImportNode> out;
    std::unordered_set<std::int64_t> visited;
    // The roots come out in this fixed order under the titles above, not those in the database. A
    // missing root is skipped, while an empty one still gives a folder.
    for (const auto& [guid, title] : roots) {
        const auto it = guids.find(guid);
        if (it == guids.end()) continue;
        // Marks the root itself, so a loop of parents leading back to it cannot place it inside
        // its own subtree.
        visited.insert(it->second);
        out.push_back(ImportNode::make_folder(title, build_firefox_subtree(it->second, grouping, visited)));
    }
    return out;
}

}  // namespace orvane::bookmarks
