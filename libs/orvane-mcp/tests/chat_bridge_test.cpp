// The browser chat's in-process bridge against a host whose tabs are a list: records, tool
// definitions, the chat's own checks (tools, groups, its tab, allowed sites) and the stop race.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.h"
#include "testing/runtime_task.h"
#include "devmcp/chat_bridge.h"
#include "test_runner/host.h"

namespace orvane::devmcp {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Lets a plain test body call a coroutine: it hands the task to the runtime and comes back with
// the result.
template <typename T>
T run(asio::awaitable<T> task) {
    return testing::run_on_runtime(std::move(task));
}

// A program whose tabs are a list and whose pages answer nothing (or never, when `hang` is set).
class ListHost final : public HostWithOwnRoles<ServerHost> {
public:
    // Chat calls succeed below with these defaults, so they do not depend on the developer mode
    // switch that guards other clients.
    Settings settings_snapshot() const override { return {}; }  // developer mode off
    ServerInfo server_info() const override { return {}; }
    void on_session_change(const SessionEvent&) override {}

    asio::awaitable<std::vector<TabInfo>> list_tab_infos() override {
        // The list is copied out under the lock and nothing is awaited while it is held; a
        // `std::mutex` has to be unlocked by the thread that locked it, and a coroutine may resume
        // on another.
        const std::lock_guard lock(mutex);
        co_return tabs;
    }
    asio::awaitable<base::Result<std::string>> run_page_op(std::string, std::string op, std::string,
                                                           std::chrono::milliseconds) override {
        // Counted before the wait below, so a test can see that an operation has begun even though
        // it never answers.
        ++page_ops;
        if (hang) {
            // An hour is far beyond the limits the tests set, so a hanging operation ends only by
            // being cancelled. The cancelled wait throws, and the failure below is then not
            // reached.
            asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
            co_await timer.async_wait(asio::use_awaitable);
        }
        // Page operations that do not hang fail here, which the chat sees as `tool_error`. Tests
        // use that code as proof that a call got past the access checks.
        co_return base::fail(base::ErrorCode::Unavailable, "no page for " + op);
    }
    asio::awaitable<base::Result<std::uint64_t>> navigate_tab(std::string tab_id, NavigationKind,
                                                              std::string url) override {
        const std::lock_guard lock(mutex);
        for (TabInfo& tab : tabs) {
            // An empty url leaves the tab where it is, and an unknown id changes nothing; the
            // answer is a success in both cases.
            if (tab.id == tab_id && !url.empty()) tab.url = url;
        }
        co_return 0;
    }
    asio::awaitable<base::Result<std::pair<std::string, bool>>> tab_page_state(std::string tab_id) override {
        const std::lock_guard lock(mutex);
        for (const TabInfo& tab : tabs) {
            // Reads the same list that `navigate_tab` writes, so a state read after a navigation
            // carries the new address.
            if (tab.id == tab_id) co_return std::pair{tab.url, false};
        }
        co_return base::fail(base::ErrorCode::NotFound, "no tab " + tab_id);
    }
    void record_activity(std::uint64_t session_id, const std::string& tool, const std::optional<std::string>&,
                         const std::optional<std::string>& error) override {
        const std::lock_guard lock(mutex);
        // A success is stored as an empty error text. Refused calls arrive here too, stopped ones
        // must not.
        activity.push_back({session_id, tool, error.value_or("")});
    }

