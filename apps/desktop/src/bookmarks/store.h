#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "bookmarks/model.h"

namespace SQLite {
class Database;
}

namespace orvane::bookmarks {

inline constexpr std::int64_t schema_version = 1;
inline constexpr std::uint64_t default_search_limit = 50;
inline constexpr std::uint64_t max_search_limit = 500;

// A random version-4 UUID, lower-case and hyphenated; Storage when the system gives no randomness.
BResult<std::string> new_bookmark_id();

// The bookmark store: "bookmarks.sqlite" with one connection (WAL, 5 s busy timeout) that every
// statement of the process shares, one statement or transaction at a time; a caller waits at most
// 30 s for it. Every operation blocks: run them on the blocking pool. Thread-safe.
class BookmarkStore {
public:
    // Opens (creating the file and its folder), runs the schema when the file is new, seeds the two
    // roots and purges rows soft-deleted more than 90 days ago. A file of a newer schema version is
    // refused, never changed.
    static BResult<std::unique_ptr<BookmarkStore>> open(const std::filesystem::path& file);
    ~BookmarkStore();
    BookmarkStore(const BookmarkStore&) = delete;
    BookmarkStore& operator=(const BookmarkStore&) = delete;

    // Strictly increasing Unix milliseconds within the process, never behind the wall clock.
    std::int64_t next_bookmark_time();

    // Live rows by parent, position and id; with a time, every row changed after it (deleted included).
    BResult<std::vector<Bookmark>> list(std::optional<std::int64_t> since_updated_at);
    // The two roots with their live descendants; rows that do not hang under a root are left out.
    BResult<std::vector<BookmarkNode>> tree();
    // Live bookmarks whose URL key equals that of `url`, oldest first; an unsupported address finds none.
    BResult<std::vector<Bookmark>> by_url(std::string_view url);
    // Live non-root rows containing every word of the query (accent- and case-blind), bookmarks first.
    BResult<std::vector<Bookmark>> search(std::string_view query, std::optional<std::uint64_t> limit);

    BResult<Bookmark> add(const NewBookmark&);
    BResult<Bookmark> update(const std::string& id, const BookmarkPatch&);
    BResult<Bookmark> move(const std::string& id, const std::string& parent_id, std::optional<std::uint64_t> index);
    // Soft-deletes the node and its live descendants; answers their ids, the given one first.
    BResult<std::vector<std::string>> remove(const std::string& id);

    // Writes an imported tree into one new folder at the end of "Other bookmarks", skipping addresses
    // already stored (read inside the same transaction) or unsupported. Nothing is written when nothing
    // remains.
    BResult<ImportResult> import_nodes(std::vector<ImportNode> nodes, const std::string& folder_title,
                                       BookmarkSource source);

private:
    class Lease;
    explicit BookmarkStore(std::unique_ptr<SQLite::Database>);
    BResult<Lease> acquire();
    struct SearchIndex;
    // Every live row, in no particular order.
    BResult<std::vector<Bookmark>> live_rows();
    // The search index, rebuilt first when the file changed since it was built. Needs the lease.
    SearchIndex& search_index(SQLite::Database&);

    std::timed_mutex m_connection_mutex;
    std::unique_ptr<SQLite::Database> m_db;
    std::atomic<std::int64_t> m_clock{0};
    std::atomic<std::size_t> m_live_rows_hint{0};
    std::unique_ptr<SearchIndex> m_search;  // guarded by the connection lease
};

// The process's store, opened on first use in the data folder; a failed opening is not kept, so the
// next call tries again. Waits on the blocking pool. A caller holds the store for as long as it uses it.
boost::asio::awaitable<BResult<std::shared_ptr<BookmarkStore>>> open_bookmarks_store();
// Forgets the process's store so that the next call opens the data folder's file again; it closes once
// no command still uses it. Tests only.
void reset_bookmarks_store_for_testing();

}  // namespace orvane::bookmarks
