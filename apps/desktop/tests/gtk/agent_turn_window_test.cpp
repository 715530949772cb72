// Chat turns that the user shapes from the window itself, under Xvfb with real X input and the fake
// KIVO network on loopback: the Demo Mode switch of Settings decides whether the demonstration bank
// may answer, a panel's Reload is that panel's chat turn whatever the input bar is set to, and a
// Reload whose turn finds nothing fails that panel with the turn's reason.
// Screenshots go to $ORVANE_SCREENSHOT_DIR.
#include <algorithm>
#include <atomic>
#include <iostream>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent_runtime/agent_state.h"
#include "app/startup.h"
#include "platform/credential_store.h"
#include "platform/memory_credentials.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "testing/desktop_window.h"
#include "testing/fake_kivo_network.h"
#include "testing/scoped_env.h"
#include "x_input.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeKivoNetwork;

class AgentTurnWindowTest : public testing::DesktopWindowTest {
protected:
    void SetUp() override {
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        m_env.emplace_back("KIVO_BASE_URL", net.origin());
        m_env.emplace_back("ORVANE_LANDING_URL", net.origin() + "/landing");
        m_env.emplace_back("ORVANE_GATEWAY_URL", net.origin() + "/gw");
        m_env.emplace_back("GATEWAY_API_KEY", std::nullopt);
        testing::install_demo_network(net);
        // A demonstration bank: the only service that knows the user's balance.
        net.json("/finance/.well-known/kivo.json",
                 json::parse(R"({"name":"Demo Bank","category":"finance","service_id":"finance",
                    "search":{"endpoint":"/accounts","param":"q","domain_tags":["balance","bank"]},
                    "endpoints":[{"path":"/accounts","method":"GET","description":"account balances"}],
                    "quality":{"data_fidelity":"synthetic"}})"));
        net.json("/finance/accounts",
                 json::parse(R"({"accounts":[{"id":"acc-1","name":"Everyday account","balance":1234.5,"currency":"EUR"}]})"));
        net.route(testing::provider_completions_path, [this](const FakeKivoNetwork::Request& r) {
            const json body = json::parse(r.body);
            const std::string user = body["messages"][1]["content"];
            if (body["messages"][0]["content"] == testing::router_system_prompt) {
                // A panel's Reload asks "Refresh … from …" of the news service.
                const auto asked = [&](const char* start) {
                    return user.find(std::string("User message: \"") + start) != std::string::npos;
                };
                const bool refresh = asked("Refresh") && !reloads_talk;
                const char* plan = asked("what's my balance") ? R"({"services":["finance"],"query":"balance"})"
                                   : refresh                  ? R"({"services":["news"],"query":"headlines"})"
                                   : asked("news today")      ? R"({"services":["news"],"query":"today"})"
                                                              : R"({"conversation":true})";
                return FakeKivoNetwork::Response{200, testing::provider_completion(plan), {}};
            }
            const bool bank = user.starts_with("The user asked: 'what's my balance?'");
            return FakeKivoNetwork::Response{
                200, testing::provider_completion(bank ? "Your demo balance is 1234.50 EUR." : "Rain is expected in Madrid today."),
                {}};
        });
        platform::install_credential_store(std::make_shared<platform::CredentialStore>(
            "app.orvane.test", std::make_shared<platform::MemoryCredentials>()));
        ASSERT_TRUE(platform::keychain_set("byok", "openrouter", "sk-window-test"));

        app = build_shell(shell::BackendKind::Gtk);
        agent_runtime::AgentStateOptions options;
        options.llm.base_urls[llm::LlmProvider::OpenRouter] = net.origin() + "/openrouter/api/v1";
        options.device_id = [] { return std::string("device-window-test"); };
        manage_agent_state(*app, std::move(options));
        open_main();
        input.emplace(shell::gtk_window_of(*app->window("main")));
        if (!input->available()) GTEST_SKIP() << "the X server has no test extension";
    }
    void TearDown() override {
        DesktopWindowTest::TearDown();
        platform::install_credential_store(nullptr);
    }

    void click(const std::string& element) { ASSERT_TRUE(input->click_element(main, element)) << "nothing at " << element; }

    // Clicks into the chat's field, types the question and presses Enter, as a user does; then waits
    // for the complete answer of that turn (the `n`th reply).
    std::string ask(const std::string& question, int n) {
        click("document.querySelector('.orvane-input-field')");
        input->type(question);
        input->key("Return");
        EXPECT_TRUE(wait_for("document.querySelectorAll('.orvane-msg.is-assistant').length === " + std::to_string(n), 30s))
            << "the question was not sent: " << question;
        EXPECT_TRUE(wait_for_complete_reply(60s)) << "no complete reply to " << question;
        return last_reply();
    }

    // Whether the router answers a panel's "Refresh …" in words rather than with a service. Declared
    // before the network, whose handlers read it until the network is gone.
    std::atomic<bool> reloads_talk{false};
    FakeKivoNetwork net;
    std::optional<XInput> input;

private:
    std::list<testing::ScopedEnv> m_env;
};