    struct Use {
        std::uint64_t session;
        std::string tool;
        std::string error;
    };
    // Guards `tabs` and `activity`, which the runtime's threads and the test thread both use.
    // Tests fill `tabs` without it, but only while no call is running.
    mutable std::mutex mutex;
    std::vector<TabInfo> tabs;
    std::vector<Use> activity;
    // Atomic because the test thread sets or polls these without taking the mutex.
    std::atomic<bool> hang = false;
    std::atomic<int> page_ops = 0;
};

// Leaves `kind` at its default; the one streaming tab in these tests changes it afterwards.
TabInfo browser_tab(std::string id, std::string url, bool shared = false) {
    TabInfo tab;
    tab.id = std::move(id);
    tab.url = std::move(url);
    tab.shared = shared;
    return tab;
}

class ChatBridge : public ::testing::Test {
protected:
    // Runs one call to its end with a token nobody cancels and a 20 s deadline. A stop or deadline
    // fails the test here and yields an empty result, so the caller's checks go on instead of
    // `std::get` throwing.
    ChatCallResult call(const std::string& chat, const std::string& tool, json args) {
        auto outcome = run(call_tool_in_process(tools, chat, tool, std::move(args), CancellationToken(),
                                                std::chrono::steady_clock::now() + 20s));
        EXPECT_TRUE(std::holds_alternative<ChatCallResult>(outcome));
        return std::holds_alternative<ChatCallResult>(outcome) ? std::get<ChatCallResult>(outcome) : ChatCallResult{};
    }
    void give_tab(const std::string& chat, const std::string& tab, const std::string& site) {
        const auto record = tools->chat_client_for(chat);
        const std::lock_guard lock(record->mutex);
        record->permission.tabs.insert(tab);
        record->permission.allowed_sites.insert(site);
    }

    // Declared before `tools`, whose initializer uses it; members are built in this order.
    std::shared_ptr<ListHost> host = std::make_shared<ListHost>();
    std::shared_ptr<InProcessToolHost> tools =
        std::make_shared<InProcessToolHost>(host, std::nullopt, InProcessToolHost::ClientList{});
};

TEST(ChatLabels, KeyAndLabelCarryTheCleanedId) {
    EXPECT_EQ(chat_session_key(""), "chat:");
    EXPECT_EQ(chat_client_label(""), "orvane-chat:");
    EXPECT_EQ(chat_session_key("chat-7"), "chat:chat-7");
    // 83 characters are cut to 80 and marked with "…", so ids that differ only after the 80th
    // character share a key.
    const std::string long_id = std::string(80, 'a') + "xyz";
    EXPECT_EQ(chat_session_key(long_id), "chat:" + std::string(80, 'a') + "…");
    EXPECT_EQ(chat_client_label(long_id), "orvane-chat:" + std::string(80, 'a') + "…");
    EXPECT_EQ(chat_session_key("ch\u200bat\t-\n7"), chat_session_key("chat-7"));
}

TEST_F(ChatBridge, RecordsAreKeyedByTheSessionKeyAndTheirSessionsNumberedFromTwoToTheForty) {
    const std::string a = "chat-a";
    const std::string b = "chat-b";
    const auto first = tools->chat_client_for(a);
    const auto second = tools->chat_client_for(b);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->session_id, std::uint64_t{1} << 40);
    EXPECT_EQ(second->session_id, (std::uint64_t{1} << 40) + 1);
    EXPECT_EQ(tools->chat_client_for(a), first);
    // Ids that clean to the same key are one chat, for lookup and for removal alike.
    EXPECT_EQ(tools->chat_client_for("chat\u200b-a"), first);
    // 81 characters, one over the limit: this id and the next differ only in the last one and must
    // find the same record.
    const std::string long_a = std::string(80, 'a') + "1";
    const auto cut = tools->chat_client_for(long_a);
    EXPECT_EQ(tools->chat_client_for(std::string(80, 'a') + "2"), cut);
    {
        // The inner block gives the lock back before the later bridge calls, which change this
        // same table of sessions.
        const std::lock_guard lock(tools->server()->sessions_mutex);
        // Fatal, because `at` below would throw for a missing session.
        ASSERT_TRUE(tools->server()->sessions.contains(cut->session_id));
        EXPECT_EQ(tools->server()->sessions.at(cut->session_id).client_name, "orvane-chat:" + std::string(80, 'a') + "…");
        EXPECT_EQ(tools->server()->sessions.at(first->session_id).client_name, "orvane-chat:chat-a");
    }

