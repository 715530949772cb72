/*
 * Runs a bookmark store against a real SQLite file and checks what callers see: ordering, time
 * stamps, error codes, search results and JSON text. The fixture opens a store on a database in
 * its own temporary directory, and tests drive it through add, update, move, remove and
 * import_nodes, then read back with list, tree, search or by_url. Where a state can't be reached
 * through those calls, raw() edits the same file over a second connection, sometimes after the
 * store is closed so that reopening is tested too. The last tests compare tree_json_text with
 * nlohmann's output byte for byte, two of them on trees built in memory.
 */
#include "bookmarks/store.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <thread>

#include "bookmark_test_support.h"

namespace orvane::bookmarks {
namespace {

using testing_support::folder;
using testing_support::link;
using testing_support::open_store;
using testing_support::TempDir;

// Held as std::string so the root ids can be joined into SQL text and compared with the ids and
// parent ids of rows.
const std::string bar(bookmarks_bar_id);
const std::string other(other_bookmarks_id);

// GoogleTest builds a new fixture object per test, so rows, edits and schema changes made in one
// test don't reach the next.
class BookmarkStoreTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir.path() / "data" / "bookmarks.sqlite"; }
    void SetUp() override {
        store = open_store(file());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use store
        // without a null check of their own.
        ASSERT_TRUE(store);
    }
    // Passing nullopt gives the live rows; a number gives rows changed after that stamp, deleted
    // ones included. A failed list call becomes an empty vector, so it shows up as missing rows in
    // the caller's expectation.
    std::vector<Bookmark> rows(std::optional<std::int64_t> since) {
        auto listed = store->list(since);
        return listed ? std::move(*listed) : std::vector<Bookmark>{};
    }
    std::vector<Bookmark> found(std::string_view q, std::optional<std::uint64_t> limit) {
        auto listed = store->search(q, limit);
        return listed ? std::move(*listed) : std::vector<Bookmark>{};
    }
    // Keeps the order that list returns, so comparing the result with a vector checks sibling
    // order as well as membership. Deleted children don't appear, because rows(nullopt) leaves
    // them out.
    std::vector<std::string> titles_under(const std::string& parent) {
        std::vector<std::string> out;
        for (const Bookmark& b : rows(std::nullopt)) {
            if (b.parent_id == parent) out.push_back(b.title);
        }
        return out;
    }
    // Returns -1 when no live row has the id. The positions looked up in these tests are 0 or
    // more, so a missing row can't pass for a correct one.
    double position_of(const std::string& id) {
        for (const Bookmark& b : rows(std::nullopt)) {
            if (b.id == id) return b.position;
        }
        return -1;
    }
    std::string add_link(const std::string& title, std::optional<std::string> parent = {}, std::optional<std::uint64_t> index = {}) {
        const auto added = store->add(link(title, "https://" + title + ".example/", std::move(parent), index));
        // The streamed message is evaluated only when the check fails, so error() isn't called on
        // a successful result. EXPECT is used because ASSERT needs a function returning void.
        EXPECT_TRUE(added) << message(added.error());
        return added ? added->id : "";
    }
    std::string add_folder(const std::string& title, std::optional<std::string> parent = {}) {
        const auto added = store->add(folder(title, std::move(parent)));
        EXPECT_TRUE(added) << message(added.error());
        return added ? added->id : "";
    }
    // Writes straight into the file, as another tool (or damage) would.
    void raw(const std::string& sql) {
        // This second connection closes when the function returns, so the edit is committed before
        // the next store call. The SQL bypasses the store's own rules: no trimming, no new
        // updated_at and no rebuilt search_key unless the statement sets them.
        SQLite::Database db(file(), SQLite::OPEN_READWRITE);
        db.exec(sql);
    }

    // Declared before store, so it is destroyed after it: the database is closed before the
    // directory object goes away.
    TempDir dir;
    std::unique_ptr<BookmarkStore> store;
};

TEST_F(BookmarkStoreTest, NewStoreHasTheTwoRoots) {
    const auto tree = store->tree();
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->size(), 2u);
    EXPECT_EQ((*tree)[0].bookmark.title, "Bookmarks bar");
    EXPECT_EQ((*tree)[0].bookmark.position, 1.0);
    EXPECT_EQ((*tree)[1].bookmark.title, "Other bookmarks");
    EXPECT_EQ((*tree)[0].bookmark.created_at, (*tree)[1].bookmark.created_at);
    // WAL mode is recorded in the database file, so a separate connection can see it. The search
    // key is the lower-case form of the title, which search relies on to ignore case.
    SQLite::Database db(file(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), 1);
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
    EXPECT_EQ(db.execAndGet("SELECT search_key FROM bookmarks WHERE id = '" + bar + "'").getString(), "bookmarks bar");
}

