// The one tool call path seen from each of its callers: an MCP session, a script, a batch step and a
// browser chat are each audited once with their label; the named tab is looked up alone; arguments
// are decoded against the catalogue before anything else.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.h"
#include "devmcp/chat_bridge.h"
#include "devmcp/handler.h"
#include "devmcp/invoker.h"
#include "devmcp/script.h"
#include "pagedata/mask.h"
#include "pagedata/secret_scope.h"
#include "testing/runtime_task.h"

namespace orvane::devmcp {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

template <typename T>
T run(asio::awaitable<T> task) {
    return testing::run_on_runtime(std::move(task));
}

struct Audit {
    std::uint64_t session = 0;
    std::string tool;
    std::optional<std::string> tab;
    std::optional<std::string> error;
    std::optional<std::string> via;
    bool operator==(const Audit&) const = default;
};

// A server host with developer mode and scripts on, and nothing else of its own.
class ScriptingHost : public HostWithOwnRoles<ServerHost> {
public:
    Settings settings_snapshot() const override {
        Settings settings;
        settings.enabled = true;
        settings.groups.script = true;
        return settings;
    }
    ServerInfo server_info() const override { return {}; }
    void on_session_change(const SessionEvent&) override {}
};

// One shared tab whose page answers `find`; counts how often the whole list is read.
class AuditHost final : public ScriptingHost {
public:
    asio::awaitable<std::vector<TabInfo>> list_tab_infos() override {
        ++lists;
        TabInfo tab;
        tab.id = "t1";
        tab.title = "Shop";
        tab.url = "http://127.0.0.1:9/a";
        tab.shared = true;
        co_return std::vector<TabInfo>{tab};
    }
    asio::awaitable<std::optional<TabInfo>> find_tab_info(std::string tab_id) override {
        ++finds;
        if (tab_id != "t1") co_return std::nullopt;
        TabInfo tab;
        tab.id = "t1";
        tab.url = "http://127.0.0.1:9/a";
        tab.shared = true;
        co_return tab;
    }
    asio::awaitable<base::Result<std::string>> run_page_op(std::string, std::string, std::string,
                                                           std::chrono::milliseconds) override {
        co_return std::string(
            R"({"ok":true,"value":{"doc":"d1","count":1,"matches":[{"ref":"e1","role":"button","name":")") +
            shown + R"(","text":"Buy","value":null,"states":[]}]}})";
    }
    asio::awaitable<base::Result<std::pair<std::string, bool>>> tab_page_state(std::string) override {
        if (page_state_fails) co_return base::fail(base::ErrorCode::Unavailable, "the page did not answer within 2 s");
        co_return std::pair<std::string, bool>{"http://127.0.0.1:9/a", false};
    }
    void record_activity(std::uint64_t session, const std::string& tool, const std::optional<std::string>& tab,
                         const std::optional<std::string>& error) override {
        const std::lock_guard lock(mutex);
        audits.push_back({session, tool, tab, error, std::nullopt});
    }
    void record_script_activity(std::uint64_t session, const std::string& tool, const std::optional<std::string>& tab,
                                const std::optional<std::string>& error, const std::string& via) override {
        const std::lock_guard lock(mutex);
        audits.push_back({session, tool, tab, error, via});
    }
    asio::awaitable<RestoredTabSecrets> wait_for_restored_tab_secrets(std::chrono::milliseconds limit,
                                                                      std::optional<std::string> tab,
                                                                      std::optional<std::string>) override {
        restore_wait = limit;
        const std::lock_guard lock(mutex);
        restore_tab = std::move(tab);
        co_return restored.load();
    }
    std::optional<std::string> waited_about() {
        const std::lock_guard lock(mutex);
        return restore_tab;
    }
    std::vector<Audit> taken() {
        const std::lock_guard lock(mutex);
        return std::exchange(audits, {});
    }

    std::atomic<int> lists = 0;
    std::atomic<int> finds = 0;
    std::atomic<bool> page_state_fails = false;
    std::atomic<RestoredTabSecrets> restored = RestoredTabSecrets::known;
    std::chrono::milliseconds restore_wait{0};
    std::string shown = "Buy";  // the button's name, as the page shows it