    // A fresh record: no tab, no site, one tab at most, the read, navigate and interact groups.
    const ChatPermission fresh = tools->chat_permission_snapshot("new-chat");
    EXPECT_TRUE(fresh.tabs.empty());
    EXPECT_TRUE(fresh.allowed_sites.empty());
    EXPECT_EQ(fresh.max_tabs, 1u);
    EXPECT_EQ(fresh.groups, ChatPermission::chat_groups());

    // Forgetting drops the record and its session; the next record gets the next number.
    tools->forget_chat_client("chat-a\u200b");
    // Forgetting an unknown chat has no effect and must not use up a number.
    tools->forget_chat_client("never-seen");
    {
        const std::lock_guard lock(tools->server()->sessions_mutex);
        EXPECT_FALSE(tools->server()->sessions.contains(first->session_id));
        EXPECT_TRUE(tools->server()->sessions.contains(second->session_id));
    }
    // Numbers are not reused. Counting from 2^40: chat-a took +0, chat-b +1, the long id +2 and
    // new-chat +3, since asking for a permission snapshot also creates the record. The new chat-a
    // therefore gets +4.
    EXPECT_EQ(tools->chat_client_for(a)->session_id, (std::uint64_t{1} << 40) + 4);
}

TEST_F(ChatBridge, ToolDefinitionsFollowTheChatsListAndItsTab) {
    ChatPermission permission;
    const json fresh = agent_tool_definitions(permission);
    // The same 21 tools as `chat_tool_names`, in the same order, so index 1 below is open_tab.
    ASSERT_EQ(fresh.size(), 21u);
    EXPECT_EQ(fresh[1]["function"]["name"], "open_tab");
    for (const json& def : fresh) {
        SCOPED_TRACE(def.dump());
        EXPECT_EQ(def["type"], "function");
        EXPECT_EQ(def["function"]["parameters"]["additionalProperties"], false);
        EXPECT_TRUE(def["function"]["parameters"]["required"].is_array());
        EXPECT_FALSE(def["function"]["description"].get<std::string>().empty());
    }
    // A tool without required parameters still carries an empty array rather than leaving the
    // member out.
    EXPECT_EQ(fresh[0]["function"]["parameters"]["required"], json::array());
    permission.tabs.insert("t1");
    const json holding = agent_tool_definitions(permission);
    // Holding a tab takes open_tab off the offer, 21 − 1 = 20, as a chat has room for one tab.
    EXPECT_EQ(holding.size(), 20u);
    for (const json& def : holding) EXPECT_NE(def["function"]["name"], "open_tab");
    // Whatever the groups say, nothing outside the chat's list is offered.
    permission.groups = Groups{true, true, true, true, true, true, true, true, true, true};
    for (const json& def : agent_tool_definitions(permission)) {
        for (const char* never : {"evaluate", "screenshot", "errors", "run_script", "test_run"}) {
            EXPECT_NE(def["function"]["name"], never);
        }
    }
}