// The purge happens on opening, so the store is closed, the rows are aged by hand, and the store
// is opened again.
TEST_F(BookmarkStoreTest, ReopeningKeepsEditedRootsAndPurgesOldDeletions) {
    const std::string id = add_link("old");
    const std::string recent = add_link("recent");
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    store.reset();
    raw("UPDATE bookmarks SET title = 'Mine' WHERE id = '" + bar + "'");
    // 7'776'000'000 ms is 90 days of 86'400'000 ms. This row is one minute past that limit and
    // must go; the other is one hour short of it and must stay.
    raw("UPDATE bookmarks SET deleted_at = " + std::to_string(now - 7'776'000'000 - 60'000) + " WHERE id = '" + id + "'");
    // Well inside the 90 days, whatever the clock does between here and the purge.
    raw("UPDATE bookmarks SET deleted_at = " + std::to_string(now - 7'776'000'000 + 3'600'000) + " WHERE id = '" + recent + "'");
    store = open_store(file());
    ASSERT_TRUE(store);
    // Listing since 0 includes deleted rows, so an id missing here was really removed from the
    // table and not just marked. A plain list would hide both rows and prove nothing.
    const auto changed = store->list(0).value();
    std::set<std::string> ids;
    for (const auto& b : changed) ids.insert(b.id);
    EXPECT_FALSE(ids.contains(id));
    EXPECT_TRUE(ids.contains(recent));
    // Opening must not write the default titles over roots that already exist.
    EXPECT_EQ(store->tree().value()[0].bookmark.title, "Mine");
}

TEST_F(BookmarkStoreTest, NewerSchemaIsRefusedAndLeftUnchanged) {
    // The store is closed first so that raw() holds the last connection. SQLite then folds the WAL
    // into the main file on close, which makes the size read below a settled value to compare
    // with.
    store.reset();
    raw("PRAGMA user_version = 2");
    const auto before = std::filesystem::file_size(file());
    const auto opened = BookmarkStore::open(file());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, BookmarkErrorCode::Storage);
    EXPECT_NE(opened.error().text.find("newer"), std::string::npos);
    SQLite::Database db(file(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), 2);
    EXPECT_EQ(std::filesystem::file_size(file()), before);
}

TEST_F(BookmarkStoreTest, ClockIsStrictlyIncreasing) {
    std::vector<std::int64_t> stamps;
    std::mutex m;
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                // The stamp is taken outside the lock so the four threads really compete inside
                // next_bookmark_time. The vector may therefore be out of issue order, which is why
                // the check is for 4000 distinct values and not for a sorted sequence.
                const auto s = store->next_bookmark_time();
                const std::lock_guard lock(m);
                stamps.push_back(s);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::int64_t>(stamps.begin(), stamps.end()).size(), stamps.size());
}