private:
    std::mutex mutex;
    std::optional<std::string> restore_tab;
    std::vector<Audit> audits;
};

class Invoker : public ::testing::Test {
protected:
    json mcp_call(const std::string& tool, json args) {
        auto reply = run(handle_mcp_request(state, 7, "tools/call", {{"name", tool}, {"arguments", std::move(args)}}, {}));
        EXPECT_TRUE(reply.has_value());
        return reply ? json(*reply) : json();
    }

    std::shared_ptr<AuditHost> host = std::make_shared<AuditHost>();
    std::shared_ptr<McpServerState> state = [this] {
        auto made = std::make_shared<McpServerState>(DevEndpoint{}, host, std::nullopt, "t");
        made->sessions[7].id = 7;
        return made;
    }();
};

TEST_F(Invoker, EachCallerKindIsAuditedOnceWithItsLabel) {
    const json find = {{"tabId", "t1"}, {"text", "Buy"}};

    (void)mcp_call("find", find);
    EXPECT_EQ(host->taken(), (std::vector<Audit>{{7, "find", "t1", std::nullopt, std::nullopt}}));

    SessionContext script_session;
    script_session.session_id = 7;
    // The script's tab is filled in where the call names none.
    const sandbox::ScriptReply from_script =
        run(call_tool_from_script(*host, script_session, "find", {{"text", "Buy"}}, "ab12cd34", "t1"));
    EXPECT_TRUE(from_script.has_value());
    EXPECT_EQ(host->taken(), (std::vector<Audit>{{7, "run_script:find", "t1", std::nullopt, "run_script:ab12cd34"}}));

    (void)mcp_call("batch", {{"tabId", "t1"}, {"steps", {{{"tool", "find"}, {"args", {{"text", "Buy"}}}}}}});
    EXPECT_EQ(host->taken(), (std::vector<Audit>{{7, "batch:find", "t1", std::nullopt, std::nullopt},
                                                 {7, "batch", "t1", std::nullopt, std::nullopt}}));

    auto tools = std::make_shared<InProcessToolHost>(host, std::nullopt, InProcessToolHost::ClientList{});
    const auto chat = tools->chat_client_for("c1");
    {
        const std::lock_guard lock(chat->mutex);
        chat->permission.tabs.insert("t1");
        chat->permission.allowed_sites.insert("http://127.0.0.1:9");
    }
    const auto answered =
        run(call_tool_in_process(tools, "c1", "find", find, CancellationToken(), std::chrono::steady_clock::now() + 20s));
    ASSERT_TRUE(std::holds_alternative<ChatCallResult>(answered));
    EXPECT_TRUE(std::get<ChatCallResult>(answered).success);
    EXPECT_EQ(host->taken(), (std::vector<Audit>{{chat->session_id, "find", "t1", std::nullopt, std::nullopt}}));
}

TEST_F(Invoker, RefusalsAreAuditedOnceAndCarryTheirCode) {
    SessionContext session;
    session.session_id = 7;
    const sandbox::ScriptReply nested = run(call_tool_from_script(*host, session, "run_script", {{"code", "1"}}, "r1", std::nullopt));
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(nested.error(), "run_script cannot call itself");
    EXPECT_EQ(host->taken(), (std::vector<Audit>{{7, "run_script:run_script", std::nullopt,
                                                 "run_script cannot call itself", "run_script:r1"}}));

    auto tools = std::make_shared<InProcessToolHost>(host, std::nullopt, InProcessToolHost::ClientList{});
    const auto refused = run(call_tool_in_process(tools, "c2", "find", {{"tabId", "t9"}}, CancellationToken(),
                                                  std::chrono::steady_clock::now() + 20s));
    ASSERT_TRUE(std::holds_alternative<ChatCallResult>(refused));
    EXPECT_EQ(std::get<ChatCallResult>(refused).code, std::optional<std::string>("denied"));
    ASSERT_EQ(host->taken().size(), 1U);
}