// The bank answers while Demo Mode is on; switched off in Settings, the same question is not put to it
// and the reply says why.
TEST_F(AgentTurnWindowTest, DemoModeSwitchedOffInSettingsKeepsTheDemoBankOutOfTheTurn) {
    const std::string on = ask("what's my balance?", 1);
    EXPECT_NE(on.find("Your demo balance is 1234.50 EUR."), std::string::npos) << on;
    ASSERT_EQ(net.requests("/finance/accounts").size(), 1u);

    click("document.querySelector('.orvane-topbar [data-tour=settings]')");
    // The General tab asks the core for the running version, the update check and the what's-new
    // switch, and each answer adds a line above the Demo Mode switch: a click aimed before the last of
    // them arrives lands where the switch was (on a loaded machine, after the press's own wait for
    // stillness). So the click waits for all three.
    const std::string settled =
        "(() => { const s = document.querySelector('.orvane-settings'); return !!s"
        " && s.querySelector('[role=switch][aria-label=\"Demo Mode\"]') !== null"
        " && s.querySelector('.orvane-settings-card').textContent.includes('You are running Orvane')"
        " && s.querySelector('.orvane-update-status').textContent === 'This copy of Orvane is not set up to check for updates.'"
        " && s.querySelector('[role=switch][aria-label^=\"Show what\"]') !== null; })()";
    ASSERT_TRUE(wait_for(settled, 30s)) << eval(
        "document.querySelector('.orvane-settings')?.innerText.slice(0, 400) ?? null");
    click("document.querySelector('.orvane-settings [role=switch][aria-label=\"Demo Mode\"]')");
    ASSERT_TRUE(
        wait_for("document.querySelector('.orvane-settings [role=switch][aria-label=\"Demo Mode\"]')"
                 ".getAttribute('aria-checked') === 'false'",
                 15s));
    click("document.querySelector('.orvane-settings [aria-label=\"Close settings\"]')");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-settings') === null", 15s));

    net.clear_requests();
    const std::string off = ask("what's my balance?", 2);
    std::cout << "reply with Demo Mode off: " << off << "\n";
    EXPECT_NE(off.find("Demo Mode is off, so I only route to services that carry real data"), std::string::npos) << off;
    EXPECT_EQ(off.find("1234.50"), std::string::npos) << off;
    EXPECT_TRUE(net.requests("/finance/accounts").empty()) << "the demonstration bank was asked with Demo Mode off";
    shoot("demo-mode-off-balance.png");
}

// The turn a Reload starts finds nothing: by the time its reason is in the chat, the panel has shaken
// and says why its refresh failed, long before the refresh's own time limit.
TEST_F(AgentTurnWindowTest, AReloadWhoseTurnFailsFailsThePanelAtOnceWithTheReason) {
    const std::string first = ask("news today", 1);
    EXPECT_NE(first.find("Rain is expected in Madrid today."), std::string::npos) << first;
    const std::string panel = "document.querySelector('.orvane-canvas .orvane-panel[data-kind=data]')";
    ASSERT_TRUE(wait_for(panel + "?.textContent.includes('Rain in Madrid')", 30s));
    // A shake lasts a third of a second: the page notes it whenever it happens.
    eval("(() => { window.orvaneTestShook = false; const p = " + panel +
         "; new MutationObserver(() => { if (p.classList.contains('is-shaking')) window.orvaneTestShook = true; })"
         ".observe(p, {attributes: true, attributeFilter: ['class']}); })(); 0");

    // From now on the news service has nothing, found or latest.
    net.json("/news/search", json::parse(R"({"articles":[]})"));
    net.json("/news/latest", json::parse(R"({"articles":[]})"));
    click(panel + ".querySelector('button[aria-label=\"Reload\"]')");
    ASSERT_TRUE(wait_for("document.querySelectorAll('.orvane-msg.is-assistant').length === 2", 30s)) << "Reload sent nothing";
    ASSERT_TRUE(wait_for_complete_reply(60s));
    const std::string reason = last_reply();
    std::cout << "reload turn: " << reason << "\n";
    ASSERT_NE(reason.find("none of them had anything matching"), std::string::npos) << reason;
    EXPECT_TRUE(wait_for(panel + ".querySelector('.orvane-panel-status.is-failed') !== null", 10s))
        << "the panel still says: " << eval(panel + ".querySelector('.orvane-panel-status')?.textContent ?? null");
    const std::string failed = eval(panel + ".querySelector('.orvane-panel-status.is-failed')?.textContent ?? ''");
    EXPECT_NE(failed.find("none of them had anything matching"), std::string::npos) << failed;
    EXPECT_EQ(eval("window.orvaneTestShook"), "true") << "the panel did not shake";
    // The panel keeps what it showed.
    EXPECT_EQ(eval(panel + ".textContent.includes('Rain in Madrid')"), "true");
    shoot("reload-failed-reason.png");
}

