// The page capture feed in WebKitGTK: the capture script in a shared tab, drains through the host, the
// listing tools, the Error Inbox and source-map lookup, on a loopback shop page built by esbuild.
#include <gtest/gtest.h>

#include <sstream>

#include "base/json_write.h"
#include "devmode_fixture.h"

namespace orvane::devhost::test {
namespace {

namespace cap = orvane::capture;

// Reads the file in binary mode, so the script and its map are served byte for byte. A file that
// cannot be opened gives an empty string, not an error, and would show up only as entries missing
// from the tests below.
std::string fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(ORVANE_CAPTURE_FIXTURES) / name, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Serves the pages the tests visit and adds two waits. The tests open a tab on one page, switch
// capture on by sharing or watching, and then poll, because entries reach the host only when the
// page is drained.
class CaptureFeed : public DevmodeHostFixture {
protected:
    void add_pages() override {
        m_server.page("/blank", "<!doctype html><title>blank</title>");
        // The inline script logs while the document is being parsed, so the entry is caught only
        // if capture is already in place when the document starts.
        m_server.page("/logs", "<!doctype html><title>logs</title><script>console.log('written before leaving')</script>");
        m_server.page("/shop", "<!doctype html><title>shop</title><script src=\"/app.min.js\"></script>");
        // Neither /site.css nor /hero.png is registered here, and the last test counts on both
        // being answered 404. Adding either route would bring its count of failed resources below
        // two.
        m_server.page("/styled",
                      "<!doctype html><title>styled</title><link rel=\"stylesheet\" href=\"/site.css\">"
                      "<img src=\"/hero.png\" alt=\"hero\">");
        m_server.set("/app.min.js", {.body = fixture("app.min.js"), .content_type = "text/javascript"});
        m_server.set("/app.min.js.map", {.body = fixture("app.min.js.map"), .content_type = "application/json"});
        m_server.set("/api/ok", {.body = R"({"ok":true})", .content_type = "application/json"});
        // The password field is there to be redacted: tests look for [redacted] in its place
        // wherever this body is shown.
        m_server.set("/api/missing", {.status = 404, .body = R"({"error":"no such thing","password":"hunter2"})",
                                      .content_type = "application/json"});
    }

    // Sharing or watching replaces the tab's light capture with the full one in the background; a
    // document that starts before that lands keeps the light one.
    void wait_full_capture(const std::string& id) {
        // Each turn takes a new copy of the install table. A tab with no record yet counts as not
        // ready, so the wait can begin before the first install.
        const bool full = orvane::testing::pump_until(
            [&] {
                const auto installs = m_host->page_scripts().capture_installs();
                const auto it = installs.find(id);
                return it != installs.end() && it->second.full;
            },
            5s);
        // A fatal assertion returns from this helper only, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(full) << "the full capture did not reach tab " << id;
    }

