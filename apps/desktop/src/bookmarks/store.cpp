/*
 * Keeps the bookmark tree in one SQLite table and serves reads, searches, edits and imports over a
 * single connection. A method takes a Lease, which holds the connection's mutex, then runs its SQL
 * inside guarded, which turns exceptions into Storage errors. The editing methods also open a
 * Transaction, so an early return undoes their writes. Deleting only marks rows, which lets list
 * report removals to a caller that passes a time, and open erases old marks. Whole-table reads are
 * sorted and linked in memory, not in SQL. A process-wide cell opens the store on first use and
 * shares it.
 */
#include "bookmarks/store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <fmt/format.h>

#include "base/paths.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "bookmarks/keys.h"
#include "platform/random.h"

namespace orvane::bookmarks {
namespace {

// RowReader finds these by name, but read_bookmark goes by place, so a change of order here must
// also be made in live_bookmark_columns and in read_bookmark's numbers.
constexpr std::string_view bookmark_columns =
    "id, parent_id, kind, title, url, position, created_at, updated_at, deleted_at, source, favicon_url";
// The same places for live rows, whose deleted_at is NULL by definition: not read from each record.
constexpr std::string_view live_bookmark_columns =
    "id, parent_id, kind, title, url, position, created_at, updated_at, NULL, source, favicon_url";
constexpr std::int64_t purge_age_ms = 7'776'000'000;  // 90 days
constexpr std::int64_t oldest_import_date_ms = 631'152'000'000;  // 1990-01-01
// How long acquire waits for another thread to give the connection back before it reports a
// Storage error.
constexpr std::chrono::seconds connection_wait{30};
// How long SQLite keeps retrying while another connection, such as a second process, holds the
// file's lock. After that the statement fails and guarded reports it.
constexpr int busy_timeout_ms = 5000;
// Rows written by this program never form a parent loop; damaged data might, and the walk runs on
// the process's only connection, so it stops after this many steps.
constexpr std::size_t max_ancestor_steps = 100'000;
// remove binds one parameter per id plus two times, so a full chunk uses 502. SQLite limits the
// parameters of one statement.
constexpr std::size_t delete_chunk = 500;

// parent_id is NULL for the root folders that open seeds. No foreign key guards it, so the code
// checks the parent folder itself before writing. position is REAL so that a row can go between
// two neighbours without rewriting them. IF NOT EXISTS lets the script run again on a file where
// an earlier run stopped before the last statement set user_version.
constexpr std::string_view schema_script = R"(
CREATE TABLE IF NOT EXISTS bookmarks (
    id TEXT PRIMARY KEY NOT NULL,
    parent_id TEXT,
    kind TEXT NOT NULL CHECK (kind IN ('bookmark', 'folder')),
    title TEXT NOT NULL,
    url TEXT,
    url_key TEXT,
    search_key TEXT NOT NULL,
    position REAL NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER,
    source TEXT NOT NULL,
    favicon_url TEXT
);
CREATE INDEX IF NOT EXISTS bookmarks_by_parent ON bookmarks (parent_id, position);
CREATE INDEX IF NOT EXISTS bookmarks_by_url_key ON bookmarks (url_key);
CREATE INDEX IF NOT EXISTS bookmarks_by_updated ON bookmarks (updated_at);
PRAGMA user_version = 1;
)";

// A system clock set before 1970 gives 0 instead of a negative time.
std::int64_t wall_clock_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : ms;
}

// The text after the table name goes into the SQL as it stands, so callers pass fixed clauses with
// numbered markers and bind the values.
std::string select_columns(std::string_view rest) { return fmt::format("SELECT {} FROM bookmarks {}", bookmark_columns, rest); }

// Runs `f`, turning the SQL layer's exceptions into Storage errors.
template <typename F>
auto guarded(F&& f) -> decltype(f()) {
    // An error that f returns passes through unchanged; only exceptions are converted. The locals
    // of f are destroyed before the catch body runs, so a Transaction left open has already tried
    // to roll back when the error is built.
    try {
        return f();
    } catch (const std::exception& e) {
        return fail(BookmarkErrorCode::Storage, e.what());
    }
}

// Column indexes of a statement over the bookmark columns, looked up by name once per statement.
struct RowReader {
    // at[i] is the result column of names[i], so at[4] is the url wherever the SELECT puts it.
    std::array<int, 11> at{};
    explicit RowReader(const SQLite::Statement& st) {
        static constexpr std::array<const char*, 11> names = {"id",         "parent_id",  "kind",       "title",
                                                               "url",        "position",   "created_at", "updated_at",
                                                               "deleted_at", "source",     "favicon_url"};
        // getColumnIndex throws for a name the statement does not select. A reader therefore fits
        // statements over bookmark_columns, not live_bookmark_columns, which has a bare NULL where
        // deleted_at would be.
        for (std::size_t i = 0; i < names.size(); ++i) at[i] = st.getColumnIndex(names[i]);
    }
    static std::optional<std::string> text_or_null(const SQLite::Column& c) {
        if (c.isNull()) return std::nullopt;
        return c.getString();
    }
    // The statement must stand on a row, so call this only after executeStep has returned true.
    Bookmark read(const SQLite::Statement& st) const {
        Bookmark b;
        b.id = st.getColumn(at[0]).getString();
        b.parent_id = text_or_null(st.getColumn(at[1]));
        b.kind = kind_from_stored(st.getColumn(at[2]).getString());
        b.title = st.getColumn(at[3]).getString();
        b.url = text_or_null(st.getColumn(at[4]));
        b.position = st.getColumn(at[5]).getDouble();
        b.created_at = st.getColumn(at[6]).getInt64();
        b.updated_at = st.getColumn(at[7]).getInt64();
        if (const SQLite::Column c = st.getColumn(at[8]); !c.isNull()) b.deleted_at = c.getInt64();
        // A source text that is not recognised reads as Orvane, so the row is still returned.
        b.source = parse_bookmark_source(st.getColumn(at[9]).getString()).value_or(BookmarkSource::Orvane);
        b.favicon_url = text_or_null(st.getColumn(at[10]));
        return b;
    }
};

// Siblings by position, then id (byte order, as SQLite compares text).
bool sibling_order(const Bookmark& a, const Bookmark& b) {
    // The id breaks ties, so rows with equal positions keep one order on every read.
    // renumber_siblings sorts in the same way in SQL, which makes an index count the same places
    // there as in the tree.
    if (a.position != b.position) return a.position < b.position;
    return a.id < b.id;
}