TEST_F(BookmarkStoreTest, AddAppliesTheInputRules) {
    // Title and url are both trimmed and the scheme is lowered, but the path keeps its case:
    // /Feed/ stays /Feed/. With no parent given, the row goes under the other root.
    NewBookmark news = link("  News  ", " FILE:///C:/Feed/ ");
    const auto added = store->add(news);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->title, "News");
    EXPECT_EQ(added->url, "file:///C:/Feed/");
    EXPECT_EQ(added->parent_id, other);
    EXPECT_EQ(added->created_at, added->updated_at);
    EXPECT_EQ(added->source, BookmarkSource::Orvane);

    struct Case {
        NewBookmark input;
        BookmarkError error;
    };
    // A folder is refused as soon as its url field is set, whatever it holds. The next input
    // breaks two rules, a blank title and a url, and pins down that the url error is the one
    // reported.
    NewBookmark folder_with_url = folder("F");
    folder_with_url.url = "";
    NewBookmark blank_folder_with_url = folder("   ");
    blank_folder_with_url.url = "https://a.example";
    NewBookmark no_url;
    no_url.title = "x";
    // The comparison below covers the text as well as the code, so rewording one of the store's
    // messages breaks these cases.
    const Case cases[] = {
        {folder_with_url, {BookmarkErrorCode::InvalidInput, "a folder has no url"}},
        {folder("   "), {BookmarkErrorCode::InvalidInput, "a folder needs a title"}},
        {blank_folder_with_url, {BookmarkErrorCode::InvalidInput, "a folder has no url"}},
        {no_url, {BookmarkErrorCode::InvalidInput, "a bookmark needs a url"}},
        {link("x", "https://a.example", added->id), {BookmarkErrorCode::NotAFolder, ""}},
        {link("x", "https://a.example", ""), {BookmarkErrorCode::NotFound, ""}},
        {link("x", "mailto:x@y.example"), {BookmarkErrorCode::InvalidInput, "not a supported url (http, https, file or ftp)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(message(c.error));
        const auto r = store->add(c.input);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    const auto untitled = store->add(link("", "https://empty-title.example"));
    ASSERT_TRUE(untitled);
    EXPECT_EQ(untitled->title, "");
    // The refused inputs left no rows behind: just the two successful adds are listed, in the
    // order they were made. An empty title is allowed for a link, though not for a folder.
    EXPECT_EQ(titles_under(other), (std::vector<std::string>{"News", ""}));
}

TEST_F(BookmarkStoreTest, PositionsMidpointsAndRenumbering) {
    // Appending takes the last position plus 1, an insert takes the midpoint of its neighbours,
    // and an insert at the front takes the first position minus 1. So mid lands at (1 + 2) / 2 =
    // 1.5, first at 1 - 1 = 0, and index 1000 counts as the end, giving 2 + 1 = 3.
    const std::string f = add_folder("F", bar);
    const std::string a = add_link("a", f);
    EXPECT_EQ(position_of(a), 1.0);
    const std::string b = add_link("b", f);
    EXPECT_EQ(position_of(b), 2.0);
    const std::string mid = add_link("mid", f, 1);
    EXPECT_EQ(position_of(mid), 1.5);
    const std::string first = add_link("first", f, 0);
    EXPECT_EQ(position_of(first), 0.0);
    const std::string last = add_link("last", f, 1000);
    EXPECT_EQ(position_of(last), 3.0);
    EXPECT_EQ(titles_under(f), (std::vector<std::string>{"first", "a", "mid", "b", "last"}));

    // Equal neighbours leave no room: every other live child is renumbered 1, 2, 3 … in order.
    raw("UPDATE bookmarks SET position = 2.0 WHERE id IN ('" + a + "', '" + mid + "')");
    // The index counts siblings without the moved row. Leaving out b, the order is first 0, two
    // rows at 2 and last 3, so index 2 falls between the two equal rows. They become 2 and 3 after
    // renumbering, and b gets 2.5.
    const auto between = store->move(b, f, 2);
    ASSERT_TRUE(between);
    // Rows with equal positions are ordered by id, and the ids differ from run to run, so the test
    // works out which of the two comes first.
    const std::string lo = std::min(a, mid);
    const std::string hi = std::max(a, mid);
    EXPECT_EQ(position_of(first), 1.0);
    EXPECT_EQ(position_of(lo), 2.0);
    EXPECT_EQ(position_of(hi), 3.0);
    EXPECT_EQ(position_of(last), 4.0);
    EXPECT_EQ(between->position, 2.5);
    // Renumbered siblings carry the same updated_at as the moved row, so a caller asking for
    // changes since an earlier stamp gets their new positions too.
    for (const Bookmark& row : rows(std::nullopt)) {
        if (row.parent_id == f) {
            EXPECT_EQ(row.updated_at, between->updated_at) << row.title;
        }
    }
    // A gap of at most 0.000001 is renumbered too.
    raw("UPDATE bookmarks SET position = 1.0000005 WHERE id = '" + lo + "'");
    // first is at 1.0 and lo at 1.0000005, a gap of 0.0000005. The rows other than last become
    // first 1, lo 2, b 3 and hi 4, and last lands at 1.5.
    ASSERT_TRUE(store->move(last, f, 1));
    EXPECT_EQ(position_of(last), 1.5);
    const std::string lo_title = lo == a ? "a" : "mid";
    const std::string hi_title = hi == a ? "a" : "mid";
    EXPECT_EQ(titles_under(f), (std::vector<std::string>{"first", "last", lo_title, "b", hi_title}));
    EXPECT_EQ(position_of(lo), 2.0);
}

// The folders nest as outer > inner > deep, with page in deep, so the loop check is tried at the
// folder itself, one level down and two levels down.
TEST_F(BookmarkStoreTest, MoveChecksTargetAndLoops) {
    const std::string outer = add_folder("outer");
    const std::string inner = add_folder("inner", outer);
    const std::string deep = add_folder("deep", inner);
    const std::string page = add_link("page", deep);
    struct Case {
        std::string id, parent;
        BookmarkErrorCode code;
    };
    // These cases also fix which check wins. Moving a root fails as RootImmutable even when the
    // target doesn't exist, and moving a link into itself reports NotAFolder, not InvalidMove.
    const Case cases[] = {
        {bar, other, BookmarkErrorCode::RootImmutable},
        {other, "nowhere", BookmarkErrorCode::RootImmutable},
        {outer, outer, BookmarkErrorCode::InvalidMove},
        {outer, inner, BookmarkErrorCode::InvalidMove},
        {outer, deep, BookmarkErrorCode::InvalidMove},
        {page, page, BookmarkErrorCode::NotAFolder},
        {page, "nowhere", BookmarkErrorCode::NotFound},
        {"nowhere", bar, BookmarkErrorCode::NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + " -> " + c.parent);
        const auto r = store->move(c.id, c.parent, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code);
    }
    const auto moved = store->move(deep, bar, std::nullopt);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->parent_id, bar);
    // deep was moved out of inner just before, so page survives this removal. The NotFound that
    // follows is about the deleted target folder, not about page.
    ASSERT_TRUE(store->remove(inner));
    EXPECT_EQ(store->move(page, inner, std::nullopt).error().code, BookmarkErrorCode::NotFound);
}

TEST_F(BookmarkStoreTest, DamagedParentLoopsNeitherHangNorDuplicate) {
    const std::string a = add_folder("a");
    const std::string b = add_folder("b", a);
    const std::string page = add_link("page");
    // a and b point at each other: unreachable from the roots, and a walk up from b never ends.
    raw("UPDATE bookmarks SET parent_id = '" + b + "' WHERE id = '" + a + "'");
    // page isn't part of the loop, but the walk from the target b up towards a root goes b, a, b
    // and so on. The store has to notice this and return an error.
    const auto moved = store->move(page, b, std::nullopt);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, BookmarkErrorCode::InvalidInput);
    const auto tree = store->tree();
    ASSERT_TRUE(tree);
    EXPECT_EQ((*tree)[1].children.size(), 1u);  // only "page"
    const auto removed = store->remove(a);
    ASSERT_TRUE(removed);
    // The subtree walk from a reaches b and then a again; each id must be reported once, so the
    // count is 2.
    EXPECT_EQ(removed->size(), 2u);
}