    // Polls up to 250 times with 20 ms pauses, about 5 s plus the time of the calls. The flag must
    // be clear and the address must match; the flag alone would also accept a tab at rest on
    // another page.
    void wait_loaded(const std::string& id, const std::string& path) {
        for (int pass = 0; pass < 250; ++pass) {
            const auto state = run(m_host->tab_pages().tab_page_state(id));
            if (state && !state->second && state->first == m_server.url(path)) return;
            std::this_thread::sleep_for(20ms);
        }
        FAIL() << "the tab did not load " << path;
    }
};

// Reads one visit to /shop through five tools. The steps depend on each other: the errors text
// gathered first supplies the id that error_detail is asked for at the end.
TEST_F(CaptureFeed, ASharedTabsRequestsConsoleAndErrorsReachTheTools) {
    open_tab("t1", "/blank");
    ASSERT_TRUE(m_host->set_tab_shared("t1", true));

    // Must come before the navigation, or /shop could start under the light capture and keep it
    // for its whole life.
    ASSERT_NO_FATAL_FAILURE(wait_full_capture("t1"));
    auto [empty, empty_error] = call("console_messages", {{"tabId", "t1"}});
    ASSERT_FALSE(empty_error) << empty;
    // An empty list is a normal answer with its own wording, not a tool error.
    EXPECT_NE(empty.find("(no matching console messages)"), std::string::npos) << empty;
    ASSERT_TRUE(run(m_host->tab_pages().navigate_tab("t1", devmcp::NavigationKind::navigate, m_server.url("/shop"))));
    wait_loaded("t1", "/shop");

    std::string errors;
    // Waits for the second throw to be grouped, up to 100 passes with 50 ms pauses. Running out of
    // passes does not fail here; the checks below then fail and print the last text.
    for (int pass = 0; pass < 100; ++pass) {
        errors = call("errors", {{"tabId", "t1"}}).first;
        if (errors.find("exception ×2") != std::string::npos) break;
        std::this_thread::sleep_for(50ms);
    }
    // The repeated throw is one group of two, shown at its authored place through the source map.
    EXPECT_NE(errors.find("exception ×2 "), std::string::npos) << errors;
    EXPECT_NE(errors.find("checkout failed for order"), std::string::npos) << errors;
    // The page loads only app.min.js, so the name app.ts can come only from the map. The column is
    // left open.
    EXPECT_NE(errors.find("| at app.ts:8:"), std::string::npos) << errors;
    // In an address the brackets of [redacted] are percent-encoded, giving %5Bredacted%5D; in a
    // body they stay plain.
    EXPECT_NE(errors.find("http ×1 GET /api/missing?token=%5Bredacted%5D → 404"), std::string::npos) << errors;
    EXPECT_NE(errors.find("network ×1 GET /down failed:"), std::string::npos) << errors;
    EXPECT_NE(errors.find("nextSeq="), std::string::npos) << errors;

    auto [console, console_error] = call("console_messages", {{"tabId", "t1"}});
    ASSERT_FALSE(console_error) << console;
    EXPECT_NE(console.find(" log app started {\"items\":2}"), std::string::npos) << console;
    // Many drains ran (each confirming the page's previous hand-over): every entry is listed once.
    EXPECT_EQ(console.find(" log app started"), console.rfind(" log app started")) << console;
    EXPECT_NE(console.find(" warn low stock"), std::string::npos) << console;
    EXPECT_NE(console.find(" info offline"), std::string::npos) << console;
    EXPECT_NE(console.find(" error/uncaught "), std::string::npos) << console;

    auto [network, network_error] = call("network_requests", {{"tabId", "t1"}, {"kind", "api"}});
    ASSERT_FALSE(network_error) << network;
    EXPECT_NE(network.find(" GET /api/ok 200 "), std::string::npos) << network;
    EXPECT_NE(network.find(" GET /api/missing?token=%5Bredacted%5D 404 "), std::string::npos) << network;
    // This request goes to another origin, so it is listed with its full address, while the shop's
    // own requests show only the path. No response arrived, so ERR stands where the status would
    // be.
    EXPECT_NE(network.find(" GET http://127.0.0.1:1/down ERR "), std::string::npos) << network;
    EXPECT_EQ(network.find("no such thing"), std::string::npos) << "bodies only when asked";
    auto [bodies, bodies_error] = call("network_requests", {{"tabId", "t1"}, {"status", 404}, {"includeBodies", true}});
    ASSERT_FALSE(bodies_error) << bodies;
    // The body is JSON held inside a JSON string, so its quotes arrive escaped and the raw literal
    // has to include the backslashes.
    EXPECT_NE(bodies.find(R"(\"password\":\"[redacted]\")"), std::string::npos) << bodies;

    auto [stats, stats_error] = call("network_stats", {{"tabId", "t1"}});
    ASSERT_FALSE(stats_error) << stats;
    // The closing quote directly after the path shows that the query is left out:
    // /api/missing?token=... is counted under /api/missing.
    EXPECT_NE(stats.find("\"endpoint\": \"GET " + m_server.origin() + "/api/missing\""), std::string::npos) << stats;

    // error_detail of the thrown error names the authored file, line and source lines.
    const std::size_t at = errors.find("exception ×2");
    // Steps back to the start of the matching line and takes its first 16 characters as the id. If
    // the match is on the first line, rfind gives npos and adding 1 wraps to 0, which is still the
    // right start.
    const std::string id = errors.substr(errors.rfind('\n', at) + 1, 16);
    auto [detail, detail_error] = call("error_detail", {{"tabId", "t1"}, {"id", id}});
    ASSERT_FALSE(detail_error) << detail;
    EXPECT_NE(detail.find(R"("resolved":{"col":)"), std::string::npos) << detail;
    // These matches rely on the written key order: col, then file, then line.
    EXPECT_NE(detail.find(R"("file":"app.ts","line":8,)"), std::string::npos) << detail;
    EXPECT_NE(detail.find("throw new Error(`checkout failed for order ${order}`);"), std::string::npos) << detail;
    // The polled errors calls and error_detail all resolve places through this map, yet it is
    // fetched once.
    EXPECT_EQ(m_server.hits("/app.min.js.map"), 1u) << "the map is cached";
}

// A drain hands the page's entries over; the app confirms them with the next drain. A navigation in
// between carries the unconfirmed hand-over to the next document, which must not list it again.
TEST_F(CaptureFeed, AHandOverFiledBeforeANavigationIsListedOnce) {
    open_tab("t1", "/blank");
    ASSERT_TRUE(m_host->set_tab_shared("t1", true));
    ASSERT_NO_FATAL_FAILURE(wait_full_capture("t1"));
    ASSERT_TRUE(run(m_host->tab_pages().navigate_tab("t1", devmcp::NavigationKind::navigate, m_server.url("/logs"))));
    wait_loaded("t1", "/logs");
    std::string console;
    for (int pass = 0; pass < 100 && console.find("written before leaving") == std::string::npos; ++pass) {
        console = call("console_messages", {{"tabId", "t1"}}).first;
        if (console.find("written before leaving") == std::string::npos) std::this_thread::sleep_for(50ms);
    }
    // Fatal because the later comparison would also hold for text that never arrived, npos being
    // equal to npos.
    ASSERT_NE(console.find("written before leaving"), std::string::npos) << console;

    ASSERT_TRUE(run(m_host->tab_pages().navigate_tab("t1", devmcp::NavigationKind::navigate, m_server.url("/blank"))));
    wait_loaded("t1", "/blank");
    // Asks several times, since a repeated entry could arrive with a later drain than the first
    // one after the navigation.
    for (int pass = 0; pass < 4; ++pass) {
        console = call("console_messages", {{"tabId", "t1"}}).first;
        EXPECT_EQ(console.find("written before leaving"), console.rfind("written before leaving")) << console;
    }
}

// A tab the drawer watches but agents do not see: its requests, console entries, resources and
// navigations reach the drawer's feed (and its activity events), never the agents' rings.
TEST_F(CaptureFeed, AWatchedTabsFeedReachesTheDrawerOnly) {
    open_tab("t2", "/blank");
    m_drains->set_tab_watched("t2", true);
    run(m_drains->watch_and_drain("t2"));
    // Held by reference, so each later listing includes what the drains have added since.
    const auto& feed = m_drains->capture_hub()->feed();
    ASSERT_FALSE(feed.list_navigations("t2", 0).empty()) << "watching seeds the first navigation";
    ASSERT_NO_FATAL_FAILURE(wait_full_capture("t2"));
    ASSERT_TRUE(run(m_host->tab_pages().navigate_tab("t2", devmcp::NavigationKind::navigate, m_server.url("/shop"))));
    wait_loaded("t2", "/shop");

    // Returns a pointer into the vector it is given, so pass a named vector and do not use the
    // result after that vector is reassigned. The first match wins.
    const auto find = [](const std::vector<cap::FeedRequest>& requests, std::string_view part) -> const cap::FeedRequest* {
        for (const auto& r : requests) {
            if (r.url.find(part) != std::string::npos) return &r;
        }
        return nullptr;
    };
    std::vector<cap::FeedRequest> requests;
    std::vector<cap::FeedConsoleEntry> entries;
    for (int pass = 0; pass < 200; ++pass) {
        run(m_drains->drain_page_capture("t2"));
        // Reading from 0 on every pass replaces the whole list, so a row seen earlier as pending
        // is seen again once it has settled.
        requests = feed.list_network_since("t2", 0, std::nullopt).first;
        entries = feed.list_console_since("t2", 0, std::nullopt).first;
        const auto down = find(requests, "/down");
        const bool thrown = std::ranges::any_of(entries, [](const auto& e) { return e.text.find("order 2") != std::string::npos; });
        // Leaves only when /down has settled, the script has its row and the throw for order 2 is
        // in the console; the checks below need all three.
        if (down != nullptr && !down->pending && find(requests, "app.min.js") != nullptr && thrown) break;
        std::this_thread::sleep_for(50ms);
    }
    const auto ok = find(requests, "/api/ok");
    ASSERT_NE(ok, nullptr) << base::write_json(cap::request_page_json(requests, 0));
    EXPECT_EQ(ok->kind, cap::ResourceKind::fetch);
    EXPECT_EQ(ok->status, 200);
    EXPECT_FALSE(ok->pending);
    EXPECT_GE(ok->nav_id, 2u) << "the shop's load follows the seeded mark";
    const auto missing = find(requests, "/api/missing");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->url, m_server.url("/api/missing?token=%5Bredacted%5D"));
    EXPECT_EQ(missing->status, 404);
    EXPECT_TRUE(missing->error_group_id) << "linked to its Error Inbox group";
    // value_or turns an absent preview into an ordinary failed check.
    EXPECT_NE(missing->response_body_preview.value_or("").find(R"("password":"[redacted]")"), std::string::npos)
        << "a watched tab captures bodies, redacted";
    const auto down = find(requests, "/down");
    ASSERT_NE(down, nullptr);
    EXPECT_TRUE(down->failed);
    const auto script = find(requests, "app.min.js");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->kind, cap::ResourceKind::script);