std::vector<Bookmark> read_rows(SQLite::Statement& st) {
    std::vector<Bookmark> out;
    // The lookup needs only the prepared statement, so it is done once, before the first step, and
    // works even when no row follows.
    const RowReader reader(st);
    while (st.executeStep()) out.push_back(reader.read(st));
    return out;
}

// A statement through SQLite's C interface, for whole-table reads: the wrapper's per-column objects
// (each a shared pointer copy) cost more than the reading itself there.
class RawStatement {
public:
    RawStatement(SQLite::Database& db, std::string_view sql) {
        sqlite3_stmt* st = nullptr;
        const int rc = sqlite3_prepare_v2(db.getHandle(), sql.data(), static_cast<int>(sql.size()), &st, nullptr);
        // Owned before the check, so that m_st cleans up whatever prepare left when the
        // constructor throws.
        m_st.reset(st);
        if (rc != SQLITE_OK) throw SQLite::Exception(db.getHandle(), rc);
    }
    // True while a row is ready, false at the end. Any other code, such as a busy or damaged file,
    // throws and so reaches guarded.
    bool step() {
        const int rc = sqlite3_step(m_st.get());
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw SQLite::Exception(sqlite3_db_handle(m_st.get()), rc);
    }
    bool is_null(int i) const { return sqlite3_column_type(m_st.get(), i) == SQLITE_NULL; }
    // The view points into SQLite's own memory and lasts only until the next step or the end of
    // the statement, so callers must copy what they keep. The pointer is fetched before the length
    // because fetching text may convert the value and change its byte count. NULL reads as an
    // empty view.
    std::string_view text(int i) const {
        const unsigned char* p = sqlite3_column_text(m_st.get(), i);
        if (p == nullptr) return {};
        return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(m_st.get(), i))};
    }
    // Only a null pointer needs the type asked: SQLite gives one for NULL (and for no memory).
    std::optional<std::string> text_or_null(int i) const {
        const unsigned char* p = sqlite3_column_text(m_st.get(), i);
        if (p == nullptr) return is_null(i) ? std::nullopt : std::optional<std::string>(std::in_place);
        return std::optional<std::string>(std::in_place, reinterpret_cast<const char*>(p),
                                          static_cast<std::size_t>(sqlite3_column_bytes(m_st.get(), i)));
    }
    std::int64_t int64(int i) const { return sqlite3_column_int64(m_st.get(), i); }
    double real(int i) const { return sqlite3_column_double(m_st.get(), i); }

private:
    struct Finalize {
        void operator()(sqlite3_stmt* st) const noexcept { sqlite3_finalize(st); }
    };
    std::unique_ptr<sqlite3_stmt, Finalize> m_st;
};

// A row of a statement that selects `bookmark_columns` in their order. Each text is built once from
// the column: assigning into a default string costs twice that.
Bookmark read_bookmark(const RawStatement& st) {
    // The numbers are places in the SELECT list. Place 8 is the literal NULL of
    // live_bookmark_columns, which keeps the two columns after it lined up.
    return Bookmark{
        .id = std::string(st.text(0)),
        .parent_id = st.text_or_null(1),
        .kind = kind_from_stored(st.text(2)),
        .title = std::string(st.text(3)),
        .url = st.text_or_null(4),
        .position = st.real(5),
        .created_at = st.int64(6),
        .updated_at = st.int64(7),
        .deleted_at = st.is_null(8) ? std::nullopt : std::optional<std::int64_t>(st.int64(8)),
        .source = parse_bookmark_source(st.text(9)).value_or(BookmarkSource::Orvane),
        .favicon_url = st.text_or_null(10),
    };
}

// Row indexes by id without a node per entry: open addressing over a power-of-two table.
class IdIndex {
public:
    // Keeps a reference to the rows and stores indexes into them, so the vector must outlive this
    // object and keep its order while lookups are made.
    explicit IdIndex(const std::vector<Bookmark>& rows) : m_rows(rows) {
        // At least twice as many slots as rows, so a free slot always remains and the probing in
        // find comes to an end: 10 rows need 20, which gives 32. With a power of two, a mask does
        // the work of a modulo.
        std::size_t size = 16;
        while (size < rows.size() * 2) size *= 2;
        m_slots.assign(size, empty);
        m_mask = size - 1;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // A taken slot sends the probe to the next one, and the mask wraps it past the end of
            // the table. find has to follow exactly the same path.
            std::size_t at = hash(rows[i].id) & m_mask;
            while (m_slots[at] != empty) {
                if (rows[m_slots[at]].id == rows[i].id) break;  // a duplicate id keeps its first row
                at = (at + 1) & m_mask;
            }
            if (m_slots[at] == empty) m_slots[at] = i;
        }
    }
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::size_t find(std::string_view id) const {
        for (std::size_t at = hash(id) & m_mask;; at = (at + 1) & m_mask) {
            const std::size_t row = m_slots[at];
            // Slots are never emptied once filled, so the first free one on the path proves that
            // the id is absent.
            if (row == empty) return none;
            if (m_rows[row].id == id) return row;
        }
    }

private:
    static constexpr std::size_t empty = none;
    static std::size_t hash(std::string_view id) { return std::hash<std::string_view>{}(id); }
    const std::vector<Bookmark>& m_rows;
    std::vector<std::size_t> m_slots;
    std::size_t m_mask = 0;
};