TEST_F(BookmarkStoreTest, UpdateEditsAndMoves) {
    const std::string f = add_folder("F");
    const std::string g = add_folder("G", f);
    NewBookmark with_icon = link("page", "https://page.example/a/");
    with_icon.favicon_url = "https://page.example/i.png";
    const std::string page = store->add(with_icon)->id;

    BookmarkPatch rename;
    rename.title = "  Renamed ";
    rename.url = "https://PAGE.example/b#x";
    const auto edited = store->update(page, rename);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->title, "Renamed");
    EXPECT_EQ(edited->url, "https://page.example/b#x");
    EXPECT_EQ(edited->favicon_url, "https://page.example/i.png");
    EXPECT_EQ(store->by_url("https://page.example/b/").value().size(), 1u);

    BookmarkPatch clear_icon;
    clear_icon.favicon_url = "";
    EXPECT_EQ(store->update(page, clear_icon)->favicon_url, std::nullopt);

    BookmarkPatch folder_url;
    folder_url.title = "ok";
    folder_url.url = "https://a.example";
    // The title in this patch is valid and the url is not. The patch has to be refused as a whole,
    // and the titles checked further down show that F kept its name.
    EXPECT_EQ(store->update(f, folder_url).error(), (BookmarkError{BookmarkErrorCode::InvalidInput, "a folder has no url"}));
    // Two roots, F, G and page make five live rows.
    EXPECT_EQ(store->list(std::nullopt).value().size(), 5u);

    BookmarkPatch into_child;
    into_child.title = "new name";
    into_child.parent_id = g;
    // Here the edit is fine but the move would put F inside its own child G. The rename must not
    // survive the failed move, so F still appears under its old title below.
    EXPECT_EQ(store->update(f, into_child).error().code, BookmarkErrorCode::InvalidMove);
    EXPECT_EQ(titles_under(other), (std::vector<std::string>{"F", "Renamed"}));

    BookmarkPatch front;
    // An index without a parent_id reorders the row within the folder it is already in.
    front.index = 0;
    ASSERT_TRUE(store->update(page, front));
    EXPECT_EQ(titles_under(other), (std::vector<std::string>{"Renamed", "F"}));
    // An empty patch is refused on a root but accepted on an ordinary row, where it returns the
    // row with its title unchanged.
    EXPECT_EQ(store->update(bar, {}).error().code, BookmarkErrorCode::RootImmutable);
    const auto before = store->update(page, {});
    ASSERT_TRUE(before);
    EXPECT_EQ(before->title, "Renamed");
}