    const auto logged = std::ranges::find_if(entries, [](const auto& e) { return e.text.starts_with("app started"); });
    ASSERT_NE(logged, entries.end());
    EXPECT_EQ(logged->page_url, m_server.url("/shop"));
    const auto thrown = std::ranges::find_if(entries, [](const auto& e) { return e.level == cap::ConsoleLevel::error; });
    ASSERT_NE(thrown, entries.end());
    EXPECT_TRUE(thrown->error_group_id);

    // Leaving the page carries its last hand-over to the next document, which drops it as filed.
    ASSERT_TRUE(run(m_host->tab_pages().navigate_tab("t2", devmcp::NavigationKind::navigate, m_server.url("/blank"))));
    wait_loaded("t2", "/blank");
    std::vector<cap::FeedNavigation> navs;
    for (int pass = 0; pass < 100; ++pass) {
        run(m_drains->drain_page_capture("t2"));
        navs = feed.list_navigations("t2", 0);
        // The newest mark is last. Calling back() needs a non-empty list, which the seeded mark
        // asserted earlier provides.
        if (navs.back().url == m_server.url("/blank")) break;
        std::this_thread::sleep_for(50ms);
    }
    // One more drain after the new page's mark has arrived, so that a hand-over filed twice would
    // be in the feed before the counts are taken.
    run(m_drains->drain_page_capture("t2"));
    navs = feed.list_navigations("t2", 0);
    EXPECT_EQ(std::ranges::count(navs, m_server.url("/shop"), &cap::FeedNavigation::url), 1);
    entries = feed.list_console_since("t2", 0, std::nullopt).first;
    EXPECT_EQ(std::ranges::count_if(entries, [](const auto& e) { return e.text.starts_with("app started"); }), 1);

