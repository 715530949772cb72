// The performance store: per-tab records, the page-load history and its eviction.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "capture/perf.h"

namespace orvane::capture {
namespace {

// With both flags set, either PerfReader may read a load, so tests that pass this exercise storage
// and eviction without visibility filtering the result.
constexpr PerfVisibility everyone{.agents = true, .drawer = true};

// An empty id is replaced by one made from ts, so 1000 gives d1000 and loads with different times
// count as different documents. A test that needs the same document at two times must pass the id
// itself.
PerfRecord load(std::string url, std::int64_t ts, std::string id = "") {
    PerfRecord r;
    r.url = std::move(url);
    r.ts = ts;
    r.id = id.empty() ? fmt::format("d{}", ts) : std::move(id);
    return r;
}

TEST(PerfStore, PageKeysIgnoreQueryFragmentCaseAndDefaultPort) {
    struct Case {
        const char* url;
        std::optional<std::string> key;
    };
    // A port is dropped only when it is the default of its own scheme. The dot segment in /a/./b
    // goes, the trailing slash of /a/ stays, a bare host gets a slash, and user and password do
    // not reach the key. A blob: URL is keyed by the address inside it.
    const Case cases[] = {
        {"http://Shop.Example:80/a/./b?q=1#top", "http://shop.example/a/b"},
        {"https://user:pw@shop.example:443", "https://shop.example/"},
        {"https://shop.example:8443/a/", "https://shop.example:8443/a/"},
        {"blob:https://shop.example/3f2a", "https://shop.example/3f2a"},
        {"about:blank", std::nullopt},
        {"data:text/html,x", std::nullopt},
        {"file:///tmp/a.html", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(page_key_of_url(c.url), c.key);
    }
}

TEST(PerfStore, RecordsJoinTheNavigationMarkOfTheirStart) {
    const std::vector<std::pair<std::uint64_t, std::int64_t>> marks = {{1, 1000}, {2, 2000}, {3, 3000}};
    EXPECT_EQ(nav_id_of_record(marks, 2002), 2u);  // within 2 ms
    // The tolerance also reaches ahead: 2998 lies before mark 3 at 3000 but only 2 ms away, so it
    // joins 3 rather than the older mark 2.
    EXPECT_EQ(nav_id_of_record(marks, 2998), 3u);
    EXPECT_EQ(nav_id_of_record(marks, 2500), 2u);  // the newest at or before
    EXPECT_EQ(nav_id_of_record(marks, 500), 1u);   // else the oldest
    EXPECT_EQ(nav_id_of_record({}, 500), std::nullopt);
}

TEST(PerfStore, TabListsKeepOneRecordPerDocument) {
    PerfStore store;
    store.store_perf_records("t1", {load("about:blank", 1, "a"), load("http://h/x", 2, "b")}, everyone);
    PerfRecord again = load("http://h/x", 2, "b");
    again.phase = PerfPhase::final;
    // Document b is already stored and comes twice more in one batch, first final, then loading.
    // Duplicates must collapse against the list and within the batch.
    store.store_perf_records("t1", {again, load("http://h/x", 2, "b")}, everyone);
    auto records = store.tab_perf_records("t1");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].id, "b");
    EXPECT_EQ(records[1].phase, PerfPhase::loading);  // the last version, at the first one's place

    for (int i = 0; i < 60; ++i) store.store_perf_records("t1", {load("http://h/x", 1000 + i * 10)}, everyone);
    records = store.tab_perf_records("t1");
    ASSERT_EQ(records.size(), 50u);
    // The sixty loads run from 1000 to 1590. Keeping the last 50 drops the two old records and the
    // first ten loads, so the front is i = 10, or 1000 + 100.
    EXPECT_EQ(records.front().ts, 1100);
    EXPECT_TRUE(store.tab_perf_records("t9").empty());

