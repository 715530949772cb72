// The drawer's feed: how drains merge into a tab's requests, console entries, navigations and
// page-load records, and the JSON forms the drawer reads.
#include <gtest/gtest.h>

#include <string>

#include "base/json_write.h"
#include "capture/errors.h"
#include "capture/feed.h"

namespace orvane::capture {
namespace {

using nlohmann::json;
// DrawerForms writes this value out in its expected JSON, so changing it here breaks those
// strings.
constexpr std::int64_t t0 = 1'760'000'000'000;

// Wraps a FeedStore for the single tab "t" and plays the part of the caller that numbers entries.
// The drains and the store draw from one counter, so their sequence numbers share one order. The
// store's callback holds this object's address, so a Feed must not be copied or moved once built.
struct Feed {
    std::uint64_t counter = 0;
    bool agents = true;  // whether agents may read the tab's page loads
    FeedStore store{[this] { return ++counter; }};

    // Takes the drain by value, so the numbers land on a copy and a test can reuse its own
    // entries. Navigations are sorted by time and numbered first, then pending, finished and
    // console entries; a request that is both pending and finished in one drain therefore gets its
    // higher number from the finished report. With full set to false the store is told to keep
    // errors and navigations rather than the full record.
    FeedDelta page(PageDrain drain, bool full = true, ErrorLinks links = {}) {
        std::ranges::stable_sort(drain.navs, {}, &NavMark::ts);
        for (auto& m : drain.navs) m.seq = ++counter;
        for (auto& e : drain.pend) e.seq = ++counter;
        for (auto& e : drain.net) e.seq = ++counter;
        for (auto& e : drain.con) e.seq = ++counter;
        return store.ingest_network_console("t", drain, full, std::move(links), agents);
    }
    // Files engine timings, and a performance snapshot if given, under a fixed time of t0 +
    // 10'000, so results do not depend on the clock.
    FeedDelta resources(std::vector<NetEntry> entries, std::optional<json> perf = std::nullopt) {
        ResourceDrain drain;
        drain.resources = std::move(entries);
        for (auto& e : drain.resources) e.seq = ++counter;
        drain.perf = std::move(perf);
        return store.ingest_resource_entries("t", drain, t0 + 10'000, agents);
    }
    // A cursor of 0 and no limit return everything the tab holds, in list order.
    std::vector<FeedRequest> requests() const { return store.list_network_since("t", 0, std::nullopt).first; }
    std::vector<FeedConsoleEntry> console() const { return store.list_console_since("t", 0, std::nullopt).first; }
};

NetEntry request(std::string rid, std::int64_t ts, std::uint16_t status = 200) {
    NetEntry e;
    e.kind = NetKind::fetch;
    e.method = "GET";
    // The address must be built before rid is moved into the entry on the next line; the other way
    // round it could end in an empty name.
    e.url = "http://127.0.0.1/api/" + rid;
    e.rid = std::move(rid);
    e.ts = ts;
    e.status = status;
    e.duration_ms = 20;
    return e;
}

// Builds a timing as the web engine would report it: no status, and detailed left unset. The feed
// shows such a timing as restricted, and the 300 transferred bytes become the request's size.
NetEntry timing_entry(std::string url, std::string initiator, std::int64_t ts = t0) {
    NetEntry e;
    e.kind = NetKind::resource;
    e.url = std::move(url);
    e.ts = ts;
    e.duration_ms = 5;
    e.timing = ResourceTiming{};
    e.timing->initiator_type = std::move(initiator);
    e.timing->transfer_size = 300;
    return e;
}

// The 0 is a placeholder for the sequence number, which Feed::page fills in.
NavMark mark(NavKind kind, std::int64_t ts, std::string url = "http://127.0.0.1/") { return NavMark{std::move(url), 0, ts, kind}; }

ConsoleEntry log_entry(std::string text, std::int64_t ts, ConsoleLevel level = ConsoleLevel::log) {
    ConsoleEntry e;
    e.text = std::move(text);
    e.ts = ts;
    e.level = level;
    return e;
}

// Follows three requests through three drains: a finishes normally, b finishes in the drain that
// brings the next load, and c is never answered.
TEST(CaptureFeed, RequestLifecyclePendingFinishedAndCanceled) {
    Feed feed;
    PageDrain first;
    first.navs = {mark(NavKind::load, t0)};
    first.pend = {request("a", t0 + 10), request("b", t0 + 11), request("c", t0 + 12)};
    feed.page(first);

    PageDrain second;
    // The finished report moves a to the end of the list, which leaves b and c in front, still
    // pending.
    second.net = {request("a", t0 + 10)};
    second.pend = {request("a", t0 + 10)};  // a late pending report of a finished request changes nothing
    second.navs = {mark(NavKind::spa, t0 + 50)};
    feed.page(second);
    auto listed = feed.requests();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed.back().id, "a");
    EXPECT_FALSE(listed.back().pending);
    EXPECT_EQ(listed.back().status, 200);
    EXPECT_TRUE(listed[0].pending) << "an spa navigation cancels nothing";