// The rows are 1198 links, three nested folders and the folder made by the import: 1198 + 3 + 1 =
// 1202. That makes the delete cover a large set and several levels at once.
TEST_F(BookmarkStoreTest, DeleteMarksTheSubtreeOnce) {
    std::vector<ImportNode> links;
    links.reserve(1198);
    for (int i = 0; i < 1198; ++i) links.push_back(ImportNode::link("l", "https://l" + std::to_string(i) + ".example/"));
    std::vector<ImportNode> nodes;
    nodes.push_back(ImportNode::make_folder("level0", {ImportNode::make_folder("level1", {ImportNode::make_folder("level2", std::move(links))})}));
    const auto imported = store->import_nodes(std::move(nodes), "F", BookmarkSource::Html);
    ASSERT_TRUE(imported);
    const std::string f = *imported->folder_id;
    std::vector<std::string> all;
    for (const Bookmark& b : rows(std::nullopt)) {
        if (!is_root_id(b.id)) all.push_back(b.id);
    }
    ASSERT_EQ(all.size(), 1202u);
    const auto removed = store->remove(f);
    ASSERT_TRUE(removed);
    // The removed folder's own id comes first. The rest are compared as sets, so their order is
    // left open.
    EXPECT_EQ(removed->front(), f);
    EXPECT_EQ(std::set<std::string>(removed->begin(), removed->end()), std::set<std::string>(all.begin(), all.end()));
    std::set<std::int64_t> stamps;
    for (const Bookmark& b : rows(0)) {
        if (b.deleted_at) {
            stamps.insert(*b.deleted_at);
            EXPECT_EQ(b.deleted_at, b.updated_at);
        }
    }
    // The whole subtree shares a single deletion stamp, which is also written to updated_at so
    // that the deletions show up in a list of changes.
    EXPECT_EQ(stamps.size(), 1u);
    EXPECT_EQ(store->remove(f).error().code, BookmarkErrorCode::NotFound);
    EXPECT_EQ(store->remove(bar).error().code, BookmarkErrorCode::RootImmutable);
    EXPECT_EQ(store->remove("00000000-0000-4000-8000-00000000000A").error().code, BookmarkErrorCode::NotFound);
    EXPECT_EQ(store->tree().value()[1].children.size(), 0u);
}

TEST_F(BookmarkStoreTest, ListSinceAndLookups) {
    const std::string a = add_link("a");
    const auto rows = store->list(std::nullopt).value();
    std::int64_t stamp = 0;
    for (const auto& b : rows) {
        if (b.id == a) stamp = b.updated_at;
    }
    // The bound is exclusive: a row stamped exactly at the given value is left out, and one less
    // brings it back. A caller can pass the last stamp it saw without getting that row again.
    EXPECT_TRUE(store->list(stamp).value().empty());
    EXPECT_EQ(store->list(stamp - 1).value().size(), 1u);
    EXPECT_EQ(store->by_url("  https://a.example#frag ").value().size(), 1u);
    // Text without a scheme gives an empty result, not an error, since value() would throw on a
    // failed call.
    EXPECT_TRUE(store->by_url("a.example").value().empty());
    EXPECT_TRUE(store->by_url("").value().empty());
    ASSERT_TRUE(store->remove(a));
    EXPECT_TRUE(store->by_url("https://a.example/").value().empty());
    // The deleted row is gone from address lookup but still listed as a change with deleted_at
    // set, so a caller that keeps its own copy can learn of the deletion.
    const auto changed = store->list(stamp).value();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_TRUE(changed[0].deleted_at);
}

