// Chat turns that the user shapes from the window itself, under Xvfb with real X input and the fake
// KIVO network on loopback: the Demo Mode switch of Settings decides whether the demonstration bank
// may answer, and a panel's Reload whose turn finds nothing fails that panel with the turn's reason.
// Screenshots go to $ORVANE_SCREENSHOT_DIR.
#include <iostream>
#include <list>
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
        net.route(testing::provider_completions_path, [](const FakeKivoNetwork::Request& r) {
            const json body = json::parse(r.body);
            const std::string user = body["messages"][1]["content"];
            if (body["messages"][0]["content"] == testing::router_system_prompt) {
                // A panel's Reload asks "Refresh … from …" of the news service.
                const auto asked = [&](const char* start) {
                    return user.find(std::string("User message: \"") + start) != std::string::npos;
                };
                const char* plan = asked("what's my balance") ? R"({"services":["finance"],"query":"balance"})"
                                   : asked("Refresh")         ? R"({"services":["news"],"query":"headlines"})"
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
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-settings [role=switch][aria-label=\"Demo Mode\"]') !== null", 15s));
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

}  // namespace
}  // namespace orvane::app