// SQLite's NOCASE order: bytes with ASCII letters folded, then the shorter text first.
int compare_nocase(std::string_view a, std::string_view b) {
    // Only A to Z are folded. Other bytes are compared as unsigned values, so accented capitals
    // stay different from their small letters, as in SQLite.
    const auto lower = [](char c) {
        return static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    };
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = lower(a[i]);
        const unsigned char y = lower(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Binds NULL outright when there is no value. A reset leaves earlier bindings in place, so a
// reused statement would otherwise write the previous row's value again.
void bind_optional(SQLite::Statement& st, int index, const std::optional<std::string>& v) {
    if (v) {
        st.bind(index, *v);
    } else {
        st.bind(index);
    }
}

// A transaction that rolls back unless committed. BEGIN IMMEDIATE takes the write lock up front, so a
// read inside it and the writes that follow see one state even with another process on the file.
class Transaction {
public:
    // If BEGIN fails, the constructor throws, the destructor does not run and no ROLLBACK is sent.
    explicit Transaction(SQLite::Database& db) : m_db(db) { m_db.exec("BEGIN IMMEDIATE"); }
    ~Transaction() {
        // tryExec returns a code instead of throwing, which matters in a destructor that may run
        // while an exception is already on its way.
        if (!m_done) m_db.tryExec("ROLLBACK");
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        m_db.exec("COMMIT");
        // Set only once COMMIT has succeeded: if that throws, the destructor still rolls back.
        m_done = true;
    }

private:
    SQLite::Database& m_db;
    bool m_done = false;
};

// A deleted row counts as missing and gives NotFound. update and move call this first to check the
// row; they and add call it again just before the commit, to return the row as it was stored.
BResult<Bookmark> get_live_bookmark(SQLite::Database& db, const std::string& id) {
    SQLite::Statement st(db, select_columns("WHERE id = ?1 AND deleted_at IS NULL"));
    st.bind(1, id);
    const RowReader reader(st);
    if (!st.executeStep()) return fail(BookmarkErrorCode::NotFound);
    return reader.read(st);
}

// A missing or deleted id gives NotFound, a bookmark gives NotAFolder. It belongs inside the
// caller's transaction, so that no other process can delete the folder between this check and the
// write.
BResult<void> require_live_folder(SQLite::Database& db, const std::string& id) {
    const Bookmark row = TRY(get_live_bookmark(db, id));
    if (row.kind != BookmarkKind::Folder) return fail(BookmarkErrorCode::NotAFolder);
    return {};
}

// The cap lies far below 2^53, up to which a double holds every whole number, so different counts
// below the cap give different positions.
double as_position(std::uint64_t n) { return static_cast<double>(std::min<std::uint64_t>(n, 4294967295ULL)); }

// The position of a node placed at `index` among the parent's live children (other than `excluded`);
// renumbers them 1, 2, 3 … when the neighbours leave no room.
double renumber_siblings(SQLite::Database& db, const std::string& parent_id, const std::optional<std::string>& excluded,
                         std::optional<std::uint64_t> index, std::int64_t now) {
    // Call this inside a transaction: it may rewrite the siblings, and its result holds only until
    // one of them changes. It does not write the placed row, which is the caller's job. A row
    // being moved is passed as excluded, so index counts places as if that row had already been
    // taken out.
    SQLite::Statement st(db,
                         "SELECT id, position FROM bookmarks\n"
                         "         WHERE parent_id = ?1 AND deleted_at IS NULL AND id != ?2\n"
                         "         ORDER BY position, id");
    st.bind(1, parent_id);
    st.bind(2, excluded.value_or(""));
    std::vector<std::pair<std::string, double>> siblings;
    while (st.executeStep()) siblings.emplace_back(st.getColumn(0).getString(), st.getColumn(1).getDouble());
    const std::uint64_t n = siblings.size();
    // No index, or one past the end, means last: with 3 siblings an index of 7 becomes 3.
    const std::uint64_t k = (index && *index <= n) ? *index : n;
    // Has to come before back() and front(), which need at least one sibling.
    if (n == 0) return 1.0;
    if (k == n) return siblings.back().second + 1.0;
    // Positions may reach zero and go below it: placing before a first sibling at 1 gives 0, and
    // before that one gives -1.
    if (k == 0) return siblings.front().second - 1.0;
    const double a = siblings[k - 1].second;
    const double b = siblings[k].second;
    // Placing between two neighbours halves the gap. A gap of 1 split again and again beside the
    // same neighbour shrinks to about 0.00000095 after twenty inserts, and the next insert there
    // renumbers the siblings.
    if (b - a > 0.000001) {
        constexpr double half_max = 8.988465674311579e307;
        // The sum of two huge positions could overflow to infinity, so beyond half of the double
        // range each is halved before adding.
        return (std::fabs(a) <= half_max && std::fabs(b) <= half_max) ? (a + b) * 0.5 : a * 0.5 + b * 0.5;
    }
    // Each sibling gets the new updated_at too, so that list with a time reports its changed
    // position.
    SQLite::Statement update(db, "UPDATE bookmarks SET position = ?2, updated_at = ?3 WHERE id = ?1");
    for (std::uint64_t j = 0; j < n; ++j) {
        update.bind(1, siblings[j].first);
        update.bind(2, as_position(j) + 1.0);
        update.bind(3, now);
        update.exec();
        update.reset();
    }
    // The siblings now stand at 1 to n, so sibling k - 1 has position k. With 3 siblings and k = 2
    // the result is 2.5, between the second at 2 and the third at 3.
    return as_position(k) + 0.5;
}

BResult<void> move_bookmark(SQLite::Database& db, const std::string& id, const std::string& parent_id,
                            std::optional<std::uint64_t> index, std::int64_t now) {
    TRY(require_live_folder(db, parent_id));
    // The new parent must not be the node or lie below it.
    SQLite::Statement up(db, "SELECT parent_id FROM bookmarks WHERE id = ?1");
    // Starts at the target itself, so moving a folder into itself is caught on the first step. The
    // walk ends at a row without a parent or at an id that has no row.
    std::string cur = parent_id;
    std::unordered_set<std::string> walked;
    for (std::size_t steps = 0;; ++steps) {
        if (cur == id) return fail(BookmarkErrorCode::InvalidMove);
        // An id met twice means a loop that does not contain the moved row, because the check
        // above would have found that row first.
        if (steps >= max_ancestor_steps || !walked.insert(cur).second) {
            return fail(BookmarkErrorCode::InvalidInput, "the target folder's parent chain is damaged (it loops)");
        }
        up.bind(1, cur);
        if (!up.executeStep() || up.getColumn(0).isNull()) break;
        // Copied out before the reset, which ends the row that the text belongs to.
        cur = up.getColumn(0).getString();
        up.reset();
    }
    // The row leaves its own place before index is counted: moving A to index 1 in A, B, C gives
    // B, A, C. For a move within the same folder this is the index in the final order.
    const double position = renumber_siblings(db, parent_id, id, index, now);
    SQLite::Statement st(db, "UPDATE bookmarks SET parent_id = ?2, position = ?3, updated_at = ?4 WHERE id = ?1");
    st.bind(1, id);
    st.bind(2, parent_id);
    st.bind(3, position);
    st.bind(4, now);
    st.exec();
    return {};
}

// Has no deleted_at because a new row starts live, and a parent is required because open seeds the
// parentless roots with a statement of its own.
struct NewRow {
    std::string id;
    std::string parent_id;
    BookmarkKind kind = BookmarkKind::Bookmark;
    std::string title;
    std::optional<std::string> url;
    std::optional<std::string> url_key;
    double position = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    BookmarkSource source = BookmarkSource::Orvane;
    std::optional<std::string> favicon_url;
};

// insert_bookmark_row binds ?1 to ?12 by number, so a column added here needs its bind there.
constexpr const char* insert_sql =
    "INSERT INTO bookmarks (id, parent_id, kind, title, url, url_key, search_key, position, created_at, "
    "updated_at, source, favicon_url)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";

int insert_bookmark_row(SQLite::Statement& st, const NewRow& row) {
    // An import runs one statement for all its rows, and SQLite refuses new bindings on a
    // statement that has been stepped and not reset.
    st.reset();
    st.bind(1, row.id);
    st.bind(2, row.parent_id);
    st.bind(3, std::string(to_string(row.kind)));
    st.bind(4, row.title);
    bind_optional(st, 5, row.url);
    bind_optional(st, 6, row.url_key);
    // Computed here instead of being passed in NewRow, so the search key always belongs to the
    // title and url stored beside it. update recomputes it for the same reason.
    st.bind(7, bookmark_search_key(row.title, row.url));
    st.bind(8, row.position);
    st.bind(9, row.created_at);
    st.bind(10, row.updated_at);
    st.bind(11, std::string(to_string(row.source)));
    bind_optional(st, 12, row.favicon_url);
    return st.exec();
}

}  // namespace

BResult<std::string> new_bookmark_id() {
    std::array<std::uint8_t, 16> b{};
    // Without random bytes the call has to fail: going on with the zeroed array would give every
    // row the same id.
    if (auto filled = platform::fill_random(b); !filled) {
        return fail(BookmarkErrorCode::Storage, "no random source for a new id: " + filled.error().message);
    }
    // Marks the bytes as a version 4 UUID, then sets the variant bits: in b[6] 0xab becomes 0x4b,
    // and in b[8] 0xff becomes 0xbf. The other 122 bits stay random.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                       b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                       b[15]);
}

// The connection, held from a statement's start to its end (or a transaction's).
class BookmarkStore::Lease {
public:
    // The lock moves along with the Lease, so returning one from acquire never lets go of the
    // connection in between.
    Lease(std::unique_lock<std::timed_mutex> lock, SQLite::Database& db) : m_lock(std::move(lock)), m_db(&db) {}
    SQLite::Database& db() const { return *m_db; }

private:
    std::unique_lock<std::timed_mutex> m_lock;
    SQLite::Database* m_db;
};

// Live non-root rows' folded keys, titles and ids, kept between searches while the file is unchanged:
// matching in memory is several times faster than LIKE over every row.
struct BookmarkStore::SearchIndex {
    struct Entry {
        std::int64_t rowid = 0;
        // Offsets instead of views, because text may move to another place in memory as it grows
        // during the build.
        std::size_t key_at = 0, key_len = 0, title_at = 0, title_len = 0, id_at = 0, id_len = 0;
        bool folder = false;
    };
    std::int64_t data_version = -1;  // other connections' commits
    std::int64_t own_changes = -1;   // this connection's
    std::string text;
    std::vector<Entry> entries;

    std::string_view key(const Entry& e) const { return std::string_view(text).substr(e.key_at, e.key_len); }
    std::string_view title(const Entry& e) const { return std::string_view(text).substr(e.title_at, e.title_len); }
    std::string_view id(const Entry& e) const { return std::string_view(text).substr(e.id_at, e.id_len); }
};

BookmarkStore::BookmarkStore(std::unique_ptr<SQLite::Database> db) : m_db(std::move(db)) {}
BookmarkStore::~BookmarkStore() = default;

BResult<BookmarkStore::Lease> BookmarkStore::acquire() {
    // This mutex is not recursive, so code that holds a lease must not call a method that acquires
    // one. list and tree call live_rows without holding any.
    std::unique_lock lock(m_connection_mutex, std::defer_lock);
    if (!lock.try_lock_for(connection_wait)) {
        return fail(BookmarkErrorCode::Storage, "timed out waiting for the bookmarks database connection");
    }
    return Lease(std::move(lock), *m_db);
}

// Gives each caller a different, rising time, even within one millisecond or after the system
// clock is set back: with the last time at 1000 and the wall clock at 1000 or 990, the result is
// 1001. When another thread gets in first, compare_exchange_weak reloads last and the loop tries
// again.
std::int64_t BookmarkStore::next_bookmark_time() {
    const std::int64_t wall = wall_clock_ms();
    std::int64_t last = m_clock.load();
    for (;;) {
        const std::int64_t next = std::max(wall, last + 1);
        if (m_clock.compare_exchange_weak(last, next)) return next;
    }
}

BResult<std::unique_ptr<BookmarkStore>> BookmarkStore::open(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail(BookmarkErrorCode::Io, ec.message());
    return guarded([&]() -> BResult<std::unique_ptr<BookmarkStore>> {
        // The store's own lock serialises every use of the connection, so SQLite's is not needed.
        auto db = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX,
                                                     busy_timeout_ms);
        {
            // WAL lets other connections go on reading while one writes. The inner block finalises
            // the statement before the next step.
            SQLite::Statement wal(*db, "PRAGMA journal_mode = WAL");
            (void)wal.executeStep();
        }
        // Reading the whole table (tree, list, search) straight from the mapped file saves a copy.
        db->exec("PRAGMA mmap_size = 268435456");
        std::int64_t version = 0;
        {
            // A new file reports 0, which makes the schema script run. A version above
            // schema_version returns before the script, the seeding and the purge can touch the
            // table.
            SQLite::Statement st(*db, "PRAGMA user_version");
            if (st.executeStep()) version = st.getColumn(0).getInt64();
        }
        if (version > schema_version) {
            return fail(BookmarkErrorCode::Storage,
                        fmt::format("bookmarks.sqlite has schema version {}, newer than this version of Orvane "
                                    "understands ({}); it was left unchanged, update Orvane to use it",
                                    version, schema_version));
        }
        if (version < 1) db->exec(std::string(schema_script));

        std::unique_ptr<BookmarkStore> store(new BookmarkStore(std::move(db)));
        const std::int64_t t = store->next_bookmark_time();
        // Runs at every open. DO NOTHING leaves a root that already exists as it is, with its
        // title and times, and ?5 fills both created_at and updated_at.
        SQLite::Statement seed(*store->m_db,
                               "INSERT INTO bookmarks (id, parent_id, kind, title, search_key, position, created_at, "
                               "updated_at, source) VALUES (?1, NULL, 'folder', ?2, ?3, ?4, ?5, ?5, 'orvane') "
                               "ON CONFLICT(id) DO NOTHING");
        const std::array roots = {std::pair{bookmarks_bar_id, std::string_view("Bookmarks bar")},
                                  std::pair{other_bookmarks_id, std::string_view("Other bookmarks")}};
        double position = 1.0;
        for (const auto& [id, title] : roots) {
            seed.reset();
            seed.bind(1, std::string(id));
            seed.bind(2, std::string(title));
            seed.bind(3, fold_search_text(title));
            seed.bind(4, position);
            seed.bind(5, t);
            seed.exec();
            position += 1.0;
        }
        // Here marked rows go for good. Until then list with a time can still return them with
        // deleted_at set.
        SQLite::Statement purge(*store->m_db, "DELETE FROM bookmarks WHERE deleted_at IS NOT NULL AND deleted_at < ?1");
        purge.bind(1, wall_clock_ms() - purge_age_ms);
        purge.exec();
        return store;
    });
}