TEST_F(BookmarkStoreTest, SearchIsAccentBlindAndLiteral) {
    const std::string f = add_folder("Café folder");
    ASSERT_TRUE(store->add(link("Café Déjà Vu", "https://menu.example/")));
    ASSERT_TRUE(store->add(link("cafe plain", "https://plain.example/", f)));
    ASSERT_TRUE(store->add(link("50%_off", "https://sale.example/")));
    ASSERT_TRUE(store->add(link("500 off", "https://other-sale.example/")));
    ASSERT_TRUE(store->add(link("back\\slash", "https://slash.example/")));
    auto titles = [&](std::string_view q, std::optional<std::uint64_t> limit = {}) {
        std::vector<std::string> out;
        for (const Bookmark& b : found(q, limit)) out.push_back(b.title);
        return out;
    };
    // Bookmarks before folders, then titles byte by byte without ASCII case ("cafe" < "café").
    EXPECT_EQ(titles("CAFÉ"), (std::vector<std::string>{"cafe plain", "Café Déjà Vu", "Café folder"}));
    // Each word must match somewhere in title or address, in no fixed order: "deja" comes from the
    // title and "menu" from the host. Extra spaces between words don't matter.
    EXPECT_EQ(titles("deja  MENU"), (std::vector<std::string>{"Café Déjà Vu"}));
    EXPECT_EQ(titles("%_"), (std::vector<std::string>{"50%_off"}));
    // If _ were a wildcard, as in SQL LIKE, "0_" would match both "50%_off" and "500 off". Taken
    // literally it matches neither, because the 0 in "50%_off" is followed by a percent sign.
    EXPECT_EQ(titles("0_"), std::vector<std::string>{});
    EXPECT_EQ(titles("\\"), (std::vector<std::string>{"back\\slash"}));
    EXPECT_TRUE(titles(" \t").empty());
    EXPECT_TRUE(titles("bookmarks").empty());  // the roots are never found
    // A limit of 0 is raised to 1. Without a limit the result stops at 50, and with 1000 all 65
    // matches come back: the 5 links added above plus these 60, the folder having no address to
    // match.
    EXPECT_EQ(titles("example", 0).size(), 1u);
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(store->add(link("n" + std::to_string(i), "https://n" + std::to_string(i) + ".example/")));
    EXPECT_EQ(titles("example").size(), 50u);
    EXPECT_EQ(titles("example", 1000).size(), 65u);
}

// Searches read a copy of the keys kept between calls; every kind of change must reach it.
TEST_F(BookmarkStoreTest, SearchSeesChangesFromThisStoreAndFromOtherWriters) {
    const std::string page = add_link("alpha");
    auto ids = [&](std::string_view q) {
        std::vector<std::string> out;
        for (const Bookmark& b : found(q, std::nullopt)) out.push_back(b.id);
        return out;
    };
    EXPECT_EQ(ids("alpha"), std::vector<std::string>{page});

    BookmarkPatch rename;
    rename.title = "beta";
    ASSERT_TRUE(store->update(page, rename));
    EXPECT_EQ(ids("alpha"), std::vector<std::string>{page});  // the address still says alpha
    EXPECT_EQ(ids("beta"), std::vector<std::string>{page});

    // Another connection commits: a title and key written outside this store.
    raw("UPDATE bookmarks SET title = 'gamma', search_key = 'gamma' WHERE id = '" + page + "'");
    EXPECT_TRUE(ids("beta").empty());
    ASSERT_EQ(found("gamma", std::nullopt).size(), 1u);
    EXPECT_EQ(found("gamma", std::nullopt)[0].title, "gamma");

    ASSERT_TRUE(store->remove(page));
    EXPECT_TRUE(ids("gamma").empty());
    // Undoing the deletion from outside must bring the row back into results, so dropping it from
    // the cached keys on remove can't be permanent.
    raw("UPDATE bookmarks SET deleted_at = NULL WHERE id = '" + page + "'");
    EXPECT_EQ(ids("gamma"), std::vector<std::string>{page});
}

TEST_F(BookmarkStoreTest, ImportWritesOneFolderWithoutDuplicates) {
    ASSERT_TRUE(store->add(link("stored", "https://stored.example/")));
    std::vector<ImportNode> nodes;
    nodes.push_back(ImportNode::make_folder("Bar", {ImportNode::link("one", "https://one.example/", 1'600'000'000'000),
                                                    ImportNode::link("two", "https://two.example/", 480'000'000'000),
                                                    ImportNode::link("three", "https://three.example/"),
                                                    ImportNode::make_folder("empty", {})}));
    nodes.push_back(ImportNode::link("dup", "https://STORED.example"));
    nodes.push_back(ImportNode::link("js", "javascript:alert(1)"));
    // nodes is passed without std::move because the same list is imported again below.
    const auto result = store->import_nodes(nodes, "Imported from Chrome (Work)", BookmarkSource::Chrome);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->added, 3u);
    // The two folders are the import's own and "Bar". The folder named "empty" isn't created,
    // which is why Bar has just three children. The stored address matches despite the capitals in
    // the host and the missing slash.
    EXPECT_EQ(result->folders, 2u);
    EXPECT_EQ(result->skipped_duplicates, 1u);
    EXPECT_EQ(result->skipped_unsupported, 1u);
    ASSERT_TRUE(result->folder_id);
    const auto tree = store->tree().value();
    const BookmarkNode& imported = tree[1].children.back();
    EXPECT_EQ(imported.bookmark.title, "Imported from Chrome (Work)");
    // The import folder goes after the link stored at position 1. Imported children are numbered
    // from 1 within their folder, so the third link is at 3.
    EXPECT_EQ(imported.bookmark.position, 2.0);
    EXPECT_EQ(imported.bookmark.source, BookmarkSource::Chrome);
    ASSERT_EQ(imported.children.size(), 1u);
    const auto& links = imported.children[0].children;
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].bookmark.created_at, 1'600'000'000'000);
    // A creation time that is too early is replaced by the time of the import, which makes it
    // equal to updated_at; a plausible one, as in links[0], is kept.
    EXPECT_EQ(links[1].bookmark.created_at, links[1].bookmark.updated_at);  // 1985 is before 1990
    EXPECT_EQ(links[2].bookmark.position, 3.0);

    // Everything already stored: nothing is written.
    const auto again = store->import_nodes(nodes, "again", BookmarkSource::Chrome);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->added, 0u);
    EXPECT_EQ(again->folders, 0u);
    // The four are one, two, three and the repeated stored link. With nothing left to add, no
    // folder is made either, so folder_id is empty and the root still has two children.
    EXPECT_EQ(again->skipped_duplicates, 4u);
    EXPECT_FALSE(again->folder_id);
    EXPECT_EQ(store->tree().value()[1].children.size(), 2u);
}