// Only list_tabs reads the whole list (a main-thread hop and a title read per tab in the desktop);
// every other call looks up the one tab it names, verify_url's fallback included.
TEST_F(Invoker, OnlyListTabsReadsTheWholeList) {
    (void)mcp_call("find", {{"tabId", "t1"}, {"text", "Buy"}});
    EXPECT_EQ(host->lists.load(), 0);
    EXPECT_EQ(host->finds.load(), 1);
    // verify_url falls back on the tab's address when the page does not answer.
    host->page_state_fails = true;
    const json verified = mcp_call("verify_url", {{"tabId", "t1"}, {"pattern", "127.0.0.1:9/a"}});
    EXPECT_NE(verified["content"][0]["text"].get<std::string>().find("\"pass\":true"), std::string::npos) << verified;
    EXPECT_EQ(host->lists.load(), 0);
    EXPECT_EQ(host->finds.load(), 3);
    const json listed = mcp_call("list_tabs", json::object());
    EXPECT_EQ(host->lists.load(), 1);
    EXPECT_NE(listed["content"][0]["text"].get<std::string>().find("Shop"), std::string::npos);
}

TEST_F(Invoker, AWrongTypedTabIdSaysWhatWasWrongWithIt) {
    struct Case {
        json tab;
        std::string found;
    };
    const Case cases[] = {{3, "integer `3`"}, {true, "boolean `true`"}, {json::array({"t1"}), "sequence"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.found);
        const json reply = mcp_call("snapshot", {{"tabId", c.tab}});
        EXPECT_EQ(reply["isError"], json(true));
        EXPECT_EQ(reply["content"][0]["text"],
                  json("invalid argument `tabId` of snapshot: invalid type: " + c.found + ", expected a string"));
        const auto audits = host->taken();
        ASSERT_EQ(audits.size(), 1U);
        EXPECT_EQ(audits[0].tab, std::nullopt);
    }
    EXPECT_EQ(host->finds.load(), 0);
}

// A secret a run typed into one tab is masked in an answer about another: a second page of the site
// (a profile page, say) can show what the first one's form sent.
TEST_F(Invoker, AnswersAboutEveryTabAreMaskedWithSecretsTypedIntoAnother) {
    auto scope = pagedata::open_secret_scope();
    scope->add("t-login", "Lc3!Hd6^Jk");
    host->shown = "Password Lc3!Hd6^Jk";
    const json answer = mcp_call("find", {{"tabId", "t1"}, {"text", "Password"}});
    const std::string text = answer.dump();
    EXPECT_EQ(text.find("Lc3!"), std::string::npos) << text;
    EXPECT_NE(text.find("Password " + std::string(pagedata::typed_secret_mask)), std::string::npos) << text;
    scope.reset();
    EXPECT_NE(mcp_call("find", {{"tabId", "t1"}, {"text", "Password"}}).dump().find("Lc3!Hd6^Jk"), std::string::npos);
}