BResult<std::vector<Bookmark>> BookmarkStore::list(std::optional<std::int64_t> since) {
    // Without a time the caller gets the live rows only. With one it gets every row whose
    // updated_at is later, deleted rows included, so that it can drop them on its side; a row at
    // exactly that time is left out.
    if (!since) {
        // ORDER BY parent_id, position, id, done here: SQLite's sort costs five times the scan.
        std::vector<Bookmark> rows = TRY(live_rows());
        std::sort(rows.begin(), rows.end(), [](const Bookmark& a, const Bookmark& b) {
            if (a.parent_id != b.parent_id) return a.parent_id < b.parent_id;  // NULL (nullopt) first
            return sibling_order(a, b);
        });
        return rows;
    }
    auto lease = TRY(acquire());
    return guarded([&]() -> BResult<std::vector<Bookmark>> {
        SQLite::Statement st(lease.db(), select_columns("WHERE updated_at > ?1 ORDER BY updated_at, id"));
        st.bind(1, *since);
        return read_rows(st);
    });
}

// Returns rows in no promised order, so list and tree each sort for themselves. The lease ends
// with the call, and their work in memory does not hold up other users of the connection.
BResult<std::vector<Bookmark>> BookmarkStore::live_rows() {
    auto lease = TRY(acquire());
    return guarded([&]() -> BResult<std::vector<Bookmark>> {
        RawStatement st(lease.db(),
                        fmt::format("SELECT {} FROM bookmarks WHERE deleted_at IS NULL", live_bookmark_columns));
        std::vector<Bookmark> out;
        // Sized by the last read: growing moves every row read so far.
        out.reserve(m_live_rows_hint.load(std::memory_order_relaxed) + 64);
        while (st.step()) out.push_back(read_bookmark(st));
        // Only a guess at the next size, so relaxed order is enough: a stale value costs some
        // spare memory or a regrowth, never a wrong row.
        m_live_rows_hint.store(out.size(), std::memory_order_relaxed);
        return out;
    });
}