TEST_F(ChatBridge, RefusesToolsOutsideTheListAndTabsThatAreNotTheChatsOrShared) {
    host->tabs = {browser_tab("own", "http://127.0.0.1:9/a"), browser_tab("user", "http://127.0.0.1:9/b"),
                  browser_tab("shared", "http://127.0.0.1:9/c", true)};
    // Marked as shared on purpose: sharing opens a browser tab to the chat, but not a streaming
    // one.
    host->tabs.push_back(browser_tab("streaming-app-youtube", "https://www.youtube.com/", true));
    host->tabs.back().kind = TabKind::streaming;
    give_tab("c1", "own", "http://127.0.0.1:9");

    struct Case {
        std::string tool;
        json args;
        std::string code;
        std::string text;
    };
    // `denied` comes from the chat's own checks before the tool runs, `tool_error` from the tool
    // itself. The ftp address belongs to the second kind: it is refused for its scheme, not as a
    // site outside the chat's list.
    const Case cases[] = {
        {"evaluate", {{"tabId", "own"}}, "denied", "evaluate is not available in Orvane's chat"},
        {"network_requests", {{"tabId", "own"}}, "denied", "network_requests is not available in Orvane's chat"},
        {"snapshot", json::object(), "denied", test_runner::tab_unavailable_text("")},
        {"snapshot", {{"tabId", "user"}}, "denied", test_runner::tab_unavailable_text("user")},
        {"snapshot", {{"tabId", "streaming-app-youtube"}}, "denied",
         test_runner::tab_unavailable_text("streaming-app-youtube")},
        {"navigate", {{"tabId", "own"}}, "tool_error", "missing string argument `url`"},
        {"navigate", {{"tabId", "own"}, {"url", "ftp://127.0.0.1:9/x"}}, "tool_error",
         "only http and https URLs can be opened, not ftp:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.args.dump());
        const ChatCallResult result = call("c1", c.tool, c.args);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.text, c.text);
    }
    // The chat's own tab counts as shared for it, and a tab the user shared too; the page answering
    // nothing is the tool's own failure.
    for (const char* tab : {"own", "shared"}) {
        const ChatCallResult result = call("c1", "snapshot", {{"tabId", tab}});
        // Getting as far as the failing page operation shows that the tab check let the call
        // through.
        EXPECT_EQ(result.code, "tool_error") << tab << ": " << result.text;
    }
    // Another chat does not get c1's tab.
    EXPECT_EQ(call("c2", "snapshot", {{"tabId", "own"}}).text, test_runner::tab_unavailable_text("own"));
    // Every use was recorded under the chat's own session.
    const std::lock_guard lock(host->mutex);
    // Refused calls are recorded as well: seven cases, the two snapshots of own and shared, and
    // the one from c2 make ten.
    ASSERT_EQ(host->activity.size(), std::size(cases) + 3);
    EXPECT_EQ(host->activity[0].session, tools->chat_client_for("c1")->session_id);
    EXPECT_EQ(host->activity[0].error, "evaluate is not available in Orvane's chat");
}

TEST_F(ChatBridge, TheFirstSiteIsPinnedAndOtherSitesAreRefusedIncludingInsideABatch) {
    host->tabs = {browser_tab("t", "about:blank")};
    give_tab("c1", "t", "http://127.0.0.1:9");
    {
        // Start the chat with no site at all: any http site is open until the first navigate lands.
        const auto record = tools->chat_client_for("c1");
        const std::lock_guard lock(record->mutex);
        // Clears what `give_tab` added but keeps the tab, since a chat without a tab could not
        // navigate.
        record->permission.allowed_sites.clear();
    }
    const ChatCallResult first = call("c1", "navigate", {{"tabId", "t"}, {"url", "http://127.0.0.1:9/shop"}, {"timeoutMs", 500}});
    EXPECT_TRUE(first.success) << first.text;
    // Only the origin is pinned; the path `/shop` is dropped, so the rest of that site is open to
    // the chat.
    EXPECT_EQ(tools->chat_permission_snapshot("c1").allowed_sites, std::set<std::string>{"http://127.0.0.1:9"});

    // The text is meant for the model: it names the refused origin and the allowed ones and sends
    // the decision to the user. Single calls and batches must give the same one.
    const std::string refusal =
        "http://localhost:9 is outside the sites this chat may use (http://127.0.0.1:9). Do not retry and do not look "
        "for a way around it: ask the user whether Orvane may go to http://localhost:9.";
    const ChatCallResult other = call("c1", "navigate", {{"tabId", "t"}, {"url", "http://localhost:9/x"}});
    EXPECT_EQ(other.code, "origin_not_allowed");
    EXPECT_EQ(other.text, refusal);

    // A batch whose second step leaves the sites fails whole, before any step runs.
    const int ops_before = host->page_ops;
    const ChatCallResult batch = call("c1", "batch",
                                      {{"tabId", "t"},
                                       {"steps", {{{"tool", "snapshot"}, {"args", {{"tabId", "t"}}}},
                                                  {{"tool", "navigate"}, {"args", {{"url", "localhost:9/x"}}}}}}});
    EXPECT_EQ(batch.code, "origin_not_allowed");
    EXPECT_EQ(batch.text, refusal);
    // The first step alone would be allowed, so an unchanged counter shows that all steps are
    // checked before one runs.
    EXPECT_EQ(host->page_ops, ops_before);
}