    PageDrain third;
    // This is the third navigation. It ends what is still pending from before it, so c is marked
    // canceled but keeps nav_id 1, the load it began in.
    third.navs = {mark(NavKind::load, t0 + 100)};
    third.net = {request("b", t0 + 11)};  // finished in the same drain as the load: not canceled
    const FeedDelta delta = feed.page(third);
    listed = feed.requests();
    ASSERT_EQ(listed.size(), 3u);
    const auto c = std::ranges::find(listed, std::string("c"), &FeedRequest::id);
    ASSERT_NE(c, listed.end());
    EXPECT_FALSE(c->pending);
    EXPECT_EQ(c->failed, "canceled: the page navigated away");
    EXPECT_EQ(c->nav_id, 1u);
    const auto b = std::ranges::find(listed, std::string("b"), &FeedRequest::id);
    ASSERT_NE(b, listed.end());
    EXPECT_FALSE(b->failed) << "a finished report replaces the canceled copy";
    EXPECT_EQ(b->status, 200);
    // The delta holds c and b once each, although b may be both canceled and finished within this
    // drain.
    EXPECT_EQ(delta.requests.size(), 2u);
    EXPECT_TRUE(std::ranges::is_sorted(listed, {}, &FeedRequest::seq));

    // Pending and finished in one drain ends finished.
    PageDrain both;
    both.pend = {request("d", t0 + 200)};
    both.net = {request("d", t0 + 200)};
    feed.page(both);
    EXPECT_FALSE(feed.requests().back().pending);
    EXPECT_EQ(feed.requests().back().nav_id, 3u) << "the spa mark counts as a navigation too";
}

TEST(CaptureFeed, FailureTextsSizesAndGeneratedIds) {
    struct Case {
        const char* name;
        std::uint16_t status;
        std::optional<std::string> error;
        std::optional<std::string> failed;
    };
    // A status of 0 without an error text gets the general message, and a transport error's own
    // text goes before it. A 404 fetched by the page counts as an answer; for a resource timing
    // the same status is a failure, as the end of this test shows.
    const Case cases[] = {
        {"no response", 0, std::nullopt, "no response (network error, CORS or canceled)"},
        {"transport error wins", 0, "net::ERR_REFUSED", "net::ERR_REFUSED"},
        {"a 404 is an answer", 404, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        NetEntry e = request("x", t0, c.status);
        e.error = c.error;
        EXPECT_EQ(build_feed_request(e, "x", 0, false).failed, c.failed) << c.name;
        EXPECT_FALSE(build_feed_request(e, "x", 0, true).failed) << c.name << ": pending has no failure";
    }

    NetEntry sized = request("s", t0);
    // The size is read from the header after trimming its spaces. The server-timing value mixes a
    // good entry with broken ones, and the good one must still come through with its duration.
    sized.response_headers = {{"content-length", " 512 "}, {"server-timing", "db;dur=12.5;desc=\"q\", bad;;, cache"}};
    sized.response_body = std::string(9000, 'x');
    const FeedRequest built = build_feed_request(sized, "s", 0, false);
    EXPECT_EQ(built.size_bytes, 512.0);
    ASSERT_TRUE(built.server_timing);
    EXPECT_EQ(built.server_timing->front().name, "db");
    EXPECT_EQ(built.server_timing->front().dur, 12.5);
    // The preview keeps 8192 bytes of the body and then adds an ellipsis, which takes more than
    // one byte in UTF-8, hence the size() of that string.
    EXPECT_EQ(built.response_body_preview->size(), 8192u + std::string("…").size());
    // A negative length is refused and leaves the size empty. The 9000-byte body is still set, so
    // this also shows that the size is not taken from the body instead.
    sized.response_headers = {{"content-length", "-1"}};
    EXPECT_FALSE(build_feed_request(sized, "s", 0, false).size_bytes);

    Feed feed;
    PageDrain drain;
    NetEntry anonymous = request("", t0);
    // An empty string is still a value in an optional, so it has to be reset for the entry to
    // count as having no id.
    anonymous.rid.reset();
    drain.net = {anonymous, anonymous};
    feed.page(drain);
    NetEntry missing = timing_entry("http://127.0.0.1/logo.png", "img");
    missing.status = 404;
    feed.resources({missing});
    const auto listed = feed.requests();
    ASSERT_EQ(listed.size(), 3u);
    // The ids are made from a prefix and the entry's number: the two anonymous calls were numbered
    // 1 and 2 by the harness and the image 3. Two otherwise equal calls thus stay separate rows.
    EXPECT_EQ(listed[0].id, "api-1");
    EXPECT_EQ(listed[1].id, "api-2");
    EXPECT_EQ(listed[2].id, "res-3");
    EXPECT_EQ(listed[2].failed, "HTTP 404");
    EXPECT_EQ(listed[2].kind, ResourceKind::image);
    EXPECT_EQ(listed[2].initiator, "img");
}

TEST(CaptureFeed, ResourceKindsByInitiatorAndExtension) {
    struct Case {
        const char* url;
        const char* initiator;
        ResourceKind kind;
    };
    // The initiator decides for img, navigation and iframe, whatever the extension says. For link,
    // css and beacon the extension decides, after the query and fragment are cut and without
    // regard to case. An unknown extension falls back to stylesheet for link and to other for css.
    // The dot in v1.2/data lies in a directory name, so it is not read as an extension.
    const Case cases[] = {
        {"http://h/f/font.woff2?v=3", "link", ResourceKind::font},
        {"http://h/theme", "link", ResourceKind::stylesheet},
        {"http://h/bg.PNG#x", "css", ResourceKind::image},
        {"http://h/bg", "css", ResourceKind::other},
        {"http://h/app.js", "img", ResourceKind::image},
        {"http://h/v1.2/data", "other", ResourceKind::other},
        {"http://h/", "navigation", ResourceKind::document},
        {"http://h/frame.css", "iframe", ResourceKind::document},
        {"http://h/x.mjs", "script", ResourceKind::script},
        {"http://h/x.mjs", "beacon", ResourceKind::script},
    };
    for (const Case& c : cases) EXPECT_EQ(resource_kind_of(c.url, c.initiator), c.kind) << c.url << " " << c.initiator;
}

TEST(CaptureFeed, FetchTimingsJoinTheirRequestWhicheverComesFirst) {
    Feed feed;
    // The timing arrives first and waits; the finished request takes it.
    feed.resources({timing_entry("http://127.0.0.1/api/a", "fetch")});
    // The timing is held back, not listed: a fetch timing alone says nothing about the status or
    // the method.
    EXPECT_TRUE(feed.requests().empty());
    PageDrain drain;
    drain.net = {request("a", t0), request("b", t0)};
    feed.page(drain);
    auto listed = feed.requests();
    ASSERT_EQ(listed.size(), 2u);
    // The waiting timing went to a by its address; b has a different address and gets none.
    ASSERT_TRUE(listed[0].timing);
    EXPECT_TRUE(listed[0].timing->restricted);
    EXPECT_EQ(listed[0].size_bytes, 300.0);
    EXPECT_FALSE(listed[1].timing);

    // The request came first: the timing attaches, the request keeps its number and moves to the end.
    const std::uint64_t b_seq = listed[1].seq;
    NetEntry detailed = timing_entry("http://127.0.0.1/api/b", "xmlhttprequest");
    // With detailed set, the timing's figures are passed on, so the 7 ms wait reaches the request
    // as ttfb_ms.
    detailed.timing->detailed = true;
    detailed.timing->ttfb = 7;
    const FeedDelta delta = feed.resources({detailed});
    listed = feed.requests();
    ASSERT_EQ(listed.size(), 2u) << "a fetch timing never becomes a request of its own";
    ASSERT_TRUE(listed[1].timing);
    EXPECT_EQ(listed[1].timing->ttfb_ms, 7.0);
    EXPECT_EQ(listed[1].seq, b_seq);
    EXPECT_EQ(delta.requests.size(), 1u);

    // Waiting timings are bounded: after 200 newer ones the oldest is gone.
    Feed bounded;
    // The timing for "late" must be first in this list. With 200 more behind it there are 201
    // waiting, and the first one is dropped, so the request that comes afterwards finds nothing to
    // join.
    std::vector<NetEntry> many{timing_entry("http://127.0.0.1/api/late", "fetch")};
    for (int i = 0; i < 200; ++i) many.push_back(timing_entry("http://127.0.0.1/api/other" + std::to_string(i), "fetch"));
    bounded.resources(many);
    PageDrain late;
    late.net = {request("late", t0)};
    bounded.page(late);
    EXPECT_FALSE(bounded.requests().front().timing);
}

// Expects five rows from two drains: the five ticks as one, the warning, the two thrown errors as
// one, the far error, and the tick of the second drain.
TEST(CaptureFeed, ConsoleRepeatsCollapseWithinOneDrainAndLinksTakeTheirGroup) {
    Feed feed;
    PageDrain drain;
    drain.navs = {mark(NavKind::load, t0, "http://127.0.0.1/shop")};
    for (int i = 0; i < 5; ++i) drain.con.push_back(log_entry("tick", t0 + 1));
    // Same text and time, but another level, so it gets a row of its own instead of raising the
    // count to 6.
    drain.con.push_back(log_entry("tick", t0 + 1, ConsoleLevel::warn));
    ConsoleEntry thrown = log_entry("boom", t0 + 100, ConsoleLevel::error);
    thrown.kind = "uncaught";
    drain.con.push_back(thrown);
    drain.con.push_back(thrown);  // no link left for it: it folds into the linked one
    ConsoleEntry far = log_entry("later", t0 + 300, ConsoleLevel::error);
    drain.con.push_back(far);
    ErrorLinks links;
    // A link matches within 50 ms and by kind of error. The uncaught entry at t0 + 100 is exactly
    // 50 ms from the first link; the entry at t0 + 300 is 51 ms from the second. Moving either
    // time by one millisecond changes what this test proves.
    links.console = {{t0 + 150, ErrorKind::exception, "g-exc"}, {t0 + 351, ErrorKind::console, "g-far"}};
    feed.page(drain, true, links);

    PageDrain next;
    next.con = {log_entry("tick", t0 + 400)};
    feed.page(next);
    const auto entries = feed.console();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].count, 5u);
    EXPECT_EQ(entries[0].page_url, "http://127.0.0.1/shop");
    EXPECT_EQ(entries[0].nav_id, 1u);
    EXPECT_EQ(entries[1].level, ConsoleLevel::warn);
    EXPECT_EQ(entries[2].error_group_id, "g-exc") << "50 ms away is linked";
    EXPECT_EQ(entries[2].count, 2u);
    EXPECT_FALSE(entries[3].error_group_id) << "51 ms away is not linked";
    EXPECT_EQ(entries[4].count, 1u) << "entries of earlier drains are never collapsed with";
}

TEST(CaptureFeed, RequestLinksPickTheOneNearestToTheEnd) {
    Feed feed;
    PageDrain drain;
    NetEntry failing = request("r", t0, 500);
    // The request runs from t0 to t0 + 100.5. The "early" link matches the start exactly but is
    // 100.5 ms from the end, while "near" is half a millisecond away, so measuring from the start
    // would pick the wrong one. The POST link is just as near and is ruled out by its method.
    failing.duration_ms = 100.5;
    drain.net = {failing};
    ErrorLinks links;
    const std::string url = failing.url;
    links.requests = {{"GET", url, t0, "early"}, {"GET", url, t0 + 101, "near"}, {"POST", url, t0 + 101, "other method"}};
    feed.page(drain, true, links);
    EXPECT_EQ(feed.requests().front().error_group_id, "near");
}

TEST(CaptureFeed, ErrorsOnlyTakesNavigationsAndResourceLinksOnly) {
    Feed feed;
    PageDrain drain;
    drain.navs = {mark(NavKind::load, t0)};
    drain.net = {request("a", t0)};
    drain.con = {log_entry("hi", t0)};
    ErrorLinks links;
    // The link arrives before the engine has timed the file. It must be kept even when the rest of
    // the drain is not recorded, so that the timing filed below can pick up its group.
    links.resources = {{"http://127.0.0.1/missing.css", "g-res"}};
    // With full set to false the navigation is kept, but the request and the console line are
    // dropped, as the empty lists in the delta show.
    const FeedDelta delta = feed.page(drain, false, links);
    EXPECT_EQ(delta.navigations.size(), 1u);
    EXPECT_TRUE(delta.requests.empty());
    EXPECT_TRUE(delta.entries.empty());
    NetEntry css = timing_entry("http://127.0.0.1/missing.css", "link");
    css.status = 404;
    feed.resources({css});
    EXPECT_EQ(feed.requests().front().error_group_id, "g-res");
    EXPECT_EQ(feed.requests().front().kind, ResourceKind::stylesheet);
}

// A stylesheet or image the page reported as not loaded has no status from the engine: the link to
// its Error Inbox group marks it failed; without a link a missing status is only unknown.
TEST(CaptureFeed, ALinkedResourceWithoutStatusFailed) {
    Feed feed;
    ErrorLinks links;
    links.resources = {{"http://127.0.0.1/site.css", "g-css"}, {"http://127.0.0.1/hero.png", "g-img"}};
    // The drain itself is empty; the call just delivers the links, which then wait for the timings
    // of the next line.
    feed.page({}, false, links);
    feed.resources({timing_entry("http://127.0.0.1/site.css", "link"), timing_entry("http://127.0.0.1/hero.png", "img"),
                    timing_entry("http://127.0.0.1/font.woff2", "css")});
    const auto listed = feed.requests();
    ASSERT_EQ(listed.size(), 3u);
    // Both linked files are marked failed while their status stays empty, so a reader can tell a
    // reported failure from a known HTTP code.
    for (const auto& r : {listed[0], listed[1]}) {
        SCOPED_TRACE(r.url);
        EXPECT_TRUE(r.error_group_id);
        EXPECT_FALSE(r.status);
        EXPECT_EQ(r.failed, "not loaded: the page reported the error, the web engine gives no status code");
    }
    EXPECT_FALSE(listed[2].failed) << "no link, no failure";
}

// The load a tab showed before its drawer first looked recorded only its errors: a failed call is
// listed from its error and joins the engine's timing of it, a call without an error is listed from
// the timing alone, and a later load's calls still wait for the page's own records. The page's report
// that a stylesheet did not load, coming a drain after the stylesheet's timing, marks its row.
TEST(CaptureFeed, TheLoadBeforeRecordingListsItsCallsAndLateReportsMarkTheirRows) {
    Feed feed;
    const std::string missing = "http://127.0.0.1/missing.json";
    PageDrain errors_only;
    // Stands for a failed call that was recorded just as an error event. It carries enough to make
    // a row: address, status, duration and start time.
    ErrorEvent failed_call;
    failed_call.kind = ErrorKind::http;
    failed_call.ts = t0 + 100;
    failed_call.message = "GET /missing.json → 404";
    failed_call.request.emplace();
    failed_call.request->url = missing;
    failed_call.request->status = 404;
    failed_call.request->duration_ms = 7;
    errors_only.errs = {failed_call};
    // group_error_events turns the errors into links, and the row takes its group id from them.
    // The row appears although full is false, because it comes from the error and not from a
    // recorded request.
    feed.page(errors_only, false, group_error_events(errors_only.errs));
    ASSERT_EQ(feed.requests().size(), 1u);
    EXPECT_EQ(feed.requests()[0].status, 404);
    EXPECT_TRUE(feed.requests()[0].error_group_id);

    const auto seeded = feed.store.seed_first_navigation("t", "http://127.0.0.1/app", t0 + 2000);
    ASSERT_TRUE(seeded);
    // The row was filed before the tab had any navigation. Seeding takes it in, even though the
    // call began at t0 + 100 and the seed is dated t0 + 2000.
    EXPECT_EQ(feed.requests()[0].nav_id, seeded->nav_id);
    // Each timing takes a different path: the first joins the row made from the error, the second
    // becomes a fetch row without a status, and the third becomes a stylesheet row with no failure
    // known yet.
    feed.resources({timing_entry(missing, "fetch", t0 + 100),
                    timing_entry("http://127.0.0.1/ok.json", "fetch", t0 + 150),
                    timing_entry("http://127.0.0.1/site.css", "link", t0 + 50)});
    auto listed = feed.requests();
    ASSERT_EQ(listed.size(), 3u);
    // Captures listed by reference, so after the list is read again below it looks in the new one.
    // The address must be in the list, because the found position is used unchecked.
    const auto row = [&](const std::string& url) { return *std::ranges::find(listed, url, &FeedRequest::url); };
    EXPECT_EQ(row(missing).status, 404);
    EXPECT_TRUE(row(missing).timing) << "the call and its timing are one row";
    EXPECT_EQ(row("http://127.0.0.1/ok.json").kind, ResourceKind::fetch);
    EXPECT_FALSE(row("http://127.0.0.1/ok.json").status);
    EXPECT_FALSE(row("http://127.0.0.1/site.css").failed);

    ErrorLinks late;
    late.resources = {{"http://127.0.0.1/site.css", "g-css"}};
    // The report changes a row that is already listed, so the delta holds that one row and the
    // list stays at three.
    const FeedDelta marked = feed.page({}, true, late);
    ASSERT_EQ(marked.requests.size(), 1u);
    listed = feed.requests();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(row("http://127.0.0.1/site.css").error_group_id, "g-css");
    EXPECT_TRUE(row("http://127.0.0.1/site.css").failed);

    // The next load was recorded by the page: its call's timing waits for the page's record of it.
    PageDrain next;
    next.navs = {mark(NavKind::reload, t0 + 9000, "http://127.0.0.1/app")};
    feed.page(next);
    // The timing falls after the reload mark, in a load the page records itself. It waits for the
    // page's record instead of becoming a fourth row.
    feed.resources({timing_entry("http://127.0.0.1/later.json", "fetch", t0 + 9100)});
    EXPECT_EQ(feed.requests().size(), 3u);
}

// A reload reports that its stylesheet and image did not load in the drain that brings its mark, before
// the engine's timing of them: the marks go to the reload's rows, never to the same addresses of the load
// before it. A timing that comes later joins the row the report made; a file the engine never timed (taken
// from its memory cache) is still listed, from the report.
TEST(CaptureFeed, AReloadsReportsMarkTheReloadsRowsNotTheLoadBefore) {
    Feed feed;
    const std::string css = "http://127.0.0.1/gone.css", png = "http://127.0.0.1/hero.png";
    const auto seeded = feed.store.seed_first_navigation("t", "http://127.0.0.1/broken", t0);
    ASSERT_TRUE(seeded);
    // Both addresses get a row in the first load. The reload uses the same two addresses, so
    // address alone cannot tell the loads apart.
    feed.resources({timing_entry(css, "link", t0 + 20), timing_entry(png, "img", t0 + 30)});
    ASSERT_EQ(feed.requests().size(), 2u);

    PageDrain reload;
    reload.navs = {mark(NavKind::reload, t0 + 9000, "http://127.0.0.1/broken")};
    ErrorLinks links;
    // The third value is the time of the report. Both times lie after the reload mark at t0 +
    // 9000, which ties them to the new load and not to the rows dated t0 + 20 and t0 + 30.
    links.resources = {{css, "g-css", t0 + 9050}, {png, "g-img", t0 + 9060}};
    feed.page(reload, true, links);
    // Only the stylesheet is timed in the reload. Its timing joins the row made from the report,
    // and the image keeps a row without timing, so the total is two old rows plus two new ones.
    feed.resources({timing_entry(css, "link", t0 + 9020)});

    const auto navs = feed.store.list_navigations("t", 0);
    ASSERT_EQ(navs.size(), 2u);
    const auto listed = feed.requests();
    ASSERT_EQ(listed.size(), 4u);
    for (const FeedRequest& r : listed) {
        SCOPED_TRACE(r.url + " of load " + std::to_string(r.nav_id));
        if (r.nav_id == seeded->nav_id) {
            EXPECT_FALSE(r.failed) << "the load before was not recorded: its status stays unknown";
            EXPECT_FALSE(r.error_group_id);
            continue;
        }
        EXPECT_EQ(r.nav_id, navs[1].nav_id);
        EXPECT_EQ(r.failed, "not loaded: the page reported the error, the web engine gives no status code");
        // The kind and the group must be right even for the image, which has no timing in this
        // load to take an initiator from.
        EXPECT_EQ(r.error_group_id, r.url == css ? "g-css" : "g-img");
        EXPECT_EQ(r.kind, r.url == css ? ResourceKind::stylesheet : ResourceKind::image);
        EXPECT_EQ(r.timing.has_value(), r.url == css) << "the later timing joined the reported row";
    }
}

// The drawer seeds a tab's first mark from its address when it first looks; the page's own mark of
// that document comes with a later drain and is the same load, while a later load is a new one.
TEST(CaptureFeed, TheSeededMarkIsThePagesOwnLoad) {
    struct Case {
        const char* name;
        NavMark mark;
        std::size_t navigations;
    };
    const std::string url = "http://127.0.0.1/shop";
    // The seed is dated t0. A mark is taken as the seeded load if it has the same address and
    // began before the seed, whether load or reload. A later time or a different address makes a
    // second navigation.
    const Case cases[] = {
        {"the page's load, begun before the seed", mark(NavKind::load, t0 - 800, url), 1},
        {"the page's reload, begun before the seed", mark(NavKind::reload, t0 - 800, url), 1},
        {"a reload after the seed", mark(NavKind::reload, t0 + 5000, url), 2},
        {"another page", mark(NavKind::load, t0 - 800, "http://127.0.0.1/cart"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new feed, since a tab can be seeded just once.
        Feed feed;
        const auto seeded = feed.store.seed_first_navigation("t", url, t0);
        ASSERT_TRUE(seeded);
        PageDrain drain;
        drain.navs = {c.mark};
        // The call starts between the page's mark and the seed. It must land in the seeded
        // navigation once the mark has been merged, which is checked below.
        drain.net = {request("a", t0 - 500)};
        const FeedDelta delta = feed.page(drain);
        const auto navs = feed.store.list_navigations("t", 0);
        ASSERT_EQ(navs.size(), c.navigations);
        ASSERT_EQ(delta.navigations.size(), 1u);
        if (c.navigations == 1) {
            // The merged navigation keeps its id, so a copy the drawer already shows is updated in
            // place, while time and kind are taken from the page's mark.
            EXPECT_EQ(delta.navigations[0].nav_id, seeded->nav_id) << "the drawer's copy is replaced";
            EXPECT_EQ(navs[0].ts, c.mark.ts) << "the page's own time";
            EXPECT_EQ(navs[0].kind, c.mark.kind);
            EXPECT_EQ(feed.requests().front().nav_id, seeded->nav_id);
            // The next load of the same address is a navigation of its own.
            PageDrain again;
            // Once the page's own mark has been merged, the seed is used up, and this reload gets
            // its own entry.
            again.navs = {mark(NavKind::reload, t0 + 9000, url)};
            feed.page(again);
            EXPECT_EQ(feed.store.list_navigations("t", 0).size(), 2u);
        } else {
            EXPECT_NE(delta.navigations[0].nav_id, seeded->nav_id);
        }
    }
}

// Builds a page-load snapshot. doc identifies the document and becomes the record's id, and origin
// is the start time used to find its navigation. The address is fixed, so snapshots of different
// documents share one history.
json snapshot(const char* doc, std::int64_t origin, const char* phase) {
    return json{{"doc", doc}, {"url", "http://127.0.0.1/shop"}, {"timeOrigin", origin}, {"phase", phase},
                {"types", {"navigation"}}, {"nav", {{"ttfb", 120}, {"load", 300}}}};
}

TEST(CaptureFeed, PerformanceRecordsJoinTheLoadOfTheirStart) {
    Feed feed;
    PageDrain first;
    first.navs = {mark(NavKind::load, t0)};
    feed.page(first);
    // The one navigation so far is dated t0, so the record goes to navigation 1 although the
    // document began five seconds later. A better match may still come.
    const FeedDelta stored = feed.resources({}, snapshot("d1", t0 + 5000, "loading"));
    ASSERT_EQ(stored.perf.size(), 1u);
    EXPECT_EQ(stored.perf[0].navId, 1u);
    EXPECT_TRUE(feed.resources({}, snapshot("d1", t0 + 5000, "loading")).perf.empty()) << "an unchanged snapshot";
    feed.resources({}, snapshot("d2", t0 + 9000, "loading"));

    // A load mark recorded later, 2 ms from d1's start, takes it over; d2 is 3 ms from the next.
    PageDrain later;
    later.navs = {mark(NavKind::load, t0 + 5002), mark(NavKind::reload, t0 + 9003)};
    const FeedDelta moved = feed.page(later);
    // d1 is 2 ms from its new mark and moves; d2 is 3 ms from its mark and stays with navigation
    // 1. The limit therefore lies at 2 ms, and the delta reports just the record that moved.
    ASSERT_EQ(moved.perf.size(), 1u);
    EXPECT_EQ(moved.perf[0].id, "d1");
    EXPECT_EQ(moved.perf[0].navId, 2u);
    const auto [records, last] = feed.store.list_perf_since("t", 0);
    ASSERT_EQ(records.size(), 2u);
    // d2 now comes first although it was filed second: moving d1 gave it a new number and so put
    // it last.
    EXPECT_EQ(records[0].id, "d2");
    EXPECT_EQ(records[0].navId, 1u);
    EXPECT_EQ(records[1].navId, 2u);
    // The number d1 got when it moved was the last one drawn, so the list's cursor equals the
    // counter.
    EXPECT_EQ(last, feed.counter);
    EXPECT_EQ(feed.store.list_perf_history("http://127.0.0.1/shop", 10).size(), 2u);
}

TEST(CaptureFeed, PageLoadsOfATabAgentsDoNotSeeReachOnlyTheDrawer) {
    Feed feed;
    // The flag is passed along with each drain, so it applies to the records filed while it is
    // off.
    feed.agents = false;
    ASSERT_EQ(feed.resources({}, snapshot("d1", t0 + 5000, "loading")).perf.size(), 1u);
    const std::shared_ptr<PerfStore> store = feed.store.perf_store();
    // The record is stored but withheld from agent reads, both in the tab's records and in the
    // history by address. The drawer's own history, read below, still has it.
    EXPECT_TRUE(store->tab_perf_records("t").empty());
    EXPECT_TRUE(store->previous_page_loads("http://127.0.0.1/shop", 10, PerfReader::agents).empty());
    EXPECT_EQ(feed.store.list_perf_history("http://127.0.0.1/shop", 10).size(), 1u);

    // Turning the flag on does not open earlier records: agents now see d2 alone, while the
    // drawer's history holds both loads.
    feed.agents = true;
    ASSERT_EQ(feed.resources({}, snapshot("d2", t0 + 9000, "loading")).perf.size(), 1u);
    ASSERT_EQ(store->tab_perf_records("t").size(), 1u);
    EXPECT_EQ(store->tab_perf_records("t")[0].id, "d2");
    EXPECT_EQ(store->previous_page_loads("http://127.0.0.1/shop", 10, PerfReader::agents).size(), 1u);
    EXPECT_EQ(feed.store.list_perf_history("http://127.0.0.1/shop", 10).size(), 2u);
}

TEST(CaptureFeed, ListsClearsAndSeeding) {
    Feed feed;
    // A tab that was never filed gives an empty list and a cursor of 0, not an error.
    const auto [none, none_last] = feed.store.list_network_since("nobody", 0, std::nullopt);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none_last, 0u);
    // The user name and password are removed from the address before it is kept, as the third
    // check shows. The second seed is refused even though its address differs.
    ASSERT_TRUE(feed.store.seed_first_navigation("t", "http://u:p@127.0.0.1/a", t0));
    EXPECT_FALSE(feed.store.seed_first_navigation("t", "http://127.0.0.1/b", t0)) << "seeded once";
    EXPECT_EQ(feed.store.list_navigations("t", 0).front().url, "http://127.0.0.1/a");

    PageDrain drain;
    // The texts differ, so the lines do not collapse and twelve entries remain.
    for (int i = 0; i < 12; ++i) drain.con.push_back(log_entry("line " + std::to_string(i), t0 + i));
    drain.net = {request("a", t0)};
    feed.page(drain);
    const auto [five, last] = feed.store.list_console_since("t", 0, 5);
    ASSERT_EQ(five.size(), 5u);
    EXPECT_EQ(five.front().text, "line 7");
    EXPECT_EQ(five.back().text, "line 11");
    // A limit of 0 is raised to 1 and does not mean "no limit"; that is what an empty optional is
    // for.
    EXPECT_EQ(feed.store.list_console_since("t", 0, 0).first.size(), 1u);
    EXPECT_TRUE(feed.store.list_console_since("t", last, std::nullopt).first.empty());

    // Clearing one kind leaves the others alone, so the console still has its twelve lines.
    // Clearing everything, further down, removes the navigations too.
    feed.store.clear_tab_activity("t", ActivityKind::network);
    EXPECT_TRUE(feed.requests().empty());
    EXPECT_EQ(feed.console().size(), 12u);
    feed.store.clear_tab_activity("t", ActivityKind::all);
    EXPECT_TRUE(feed.store.list_navigations("t", 0).empty());
    EXPECT_EQ(feed.store.list_console_since("t", 0, std::nullopt).second, last) << "numbering goes on";
    PageDrain after;
    after.navs = {mark(NavKind::load, t0 + 1000)};
    // Navigation ids go on after a full clear as well: the seeded load was 1, so the next is 2 and
    // cannot be mistaken for the one the drawer knew.
    EXPECT_EQ(feed.page(after).navigations.front().nav_id, 2u);
}

TEST(CaptureFeed, DrawerForms) {
    NetEntry e = request("p", t0);
    // The entry has status 200 and a duration of 20, yet neither is in the expected JSON: a
    // pending request leaves out what is not settled. The keys must also come in exactly this
    // order, since the whole text is compared.
    FeedRequest pending = build_feed_request(e, "p", 3, true);
    pending.seq = 9;
    EXPECT_EQ(base::write_json(feed_request_json(pending)),
              R"({"seq":9,"id":"p","navId":3,"method":"GET","url":"http://127.0.0.1/api/p","kind":"fetch","startTs":1760000000000,)"
              R"("pending":true,"requestHeaders":[],"responseHeaders":[]})");
    FeedRequest done = build_feed_request(e, "p", 3, false);
    done.duration_ms = 120;
    // A size of 0 is a known size, so it has to be written as 0.0 and not left out like a missing
    // one. The whole-number duration keeps its decimal point as well.
    done.size_bytes = 0;
    // A timing that exists but holds no figures is written as an empty object, and restricted
    // appears in it once it is true.
    done.timing = RequestTiming{};
    std::string text = base::write_json(feed_request_json(done));
    EXPECT_NE(text.find(R"("durationMs":120.0,"sizeBytes":0.0,"pending":false)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("timing":{})"), std::string::npos) << text;
    done.timing->restricted = true;
    text = base::write_json(feed_request_json(done));
    EXPECT_NE(text.find(R"("timing":{"restricted":true})"), std::string::npos) << text;

    FeedDelta delta;
    // The 4 is the sequence number and the 1 the navigation id, as the JSON below shows. The
    // delta's empty lists are left out of the message.
    delta.navigations = {FeedNavigation{"http://127.0.0.1/", 4, 1, t0, NavKind::reload}};
    EXPECT_EQ(base::write_json(tab_activity_json("t", delta)),
              R"({"tabId":"t","navigations":[{"seq":4,"navId":1,"url":"http://127.0.0.1/","ts":1760000000000,"kind":"reload"}]})");
    // Fields left at their defaults show which ones are still written: navId 0, ts 0 and an empty
    // pageUrl appear, while an unset kind or group id does not. The 7 is the cursor for the page
    // and may be higher than the entry's own number.
    FeedConsoleEntry entry;
    entry.seq = 2;
    entry.text = "x";
    entry.count = 3;
    EXPECT_EQ(base::write_json(console_page_json({entry}, 7)),
              R"({"entries":[{"seq":2,"navId":0,"level":"log","text":"x","ts":0,"pageUrl":"","count":3}],"lastSeq":7})");
}

}  // namespace
}  // namespace orvane::capture