BResult<std::vector<BookmarkNode>> BookmarkStore::tree() {
    std::vector<Bookmark> rows = TRY(live_rows());
    constexpr auto none = IdIndex::none;
    const IdIndex by_id(rows);

    // Children as one flat list grouped by parent (each row appears under its one parent at most),
    // sorted by index so rows are moved only once, into their node.
    std::vector<std::size_t> parent(rows.size(), none);
    // After the counting and the running sum, the children of row p are kids[first[p]] up to, but
    // not including, kids[first[p + 1]]. With four rows where rows 1 and 2 lie in row 0 and row 3
    // lies in row 2, the counts are 0, 2, 0, 1, 0 and the sums 0, 2, 2, 3, 3: row 0 owns places 0
    // and 1, row 2 owns place 2.
    std::vector<std::size_t> first(rows.size() + 1, 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].parent_id) continue;
        const std::size_t p = by_id.find(*rows[i].parent_id);
        // A live row whose parent is deleted or does not exist gets no place in the tree.
        if (p == none) continue;
        parent[i] = p;
        ++first[p + 1];
    }
    for (std::size_t i = 0; i < rows.size(); ++i) first[i + 1] += first[i];
    std::vector<std::size_t> kids(first.back());
    {
        // A copy of the group starts, advanced as each place is taken, because first itself is
        // needed unchanged for the sort and the walk.
        std::vector<std::size_t> fill(first.begin(), first.end() - 1);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (parent[i] != none) kids[fill[parent[i]]++] = i;
        }
    }
    // Reads the rows through their indexes, so all sorting has to be done before the walk below
    // moves rows into nodes.
    const auto before = [&rows](std::size_t a, std::size_t b) { return sibling_order(rows[a], rows[b]); };
    for (std::size_t p = 0; p < rows.size(); ++p) {
        if (first[p + 1] - first[p] < 2) continue;
        std::sort(kids.begin() + static_cast<std::ptrdiff_t>(first[p]), kids.begin() + static_cast<std::ptrdiff_t>(first[p + 1]),
                  before);
    }

    std::vector<BookmarkNode> roots;
    std::vector<std::pair<BookmarkNode*, std::size_t>> pending;
    for (const std::string_view root_id : {bookmarks_bar_id, other_bookmarks_id}) {
        const std::size_t at = by_id.find(root_id);
        // A root must have no parent: the walk relies on this to reach each row once, so a root
        // row that has one is skipped.
        if (at == none || rows[at].parent_id) continue;
        roots.emplace_back(std::move(rows[at]));
        // The pointer is filled in after this loop, because adding the second root may move the
        // first one in memory.
        pending.emplace_back(nullptr, at);
    }
    for (std::size_t r = 0; r < pending.size(); ++r) pending[r].first = &roots[r];
    // Rows reached from a root cannot sit on a parent loop, so each is placed once; rows on a loop in
    // damaged data are never reached. The walk keeps its own stack instead of recursing.
    while (!pending.empty()) {
        const auto [node, at] = pending.back();
        pending.pop_back();
        node->children.reserve(first[at + 1] - first[at]);
        for (std::size_t k = first[at]; k < first[at + 1]; ++k) node->children.emplace_back(std::move(rows[kids[k]]));
        // A second pass, because the children's addresses are final only when all of them have
        // been added. After this the vector never grows again, so the pointers stay good until
        // they are popped. Rows without children need no visit.
        for (std::size_t k = first[at]; k < first[at + 1]; ++k) {
            if (first[kids[k] + 1] != first[kids[k]]) pending.emplace_back(&node->children[k - first[at]], kids[k]);
        }
    }
    return roots;
}