TEST_F(BookmarkStoreTest, FailedImportLeavesNothingBehind) {
    std::vector<ImportNode> nodes;
    nodes.reserve(50);
    for (int i = 0; i < 50; ++i) nodes.push_back(ImportNode::link("x", "https://x" + std::to_string(i) + ".example/"));
    const auto before = store->list(std::nullopt).value().size();
    // A trigger makes the 30th insert fail half-way through the import's transaction.
    raw("CREATE TABLE n(c INTEGER); INSERT INTO n VALUES (0);"
        "CREATE TRIGGER stop BEFORE INSERT ON bookmarks BEGIN UPDATE n SET c = c + 1;"
        " SELECT RAISE(ABORT, 'full') WHERE (SELECT c FROM n) > 30; END;");
    // The trigger lives in the file, so it also acts on the store's own connection. The counter
    // rises before each insert and aborts once it passes 30, well before the 50 links are in; the
    // unchanged row count then shows that the earlier inserts were rolled back.
    const auto result = store->import_nodes(nodes, "x", BookmarkSource::Html);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, BookmarkErrorCode::Storage);
    EXPECT_EQ(store->list(std::nullopt).value().size(), before);
}

// What the page received when the answer was built as a value tree and dumped: the hand-written text
// must be the same bytes.
std::string as_sent_through_the_value_tree(const std::vector<BookmarkNode>& tree) {
    // An indent of -1 gives compact output and the false keeps non-ASCII text as UTF-8. The
    // replace handler turns invalid bytes into U+FFFD, where the default handler would throw.
    return nlohmann::ordered_json(to_json(tree)).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The tree's answer is written as text; it must be the bytes the tree's JSON form gave on the wire,
// whatever the titles and addresses hold.
TEST_F(BookmarkStoreTest, TreeTextIsTheTreeAsSentBefore) {
    const std::string outer = add_folder("Outer \"quoted\" \\ folder");
    const std::string inner = add_folder("inner\ttab\nline", outer);
    add_folder("empty", inner);
    add_link("plain", inner);
    const std::string odd = add_link("odd", outer);
    add_link("last", outer);
    // Written with raw SQL because add requires a url for a link and chooses the position itself.
    // The new positions 0.1 for inner and 2.5 for odd keep the children of outer in the same
    // order.
    raw("UPDATE bookmarks SET title = 'ctl' || char(1) || char(31) || ' é 😀 \u2028', url = NULL, favicon_url = "
        "'https://i.example/f.ico', position = 2.5 WHERE id = '" + odd + "'");
    // The cast stores bytes that aren't valid UTF-8 as a title, so the writer's replacement of bad
    // bytes is also tested on text read back from the database.
    raw("UPDATE bookmarks SET title = CAST(X'61FF62C3' AS TEXT), position = -1e17 WHERE title = 'plain'");
    raw("UPDATE bookmarks SET position = 0.1 WHERE id = '" + inner + "'");
    const auto tree = store->tree();
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree_json_text(*tree), as_sent_through_the_value_tree(*tree));
    EXPECT_EQ(tree_json_text({}), "[]");
}

