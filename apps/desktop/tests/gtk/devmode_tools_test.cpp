// Developer-mode tools end to end in WebKitGTK: the host's tab sharing, the page library in a tab's
// isolated world and the tool dispatcher behind tools/call, on loopback fixture pages.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "devmcp/tools.h"
#include "devmode_fixture.h"
#include "engine/evaluate.h"
#include "test_runner/host.h"
#include "testing/loopback_port.h"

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
        m_server.page("/article",
                      R"(<!doctype html><html><head><title>Tide tables</title>
<meta name="csrf-token" content="meta-secret-1"><script type="application/ld+json">
{"@context": "https://schema.org", "@type": "NewsArticle", "headline": "Tides rise at dawn",
 "datePublished": "2026-03-01T08:00:00Z", "author": {"@type": "Person", "name": "Ana Ruiz"}}</script></head>
<body><article><h1>Tides rise at dawn</h1><p>)" + std::string(40, 'x') + R"( The harbour saw the highest tide of the year this
morning, and the fishing boats waited for the water to go down before they left.</p>
<form><input type="password" name="pw" value="hunter2-secret"><input type="hidden" name="csrf_token" value="hidden-secret-2">
<input name="q" value="plain value"></form></article></body></html>)");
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
    EXPECT_EQ(refused, test_runner::tab_unavailable_text("t2"));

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

    // A change made by the page shows as the only change, keyed by the node's ref.
    auto [first_diff, first_diff_error] = call("snapshot_diff", {{"tabId", "t1"}});
    ASSERT_FALSE(first_diff_error) << first_diff;
    const auto changed = run(m_host->tab_pages().run_page_op("t1", "evaluate",
                                                 R"({"expression":"document.getElementById('status').textContent='paid'"})",
                                                 5s));
    ASSERT_TRUE(changed) << changed.error().message;
    auto [diff, diff_error] = call("snapshot_diff", {{"tabId", "t1"}});
    ASSERT_FALSE(diff_error) << diff;
    EXPECT_NE(diff.find("0 added, 0 removed, 1 changed\n~ paragraph [ref=e8]: idle → paragraph [ref=e8]: paid"),
              std::string::npos)
        << diff;
    EXPECT_EQ(diff.find("Products"), std::string::npos) << diff;

    auto [landed, landed_error] = call("navigate", {{"tabId", "t1"}, {"url", m_server.url("/b")}});
    ASSERT_FALSE(landed_error) << landed;
    EXPECT_NE(landed.find(R"({"navigated":true,"newDocument":true,"note":)"), std::string::npos) << landed;
    EXPECT_NE(landed.find(R"("settled":true,"url":")" + m_server.url("/b")), std::string::npos) << landed;
    // The new document has no page library until its first operation brings it.
    auto [next, next_error] = call("snapshot", {{"tabId", "t1"}});
    ASSERT_FALSE(next_error) << next;
    EXPECT_NE(next.find(R"(- heading "Blue mug" [level=1] [ref=e)"), std::string::npos) << next;

    auto [back, back_error] = call("back", {{"tabId", "t1"}});
    ASSERT_FALSE(back_error) << back;
    EXPECT_NE(back.find(m_server.url("/a")), std::string::npos) << back;

    // Every call left one audit line.
    std::ifstream audit(m_dir / "audit.log");
    int lines = 0;
    for (std::string line; std::getline(audit, line);) ++lines;
    EXPECT_EQ(lines, 10);
}

// The WebKitGTK transport as it is; a test's stand-in overrides the calls it changes.
class ForwardingTransport : public engine::Transport {
public:
    explicit ForwardingTransport(std::shared_ptr<engine::Transport> inner) : m_inner(std::move(inner)) {}
    asio::awaitable<base::Result<json>> call(std::string label, std::string method, json params) override {
        co_return co_await m_inner->call(std::move(label), std::move(method), std::move(params));
    }
    bool subscribe_frame_navigated(std::string label, engine::EventHook hook) override {
        return m_inner->subscribe_frame_navigated(std::move(label), std::move(hook));
    }
    asio::awaitable<std::optional<std::vector<std::string>>> live_labels() override {
        co_return co_await m_inner->live_labels();
    }
    asio::awaitable<engine::InputFocus> input_focus(std::string label) override {
        co_return co_await m_inner->input_focus(std::move(label));
    }

protected:
    std::shared_ptr<engine::Transport> m_inner;
};