BResult<std::vector<Bookmark>> BookmarkStore::by_url(std::string_view url) {
    // A text that does not parse as a bookmark url matches nothing and gives an empty list, not an
    // error. Matching goes by key, so several rows can come back, oldest first.
    const auto parsed = parse_bookmark_url(url);
    if (!parsed) return std::vector<Bookmark>{};
    const std::string key = url_key_from_url(*parsed);
    auto lease = TRY(acquire());
    return guarded([&]() -> BResult<std::vector<Bookmark>> {
        SQLite::Statement st(lease.db(), select_columns("WHERE url_key = ?1 AND deleted_at IS NULL ORDER BY created_at, id"));
        st.bind(1, key);
        return read_rows(st);
    });
}

BookmarkStore::SearchIndex& BookmarkStore::search_index(SQLite::Database& db) {
    // Read before the rows: if another process commits in between, the index keeps the older
    // number and the next search builds it again.
    std::int64_t version = 0;
    {
        RawStatement st(db, "PRAGMA data_version");
        if (st.step()) version = st.int64(0);
    }
    // Counts rows changed through this connection, which data_version does not show. Changes later
    // rolled back count as well, which at worst causes a needless rebuild.
    const std::int64_t own = sqlite3_total_changes64(db.getHandle());
    if (m_search && m_search->data_version == version && m_search->own_changes == own) return *m_search;
    auto index = std::make_unique<SearchIndex>();
    RawStatement st(db, "SELECT rowid, kind, title, id, search_key FROM bookmarks WHERE deleted_at IS NULL AND parent_id IS NOT NULL");
    const auto append = [&index](std::string_view t) {
        const std::size_t at = index->text.size();
        index->text += t;
        return at;
    };
    while (st.step()) {
        SearchIndex::Entry e;
        e.rowid = st.int64(0);
        e.folder = kind_from_stored(st.text(1)) == BookmarkKind::Folder;
        e.title_len = st.text(2).size();
        e.title_at = append(st.text(2));
        e.id_len = st.text(3).size();
        e.id_at = append(st.text(3));
        e.key_len = st.text(4).size();
        e.key_at = append(st.text(4));
        index->entries.push_back(e);
    }
    index->data_version = version;
    index->own_changes = own;
    // Replaced only when complete. If a step above throws, the old index stays, and its outdated
    // numbers still force a rebuild at the next search.
    m_search = std::move(index);
    return *m_search;
}

BResult<std::vector<Bookmark>> BookmarkStore::search(std::string_view query, std::optional<std::uint64_t> limit) {
    // The match below compares bytes, so the query has to be folded like the stored keys. Every
    // word must occur somewhere in the key, in any order; a blank query finds nothing instead of
    // everything.
    const std::string folded = fold_search_text(query);
    const std::vector<std::string_view> words = base::split_white_space(folded);
    if (words.empty()) return std::vector<Bookmark>{};
    // A limit of 0 becomes 1, and one above max_search_limit is cut to it.
    const std::uint64_t n = std::clamp<std::uint64_t>(limit.value_or(default_search_limit), 1, max_search_limit);
    auto lease = TRY(acquire());
    return guarded([&]() -> BResult<std::vector<Bookmark>> {
        // This reference and the pointers in hits stay good because the lease is held: replacing
        // the index takes the connection.
        const SearchIndex& index = search_index(lease.db());
        std::vector<const SearchIndex::Entry*> hits;
        for (const SearchIndex::Entry& e : index.entries) {
            const std::string_view key = index.key(e);
            if (std::all_of(words.begin(), words.end(), [key](std::string_view w) { return key.find(w) != std::string_view::npos; })) {
                hits.push_back(&e);
            }
        }
        // Bookmarks before folders, then title (NOCASE), then id.
        const auto before = [&index](const SearchIndex::Entry* a, const SearchIndex::Entry* b) {
            if (a->folder != b->folder) return !a->folder;
            if (const int c = compare_nocase(index.title(*a), index.title(*b)); c != 0) return c < 0;
            return index.id(*a) < index.id(*b);
        };
        const std::size_t take = std::min<std::size_t>(hits.size(), n);
        // Only the first take hits are put in order, which spares a full sort when a short query
        // matches much of the table.
        std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(take), hits.end(), before);
        SQLite::Statement row(lease.db(), select_columns("WHERE rowid = ?1 AND deleted_at IS NULL"));
        const RowReader reader(row);
        std::vector<Bookmark> out;
        out.reserve(take);
        for (std::size_t i = 0; i < take; ++i) {
            row.reset();
            row.bind(1, hits[i]->rowid);
            // Another process may have deleted the row since the index was checked. It is then
            // left out, and the result is shorter than take.
            if (row.executeStep()) out.push_back(reader.read(row));
        }
        return out;
    });
}