    // Agents see nothing of the tab's traffic.
    EXPECT_TRUE(m_drains->capture_hub()->list_console_messages("t2", cap::ConsoleQuery{}).first.empty());
    // The same tab has rows in the drawer's feed above, so empty results here mean the two are
    // kept apart, not that nothing was captured.
    EXPECT_TRUE(m_drains->capture_hub()->list_network_requests("t2", cap::NetworkQuery{}).first.empty());
}

// A page already shown when the drawer first looks: its seeded mark and the page's own mark are one
// load, and the stylesheet and image that answered 404 (no status from the engine) are failed rows
// linked to their Error Inbox groups.
TEST_F(CaptureFeed, APageTheDrawerFindsShownIsOneLoadWithItsMissingResourcesFailed) {
    open_tab("t3", "/styled");
    // The load finishes before watching starts, which is what makes this a page already shown.
    wait_loaded("t3", "/styled");
    m_drains->set_tab_watched("t3", true);
    run(m_drains->watch_and_drain("t3"));
    const auto& feed = m_drains->capture_hub()->feed();
    const auto failed_resources = [&] {
        return std::ranges::count_if(feed.list_network_since("t3", 0, std::nullopt).first,
                                     [](const cap::FeedRequest& r) {
                                         // Counts rows that are not fetches, are marked failed,
                                         // have an error group and carry no status. The stylesheet
                                         // and the image make 2; a row not yet linked to its group
                                         // is left out until a later drain.
                                         return r.kind != cap::ResourceKind::fetch && r.failed.has_value() &&
                                                r.error_group_id.has_value() && !r.status;
                                     });
    };
    for (int pass = 0; pass < 200 && failed_resources() < 2; ++pass) {
        run(m_drains->drain_page_capture("t3"));
        std::this_thread::sleep_for(50ms);
    }
    const auto [requests, last] = feed.list_network_since("t3", 0, std::nullopt);
    // The loop stops at two or more, so the exact comparison also catches an extra row.
    EXPECT_EQ(failed_resources(), 2) << base::write_json(cap::request_page_json(requests, last));
    run(m_drains->drain_page_capture("t3"));
    const auto navs = feed.list_navigations("t3", 0);
    // A count of 2 would mean that the seeded mark and the page's own were kept as separate loads.
    EXPECT_EQ(std::ranges::count(navs, m_server.url("/styled"), &cap::FeedNavigation::url), 1)
        << navs.size() << " marks";
}

}  // namespace
}  // namespace orvane::devhost::test
