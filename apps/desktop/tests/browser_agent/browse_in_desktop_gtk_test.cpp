// A Browse turn inside the real main window under Xvfb: the user opens a shop page in a browser
// panel, turns Browse on and asks; the chat's model (a local fake that plays a script) snapshots the
// panel's tab and clicks in it, and the step cards and the answer show. The screenshot goes to
// $ORVANE_SCREENSHOT_DIR.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <regex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "agent_runtime/agent_state.h"
#include "app/startup.h"
#include "base/runtime.h"
#include "devhost/host.h"
#include "platform/credential_store.h"
#include "platform/memory_credentials.h"
#include "shell/builder.h"
#include "testing/desktop_window.h"
#include "testing/fixture_server.h"
#include "testing/glib_pump.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The cart line shows whether a click landed: it starts at 0 and goes up by one for each press, so
// a single click leaves "Cart: 1".
const char* shop_html = R"html(<!doctype html><html><head><title>Tea shop</title>
<style>body{font:18px sans-serif;margin:24px} button{font-size:18px}</style></head><body>
<h1>Tea shop</h1>
<ul><li>Green tea, 100 g <button onclick="add()">Add to cart</button></li></ul>
<p id="cart">Cart: 0</p>
<script>let n = 0; function add() { n++; document.getElementById('cart').textContent = 'Cart: ' + n; }</script>
</body></html>)html";

// A model reply with one tool call. The arguments travel as a string of JSON text, not as an
// object, hence the dump; a call to snapshot gets the id "c-snapshot".
json calls_reply(const std::string& name, const json& args) {
    const json call = {{"id", "c-" + name}, {"type", "function"}, {"function", {{"name", name}, {"arguments", args.dump()}}}};
    return {{"choices", {{{"message", {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {call}}}}}}}};
}

