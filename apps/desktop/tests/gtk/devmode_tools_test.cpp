// Developer-mode tools end to end in WebKitGTK: the host's tab sharing, the page library in a tab's
// isolated world and the tool dispatcher behind tools/call, on loopback fixture pages.
#include "devmode_fixture.h"

namespace orvane::devhost {
namespace {

using namespace test;

class DevmodeTools : public DevmodeHostFixture {
protected:
    void add_pages() override {
        m_server.page("/a", page("Shop A", R"(<h1>Products</h1><ul><li><a href="/b">Blue mug</a></li>
<li><button id="buy">Buy now</button></li></ul><label>Qty <input id="qty" value="2"></label>
<p id="status">idle</p>)"));
        m_server.page("/b", page("Shop B", "<h1>Blue mug</h1><p>A mug.</p>"));
    }
};

TEST_F(DevmodeTools, ASharedTabIsListedSnapshottedSearchedAndNavigated) {
    open_tab("t1", "/a");
    open_tab("t2", "/b");
    ASSERT_TRUE(m_host->set_tab_shared("t1", true));

    // Only the shared tab is listed, with its fields in their declared order.
    auto [tabs, tabs_error] = call("list_tabs", json::object());
    EXPECT_FALSE(tabs_error);
    EXPECT_NE(tabs.find(R"("id": "t1",)"), std::string::npos) << tabs;
    EXPECT_EQ(tabs.find(R"("id": "t2")"), std::string::npos) << tabs;
    EXPECT_LT(tabs.find("\"title\""), tabs.find("\"kind\"")) << tabs;

    // An unshared tab is refused with the tab text.
    auto [refused, refused_error] = call("snapshot", {{"tabId", "t2"}});
    EXPECT_TRUE(refused_error);
    EXPECT_EQ(refused, "tab t2 does not exist or is not shared with AI");

    auto [tree, tree_error] = call("snapshot", {{"tabId", "t1"}});
    ASSERT_FALSE(tree_error) << tree;
    EXPECT_NE(tree.find(R"(- document "Shop A" [url=)"), std::string::npos) << tree;
    EXPECT_NE(tree.find(R"(- heading "Products" [level=1] [ref=e)"), std::string::npos) << tree;
    EXPECT_NE(tree.find(R"(- button "Buy now" [ref=e)"), std::string::npos) << tree;
    EXPECT_NE(tree.find(R"(- textbox "Qty" [ref=e)"), std::string::npos) << tree;
    EXPECT_NE(tree.find("refs shown"), std::string::npos) << tree;
    EXPECT_NE(tree.find("untrusted"), std::string::npos) << tree;

    auto [found, found_error] = call("find", {{"tabId", "t1"}, {"role", "button"}});
    ASSERT_FALSE(found_error) << found;
    EXPECT_NE(found.find(R"("count":1,"matches":[{"ref":"e)"), std::string::npos) << found;
    auto [no_locator, no_locator_error] = call("find", {{"tabId", "t1"}, {"limit", 3}});
    EXPECT_TRUE(no_locator_error);
    EXPECT_EQ(no_locator, "a locator needs at least one of role, name, text");

    // A change made by the page shows as the only change.
    auto [first_diff, first_diff_error] = call("snapshot_diff", {{"tabId", "t1"}});
    ASSERT_FALSE(first_diff_error) << first_diff;
    const auto changed = run(m_host->run_page_op("t1", "evaluate",
                                                 R"({"expression":"document.getElementById('status').textContent='paid'"})",
                                                 5s));
    ASSERT_TRUE(changed) << changed.error().message;
    auto [diff, diff_error] = call("snapshot_diff", {{"tabId", "t1"}});
    ASSERT_FALSE(diff_error) << diff;
    EXPECT_NE(diff.find("- - paragraph [ref=e8]: idle"), std::string::npos) << diff;
    EXPECT_NE(diff.find("+ - paragraph [ref=e8]: paid"), std::string::npos) << diff;
    EXPECT_EQ(diff.find("Products"), std::string::npos) << diff;

    auto [landed, landed_error] = call("navigate", {{"tabId", "t1"}, {"url", m_server.url("/b")}});
    ASSERT_FALSE(landed_error) << landed;
    EXPECT_NE(landed.find(R"({"navigated":true,"newDocument":true,"note":)"), std::string::npos) << landed;
    EXPECT_NE(landed.find(R"("settled":true,"url":")" + m_server.url("/b")), std::string::npos) << landed;

    auto [back, back_error] = call("back", {{"tabId", "t1"}});
    ASSERT_FALSE(back_error) << back;
    EXPECT_NE(back.find(m_server.url("/a")), std::string::npos) << back;

    // Every call left one audit line.
    std::ifstream audit(m_dir / "audit.log");
    int lines = 0;
    for (std::string line; std::getline(audit, line);) ++lines;
    EXPECT_EQ(lines, 9);
}

TEST_F(DevmodeTools, UrlRulesGiveHttpOnlyToExactLoopbackHosts) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {{"localhost:8080/x", "http://localhost:8080/x"},
                          {"127.0.0.1/a", "http://127.0.0.1/a"},
                          {"[::1]:9/", "http://[::1]:9/"},
                          {"localhost.example.com", "https://localhost.example.com/"},
                          {"127.example.net", "https://127.example.net/"},
                          {"  example.com  ", "https://example.com/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = devmcp::check_url_for_open(c.input);
        ASSERT_TRUE(url) << url.error();
        EXPECT_EQ(*url, c.expected);
    }
    for (std::string_view bad : {"", "file:///etc/passwd", "https://a b.com", "https://user:pw@example.com/"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(devmcp::check_url_for_open(bad));
    }
}

}  // namespace
}  // namespace orvane::devhost