// The WebKitGTK transport, except that one tab never answers a DevTools call, as a hung page would.
class OneTabHangs final : public ForwardingTransport {
public:
    OneTabHangs(std::shared_ptr<engine::Transport> inner, std::string hung)
        : ForwardingTransport(std::move(inner)), m_hung(std::move(hung)) {}
    asio::awaitable<base::Result<json>> call(std::string label, std::string method, json params) override {
        if (label != m_hung) co_return co_await m_inner->call(std::move(label), std::move(method), std::move(params));
        // Ends only when the caller's time limit cancels the wait.
        asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(1));
        co_await never.async_wait(asio::use_awaitable);
        co_return base::fail(base::ErrorCode::Unavailable, "the hung tab answered");
    }

private:
    std::string m_hung;
};

// Every tab is listed, shared or not; a tab that does not answer keeps only its title empty, and the
// tabs listed after it still get theirs (the reads run side by side under one limit).
TEST_F(DevmodeTools, AHungTabDoesNotCostTheOthersTheirTitles) {
    open_tab("t1", "/a");
    open_tab("t2", "/b");
    ASSERT_TRUE(m_host->set_tab_shared("t2", true));
    m_host->attach_tabs(shell_tab_access(*m_app), std::make_shared<OneTabHangs>(m_transport, "orvane-tab-t1"));

    const auto tabs = run(m_host->tab_pages().list_tab_infos());
    ASSERT_EQ(tabs.size(), 2U);
    EXPECT_EQ(tabs[0].id, "t1");
    EXPECT_EQ(tabs[0].title, "");
    EXPECT_EQ(tabs[0].url, m_server.url("/a"));
    EXPECT_FALSE(tabs[0].shared);
    EXPECT_EQ(tabs[1].id, "t2");
    EXPECT_EQ(tabs[1].title, "Shop B");
    EXPECT_TRUE(tabs[1].shared);
}

// A page that cannot be loaded is no page of its address: navigate fails with why, and a new tab on
// it does not report loaded, although the error page that stands in for it is complete.
TEST_F(DevmodeTools, APageThatCannotBeLoadedIsNotReportedLoaded) {
    const orvane::testing::RefusedPort closed;
    ASSERT_NE(closed.port(), 0);
    const std::string dead = closed.url("/");
    open_tab("t1", "/a");
    ASSERT_TRUE(m_host->set_tab_shared("t1", true));
    auto [refused, refused_error] = call("navigate", {{"tabId", "t1"}, {"url", dead}});
    EXPECT_TRUE(refused_error);
    EXPECT_EQ(refused, dead + " could not be loaded: the connection was refused");

    // The error page goes with the next page the tab loads.
    auto [landed, landed_error] = call("navigate", {{"tabId", "t1"}, {"url", m_server.url("/b")}});
    EXPECT_FALSE(landed_error) << landed;
    EXPECT_EQ(run(m_host->tab_pages().load_failure("t1")), std::nullopt);

    shell::WebviewConfig config;
    config.label = "orvane-tab-t2";
    config.url = dead;
    config.bounds = {0, 0, 800, 600};
    ASSERT_TRUE(m_app->add_child_webview("main", config));
    m_host->on_tab_opened("t2");
    EXPECT_EQ(run(devmcp::wait_tab_ready(m_host->tab_pages(), "t2")), json(false));
    // The wait also ends false when its own time runs out, before the error page is up on a loaded machine.
    std::optional<std::string> failure;
    orvane::testing::pump_until([&] { return (failure = run(m_host->tab_pages().load_failure("t2"))).has_value(); },
                                20s);
    EXPECT_EQ(failure, std::optional<std::string>("the connection was refused"));
}

// A port the engine never connects to leaves the tab on about:blank with no error page: that is a
// navigation that brought no page, not one that landed.
TEST_F(DevmodeTools, ANavigationTheEngineRefusesIsNoPage) {
    open_tab("t1", "/a");
    ASSERT_TRUE(m_host->set_tab_shared("t1", true));
    for (const std::string url : {"http://127.0.0.1:1/", "http://127.0.0.1:6000/x"}) {
        SCOPED_TRACE(url);
        auto [refused, refused_error] = call("navigate", {{"tabId", "t1"}, {"url", url}});
        EXPECT_TRUE(refused_error) << refused;
        EXPECT_TRUE(refused.starts_with(url + " could not be loaded: ")) << refused;
    }
    auto [landed, landed_error] = call("navigate", {{"tabId", "t1"}, {"url", m_server.url("/b")}});
    EXPECT_FALSE(landed_error) << landed;
}