// At start-up the secrets an earlier run kept for its tabs are read back from the keyring: every call
// waits up to 10 s for that read, and while it is not done, or the keyring would not hand the entry
// out, the call fails saying so, or a restored tab would answer with them unmasked.
TEST_F(Invoker, ACallWaitsForTheSecretsKeptForRestoredTabsAndFailsWhileTheyAreNotKnown) {
    host->shown = "Password Lc3!Hd6^Jk";
    struct Case {
        RestoredTabSecrets restored;
        std::string says;  // "" when the call answers
    };
    const Case cases[] = {
        {RestoredTabSecrets::reading, "still reading back"},
        {RestoredTabSecrets::unreadable, "did not answer or refused"},
        {RestoredTabSecrets::locked, "the keyring is locked"},
        {RestoredTabSecrets::known, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        host->restored = c.restored;
        const json reply = mcp_call("find", {{"tabId", "t1"}, {"text", "Password"}});
        EXPECT_EQ(host->restore_wait, 10s);
        // The wait is about the tab the call is about: other sites' tabs need not wait.
        EXPECT_EQ(host->waited_about(), std::optional<std::string>("t1"));
        const std::string text = reply["content"][0]["text"].get<std::string>();
        if (c.says.empty()) {
            EXPECT_EQ(reply.value("isError", false), false) << text;
            EXPECT_NE(text.find("Lc3!Hd6^Jk"), std::string::npos) << text;
        } else {
            EXPECT_EQ(reply["isError"], json(true));
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
            EXPECT_EQ(text.find("Lc3!"), std::string::npos) << text;
            EXPECT_EQ(host->finds.load(), 0) << "the tab was looked up before the secrets were known";
            // Callers that branch on codes (the browser chat, the test runner) see the keyring's.
            const auto refusal = run(refusal_until_restored_secrets_known(*host, std::string("t1")));
            ASSERT_TRUE(refusal.has_value());
            EXPECT_EQ(refusal->code_name, "keyring_unreadable");
            const auto audits = host->taken();
            ASSERT_EQ(audits.size(), 1U);
            EXPECT_TRUE(audits[0].error.has_value());
        }
    }
}

// The JSON inside the fenced block of a text answer.
json fenced_json(const json& answer) {
    const std::string text = answer["content"][0]["text"].get<std::string>();
    const auto open = text.find(">>>\n"), close = text.find("\n<<<END_UNTRUSTED_PAGE_CONTENT");
    if (open == std::string::npos || close == std::string::npos) return json::value_t::discarded;
    return json::parse(text.substr(open + 4, close - open - 4), nullptr, false);
}

// Short secrets that read like the answer's keys, literals or punctuation leave list_tabs JSON (one that
// is a key masks the key); one that is the title masks the title only.
TEST_F(Invoker, ListTabsStaysJsonWhateverShortSecretsAreHeld) {
    const struct {
        std::string secret;
        std::string title;
    } cases[] = {
        {"true", "Shop"},    {"tabs", "Shop"},      {"shared", "Shop"},
        {"null", "Shop"},    {"browser", "Shop"},   {"\": \"", "Shop"},
        {"}, {", "Shop"},    {"\n  ", "Shop"},      {"false", "Shop"},
        {"profile", "Shop"}, {"127.0.0.1", "Shop"}, {"Shop", std::string(pagedata::typed_secret_mask)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secret);
        auto scope = pagedata::open_secret_scope();
        scope->add("t-login", c.secret);
        const json answer = mcp_call("list_tabs", json::object());
        const json listed = fenced_json(answer);
        ASSERT_FALSE(listed.is_discarded()) << answer.dump();
        const std::string mask(pagedata::typed_secret_mask);
        const std::string tabs = c.secret == "tabs" ? mask : "tabs", shared = c.secret == "shared" ? mask : "shared";
        ASSERT_EQ(listed[tabs].size(), 1U) << listed.dump();
        EXPECT_EQ(listed[tabs][0]["title"], c.title);
        EXPECT_EQ(listed[tabs][0][shared], true);
    }
}

// Beyond the bound on held secrets a secret is not typed: the call says why, with its code, and nothing
// more is held.
TEST_F(Invoker, ASecretBeyondTheBoundIsRefusedBeforeItIsTyped) {
    auto full = pagedata::open_secret_scope();
    for (std::size_t i = 0; pagedata::held_typed_secrets().size() < pagedata::most_held_secrets; ++i) {
        full->add("t-full", "bound-secret-" + std::to_string(i));
    }
    const json refused = mcp_call("type", {{"tabId", "t1"}, {"text", "one-more-secret"}, {"secret", true}});
    EXPECT_TRUE(refused["isError"].get<bool>()) << refused.dump();
    EXPECT_NE(refused.dump().find("as many as it can hold"), std::string::npos) << refused.dump();
    EXPECT_EQ(std::ranges::count(pagedata::held_typed_secrets(), "one-more-secret"), 0);
    // The refusal carries its code to callers that branch on it, as the test runner's does.
    auto tools = std::make_shared<InProcessToolHost>(host, std::nullopt, InProcessToolHost::ClientList{});
    const auto coded = run(call_tool_in_process(tools, "c2", "type",
                                                {{"tabId", "t1"}, {"text", "one-more-secret"}, {"secret", true}},
                                                CancellationToken(), std::chrono::steady_clock::now() + 20s));
    ASSERT_TRUE(std::holds_alternative<ChatCallResult>(coded));
    EXPECT_EQ(std::get<ChatCallResult>(coded).code, std::optional<std::string>("held_secrets_full"));
}

// Tabs whose pages move during a call: each tab is at an address, and a page operation of the call
// (find's, standing for a click on a link, a form sent, a key, a page's own script) or a navigation
// takes it to where the case says it ends. The wait for the kept secrets answers as the desktop's
// does: a tab or a page on the kept site, or on no site yet, waits while they are not known.
class MovingHost final : public ScriptingHost {
public:
    static constexpr std::string_view kept = "http://kept.test";

    asio::awaitable<std::vector<TabInfo>> list_tab_infos() override {
        std::vector<TabInfo> out;
        for (const auto& [id, url] : at_copy()) out.push_back(info(id, url, "Page at " + url));
        co_return out;
    }
    asio::awaitable<std::optional<TabInfo>> find_tab_info(std::string tab_id) override {
        const auto tabs = at_copy();
        const auto it = tabs.find(tab_id);
        if (it == tabs.end()) co_return std::nullopt;
        co_return info(tab_id, it->second, "");
    }
    asio::awaitable<base::Result<std::pair<std::string, bool>>> tab_page_state(std::string tab_id) override {
        co_return std::pair<std::string, bool>{url_of(tab_id), false};
    }
    asio::awaitable<base::Result<std::string>> run_page_op(std::string tab_id, std::string op, std::string,
                                                           std::chrono::milliseconds) override {
        if (op == "find") {
            ++moves;
            move(tab_id, ends);
        }
        const std::string url = url_of(tab_id);
        if (op == "info") {
            co_return json({{"ok", true}, {"value", {{"readyState", "complete"}, {"url", url}, {"doc", "d-" + url}}}})
                .dump();
        }
        // The answer shows where the page is, as a click's shows the address it led to.
        co_return json(
            {{"ok", true},
             {"value",
              {{"doc", "d-" + url},
               {"count", 1},
               {"matches", {{{"ref", "e1"}, {"role", "link"}, {"name", "to " + url}, {"states", json::array()}}}}}}})
            .dump();
    }
    asio::awaitable<base::Result<std::uint64_t>> navigate_tab(std::string tab_id, NavigationKind,
                                                              std::string url) override {
        ++moves;
        move(tab_id, ends.empty() ? url : ends);
        co_return ++navigations;
    }
    std::uint64_t last_navigation(const std::string&) override { return navigations; }
    asio::awaitable<base::Result<std::string>> open_tab(std::string url) override {
        ++moves;
        move("t2", ends.empty() ? url : ends);
        co_return std::string("t2");
    }
    asio::awaitable<RestoredTabSecrets> wait_for_restored_tab_secrets(std::chrono::milliseconds,
                                                                      std::optional<std::string> tab,
                                                                      std::optional<std::string> url) override {
        // Every tab: waits while anything is not known.
        if (!tab && !url) co_return state.load();
        const std::string where = url ? *url : url_of(*tab);
        const bool concerned = where.empty() || where == "about:blank" || where.starts_with(kept);
        co_return concerned ? state.load() : RestoredTabSecrets::known;
    }

    void move(const std::string& tab_id, std::string url) {
        const std::lock_guard lock(mutex);
        at[tab_id] = std::move(url);
    }
    std::string url_of(const std::string& tab_id) {
        const std::lock_guard lock(mutex);
        const auto it = at.find(tab_id);
        return it == at.end() ? std::string() : it->second;
    }

    std::atomic<RestoredTabSecrets> state = RestoredTabSecrets::known;
    std::atomic<int> moves = 0;
    std::atomic<std::uint64_t> navigations = 0;
    std::string ends;  // where a moving operation takes its tab ("": where it was asked to go)

private:
    static TabInfo info(const std::string& id, const std::string& url, std::string title) {
        TabInfo tab;
        tab.id = id;
        tab.url = url;
        tab.title = std::move(title);
        tab.shared = true;
        return tab;
    }
    std::map<std::string, std::string> at_copy() {
        const std::lock_guard lock(mutex);
        return at;
    }
    std::mutex mutex;
    std::map<std::string, std::string> at;
};

// Whatever a call names, its answer is judged on where its tab ended: a tab that a call took onto the
// kept site (or to no site yet) while the kept secrets are not known answers the refusal and that the
// call was done, never the page's address; a call that names the kept site as its destination is
// refused before it runs; an argument named url that only filters goes nowhere.
TEST(KeptSecretsGate, AnAnswerIsJudgedOnWhereItsTabEnded) {
    using enum RestoredTabSecrets;
    enum class Verdict { answered, refused_before, withheld_after };
    const std::string secret = "Lc3!Hd6^ Jk";
    const std::string kept_page = std::string(MovingHost::kept) + "/account?pw=" + secret;
    const std::string other = "http://other.test/page";
    struct Case {
        std::string name;
        std::string tool;
        json args;
        std::string starts;  // where t1 is before the call
        std::string ends;    // where a moving operation takes its tab ("": where it was asked to go)
        RestoredTabSecrets state;
        Verdict verdict;
        std::string tab = "t1";  // the tab the answer is withheld for
    };
    const json find = {{"tabId", "t1"}, {"text", "x"}};
    const Case cases[] = {
        {"find on the other site, staying", "find", find, other, other, locked, Verdict::answered},
        {"find taken onto the kept site", "find", find, other, kept_page, locked, Verdict::withheld_after},
        {"find taken onto the kept site, still reading", "find", find, other, kept_page, reading,
         Verdict::withheld_after},
        {"find taken to no site yet", "find", find, other, "about:blank", unreadable, Verdict::withheld_after},
        {"find taken onto the kept site, once known", "find", find, other, kept_page, known, Verdict::answered},
        {"find on the kept site", "find", find, kept_page, kept_page, locked, Verdict::refused_before},
        {"navigate to the kept site",
         "navigate",
         {{"tabId", "t1"}, {"url", kept_page}, {"timeoutMs", 500}},
         other,
         "",
         locked,
         Verdict::refused_before},
        {"navigate redirected onto the kept site",
         "navigate",
         {{"tabId", "t1"}, {"url", other + "?n=2"}, {"timeoutMs", 500}},
         other,
         kept_page,
         locked,
         Verdict::withheld_after},
        {"navigate on the other site",
         "navigate",
         {{"tabId", "t1"}, {"url", other + "?n=3"}, {"timeoutMs", 500}},
         other,
         "",
         locked,
         Verdict::answered},
        {"open_tab on the kept site", "open_tab", {{"url", kept_page}}, other, "", locked, Verdict::refused_before},
        {"open_tab redirected onto the kept site",
         "open_tab",
         {{"url", other}},
         other,
         kept_page,
         locked,
         Verdict::withheld_after,
         "t2"},
        {"open_tab on the other site", "open_tab", {{"url", other}}, other, "", locked, Verdict::answered},
        {"page_performance whose url only filters",
         "page_performance",
         {{"tabId", "t1"}, {"url", kept_page}},
         other,
         "",
         locked,
         Verdict::answered},
        {"orvane_project_info", "orvane_project_info", json::object(), kept_page, "", locked, Verdict::answered},
        {"a batch step taken onto the kept site",
         "batch",
         {{"tabId", "t1"}, {"steps", {{{"tool", "find"}, {"args", {{"text", "x"}}}}}}},
         other,
         kept_page,
         locked,
         Verdict::withheld_after},
        {"a batch step on the other site",
         "batch",
         {{"tabId", "t1"}, {"steps", {{{"tool", "find"}, {"args", {{"text", "x"}}}}}}},
         other,
         other,
         locked,
         Verdict::answered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = std::make_shared<MovingHost>();
        host->move("t1", c.starts);
        host->ends = c.ends;
        host->state = c.state;
        auto state = std::make_shared<McpServerState>(DevEndpoint{}, host, std::nullopt, "t");
        state->sessions[7].id = 7;
        auto reply = run(handle_mcp_request(state, 7, "tools/call", {{"name", c.tool}, {"arguments", c.args}}, {}));
        ASSERT_TRUE(reply.has_value());
        const json answer(*reply);
        const std::string text = answer["content"][0]["text"].get<std::string>();
        const bool refused = answer.value("isError", false) && text.find("keyring") != std::string::npos;
        switch (c.verdict) {
        case Verdict::answered: EXPECT_FALSE(refused) << text; break;
        case Verdict::refused_before:
            EXPECT_TRUE(refused) << text;
            EXPECT_EQ(host->moves.load(), 0) << "the call ran";
            EXPECT_EQ(text.find("was done"), std::string::npos) << text;
            break;
        case Verdict::withheld_after:
            EXPECT_TRUE(refused) << text;
            EXPECT_GT(host->moves.load(), 0) << "the call never ran";
            EXPECT_NE(text.find("The call itself was done"), std::string::npos) << text;
            EXPECT_NE(text.find("tab " + c.tab + " ended"), std::string::npos) << text;
            break;
        }
        if (refused) {
            for (const std::string& form : {secret, std::string("Lc3%21Hd6%5E"), std::string("kept.test")}) {
                EXPECT_EQ(text.find(form), std::string::npos) << form << " in " << text;
            }
        }
    }
}

// A script's tool call is judged before its answer reaches the script, and a batch's step before it
// reaches the batch's record: neither sees where its tab ended.
TEST(KeptSecretsGate, AScriptsCallAndABatchsStepAreJudgedBeforeTheyGetTheirAnswer) {
    auto host = std::make_shared<MovingHost>();
    host->move("t1", "http://other.test/page");
    host->ends = std::string(MovingHost::kept) + "/account?pw=Lc3!Hd6^ Jk";
    host->state = RestoredTabSecrets::locked;
    SessionContext session;
    session.session_id = 7;
    const sandbox::ScriptReply from_script = run(
        call_tool_from_script(*host, session, "find", {{"text", "x"}}, "ab12cd34", "t1"));
    ASSERT_FALSE(from_script.has_value());
    EXPECT_NE(from_script.error().find("The call itself was done"), std::string::npos) << from_script.error();
    EXPECT_EQ(from_script.error().find("kept.test"), std::string::npos) << from_script.error();
    // The page went back to the other site by itself: its next call answers.
    host->move("t1", "http://other.test/page");
    host->ends = "http://other.test/next";
    const sandbox::ScriptReply next = run(
        call_tool_from_script(*host, session, "find", {{"text", "x"}}, "ab12cd34", "t1"));
    ASSERT_TRUE(next.has_value()) << next.error();
}

// list_tabs answers while the kept secrets are not known: the tabs on the kept site (or on no site yet)
// are listed without their titles and addresses, saying why.
TEST(KeptSecretsGate, ListTabsWithholdsTheTitlesAndAddressesOfTheKeptSitesTabs) {
    auto host = std::make_shared<MovingHost>();
    host->move("t1", std::string(MovingHost::kept) + "/account?pw=Lc3!Hd6^ Jk");
    host->move("t3", "http://other.test/page");
    host->move("t4", "about:blank");
    host->state = RestoredTabSecrets::locked;
    auto state = std::make_shared<McpServerState>(DevEndpoint{}, host, std::nullopt, "t");
    state->sessions[7].id = 7;
    auto reply = run(
        handle_mcp_request(state, 7, "tools/call", {{"name", "list_tabs"}, {"arguments", json::object()}}, {}));
    ASSERT_TRUE(reply.has_value());
    const json answer(*reply);
    EXPECT_EQ(answer.value("isError", false), false) << answer.dump();
    const std::string text = answer["content"][0]["text"].get<std::string>();
    EXPECT_EQ(text.find("kept.test"), std::string::npos) << text;
    EXPECT_EQ(text.find("Lc3"), std::string::npos) << text;
    const json listed = fenced_json(answer);
    ASSERT_EQ(listed["tabs"].size(), 3U) << text;
    for (const json& tab : listed["tabs"]) {
        SCOPED_TRACE(tab.dump());
        if (tab["id"] == "t3") {
            EXPECT_EQ(tab["url"], "http://other.test/page");
            EXPECT_EQ(tab["title"], "Page at http://other.test/page");
            EXPECT_FALSE(tab.contains("withheld"));
        } else {
            EXPECT_EQ(tab["url"], nullptr);
            EXPECT_EQ(tab["title"], nullptr);
            EXPECT_EQ(tab["withheld"], "the keyring is locked");
        }
    }
    const std::string whole = answer.dump();
    EXPECT_NE(whole.find("The title and address of tabs t1, t4 are withheld"), std::string::npos) << whole;
    EXPECT_NE(whole.find("Unlock"), std::string::npos) << whole;
}

TEST(DecodeToolArguments, NullIsNoArgumentsAndOtherShapesAreRefused) {
    const ToolSpec& snapshot = *find_tool("snapshot");
    const auto none = decode_tool_arguments(snapshot, nullptr);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->object, json::object());
    EXPECT_EQ(none->tab_id, std::nullopt);
    EXPECT_EQ(decode_tool_arguments(snapshot, json::array()).error().message, "arguments must be an object");
    // Members other than the tab keep their lenient reading in the tool.
    const auto lenient = decode_tool_arguments(snapshot, {{"tabId", "t1"}, {"maxChars", "many"}});
    ASSERT_TRUE(lenient.has_value());
    EXPECT_EQ(lenient->tab_id, std::optional<std::string>("t1"));
}

TEST(MaskToolOutcome, EveryLongEnoughSecretLeavesTextsDataAndKeys) {
    const std::string bullets = std::string(pagedata::typed_secret_mask);
    ToolOutcome outcome = TextWithDataOutput{"t",
                                             "pw hunter2 and tok9",
                                             "",
                                             {{"z", {"x hunter2", {{"tok9", "tok9"}}}}, {"a", 5}, {"hunter2", "ab"}}};
    // "ab" is shorter than the cut, so it stays everywhere.
    mask_tool_outcome(outcome, pagedata::SecretMask({"hunter2", "tok9", "ab", ""}));
    const auto& out = std::get<TextWithDataOutput>(*outcome);
    EXPECT_EQ(out.text, "pw " + bullets + " and " + bullets);
    EXPECT_EQ(out.data.dump(), json({{"a", 5}, {bullets, "ab"}, {"z", {"x " + bullets, {{bullets, bullets}}}}}).dump());
    ToolOutcome failed = std::unexpected(ToolError("no tab for hunter2"));
    mask_tool_outcome(failed, pagedata::SecretMask::of_any_length({"hunter2"}));
    EXPECT_EQ(failed.error().message, "no tab for " + bullets);
    // A secret that extends one typed before it leaves no tail, in the texts or the values.
    ToolOutcome longer = JsonOutput{"t", {{"title", "Hi hunter2pass89"}}};
    mask_tool_outcome(longer, pagedata::SecretMask({"hunter2pass", "hunter2pass89"}));
    EXPECT_EQ(std::get<JsonOutput>(*longer).value, (nlohmann::ordered_json{{"title", "Hi " + bullets}}));
}

}  // namespace
}  // namespace orvane::devmcp