// A panel's Reload is that panel's chat turn, whether Browse was switched on or two items are selected
// (and it leaves both as they were): the panel refreshes from that turn and no browser turn or
// question about the items starts. A Reload whose turn only talks ends with its turn, failed with
// what the turn said, long before the refresh's own time limit.
TEST_F(AgentTurnWindowTest, AReloadIsItsPanelsTurnWithBrowseOnOrItemsSelected) {
    // Each search brings a new headline on top of two first ones.
    const auto searches = std::make_shared<std::atomic<int>>(0);
    net.route("/news/search", [searches](const FakeKivoNetwork::Request&) {
        static const char* const answers[] = {
            R"({"articles":[{"title":"Rain in Madrid","url":"https://news.example/1"},{"title":"Snow in Oslo","url":"https://news.example/2"}]})",
            R"({"articles":[{"title":"Sun in Seville","url":"https://news.example/3"}]})",
            R"({"articles":[{"title":"Wind in Bilbao","url":"https://news.example/4"}]})"};
        const int n = std::min(searches->fetch_add(1), 2);
        return FakeKivoNetwork::Response{200, answers[n], {}};
    });
    ask("news today", 1);
    const std::string panel = "document.querySelector('.orvane-canvas .orvane-panel[data-kind=data]')";
    ASSERT_TRUE(wait_for(panel + "?.textContent.includes('Snow in Oslo')", 30s));
    const std::string browse_on =
        "document.querySelector('.orvane-browse-switch').getAttribute('aria-pressed') === 'true'";
    const std::string turn_cards = "document.querySelectorAll('.orvane-turn-card').length";
    const std::string panels = "document.querySelectorAll('.orvane-canvas .orvane-panel').length";
    const std::string selected = "document.querySelectorAll('.orvane-article-card button[aria-pressed=true]').length";
    const std::string status = panel + ".querySelector('.orvane-panel-status')?.textContent ?? null";
    const std::string refreshed = panel + ".querySelector('.orvane-panel-status') === null";
    // Reloads the panel with a click and waits for the turn that answers it, the `n`th reply.
    const auto reload = [&](int n) {
        click(panel + ".querySelector('button[aria-label=\"Reload\"]')");
        EXPECT_TRUE(
            wait_for("document.querySelectorAll('.orvane-msg.is-assistant').length === " + std::to_string(n), 30s))
            << "Reload sent nothing";
        EXPECT_TRUE(wait_for_complete_reply(60s));
    };

    SCOPED_TRACE("Browse switched on");
    click("document.querySelector('.orvane-browse-switch')");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-browse-notice')", 15s));
    click("[...document.querySelectorAll('.orvane-browse-notice button')].pop()");
    ASSERT_TRUE(wait_for(browse_on + " && !document.querySelector('.orvane-browse-notice')", 15s));
    reload(2);
    // The refresh is over when the turn is: no time limit is waited out.
    EXPECT_TRUE(wait_for(panel + ".textContent.includes('Sun in Seville') && " + refreshed, 10s))
        << "the panel says " << eval(status) << "; the reply: " << last_reply();
    EXPECT_EQ(eval(turn_cards), "0") << "a browser turn started";
    EXPECT_EQ(eval(browse_on), "true");
    shoot("reload-with-browse-on.png");

    SCOPED_TRACE("two items selected");
    click("document.querySelector('.orvane-browse-switch')");
    ASSERT_TRUE(wait_for("!(" + browse_on + ")", 15s));
    for (const char* title : {"Rain in Madrid", "Snow in Oslo"}) {
        click("[...document.querySelectorAll('.orvane-article-card')].find(c => c.textContent.includes('" +
              std::string(title) + "')).querySelector('button[aria-pressed]')");
    }
    ASSERT_TRUE(
        wait_for(selected + " === 2 && document.querySelector('.orvane-selection-chip')?.textContent === '2 selected'",
                 15s))
        << eval(selected);
    reload(3);
    EXPECT_TRUE(wait_for(panel + ".textContent.includes('Wind in Bilbao') && " + refreshed, 10s))
        << "the panel says " << eval(status) << "; the reply: " << last_reply();
    EXPECT_EQ(eval(panels), "1") << "a question about the selected items opened a panel";
    EXPECT_EQ(eval(selected), "2");
    shoot("reload-with-items-selected.png");

    SCOPED_TRACE("a turn that brings no items");
    reloads_talk = true;
    reload(4);
    const std::string said = json::parse(eval("[...document.querySelectorAll('.orvane-msg.is-assistant')].pop()"
                                              ".querySelector('.orvane-msg-text')?.textContent.trim() ?? ''"))
                                 .get<std::string>();
    std::cout << "reload turn in words: " << said << "\n";
    ASSERT_FALSE(said.empty());
    EXPECT_TRUE(wait_for(panel + ".querySelector('.orvane-panel-status.is-failed')?.textContent.includes(" +
                             json(said.substr(0, said.find_last_not_of(". ") + 1)).dump() + ")",
                         10s))
        << "the panel says " << eval(status);
    EXPECT_EQ(eval(turn_cards), "0");
    shoot("reload-turn-without-items.png");
}

}  // namespace
}  // namespace orvane::app