// A server that takes the request and never answers is a navigation that did not load: it is waited
// for up to the call's limit (never less than 2 s) and then fails with the time-out; one that answers
// late, within the limit, lands.
TEST_F(DevmodeTools, ANavigationTheServerNeverAnswersFailsAtItsLimit) {
    open_tab("t1", "/a");
    ASSERT_TRUE(m_host->set_tab_shared("t1", true));
    const orvane::testing::SilentPort silent;
    ASSERT_NE(silent.port(), 0);
    const struct {
        int timeout_ms;
        std::string path;
        int limit_s;
    } cases[] = {{500, "/short", 2}, {3000, "/longer", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout_ms);
        auto [failed, failed_error] = call("navigate",
                                           {{"tabId", "t1"}, {"url", silent.url(c.path)}, {"timeoutMs", c.timeout_ms}});
        EXPECT_TRUE(failed_error) << failed;
        EXPECT_EQ(failed, silent.url(c.path) + " did not load: the page did not answer within " +
                              std::to_string(c.limit_s) + " s");
    }

    // Headers and page after 2.5 s: past the first look for a navigation, within the limit.
    orvane::testing::FixtureServer::Response late;
    late.raw = {"",
                "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 52\r\nConnection: close\r\n\r\n"
                "<!doctype html><title>Late</title><h1>Late page</h1>"};
    late.gap = 2500ms;
    m_server.set("/late", late);
    auto [landed, landed_error] = call("navigate",
                                       {{"tabId", "t1"}, {"url", m_server.url("/late")}, {"timeoutMs", 10000}});
    ASSERT_FALSE(landed_error) << landed;
    EXPECT_NE(landed.find(R"({"navigated":true,"newDocument":true,)"), std::string::npos) << landed;
    EXPECT_NE(landed.find(R"("url":")" + m_server.url("/late")), std::string::npos) << landed;
}

// A navigation that another of the same tab takes the place of before its page comes did not land, and
// says so; the one that replaced it answers for itself.
TEST_F(DevmodeTools, ANavigationReplacedByAnotherSaysSo) {
    open_tab("t1", "/a");
    ASSERT_TRUE(m_host->set_tab_shared("t1", true));
    const orvane::testing::SilentPort silent;
    ASSERT_NE(silent.port(), 0);
    const std::string first = silent.url("/first"), second = silent.url("/second");
    auto replaced = asio::co_spawn(base::shared_runtime().executor(),
                                   devmcp::handle_mcp_request(m_state, 1, "tools/call",
                                                              {{"name", "navigate"},
                                                               {"arguments",
                                                                {{"tabId", "t1"}, {"url", first}, {"timeoutMs", 500}}}},
                                                              {}),
                                   asio::use_future);
    // The second goes once the first is out: the tab names the first's address.
    ASSERT_TRUE(orvane::testing::pump_until(
        [&] {
            const auto tab = run(m_host->tab_pages().find_tab_info("t1"));
            return tab && tab->url == first;
        },
        20s));
    auto [later, later_error] = call("navigate", {{"tabId", "t1"}, {"url", second}, {"timeoutMs", 500}});
    // On a busy machine the engine at times drops a load that takes the place of one still waiting,
    // and the tab stays on the page from before: then no navigation was seen, and the answer says so.
    const auto tab = run(m_host->tab_pages().find_tab_info("t1"));
    if (!later_error && tab && tab->url == m_server.url("/a")) {
        EXPECT_NE(later.find(R"({"navigated":false,"note":"no navigation was seen within the wait)"), std::string::npos)
            << later;
    } else {
        EXPECT_TRUE(later_error) << later;
        EXPECT_EQ(later, second + " did not load: the page did not answer within 2 s");
    }

    const auto reply = orvane::testing::wait_pumping(std::move(replaced), 30s);
    ASSERT_TRUE(reply);
    EXPECT_TRUE((*reply)["isError"].get<bool>()) << reply->dump();
    EXPECT_EQ((*reply)["content"][0]["text"],
              first + " did not load: another navigation of the tab replaced it before its page came");
}

// The WebKitGTK transport, except that one tab answers a call into its page library slowly and as a
// new document does, where the library is not yet (no value), and never answers the call that brings
// the library along: that second send runs out of what the first left of the caller's time.
class OneTabSlowsThenHangs final : public ForwardingTransport {
public:
    OneTabSlowsThenHangs(std::shared_ptr<engine::Transport> inner, std::string label)
        : ForwardingTransport(std::move(inner)), m_label(std::move(label)) {}
    asio::awaitable<base::Result<json>> call(std::string label, std::string method, json params) override {
        if (label != m_label || method != "Runtime.callFunctionOn")
            co_return co_await m_inner->call(std::move(label), std::move(method), std::move(params));
        const bool brings_library = params.dump().size() > 20000;
        asio::steady_timer wait(co_await asio::this_coro::executor,
                                brings_library ? std::chrono::milliseconds(std::chrono::hours(1)) : std::chrono::milliseconds(900));
        co_await wait.async_wait(asio::use_awaitable);
        co_return json{{"result", {{"type", "undefined"}}}};
    }

private:
    std::string m_label;
};

// A page call that runs out of time on a new document names the caller's limit, not what was left.
TEST_F(DevmodeTools, APageCallThatTimesOutNamesTheCallersLimit) {
    open_tab("t1", "/a");
    m_host->attach_tabs(shell_tab_access(*m_app), std::make_shared<OneTabSlowsThenHangs>(m_transport, "orvane-tab-t1"));
    const auto reply = run(m_host->tab_pages().run_page_op("t1", "info", "{}", 1s));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "the page did not answer within 1 s");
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

// Every tab carries the capture script and the page library while developer mode is on: a light
// capture until the tab is shared, a full one after; turning the mode off takes both out again.
TEST_F(DevmodeTools, PageScriptsFollowSharingAndTheSettings) {
    CaptureScripts capture;
    capture.script = [](std::string_view binding, const CaptureInstall& c) {
        const json config = {{"bodies", c.bodies}, {"full", c.full}, {"slowApiMs", c.slow_api_ms}};
        return "window.__installed = " + config.dump() + "; Object.defineProperty(window, " + json(binding).dump() +
               ", {value: {configure(c) { window.__configured = c; }}});";
    };
    capture.config_json = [](const CaptureInstall& c) {
        return json{{"bodies", c.bodies}, {"enabled", true}, {"full", c.full}, {"slowApiMs", c.slow_api_ms}}.dump();
    };
    std::vector<std::string> forgotten;
    capture.forget_tab = [&](const std::string& id) { forgotten.push_back(id); };
    m_host->page_scripts().set_capture_scripts(std::move(capture));
    open_tab("t1", "/a");

    const auto record_is = [&](std::optional<CaptureInstall> wanted) {
        return orvane::testing::pump_until([&] {
            const auto installs = m_host->page_scripts().capture_installs();
            const auto it = installs.find("t1");
            return wanted ? it != installs.end() && it->second == *wanted : it == installs.end();
        }, 10s);
    };
    const auto page_value = [&](const std::string& expression) {
        auto reply = run(engine::engine_eval(engine::WebviewHandle{m_transport, "orvane-tab-t1"}, 3s, engine::World::Page,
                                             "return JSON.stringify(" + expression + ") ?? 'none';", {}));
        return reply && *reply ? **reply : std::string("no answer");
    };
    const auto page_shows = [&](const std::string& expression, const json& wanted) {
        return orvane::testing::pump_until([&] { return page_value(expression) == wanted.dump(); }, 10s);
    };

    ASSERT_TRUE(record_is(CaptureInstall{1500, false, false}));
    EXPECT_TRUE(page_shows("window.__installed", {{"bodies", false}, {"full", false}, {"slowApiMs", 1500}}))
        << page_value("window.__installed");

    ASSERT_TRUE(m_host->set_tab_shared("t1", true));
    ASSERT_TRUE(record_is(CaptureInstall{1500, true, true}));
    EXPECT_TRUE(page_shows("window.__configured", {{"bodies", true}, {"enabled", true}, {"full", true}, {"slowApiMs", 1500}}))
        << page_value("window.__configured");
    // Changes decided in quick succession land in that order: the last one holds for new documents.
    ASSERT_TRUE(m_host->set_tab_shared("t1", false));
    ASSERT_TRUE(m_host->set_tab_shared("t1", true));
    const json full_config = {{"bodies", true}, {"full", true}, {"slowApiMs", 1500}};
    EXPECT_TRUE(orvane::testing::pump_until([&] {
        return run(m_host->tab_pages().navigate_tab("t1", devmcp::NavigationKind::reload, "")) &&
               page_value("window.__installed") == full_config.dump();
    }, 20s)) << page_value("window.__installed");
    EXPECT_TRUE(record_is(CaptureInstall{1500, true, true}));
    // A new document gets the registered script with the new configuration, and the page library.
    auto [landed, landed_error] = call("navigate", {{"tabId", "t1"}, {"url", m_server.url("/b")}});
    ASSERT_FALSE(landed_error) << landed;
    EXPECT_TRUE(page_shows("window.__installed", full_config))
        << page_value("window.__installed");

    devmcp::Settings off = m_host->settings_snapshot();
    off.enabled = false;
    ASSERT_TRUE(run(m_host->change_settings(off)));
    ASSERT_TRUE(record_is(std::nullopt));
    EXPECT_TRUE(page_shows("window.__configured", {{"enabled", false}})) << page_value("window.__configured");
    EXPECT_EQ(forgotten, std::vector<std::string>{"t1"});
    auto [reloaded, reload_error] = call("navigate", {{"tabId", "t1"}, {"url", m_server.url("/a")}});
    EXPECT_TRUE(reload_error);  // developer mode is off
    ASSERT_TRUE(run(m_host->tab_pages().navigate_tab("t1", devmcp::NavigationKind::reload, "")));
    EXPECT_TRUE(orvane::testing::pump_until([&] { return page_value("window.__installed") == "none"; }, 10s))
        << page_value("window.__installed");
}

// read_page: a typed page gives the derived record alone; an untyped one the record and the page's
// readable text, headings and links. The HTML handed to the deriver carries no field secrets.
TEST_F(DevmodeTools, ReadPageDerivesTheRecordAndAddsReadableTextForUntypedPages) {
    open_tab("t1", "/article");
    open_tab("t2", "/a");
    ASSERT_TRUE(m_host->set_tab_shared("t1", true));
    ASSERT_TRUE(m_host->set_tab_shared("t2", true));

    const auto html = run(m_host->tab_pages().run_page_op("t1", "html", "{}", 5s));
    ASSERT_TRUE(html) << html.error().message;
    const json reply = json::parse(*html)["value"];
    EXPECT_TRUE(reply["html"].get<std::string>().starts_with("<!doctype html><html>")) << reply["html"];
    EXPECT_EQ(reply["truncated"], false);
    for (const char* secret : {"hunter2-secret", "hidden-secret-2", "meta-secret-1"}) {
        EXPECT_EQ(reply["html"].get<std::string>().find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(reply["html"].get<std::string>().find("plain value"), std::string::npos);

    auto [typed, typed_error] = call("read_page", {{"tabId", "t1"}});
    ASSERT_FALSE(typed_error) << typed;
    EXPECT_NE(typed.find("the structured content of tab t1, derived by Quarn"), std::string::npos) << typed;
    EXPECT_NE(typed.find(R"("kivo_type": "kivo:article")"), std::string::npos) << typed;
    EXPECT_NE(typed.find("Tides rise at dawn"), std::string::npos) << typed;
    EXPECT_EQ(typed.find("\"readable\""), std::string::npos) << typed;

    // Loaded is not yet laid out on a busy machine, and only what is laid out counts as visible.
    ASSERT_TRUE(orvane::testing::pump_until([&] {
        const auto laid_out = run(m_host->tab_pages().run_page_op(
            "t2", "evaluate", R"({"expression":"document.querySelector('a').getClientRects().length > 0"})", 5s));
        return laid_out && laid_out->find(R"("result":true)") != std::string::npos;
    }, 10s));
    auto [untyped, untyped_error] = call("read_page", {{"tabId", "t2"}});
    ASSERT_FALSE(untyped_error) << untyped;
    EXPECT_NE(untyped.find("the content of tab t2: Quarn's structured object first"), std::string::npos) << untyped;
    const auto quarn_at = untyped.find("\"quarn\"");
    const auto readable_at = untyped.find("\"readable\"");
    ASSERT_NE(readable_at, std::string::npos) << untyped;
    EXPECT_LT(quarn_at, readable_at);
    EXPECT_NE(untyped.find(R"("linksTotal": 1)"), std::string::npos) << untyped;
    EXPECT_NE(untyped.find(R"("text": "Blue mug")"), std::string::npos) << untyped;
    EXPECT_NE(untyped.find(R"("level": 1)"), std::string::npos) << untyped;
}

}  // namespace
}  // namespace orvane::devhost