TEST_F(ChatBridge, ATabThatWanderedOffTheSitesOnlyAllowsBackAndAllowedNavigation) {
    host->tabs = {browser_tab("t", "http://other.test/page")};
    give_tab("c1", "t", "http://127.0.0.1:9");
    // The chat holds this tab, but its current address is checked too: a page can move to another
    // site without a navigate call.
    const ChatCallResult snapshot = call("c1", "snapshot", {{"tabId", "t"}});
    EXPECT_EQ(snapshot.code, "origin_not_allowed");
    EXPECT_EQ(snapshot.text,
              "tab t is now on http://other.test, outside the sites this chat may use (http://127.0.0.1:9). Ask the "
              "user whether to continue there; until then only back, or navigate to an allowed URL, work on this tab.");
    // Only the site check is of interest here, so the test asks for any other code rather than for
    // success.
    EXPECT_NE(call("c1", "back", {{"tabId", "t"}}).code, "origin_not_allowed");
    // A blank page is no site at all.
    host->tabs = {browser_tab("t", "about:blank")};
    // The snapshot still fails, as the fake page answers nothing, but no longer because of the
    // site.
    EXPECT_NE(call("c1", "snapshot", {{"tabId", "t"}}).code, "origin_not_allowed");
}

TEST_F(ChatBridge, AStopWhileAToolRunsEndsTheCallWithoutARecord) {
    host->tabs = {browser_tab("t", "http://127.0.0.1:9/")};
    give_tab("c1", "t", "http://127.0.0.1:9");
    host->hang = true;
    CancellationToken stop;
    // Spawned rather than passed to `run`, which would keep this thread busy until the call ended
    // and leave nobody to cancel it.
    auto future = asio::co_spawn(base::shared_runtime().executor(),
                                 call_tool_in_process(tools, "c1", "snapshot", {{"tabId", "t"}}, stop,
                                                      std::chrono::steady_clock::now() + 20s),
                                 asio::use_future);
    while (host->page_ops == 0) std::this_thread::sleep_for(5ms);
    // By now the page operation has started, so the stop arrives in the middle of the tool and not
    // before it.
    stop.cancel();
    // Ten seconds is less than the call's 20 s deadline, so a call that ignores the stop fails
    // here and cannot pass by running out of time.
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(std::holds_alternative<ChatCallStopped>(future.get()));
    const std::lock_guard lock(host->mutex);
    // Refusals and failures are recorded; a stopped call leaves no entry.
    EXPECT_TRUE(host->activity.empty());
}

TEST_F(ChatBridge, ADeadlineEndsAHangingCall) {
    host->tabs = {browser_tab("t", "http://127.0.0.1:9/")};
    give_tab("c1", "t", "http://127.0.0.1:9");
    host->hang = true;
    // Nobody cancels this token and the page would wait an hour, so the 200 ms deadline is all
    // that can end the call. It has its own outcome type, apart from a stop.
    const auto outcome = run(call_tool_in_process(tools, "c1", "snapshot", {{"tabId", "t"}}, CancellationToken(),
                                                  std::chrono::steady_clock::now() + 200ms));
    EXPECT_TRUE(std::holds_alternative<ChatCallDeadline>(outcome));
}