BResult<std::vector<std::string>> BookmarkStore::remove(const std::string& id) {
    if (is_root_id(id)) return fail(BookmarkErrorCode::RootImmutable);
    const std::int64_t now = next_bookmark_time();
    auto lease = TRY(acquire());
    return guarded([&]() -> BResult<std::vector<std::string>> {
        SQLite::Database& db = lease.db();
        Transaction tx(db);
        // The recursive query starts from ?1 without looking it up, so without this check an
        // unknown id would be returned as removed.
        TRY(get_live_bookmark(db, id));
        // UNION rather than UNION ALL: a parent loop in damaged data ends the walk instead of hanging it.
        SQLite::Statement sub(db,
                              "WITH RECURSIVE sub(id) AS (\n"
                              "SELECT ?1\n"
                              "UNION\n"
                              "SELECT b.id FROM bookmarks b JOIN sub ON b.parent_id = sub.id WHERE b.deleted_at IS NULL\n"
                              ")\n"
                              "SELECT id FROM sub");
        sub.bind(1, id);
        std::vector<std::string> ids;
        while (sub.executeStep()) ids.push_back(sub.getColumn(0).getString());
        // 1200 ids go in chunks of 500, 500 and 200, all in the one transaction, so no reader sees
        // a folder half removed.
        for (std::size_t start = 0; start < ids.size(); start += delete_chunk) {
            const std::size_t count = std::min(delete_chunk, ids.size() - start);
            std::string sql = "UPDATE bookmarks SET deleted_at = ?, updated_at = ? WHERE id IN (";
            for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
            sql += ")";
            SQLite::Statement mark(db, sql);
            mark.bind(1, now);
            mark.bind(2, now);
            // Parameters 1 and 2 hold the times, so the ids start at 3.
            for (std::size_t i = 0; i < count; ++i) mark.bind(static_cast<int>(i + 3), ids[start + i]);
            mark.exec();
        }
        tx.commit();
        // Holds the given id as well as everything live below it.
        return ids;
    });
}

BResult<Bookmark> BookmarkStore::add(const NewBookmark& input) {
    // The input is checked and the id made before the connection is taken, so bad input fails at
    // once without waiting for other users.
    const std::string title = TRY(check_bookmark_title(input.title));
    const BookmarkKind kind = input.kind.value_or(BookmarkKind::Bookmark);
    std::optional<StoredUrl> stored;
    if (kind == BookmarkKind::Folder) {
        if (input.url) return fail(BookmarkErrorCode::InvalidInput, "a folder has no url");
        if (title.empty()) return fail(BookmarkErrorCode::InvalidInput, "a folder needs a title");
    } else {
        if (!input.url) return fail(BookmarkErrorCode::InvalidInput, "a bookmark needs a url");
        stored = TRY(bookmark_url_key(*input.url));
    }
    const std::optional<std::string> icon = clean_favicon_url(input.favicon_url);
    const std::string parent = input.parent_id.value_or(std::string(other_bookmarks_id));
    const std::string id = TRY(new_bookmark_id());
    const std::int64_t now = next_bookmark_time();
    auto lease = TRY(acquire());
    return guarded([&]() -> BResult<Bookmark> {
        SQLite::Database& db = lease.db();
        Transaction tx(db);
        TRY(require_live_folder(db, parent));
        NewRow row;
        row.id = id;
        row.parent_id = parent;
        row.kind = kind;
        row.title = title;
        if (stored) {
            row.url = stored->url;
            row.url_key = stored->key;
        }
        // May renumber the siblings, so it has to share the transaction with the insert that uses
        // its result.
        row.position = renumber_siblings(db, parent, std::nullopt, input.index, now);
        row.created_at = now;
        row.updated_at = now;
        row.source = BookmarkSource::Orvane;
        row.favicon_url = icon;
        SQLite::Statement insert(db, insert_sql);
        insert_bookmark_row(insert, row);
        Bookmark result = TRY(get_live_bookmark(db, id));
        tx.commit();
        return result;
    });
}

BResult<Bookmark> BookmarkStore::update(const std::string& id, const BookmarkPatch& patch) {
    // Roots can be neither edited, moved nor removed, which is why add and import_nodes can count
    // on other_bookmarks_id as a parent.
    if (is_root_id(id)) return fail(BookmarkErrorCode::RootImmutable);
    const std::int64_t now = next_bookmark_time();
    auto lease = TRY(acquire());
    return guarded([&]() -> BResult<Bookmark> {
        SQLite::Database& db = lease.db();
        Transaction tx(db);
        Bookmark row = TRY(get_live_bookmark(db, id));
        if (patch.title) {
            row.title = TRY(check_bookmark_title(*patch.title));
            if (row.kind == BookmarkKind::Folder && row.title.empty()) {
                return fail(BookmarkErrorCode::InvalidInput, "a folder needs a title");
            }
        }
        // The UPDATE below writes every editable column, so the key is worked out from the stored
        // url even when the patch leaves the url alone. Otherwise a change of title would clear
        // url_key and by_url would lose the row.
        std::optional<std::string> key;
        if (row.url) {
            if (const auto parsed = parse_bookmark_url(*row.url)) key = url_key_from_url(*parsed);
        }
        if (patch.url) {
            if (row.kind == BookmarkKind::Folder) return fail(BookmarkErrorCode::InvalidInput, "a folder has no url");
            StoredUrl stored = TRY(bookmark_url_key(*patch.url));
            row.url = std::move(stored.url);
            key = std::move(stored.key);
        }
        // An icon left out of the patch stays as it is. One that is given is replaced by what
        // clean_favicon_url returns, even if that is no icon.
        if (patch.favicon_url) row.favicon_url = clean_favicon_url(patch.favicon_url);
        SQLite::Statement st(db,
                             "UPDATE bookmarks SET title = ?2, url = ?3, url_key = ?4, search_key = ?5, "
                             "favicon_url = ?6, updated_at = ?7\n             WHERE id = ?1");
        st.bind(1, id);
        st.bind(2, row.title);
        bind_optional(st, 3, row.url);
        bind_optional(st, 4, key);
        st.bind(5, bookmark_search_key(row.title, row.url));
        bind_optional(st, 6, row.favicon_url);
        st.bind(7, now);
        st.exec();
        // An index alone moves the row within its present folder; a parent alone puts it last in
        // the new one. A refused move returns here and also rolls back the title and url written
        // above.
        if (patch.parent_id || patch.index) {
            const std::string target =
                patch.parent_id.value_or(row.parent_id.value_or(std::string(other_bookmarks_id)));
            TRY(move_bookmark(db, id, target, patch.index, now));
        }
        Bookmark result = TRY(get_live_bookmark(db, id));
        tx.commit();
        return result;
    });
}