// Gives the first capture group, or an empty string when nothing matches. The script then goes on
// with an empty id or ref, and the mistake shows up in the step cards instead of here.
std::string match(const std::string& text, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

// Runs the main window against two loopback servers, one with the shop page and one that plays the
// model. next_reply moves the script one step per request and takes the tab id and the button's
// ref from what the app sent, so the test also covers what the model gets to see.
class BrowseInDesktop : public testing::DesktopWindowTest {
protected:
    void SetUp() override {
        DesktopWindowTest::SetUp();
        // A skip in the base class returns only from its own SetUp. Without this line the rest
        // would run with no window to work on.
        if (IsSkipped()) return;
        // Installed before the key is stored, so that the key goes into memory and not into the
        // credential store of the machine.
        platform::install_credential_store(std::make_shared<platform::CredentialStore>(
            "app.orvane.test", std::make_shared<platform::MemoryCredentials>()));
        ASSERT_TRUE(platform::keychain_set("byok", "openrouter", "sk-desktop"));
        m_shop.page("/shop", shop_html);
        // Passing false to the parser yields a discarded value for malformed JSON instead of
        // throwing.
        m_model.route("/openrouter/api/v1/chat/completions", [this](const testing::FixtureServer::Request& request) {
            return testing::json_reply(200, next_reply(json::parse(request.body, nullptr, false)).dump());
        });

        app = build_shell(shell::BackendKind::Gtk);
        agent_runtime::AgentStateOptions options;
        // The base URL ends before /chat/completions; together they must match the route
        // registered above.
        options.llm.base_urls[llm::LlmProvider::OpenRouter] = m_model.url("/openrouter/api/v1");
        options.device_id = [] { return std::string("device-1"); };
        app->manage(agent_runtime::new_agent_state(std::move(options)));
        open_main();
    }

    // The scripted model: snapshot the tab the prompt names, click Add to cart, answer.
    json next_reply(const json& body) {
        // Guards the request counter and the tab id, which the server's handler changes while the
        // test runs.
        const std::lock_guard lock(m_mutex);
        const json& messages = body["messages"];
        // On the first request this is the user's message, on later ones the output of the
        // previous tool call.
        const std::string last = messages.back().value("content", std::string());
        if (m_open_first && m_requests == 0) {
            ++m_requests;
            return calls_reply("open_tab", {{"url", m_shop.url("/shop")}});
        }
        // The counter is shifted by one when the model opens the tab itself: the second request
        // then finds m_requests at 1 and runs case 0, the snapshot, as the first request does
        // otherwise.
        switch (m_requests++ - (m_open_first ? 1 : 0)) {
        case 0:
            // The id comes from the output of open_tab if the model opened the tab, and otherwise
            // from the system prompt, which names the user's current tab.
            m_tab = m_open_first ? match(last, R"re("tabId":"([^"]+)")re")
                                 : match(messages[0]["content"].get<std::string>(), R"(Current tab: (\S+) \(pass it as tabId\))");
            return calls_reply("snapshot", {{"tabId", m_tab}});
        case 1:
            // Reads the ref from the snapshot: a line with button "Add to cart" [ref=e5] gives e5.
            return calls_reply("click", {{"tabId", m_tab}, {"ref", match(last, R"(button "Add to cart" \[ref=(e\d+)\])")}});
        // Answers any further request too, so the turn comes to an end whatever the count.
        default:
            return {{"choices", {{{"message", {{"role", "assistant"}, {"content", "I added the **green tea** to your cart."}}}}}}};
        }
    }

    // Returns the id, not the URL, of the first tab whose URL starts with prefix, and nothing
    // while there is no host or no such tab. The wait keeps the GLib loop running, which lets
    // callers poll this without freezing the window.
    std::optional<std::string> tab_url(const std::string& prefix) {
        auto host = devhost::dev_mode_host();
        if (!host) return std::nullopt;
        auto tabs = testing::wait_pumping(
            boost::asio::co_spawn(base::shared_runtime().executor(), host->tab_pages().list_tab_infos(), boost::asio::use_future));
        for (const auto& tab : tabs) {
            if (tab.url.starts_with(prefix)) return tab.id;
        }
        return std::nullopt;
    }

    testing::FixtureServer m_shop;
    testing::FixtureServer m_model;
    std::mutex m_mutex;
    int m_requests = 0;
    bool m_open_first = false;  // the model opens the tab itself
    std::string m_tab;
};

TEST_F(BrowseInDesktop, ABrowseTurnActsInTheBrowserPanelsTab) {
    // A browser panel with the shop, opened from the URL bar.
    eval("document.querySelector('.orvane-url-pill').click()");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-url-field')", 30s));
    enter(".orvane-url-field", m_shop.url("/shop"));
    std::optional<std::string> tab;
    ASSERT_TRUE(testing::pump_until([&] { return (tab = tab_url(m_shop.url("/shop"))).has_value(); }, 30s));
    // The page has loaded in the tab's engine before the user asks.
    ASSERT_TRUE(testing::pump_until(
        [&] {
            // An empty state counts as not ready, so polling goes on until the tab reports the
            // shop's URL.
            const auto state = testing::wait_pumping(boost::asio::co_spawn(
                base::shared_runtime().executor(), devhost::dev_mode_host()->tab_pages().tab_page_state(*tab), boost::asio::use_future));
            return state && !state->second && state->first == m_shop.url("/shop");
        },
        30s));

    // Browse on, past its notice, then the request.
    eval("document.querySelector('button[aria-label=\"Let the chat use the browser\"]').click()");
    ASSERT_TRUE(wait_for("[...document.querySelectorAll('[role=dialog] button')].find(b => b.textContent.trim() === 'Turn on')",
                         30s));
    eval("[...document.querySelectorAll('[role=dialog] button')].find(b => b.textContent.trim() === 'Turn on').click()");
    enter(".orvane-input-field", "Put the green tea in my cart");

    // The streamed eval runs only if the wait fails, and then puts the card's HTML into the
    // failure message.
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-turn-card[data-status=done]')", 60s))
        << eval("document.querySelector('.orvane-turn-card')?.outerHTML ?? 'no card'");
    // The model must have been pointed at the panel the user opened, not at a tab of its own.
    EXPECT_EQ(m_tab, *tab);
    // eval hands back JSON text, so a list is compared in its compact form and a string, as in the
    // next check, with its quotes. The asterisks of the scripted answer are gone there because the
    // card renders them as bold.
    EXPECT_EQ(eval("[...document.querySelectorAll('.orvane-turn-card .orvane-step-row')].map(r => r.getAttribute('aria-label'))"),
              R"(["1. snapshot — done","2. click — done"])");
    EXPECT_EQ(eval("document.querySelector('.orvane-turn-card .orvane-rich').textContent"),
              "\"I added the green tea to your cart.\"");
    // The click landed in the panel's page.
    auto host = devhost::dev_mode_host();
    ASSERT_TRUE(host);
    // The scripted answer claims success whatever happened, so the count is read from the page
    // itself.
    const auto cart = testing::wait_pumping(boost::asio::co_spawn(
        base::shared_runtime().executor(),
        host->tab_pages().run_page_op(*tab, "evaluate", R"({"expression":"document.getElementById('cart').textContent"})", 5s),
        boost::asio::use_future));
    ASSERT_TRUE(cart) << cart.error().message;
    EXPECT_NE(cart->find("Cart: 1"), std::string::npos) << *cart;
    // The card folds its steps once the turn is done; unfold them for the picture.
    eval("document.querySelector('.orvane-turn-card .orvane-turn-steps').open = true");
    shoot("desktop-browse-turn.png");
}

TEST_F(BrowseInDesktop, TheChatOpensItsOwnTabThroughTheWindow) {
    // Has to be set before the request is sent, because the script looks at it on the first call.
    // No panel is open here, so the prompt has no tab to name.
    m_open_first = true;
    eval("document.querySelector('button[aria-label=\"Let the chat use the browser\"]').click()");
    ASSERT_TRUE(wait_for("[...document.querySelectorAll('[role=dialog] button')].find(b => b.textContent.trim() === 'Turn on')",
                         30s));
    eval("[...document.querySelectorAll('[role=dialog] button')].find(b => b.textContent.trim() === 'Turn on').click()");
    enter(".orvane-input-field", "Open the tea shop and put the green tea in my cart");

    ASSERT_TRUE(wait_for("document.querySelector('.orvane-turn-card[data-status=done]')", 60s))
        << eval("document.querySelector('.orvane-turn-card')?.outerHTML ?? 'no card'");
    // The id was read from the output of open_tab, so this also shows that the tool reported it to
    // the model.
    EXPECT_TRUE(m_tab.starts_with("panel-chat-")) << m_tab;
    EXPECT_EQ(eval("[...document.querySelectorAll('.orvane-turn-card .orvane-step-row')].map(r => r.getAttribute('aria-label'))"),
              R"(["1. open_tab — done","2. snapshot — done","3. click — done"])");
    // The window opened the requested tab as a browser panel, not shared with coding agents.
    EXPECT_EQ(eval("document.querySelectorAll('.orvane-panel').length > 0"), "true");
    EXPECT_FALSE(devhost::dev_mode_host()->is_shared_tab(m_tab));
    const auto cart = testing::wait_pumping(boost::asio::co_spawn(
        base::shared_runtime().executor(),
        devhost::dev_mode_host()->tab_pages().run_page_op(m_tab, "evaluate",
                                              R"({"expression":"document.getElementById('cart').textContent"})", 5s),
        boost::asio::use_future));
    ASSERT_TRUE(cart) << cart.error().message;
    EXPECT_NE(cart->find("Cart: 1"), std::string::npos) << *cart;
}

}  // namespace
}  // namespace orvane::app