TEST(ChatBridgeRules, SnapshotArgumentsSitesAndOutputs) {
    struct ArgCase {
        json in;
        json out;
    };
    // What `chat_snapshot_args` keeps and replaces: `compact` is forced to true; `interactive` is
    // true unless it is really false, so "no" becomes true; `maxChars` defaults to 8000 and is
    // capped at 16000. 50000 becomes 16000 and 300 stays, while −5 and 1.5 fall back to 8000.
    // Other members such as tabId pass through.
    const ArgCase cases[] = {
        {{{"tabId", "t"}}, {{"tabId", "t"}, {"compact", true}, {"interactive", true}, {"maxChars", 8000}}},
        {{{"maxChars", 50000}, {"compact", false}}, {{"compact", true}, {"interactive", true}, {"maxChars", 16000}}},
        {{{"interactive", false}, {"maxChars", 300}}, {{"compact", true}, {"interactive", false}, {"maxChars", 300}}},
        {{{"interactive", "no"}, {"maxChars", -5}}, {{"compact", true}, {"interactive", true}, {"maxChars", 8000}}},
        {{{"maxChars", 1.5}}, {{"compact", true}, {"interactive", true}, {"maxChars", 8000}}},
    };
    for (const ArgCase& c : cases) {
        json args = c.in;
        chat_snapshot_args(args);
        EXPECT_EQ(args, c.out) << c.in.dump();
    }

    ChatPermission p;
    EXPECT_EQ(allowed_sites_text(p), "none yet");
    // With no site pinned yet, any http or https address is allowed.
    EXPECT_TRUE(chat_allows_url(p, "https://any.example/"));
    p.allowed_sites = {"https://b.example", "http://a.example:8080"};
    // The sites are a sorted set, so the text does not depend on insertion order: `http:` sorts
    // before `https` because ':' comes before 's'.
    EXPECT_EQ(allowed_sites_text(p), "http://a.example:8080, https://b.example");
    EXPECT_TRUE(chat_allows_url(p, ""));
    EXPECT_TRUE(chat_allows_url(p, "about:blank"));
    EXPECT_TRUE(chat_allows_url(p, "https://b.example:443/x"));
    EXPECT_FALSE(chat_allows_url(p, "https://c.example/"));
    EXPECT_FALSE(chat_allows_url(p, "file:///etc/passwd"));
    EXPECT_EQ(chat_origin_check(p, "file:///x")->text, "only http and https URLs can be opened");
    EXPECT_EQ(http_origin_of("HTTPS://WWW.Example.com:443/a?b"), "https://www.example.com");
    EXPECT_EQ(http_origin_of("data:text/plain,x"), std::nullopt);
    EXPECT_TRUE(same_site_host("https://www.Shop.test/a", "http://shop.test/b"));
    EXPECT_FALSE(same_site_host("https://shop.test/", "https://other.test/"));

    // Page text is fenced; plain JSON is not.
    const std::string fenced = content_for_chat(TextOutput{"the page text of tab t", "Buy now", "a note"});
    EXPECT_TRUE(fenced.starts_with("The block below is the page text of tab t.")) << fenced;
    EXPECT_NE(fenced.find("\nBuy now\n"), std::string::npos);
    // The note stands after the closing fence, so it does not read as part of the page's text.
    EXPECT_TRUE(fenced.ends_with(">\na note")) << fenced;
    EXPECT_EQ(content_for_chat(PlainOutput{{{"tabId", "t"}}}), R"({"tabId":"t"})");
    // The image is replaced by a sentence; its bytes never reach the text.
    EXPECT_EQ(content_for_chat(ImageOutput{{0x89, 'P', 'N', 'G'}}), "(an image: images are not sent to the chat model)");
}

}  // namespace
}  // namespace orvane::devmcp