BResult<Bookmark> BookmarkStore::move(const std::string& id, const std::string& parent_id,
                                      std::optional<std::uint64_t> index) {
    if (is_root_id(id)) return fail(BookmarkErrorCode::RootImmutable);
    const std::int64_t now = next_bookmark_time();
    auto lease = TRY(acquire());
    return guarded([&]() -> BResult<Bookmark> {
        SQLite::Database& db = lease.db();
        Transaction tx(db);
        // move_bookmark checks only the target folder, and its UPDATE does not look at deleted_at,
        // so the row itself has to be checked here.
        TRY(get_live_bookmark(db, id));
        TRY(move_bookmark(db, id, parent_id, index, now));
        Bookmark result = TRY(get_live_bookmark(db, id));
        tx.commit();
        return result;
    });
}

BResult<ImportResult> BookmarkStore::import_nodes(std::vector<ImportNode> nodes, const std::string& folder_title,
                                                  BookmarkSource source) {
    auto lease = TRY(acquire());
    return guarded([&]() -> BResult<ImportResult> {
        SQLite::Database& db = lease.db();
        // The duplicate check and all inserts share this transaction, so an import is stored whole
        // or not at all, and no other process can add a link between the two.
        Transaction tx(db);
        std::unordered_set<std::string> seen;
        {
            // Only live rows count, so a link that was deleted earlier can be imported again.
            SQLite::Statement keys(db, "SELECT url_key FROM bookmarks WHERE deleted_at IS NULL AND url_key IS NOT NULL");
            while (keys.executeStep()) seen.insert(keys.getColumn(0).getString());
        }
        ImportCounts counts;
        std::vector<ImportNode> cleaned = prepare_import_nodes(std::move(nodes), seen, counts);
        ImportResult result;
        result.skipped_duplicates = counts.duplicates;
        result.skipped_unsupported = counts.unsupported;
        if (cleaned.empty()) return result;  // the transaction rolls back: nothing was written

        const std::int64_t now = next_bookmark_time();
        const std::string folder_id = TRY(new_bookmark_id());
        SQLite::Statement insert(db, insert_sql);
        NewRow folder;
        folder.id = folder_id;
        folder.parent_id = std::string(other_bookmarks_id);
        folder.kind = BookmarkKind::Folder;
        folder.title = std::string(base::truncate_chars(base::trim_white_space(folder_title), max_title_chars));
        // Without an index this takes the last place under the other bookmarks and never renumbers
        // the folders already there.
        folder.position = renumber_siblings(db, folder.parent_id, std::nullopt, std::nullopt, now);
        folder.created_at = now;
        folder.updated_at = now;
        folder.source = source;
        insert_bookmark_row(insert, folder);
        result.folders = 1;

        // Folders still to be written, each with the id its children need as parent. The parent's
        // row is always inserted first. The order in which folders are taken does not matter,
        // because a position depends only on the place in its own list.
        std::vector<std::pair<std::string, std::vector<ImportNode>>> pending;
        pending.emplace_back(folder_id, std::move(cleaned));
        while (!pending.empty()) {
            // Moved out before pop_back destroys the entry, and because emplace_back below may
            // move the vector's contents.
            auto [parent, children] = std::move(pending.back());
            pending.pop_back();
            for (std::size_t j = 0; j < children.size(); ++j) {
                ImportNode& node = children[j];
                NewRow row;
                row.id = TRY(new_bookmark_id());
                row.parent_id = parent;
                row.kind = node.folder ? BookmarkKind::Folder : BookmarkKind::Bookmark;
                row.title = std::move(node.title);
                // The parent is new and empty, so the children can simply take 1, 2, 3 in source
                // order.
                row.position = as_position(j) + 1.0;
                // A date before 1990 or later than now is taken as unusable, and the row gets the
                // import's own time. A date_added of 0, for example, becomes now.
                const bool dated = node.date_added && *node.date_added >= oldest_import_date_ms && *node.date_added <= now;
                row.created_at = dated ? *node.date_added : now;
                row.updated_at = now;
                row.source = source;
                if (node.folder) {
                    // Counts on from the 1 set for the import folder: a source with one folder of
                    // two links and a third link beside it ends with folders = 2 and added = 3.
                    ++result.folders;
                    pending.emplace_back(row.id, std::move(node.children));
                } else {
                    ++result.added;
                    row.url = std::move(node.url);
                    row.url_key = std::move(node.url_key);
                    row.favicon_url = std::move(node.favicon_url);
                }
                insert_bookmark_row(insert, row);
            }
        }
        tx.commit();
        // Set only after the commit, so a result that names a folder always means the folder was
        // stored.
        result.folder_id = folder_id;
        return result;
    });
}

namespace {

// Process-wide because every bookmark command borrows the one store and its one connection.
struct StoreCell {
    // Held during the whole opening, while open is the only thing readers look at, so a store that
    // is already there is handed out without this lock.
    std::mutex opening;
    std::atomic<std::shared_ptr<BookmarkStore>> open;
};

StoreCell& store_cell() {
    // Built on first use, which C++ makes safe between threads, and it lasts until the process
    // ends, so the blocking task may hold a reference to it.
    static StoreCell cell;
    return cell;
}

}  // namespace

boost::asio::awaitable<BResult<std::shared_ptr<BookmarkStore>>> open_bookmarks_store() {
    StoreCell& cell = store_cell();
    // The usual path: a store that is already open is returned without a trip to the blocking
    // pool.
    if (auto store = cell.open.load()) co_return store;
    co_return co_await base::run_blocking([&cell]() -> BResult<std::shared_ptr<BookmarkStore>> {
        // One opener at a time; the others wait here and find the store open, or try themselves.
        const std::lock_guard lock(cell.opening);
        // Asked again under the lock, since another caller may have opened the store while this
        // one waited. Without it a second store would get its own connection and its own clock.
        if (auto store = cell.open.load()) return store;
        const auto dir = base::data_dir();
        if (!dir) return fail(BookmarkErrorCode::Io, "no data directory");
        auto opened = BookmarkStore::open(*dir / "bookmarks.sqlite");
        // The cell stays empty after a failure, so the next call tries to open the file again.
        if (!opened) return std::unexpected(std::move(opened).error());
        std::shared_ptr<BookmarkStore> store = std::move(*opened);
        cell.open.store(store);
        return store;
    });
}

void reset_bookmarks_store_for_testing() {
    StoreCell& cell = store_cell();
    // Waits for an opening in progress. Without the lock that opener could put its store into the
    // cell after it had been cleared.
    const std::lock_guard lock(cell.opening);
    // A command still running keeps the store it borrowed: it closes when the last of them ends.
    cell.open.store(nullptr);
}

}  // namespace orvane::bookmarks
