// The in-app agent behind the real main window under Xvfb, assembled as start-up does: a question
// typed into the chat is answered by a fake provider on loopback, and "news today" with
// KIVO_BASE_URL at the fake KIVO network puts news panels on the canvas; each turn's trace counts its
// own steps. Screenshots go to $ORVANE_SCREENSHOT_DIR.
#include <iostream>
#include <list>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent_runtime/agent_state.h"
#include "app/startup.h"
#include "platform/credential_store.h"
#include "platform/memory_credentials.h"
#include "shell/builder.h"
#include "testing/desktop_window.h"
#include "testing/fake_kivo_network.h"
#include "testing/scoped_env.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeKivoNetwork;

constexpr const char* provider_path = testing::provider_completions_path;
constexpr const char* router_system = testing::router_system_prompt;
const auto completion = testing::provider_completion;

class AgentWindowTest : public testing::DesktopWindowTest {
protected:
    void SetUp() override {
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        // Every address the agent reaches is on this loopback network: KIVO services, the landing
        // site and the gateway come from the settings start-up reads.
        m_env.emplace_back("KIVO_BASE_URL", net.origin());
        m_env.emplace_back("ORVANE_LANDING_URL", net.origin() + "/landing");
        m_env.emplace_back("ORVANE_GATEWAY_URL", net.origin() + "/gw");
        m_env.emplace_back("GATEWAY_API_KEY", std::nullopt);
        testing::install_demo_network(net);
        net.route(provider_path, [](const FakeKivoNetwork::Request& r) {
            const json body = json::parse(r.body);
            const std::string user = body["messages"][1]["content"];
            if (body["messages"][0]["content"] == router_system) {
                const bool news = user.find("User message: \"news today\"") != std::string::npos;
                return FakeKivoNetwork::Response{
                    200, completion(news ? R"({"services":["news"],"query":"today"})" : R"({"conversation":true})"), {}};
            }
            const bool answering_news = user.starts_with("The user asked: 'news today'");
            return FakeKivoNetwork::Response{
                200, completion(answering_news ? "Rain is expected in Madrid today." : "Hello from the fake provider."), {}};
        });
        // The user's provider key, in a store of this process only.
        platform::install_credential_store(std::make_shared<platform::CredentialStore>(
            "app.orvane.test", std::make_shared<platform::MemoryCredentials>()));
        ASSERT_TRUE(platform::keychain_set("byok", "openrouter", "sk-window-test"));

        app = build_shell(shell::BackendKind::Gtk);
        agent_runtime::AgentStateOptions options;
        options.llm.base_urls[llm::LlmProvider::OpenRouter] = net.origin() + "/openrouter/api/v1";
        options.device_id = [] { return std::string("device-window-test"); };
        manage_agent_state(*app, std::move(options));
        open_main();
    }

    // The last reply once it is complete (no shimmer, the field usable again).
    std::string wait_for_reply() {
        EXPECT_TRUE(wait_for_complete_reply(60s)) << "no complete reply in the chat";
        return last_reply();
    }

    FakeKivoNetwork net;

private:
    std::list<testing::ScopedEnv> m_env;
};

TEST_F(AgentWindowTest, ATypedQuestionIsAnsweredByTheConfiguredProvider) {
    enter(".orvane-input-field", "hello there");
    ASSERT_TRUE(wait_for("document.querySelectorAll('.orvane-msg.is-user').length === 1", 30s));
    const std::string reply = wait_for_reply();
    std::cout << "reply: " << reply << "\n";
    EXPECT_NE(reply.find("Hello from the fake provider."), std::string::npos) << reply;
    const auto calls = net.requests(provider_path);
    ASSERT_EQ(calls.size(), 2u);  // the router, then the conversation answer
    EXPECT_EQ(calls[1].header("authorization"), "Bearer sk-window-test");
    EXPECT_EQ(json::parse(calls[1].body)["messages"][1]["content"], "hello there");
    shoot("desktop-agent-chat.png");
}

TEST_F(AgentWindowTest, NewsTodayPutsNewsPanelsOnTheCanvas) {
    enter(".orvane-input-field", "news today");
    const std::string reply = wait_for_reply();
    std::cout << "reply: " << reply << "\n";
    EXPECT_NE(reply.find("Rain is expected in Madrid today."), std::string::npos) << reply;
    // The data views load with the first data panel, so its items show a moment after the panel.
    ASSERT_TRUE(wait_for(
        "[...document.querySelectorAll('.orvane-canvas .orvane-panel')].some((p) => p.textContent.includes('Rain in Madrid'))",
        30s));
    const std::string panels = eval("[...document.querySelectorAll('.orvane-canvas .orvane-panel')].map((p) => p.textContent)");
    std::cout << "panels: " << panels << "\n";
    EXPECT_NE(panels.find("Rain in Madrid"), std::string::npos) << panels;
    EXPECT_EQ(net.requests("/news/search").size(), 1u);
    EXPECT_EQ(net.requests("/news/kivo/v1/auth/login").size(), 1u);
    shoot("desktop-kivo-news-today.png");
}

// Each turn's trace says how many steps it took, so a conversation's two and a search's four read
// as counts, not as a trace number stuck at 2.
TEST_F(AgentWindowTest, EachTurnsTraceCountsItsOwnSteps) {
    const std::pair<const char*, const char*> turns[] = {
        {"hello there", "Hello from the fake provider."},
        {"news today", "Rain is expected in Madrid today."},
        {"hello again", "Hello from the fake provider."},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(turns[i].first);
        enter(".orvane-input-field", turns[i].first);
        // The turn's last event is its answer: the next question goes only after it.
        ASSERT_TRUE(
            wait_for("(() => { const m = document.querySelectorAll('.orvane-msg.is-assistant');"
                     " return m.length === " +
                         std::to_string(i + 1) + " && m[" + std::to_string(i) + "].textContent.includes(" +
                         json(turns[i].second).dump() +
                         ") && !document.querySelector('.orvane-input-field').disabled; })()",
                     60s));
    }
    ASSERT_TRUE(wait_for("document.querySelectorAll('.orvane-trace').length === 3", 10s));
    EXPECT_EQ(eval("[...document.querySelectorAll('.orvane-trace summary')].map((s) => s.textContent).join(' | ')"),
              "\"Trace · 2 steps | Trace · 4 steps | Trace · 2 steps\"");
}

}  // namespace
}  // namespace orvane::app