// Hostile texts in every text member, and positions of every size, written as nlohmann writes them.
TEST(TreeText, HostileTextsAndNumbersAreTheBytesTheValueTreeGave) {
    using namespace std::string_literals;
    // The s suffix matters for the text holding \0: as a plain literal it would be cut at that
    // byte. In the last entries the quote is byte 8, the backslash byte 9, and the two-byte
    // character fills bytes 16 and 17, across the edge between two words of eight.
    const std::string texts[] = {
        "",
        "plain",
        R"(quote " backslash \ slash /)",
        "\b\f\n\r\t"s,
        "nul \0 one \x01 us \x1f del \x7f"s,
        "accents é ñ, line separator \u2028, paragraph \u2029",
        "non-BMP 😀 𝄞 \U0010FFFF",
        "lone \xff byte, lone continuation \x80",
        "truncated at the end \xc3",
        "truncated \xe2\x82 before ASCII",
        "overlong \xc0\x80 and \xe0\x80\x80",
        "surrogate \xed\xa0\x80 half",
        "above U+10FFFF \xf4\x90\x80\x80 and \xf5",
        "four-byte cut \xf0\x9f\x98 then text",
        // Plain ASCII (copied as it stands) beside a byte that needs care at each side of a word of eight.
        "https://example.test/a/b?q=1&r=%20#frag",
        "delete \x7f alone",
        "1234567\"",
        "12345678\\",
        "123456789\x1f",
        "12345678abcdefg\xc3\xa9",
    };
    // Covers the sign of negative zero, the sizes around which number output may switch to an
    // exponent, the smallest double above zero, and fractions that need many digits.
    const double positions[] = {0.0,  -0.0, 1.0,  2.5,   -3.0,    0.1,    1e-4, 1e-5,    123456789.0,
                                1e15, 1e16, 1e17, -1e17, 1.5e300, 5e-324, 0.3,  1.0 / 3, 99999999999999.9};
    std::vector<BookmarkNode> roots(2);
    roots[0].bookmark.kind = BookmarkKind::Folder;
    roots[0].bookmark.deleted_at = -5;
    std::size_t p = 0;
    for (const std::string& text : texts) {
        BookmarkNode node;
        node.bookmark.id = text;
        node.bookmark.parent_id = text;
        node.bookmark.title = text;
        node.bookmark.url = text;
        node.bookmark.favicon_url = text;
        node.bookmark.source = BookmarkSource::Vivaldi;
        // There are 20 texts and 18 positions, so the index wraps and the 19th text uses 0.0
        // again. The loop further down writes every position once more on nodes with otherwise
        // default fields.
        node.bookmark.position = positions[p++ % std::size(positions)];
        node.bookmark.created_at = std::numeric_limits<std::int64_t>::min();
        node.bookmark.updated_at = std::numeric_limits<std::int64_t>::max();
        // The copy has to come before the move, since the node's contents are gone after it.
        // Giving both roots children checks the separators between siblings and between roots.
        roots[0].children.push_back(node);
        roots[1].children.push_back(std::move(node));
    }
    for (const double position : positions) {
        BookmarkNode node;
        node.bookmark.position = position;
        roots[1].children.back().children.push_back(std::move(node));
    }
    EXPECT_EQ(tree_json_text(roots), as_sent_through_the_value_tree(roots));
}

// A chain of folders far deeper than any stack frame budget is written without recursion.
TEST_F(BookmarkStoreTest, TreeTextOfADeepChain) {
    std::vector<BookmarkNode> roots(1);
    BookmarkNode* at = &roots[0];
    constexpr int depth = 200'000;
    for (int i = 0; i < depth; ++i) {
        at->children.resize(1);
        // The pointer stays valid because a children vector isn't resized again once the loop has
        // stepped into it.
        at = &at->children[0];
    }
    const std::string text = tree_json_text(roots);
    EXPECT_TRUE(text.starts_with(R"([{"children":[{"children":[)"));
    // One object per node: 200,000 nested nodes plus the root. Default nodes hold no text with a
    // brace in it, so counting braces counts objects.
    EXPECT_EQ(std::count(text.begin(), text.end(), '{'), depth + 1);
    EXPECT_TRUE(text.ends_with(R"("url":null}])")) << text.substr(text.size() - 80);
    // Freed a level at a time: the nodes' own destructors would recurse as deep as the chain.
    std::vector<BookmarkNode> rest = std::move(roots[0].children);
    while (!rest.empty()) {
        // The children are moved out before rest is overwritten, because that assignment destroys
        // the node that owns them. By then the node has no children, so its destructor goes no
        // deeper. Taking rest[0] is enough since each level holds a single node.
        std::vector<BookmarkNode> next = std::move(rest[0].children);
        rest = std::move(next);
    }
}

}  // namespace
}  // namespace orvane::bookmarks
