/*
 * Feeds CaptureHub with drains from scripted pages and checks what its listings, statistics, inbox
 * and feed report afterwards. The first tests file hand-built drains directly; later ones run
 * drain_page_capture as a coroutine on a local io_context, with fake pages that record the confirm
 * strings they receive. The thread through most of them is the hand-over: entries get sequence
 * numbers, are filed under a tab, and the batch name goes back to the page on the next drain.
 * Tests that file directly pass a fixed time, while the resource test works from the real clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "capture/hub.h"
#include "testing/log_capture.h"

namespace orvane::capture {
namespace {

namespace asio = boost::asio;
// Passed in wherever a call takes the time, so expected ages are exact and do not depend on when
// the test runs.
constexpr std::int64_t now = 1'760'000'000'000;

// Status, duration and timing stay unset, so a timing found on such an entry later must have come
// from a merge.
NetEntry fetch(std::string url) {
    NetEntry e;
    e.kind = NetKind::fetch;
    e.method = "GET";
    e.url = std::move(url);
    return e;
}

// No method is set, which is why the statistics name such an entry by its initiator type. The 100
// bytes here are the whole totalBytes figure expected in the statistics test.
NetEntry resource(std::string url, std::string initiator) {
    NetEntry e;
    e.kind = NetKind::resource;
    e.url = std::move(url);
    e.timing = ResourceTiming{};
    e.timing->initiator_type = std::move(initiator);
    e.timing->transfer_size = 100;
    return e;
}

TEST(CaptureHub, RingsCountersAndTimingMerge) {
    CaptureHub hub;
    PageDrain empty;
    // Ten days of inactivity are reported as 86'400'000 ms, so the age is capped at one day.
    empty.activity_age_ms = 10ULL * 86'400'000;
    empty.inflight = 3;
    hub.apply_drain_to_inbox("t", empty, now);
    EXPECT_EQ(hub.tab_page_info("t", now), (std::pair<std::uint32_t, std::int64_t>{3, 86'400'000}));
    // A tab the hub has never heard of gets the largest possible age; a zero would read as
    // activity right now.
    EXPECT_EQ(hub.tab_page_info("gone", now).second, std::numeric_limits<std::int64_t>::max());

    ResourceDrain timings;
    // The timings arrive before the page's own entries. The "fetch" row is kept back for the fetch
    // entry with the same URL that the next drain brings, while the "script" row for that URL is
    // listed in its own right. Three rows and one fetch therefore give two entries.
    timings.resources = {resource("http://a/api", "fetch"), resource("http://a/doc", "navigation"), resource("http://a/api", "script")};
    hub.merge_resource_timings("t", timings, now);
    PageDrain drain;
    drain.net = {fetch("http://a/api")};
    hub.apply_drain_to_inbox("t", drain, now);
    // With no filing under way the cursor can go right up to the last number given out, which the
    // comparison with current_seq checks.
    const auto [listed, cursor] = hub.list_network_requests("t", NetworkQuery{});
    ASSERT_EQ(listed.size(), 2u) << "the navigation is left out and the fetch took over its timing entry";
    EXPECT_EQ(listed[0].timing->initiator_type, "script");
    EXPECT_EQ(listed[1].kind, NetKind::fetch);
    ASSERT_TRUE(listed[1].timing);
    EXPECT_EQ(cursor, hub.current_seq());

    PageDrain many;
    many.dropped_con = 2;
    // More entries than the query's limit of 500, so the listing has to choose. It keeps the tail,
    // and its last entry carries the same number as the cursor.
    for (int i = 0; i < 1003; ++i) many.con.push_back(ConsoleEntry{});
    hub.apply_drain_to_inbox("t", many, now);
    ConsoleQuery all;
    all.limit = 500;
    const auto [console, next] = hub.list_console_messages("t", all);
    EXPECT_EQ(console.size(), 500u);
    EXPECT_EQ(console.back().seq, next) << "the newest entries, oldest first";
    // Still the script resource and the fetch: a flood of console entries neither pushes out nor
    // counts as network requests.
    EXPECT_EQ(hub.network_stats_for_tab("t").requests, 2u);

    hub.clear_tab_capture("t");
    EXPECT_TRUE(hub.list_console_messages("t", all).first.empty());
}

TEST(CaptureHub, CursorNeverPassesEntriesStillBeingFiled) {
    CaptureHub hub;
    PageDrain first;
    first.con = {ConsoleEntry{}};
    hub.apply_drain_to_inbox("t", first, now);
    std::uint64_t cursor = 0;
    {
        // A drain has numbered its entries but not filed them yet; another tab's drain files later numbers.
        const FilingScope filing(hub);
        // If the first entry has number n, this one takes n+1 and the other tab's entry n+2.
        // Listing n+2 now would move the cursor past n+1, and a reader continuing from there would
        // never see the slow entry.
        PageDrain slow;
        slow.con = {ConsoleEntry{}};
        hub.number_drained_entries(slow);
        PageDrain other;
        other.con = {ConsoleEntry{}};
        hub.apply_drain_to_inbox("t", other, now);
        const auto [listed, at] = hub.list_console_messages("t", ConsoleQuery{});
        cursor = at;
        EXPECT_EQ(listed.size(), 1u) << "the later entry waits until the earlier one is filed";
        // Filed while the scope is still open. The listing after the block runs with the scope
        // closed, when nothing holds the cursor back any longer.
        hub.apply_drain_to_inbox("t", slow, now);
    }
    ConsoleQuery since;
    // The cursor still stands at the first entry, and since is exclusive, so exactly the slow and
    // the other entry come back.
    since.since = cursor;
    EXPECT_EQ(hub.list_console_messages("t", since).first.size(), 2u) << "nothing skipped, nothing listed twice";
}

TEST(CaptureHub, NetworkStatsFoldIdsAndRankEndpoints) {
    CaptureHub hub;
    PageDrain drain;
    // The size is read after the push, so durations run 10, 20, 30, 40 in order. The 30 belongs to
    // users/me, which is not numeric and stays an endpoint of its own instead of folding into :id.
    for (const char* url : {"http://a/users/7", "http://a/users/8123", "http://a/users/me", "http://a/users/9"}) {
        drain.net.push_back(fetch(url));
        drain.net.back().status = 200;
        drain.net.back().duration_ms = 10.0 * static_cast<double>(drain.net.size());
    }
    // A failed fetch without status or duration. It joins the :id group as its fourth request and
    // its one error, and adds the 0 to that group's durations.
    drain.net.push_back(fetch("http://a/users/5"));
    drain.net.back().error = "Failed to fetch";
    // The method is part of the endpoint's name, so this POST forms a separate group.
    drain.net.push_back(fetch("http://a/x"));
    drain.net.back().method = "POST";
    drain.net.back().status = 404;
    hub.apply_drain_to_inbox("t", drain, now);
    ResourceDrain timings;
    timings.resources = {resource("http://a/app.js", "script")};
    hub.merge_resource_timings("t", timings, now);
    const auto stats = hub.network_stats_for_tab("t");
    // The four are GET users/:id, GET users/me, POST x and the script resource.
    ASSERT_EQ(stats.endpoints.size(), 4u);
    EXPECT_EQ(stats.endpoints[0].endpoint, "GET http://a/users/:id");
    EXPECT_EQ(stats.endpoints[0].count, 4u);
    EXPECT_EQ(stats.endpoints[0].errors, 1u);
    // With an even count the median is the lower of the two middle values, 10 rather than 15:
    // percentiles are picked from real durations, not interpolated.
    EXPECT_EQ(stats.endpoints[0].p50_ms, 10.0) << "durations 0, 10, 20, 40";
    EXPECT_EQ(stats.endpoints[0].p95_ms, 40.0);
    const std::string text = serialize_network_stats(stats);
    EXPECT_NE(text.find("\"endpoint\": \"script http://a/app.js\""), std::string::npos);
    EXPECT_NE(text.find("\"totalBytes\": 100.0"), std::string::npos);
    // The whole text is compared, so spacing, key order and the empty array on one line are all
    // fixed by this check.
    EXPECT_EQ(serialize_network_stats(NetworkStats{}), "{\n  \"requests\": 0,\n  \"dropped\": 0,\n  \"endpoints\": []\n}");
}

// A page whose drain() hands over the next prepared batch and keeps it until confirmed.
struct FakePage {
    // The confirm argument of each call in order; an empty string means the caller had no earlier
    // batch to confirm.
    std::vector<std::string> confirms;
    int calls = 0;
    bool hang = false;
    // The confirm is recorded before any waiting, so a call that hangs and is abandoned still
    // leaves its trace. The coroutine uses the page's members, so the page must outlive it.
    asio::awaitable<base::Result<std::optional<std::string>>> drain(std::string confirm) {
        confirms.push_back(confirm);
        const int n = ++calls;
        if (hang) {
            asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
            co_await timer.async_wait(asio::use_awaitable);
        }
        // The text and batch name change with each call, but the error is identical each time,
        // which lets the test see two drains fold into one error group. The extra pair of braces
        // around each entry makes an array holding one object; without it the value would be a
        // plain object.
        co_return std::optional<std::string>(
            nlohmann::json{{"con", {{{"level", "log"}, {"text", "m" + std::to_string(n)}}}},
                           {"errs", {{{"kind", "exception"}, {"message", "boom"}}}},
                           {"batch", "b" + std::to_string(n)}}
                .dump());
    }
};

TEST(CaptureHub, DrainsOfOneTabAreSerialisedAndConfirmTheirHandOver) {
    CaptureHub hub;
    FakePage page;
    asio::io_context io;
    DrainPage calls;
    calls.page_drain = [&page](std::string confirm) { return page.drain(std::move(confirm)); };
    std::vector<std::size_t> group_counts;
    // The coroutine reaches its captures through this closure, so the closure needs a name and
    // must live until io.run() returns. A temporary lambda would leave the suspended coroutine
    // with dangling references.
    const auto run = [&]() -> asio::awaitable<void> {
        const auto drained = co_await drain_page_capture(hub, "t", DrainFlags{true, true}, calls);
        group_counts.push_back(drained.groups.size());
    };
    // Both drains are queued before the context runs, so they compete for the tab. Were they to
    // overlap, both would send an empty confirm, as neither would know the other's batch.
    asio::co_spawn(io, run(), asio::detached);
    asio::co_spawn(io, run(), asio::detached);
    io.run();
    EXPECT_EQ(page.confirms, (std::vector<std::string>{"", "b1"})) << "the second drain confirms the first hand-over";
    EXPECT_EQ(group_counts, (std::vector<std::size_t>{1, 1}));
    ConsoleQuery all;
    EXPECT_EQ(hub.list_console_messages("t", all).first.size(), 2u);
    // The same exception came once per drain: one group, counted twice.
    EXPECT_EQ(hub.inbox().get_error_group("t", hub.inbox().list_error_groups("t", 0).groups[0].id)->first.count, 2u);

    // A drain abandoned while the page call is under way files nothing and confirms nothing.
    page.hang = true;
    // The first context has run out of work and is stopped, so the hanging drain gets a new one.
    // It is declared after the hub and the page, and so is destroyed before them along with the
    // suspended coroutine that refers to them.
    asio::io_context io2;
    asio::co_spawn(io2, drain_page_capture(hub, "t", DrainFlags{true, true}, calls), asio::detached);
    // The page's timer is set for an hour, so this returns after 20 ms with the drain still
    // suspended.
    io2.run_for(std::chrono::milliseconds(20));
    io2.stop();
    EXPECT_EQ(page.confirms.back(), "b2");
}

TEST(CaptureHub, DrainOfATabAgentsDoNotSeeKeepsOnlyErrors) {
    CaptureHub hub;
    FakePage page;
    DrainPage calls;
    calls.page_drain = [&page](std::string confirm) { return page.drain(std::move(confirm)); };
    int resource_calls = 0;
    // Counts its calls, so the test can tell a resource drain that was skipped from one that
    // returned no rows.
    calls.resource_drain = [&resource_calls](std::string) -> asio::awaitable<base::Result<std::string>> {
        ++resource_calls;
        co_return std::string(R"({"ok":true,"value":{"resources":[]}})");
    };
    asio::io_context io;
    asio::co_spawn(io, drain_page_capture(hub, "t", DrainFlags{false, false}, calls), asio::detached);
    io.run();
    // The fake page sends one console entry and one error per drain. With both flags off the
    // console entry is dropped, the error still reaches the inbox, and the resource drain is not
    // called at all.
    EXPECT_TRUE(hub.list_console_messages("t", ConsoleQuery{}).first.empty());
    EXPECT_EQ(hub.inbox().error_counts("t").first, 1u);
    EXPECT_EQ(resource_calls, 0);
}

// Unsharing or closing a tab forgets every record agents could read of it, its documents' performance
// records too, while the page-load history keeps what the drawer compares loads with.
TEST(CaptureHub, ForgettingATabForgetsItsPerformanceRecords) {
    CaptureHub hub;
    PerfRecord record;
    record.url = "http://127.0.0.1:9/a";
    record.ts = now;
    record.id = "d1";
    // The same record, with the same id, goes under both tabs, so the checks below show that
    // forgetting goes by tab and not by record.
    for (const char* tab : {"t1", "t2"})
        hub.feed().perf_store()->store_perf_records(tab, {record}, PerfVisibility{.agents = true, .drawer = true});
    hub.forget_tab_capture("t1");
    EXPECT_TRUE(hub.feed().perf_store()->tab_perf_records("t1").empty());
    EXPECT_EQ(hub.feed().perf_store()->tab_perf_records("t2").size(), 1u);
    EXPECT_FALSE(hub.feed().perf_store()->previous_page_loads(record.url, 10, PerfReader::drawer).empty());
    // Clearing a tab's capture drops its performance records just as forgetting the tab does.
    hub.clear_tab_capture("t2");
    EXPECT_TRUE(hub.feed().perf_store()->tab_perf_records("t2").empty());
}

TEST(CaptureHub, PageTextIsCleanedBeforeItIsLogged) {
    const orvane::testing::LogCapture log("debug");
    CaptureHub hub;
    DrainPage calls;
    calls.page_drain = [](std::string) -> asio::awaitable<base::Result<std::optional<std::string>>> {
        // The message tries to start a second log line and carries an escape byte; the tab id
        // passed below has a line break too, so both values need cleaning.
        co_return base::fail(base::ErrorCode::Unavailable, "Error: boom\n2026-01-01 WARN forged line \x1b[31mred");
    };
    asio::io_context io;
    asio::co_spawn(io, drain_page_capture(hub, "t\nx", DrainFlags{true, true}, calls), asio::detached);
    io.run();
    EXPECT_TRUE(log.contains("devmcp: page drain failed")) << log.text();
    // The one line break is the log line's own ending.
    EXPECT_EQ(log.count("\n"), 1u) << "one line, no forged one: " << log.text();
    EXPECT_FALSE(log.contains("\x1b")) << log.text();
    // Only the escape byte itself goes. The printable rest of the colour sequence stays in the
    // text.
    EXPECT_TRUE(log.contains("forged line [31mred")) << log.text();
}

// The page library's resource hand-over as drainResources keeps it: what a call handed over comes again,
// with what was added since, until a later call confirms it by name.
struct FakeResources {
    std::int64_t time_origin = 0;
    // Rows handed over but not yet confirmed; buffer holds those added since the last call.
    nlohmann::json handed = nlohmann::json::array();
    nlohmann::json buffer = nlohmann::json::array();
    // Name of the latest hand-over, empty until the first call.
    std::string batch;
    int calls = 0;
    std::vector<std::string> confirms;
    asio::awaitable<base::Result<std::string>> drain(std::string confirm) {
        confirms.push_back(confirm);
        // Must come before the buffer is appended, or a confirm would also discard rows that were
        // never handed over. For example, row A goes out as r1; an empty confirm brings A again as
        // r2; confirming r2 leaves r3 empty. Confirming r1 after r2 went out clears nothing.
        if (!batch.empty() && confirm == batch) handed = nlohmann::json::array();
        for (auto& e : buffer) handed.push_back(std::move(e));
        // Moving the elements out leaves nulls behind, which the next call would hand over as
        // rows.
        buffer = nlohmann::json::array();
        batch = "r" + std::to_string(++calls);
        nlohmann::json value{{"resources", handed}, {"batch", batch}, {"timeOrigin", time_origin}};
        co_return nlohmann::json{{"ok", true}, {"value", value}}.dump();
    }
};

// A reload between the page's drain and the resource drain: the new document's rows reach the feed
// before the page's mark of the reload. They wait for the mark and are listed under the reload, not
// under the load before; a document whose mark never comes is listed all the same once it is old.
TEST(CaptureHub, ResourcesOfADocumentDrainedBeforeItsMarkJoinItsOwnLoad) {
    // drain_page_capture is not given a time here, so the documents' ages have to be set relative
    // to the real clock.
    const std::int64_t wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    const std::string url = "http://127.0.0.1:9/app";
    const auto row = [](std::string u, std::string initiator, std::int64_t ts) {
        return nlohmann::json{{"url", u},      {"initiatorType", initiator}, {"ts", ts},
                              {"duration", 5}, {"transferSize", 100},        {"detailedTiming", false}};
    };
    // Builds a page drain that hands over one mark per call and none once the list is used up. It
    // works on the caller's vector, which must outlive the drains.
    const auto mark_page = [](std::vector<nlohmann::json>& marks) {
        return [&marks](std::string) -> asio::awaitable<base::Result<std::optional<std::string>>> {
            nlohmann::json navs = nlohmann::json::array();
            if (!marks.empty()) {
                navs.push_back(marks.front());
                marks.erase(marks.begin());
            }
            co_return std::optional<std::string>(nlohmann::json{{"navs", navs}, {"batch", "p"}}.dump());
        };
    };
    const auto drain = [](CaptureHub& hub, const std::string& tab, const DrainPage& calls) {
        asio::io_context io;
        asio::co_spawn(io, drain_page_capture(hub, tab, DrainFlags{true, true}, calls), asio::detached);
        io.run();
    };
    // Returns the load that the first row whose URL ends in tail is listed under, or nothing when
    // no such row is listed, so a false result means the row is still held back.
    const auto nav_of = [](CaptureHub& hub, const std::string& tab, std::string_view tail) {
        for (const FeedRequest& r : hub.feed().list_network_since(tab, 0, std::nullopt).first) {
            if (std::string_view(r.url).ends_with(tail)) return std::optional<std::uint64_t>(r.nav_id);
        }
        return std::optional<std::uint64_t>();
    };

    CaptureHub hub;
    const std::int64_t loaded = wall - 5000;
    const std::int64_t reloaded = wall - 1000;
    std::vector<nlohmann::json> marks{{{"kind", "load"}, {"url", url}, {"ts", loaded}},
                                      {{"kind", "reload"}, {"url", url}, {"ts", reloaded}}};
    FakeResources page;
    DrainPage calls;
    calls.page_drain = mark_page(marks);
    calls.resource_drain = [&page](std::string confirm) { return page.drain(std::move(confirm)); };
    // The first drain files the load's mark, then reaches the reloaded document.
    page.time_origin = reloaded;
    page.buffer = nlohmann::json::array(
        {row(url, "navigation", reloaded), row("http://127.0.0.1:9/gone.css", "link", reloaded + 10)});
    drain(hub, "t", calls);
    EXPECT_FALSE(nav_of(hub, "t", "/gone.css")) << "listed before the mark of its load";
    // This drain brings the reload's mark. The fake page hands over the same two rows again, and
    // now they can be filed under the second navigation.
    drain(hub, "t", calls);
    const auto navs = hub.feed().list_navigations("t", 0);
    ASSERT_EQ(navs.size(), 2u);
    EXPECT_EQ(nav_of(hub, "t", "/gone.css"), navs[1].nav_id);
    EXPECT_EQ(nav_of(hub, "t", "/app"), navs[1].nav_id);
    EXPECT_EQ(page.confirms, (std::vector<std::string>{"", ""})) << "the held hand-over is not confirmed";
    drain(hub, "t", calls);
    // Once the rows are filed, the next drain confirms the latest hand-over, r2, and the page lets
    // go of them.
    EXPECT_EQ(page.confirms.back(), "r2");
    EXPECT_EQ(hub.feed().list_network_since("t", 0, std::nullopt).first.size(), 2u) << "each row once";

    // A document long begun whose mark never came (its capture script did not run) is listed at once.
    std::vector<nlohmann::json> old_marks{{{"kind", "load"}, {"url", url}, {"ts", wall - 60'000}}};
    FakeResources unmarked;
    // The only mark is for a load 30 seconds before this document began, so none matches it. The
    // document above was one second old and had to wait; at 30 seconds its row is listed on the
    // first drain.
    unmarked.time_origin = wall - 30'000;
    unmarked.buffer = nlohmann::json::array({row("http://127.0.0.1:9/late.css", "link", wall - 29'000)});
    calls.page_drain = mark_page(old_marks);
    calls.resource_drain = [&unmarked](std::string confirm) { return unmarked.drain(std::move(confirm)); };
    drain(hub, "u", calls);
    EXPECT_TRUE(nav_of(hub, "u", "/late.css"));
}

}  // namespace
}  // namespace orvane::capture