    // about: pages stay in the tab's list but leave no history.
    EXPECT_TRUE(store.previous_page_loads("about:blank", 5, PerfReader::agents).empty());
    store.forget_tab("t1");
    EXPECT_TRUE(store.tab_perf_records("t1").empty());
    // Of the 61 loads recorded for this page, 20 come back although 50 are asked for. The query
    // does not matter, since both addresses share one page key.
    EXPECT_EQ(store.previous_page_loads("http://h/x?other", 50, PerfReader::agents).size(), 20u);  // the history keeps the loads
    store.clear_perf_store();
    EXPECT_TRUE(store.previous_page_loads("http://h/x", 5, PerfReader::agents).empty());
}

TEST(PerfStore, EachReaderSeesOnlyTheLoadsVisibleToIt) {
    PerfStore store;
    store.store_perf_records("hidden", {load("http://h/p", 100)}, PerfVisibility{.agents = false, .drawer = true});
    store.store_perf_records("shared", {load("http://h/p", 200)}, everyone);
    EXPECT_TRUE(store.tab_perf_records("hidden").empty()) << "agents never read a tab not shared with them";
    ASSERT_EQ(store.previous_page_loads("http://h/p", 5, PerfReader::agents).size(), 1u);
    EXPECT_EQ(store.previous_page_loads("http://h/p", 5, PerfReader::agents)[0].tabId, "shared");
    EXPECT_EQ(store.previous_page_loads("http://h/p", 5, PerfReader::drawer).size(), 2u);
    // The limit counts the loads the reader may read.
    EXPECT_EQ(store.previous_page_loads("http://h/p", 1, PerfReader::agents)[0].tabId, "shared");

    // The same load seen again once the tab is shared keeps its drawer reader and gains the agents.
    store.store_perf_records("hidden", {load("http://h/p", 101)}, PerfVisibility{.agents = true, .drawer = false});
    // 101 is within 2 ms of the same tab's load at 100, so the two merge and their flags are
    // joined. Replacing the flags would take the load away from the drawer.
    EXPECT_EQ(store.previous_page_loads("http://h/p", 5, PerfReader::agents).size(), 2u);
    EXPECT_EQ(store.previous_page_loads("http://h/p", 5, PerfReader::drawer).size(), 2u);
    // The two records have different ids, d100 and d101, so a size of 1 shows that the drawer-only
    // one does not turn up in the tab's list after sharing.
    EXPECT_EQ(store.tab_perf_records("hidden").size(), 1u);
}

TEST(PerfHistory, SameLoadWithinTwoMillisecondsIsUpdatedInPlace) {
    PerfHistory history;
    history.record_load("t1", load("http://h/p", 100), everyone);
    PerfRecord near = load("http://h/p", 102);
    near.phase = PerfPhase::loaded;
    history.record_load("t1", near, everyone);
    history.record_load("t2", load("http://h/p", 100), everyone);
    // The stored time has moved to 102 by now, so 105 is 3 ms away and starts a load of its own.
    history.record_load("t1", load("http://h/p", 105), everyone);
    const auto loads = history.previous_loads("http://h/p", 0, PerfReader::agents);
    ASSERT_EQ(loads.size(), 1u);  // a limit of 0 counts as 1
    EXPECT_EQ(loads[0].ts, 105);
    const auto all = history.previous_loads("http://h/p#x", 5, PerfReader::agents);
    ASSERT_EQ(all.size(), 3u);
    // Loads are ordered by when they were first recorded, latest first, not by ts: 105, then t2's
    // 100, then the updated entry, which kept its place although 102 is above 100.
    EXPECT_EQ(all[2].phase, PerfPhase::loaded);
    EXPECT_EQ(all[2].ts, 102);
    EXPECT_EQ(history.queued_keys(), 3u);  // the update queued nothing
}

// Reloading queues the same key again and again, so the key that falls off the front can belong to
// the page just loaded. Its loads must survive that, and checking after each reload shows the
// exact step where they would be lost.
TEST(PerfHistory, APageReloadedThreeHundredTimesKeepsItsRecentLoads) {
    PerfHistory history;
    history.record_load("t1", load("http://h/other", 1), everyone);
    for (int i = 0; i < 300; ++i) {
        history.record_load("t1", load("http://h/page", 1000 + i * 10), everyone);
        const auto loads = history.previous_loads("http://h/page", 20, PerfReader::agents);
        ASSERT_FALSE(loads.empty()) << "after reload " << i;
        ASSERT_EQ(loads.front().ts, 1000 + i * 10) << "the load just recorded is kept";
    }
    EXPECT_EQ(history.previous_loads("http://h/page", 50, PerfReader::agents).size(), 20u);
    EXPECT_LE(history.queued_keys(), PerfHistory::max_queued_keys);
    // The page loaded once long ago went once its key reached the front of the queue.
    EXPECT_TRUE(history.previous_loads("http://h/other", 5, PerfReader::agents).empty());
}

TEST(PerfHistory, TheLeastRecentlyLoadedPageGoesWhenTheQueueIsFull) {
    PerfHistory history;
    for (int i = 0; i < 200; ++i) history.record_load("t1", load(fmt::format("http://h/p{}", i), i * std::int64_t{10}), everyone);
    history.record_load("t1", load("http://h/p0", 5000), everyone);  // p0 is loaded again: p1 is now the oldest
    // Two loads after the queue was full push two keys off the front. The first is p0's, whose
    // page stays with both loads because its key is queued again further back. The second is p1's,
    // which has no later entry, so the page goes.
    history.record_load("t1", load("http://h/new", 6000), everyone);
    EXPECT_EQ(history.previous_loads("http://h/p0", 5, PerfReader::agents).size(), 2u);
    EXPECT_TRUE(history.previous_loads("http://h/p1", 5, PerfReader::agents).empty());
    EXPECT_EQ(history.previous_loads("http://h/new", 5, PerfReader::agents).size(), 1u);
    EXPECT_EQ(history.previous_loads("http://h/p2", 5, PerfReader::agents).size(), 1u);
}

}  // namespace
}  // namespace orvane::capture
