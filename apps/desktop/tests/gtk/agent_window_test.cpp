// The in-app agent behind the real main window under Xvfb, assembled as start-up does: a question
// typed into the chat is answered by a fake provider on loopback, and "news today" with
// KIVO_BASE_URL at the fake KIVO network puts news panels on the canvas. Screenshots go to
// $ORVANE_SCREENSHOT_DIR.
#include <cstdlib>
#include <iostream>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "agent_runtime/agent_state.h"
#include "app/startup.h"
#include "platform/credential_store.h"
#include "platform/memory_credentials.h"
#include "shell/app.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "testing/fake_kivo_network.h"
#include "testing/glib_pump.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/web_view.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeKivoNetwork;

constexpr const char* provider_path = "/openrouter/api/v1/chat/completions";
constexpr const char* router_system = "You route user requests to KIVO services. Reply with ONLY valid JSON.";

std::string completion(std::string_view content) {
    return json{{"model", "openai/gpt-4o-mini"},
                {"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}},
                {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}}
        .dump();
}

class AgentWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
            GTEST_SKIP() << "no display: ctest runs these tests under scripts/with-xvfb";
        }
        m_data = std::make_unique<testing::TempDir>("ovagent");
        m_env.emplace_back("XDG_DATA_HOME", m_data->path().string());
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
        ASSERT_TRUE(app->ready());
        main = shell::web_view_of(*app->webview("main"));
        ASSERT_TRUE(wait_for("document.querySelector('.orvane-input-field') !== null", 30s));
    }

    void TearDown() override { app.reset(); }

    std::string eval(const std::string& script) { return testing::eval_js(main, script); }
    bool wait_for(const std::string& condition, std::chrono::milliseconds limit) {
        return testing::pump_until([&] { return eval("!!(" + condition + ")") == "true"; }, limit);
    }

    // Types into the chat's field and presses Enter, as the user would.
    void type_question(const std::string& text) {
        eval("(() => { const f = document.querySelector('.orvane-input-field'); f.focus();"
             " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, " +
             json(text).dump() +
             ");"
             " f.dispatchEvent(new Event('input', {bubbles: true}));"
             " f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); })()");
    }

    // The last reply once it is complete (no shimmer, the field usable again).
    std::string wait_for_reply() {
        const bool done = wait_for("(() => { const m = [...document.querySelectorAll('.orvane-msg.is-assistant')].pop();"
                                   " return m && m.querySelector('.orvane-shimmer') === null && m.textContent.trim() !== ''"
                                   " && !document.querySelector('.orvane-input-field').disabled; })()",
                                   60s);
        EXPECT_TRUE(done) << "no complete reply in the chat";
        return eval("[...document.querySelectorAll('.orvane-msg.is-assistant')].pop().textContent");
    }

    void shoot(const char* name) {
        std::optional<testing::WindowShot> shot;
        for (int attempt = 0; attempt < 10; ++attempt) {
            testing::pump_until([] { return false; }, 600ms);
            shot = testing::save_window_shot(shell::gtk_window_of(*app->window("main")), name);
            if (shot && shot->colours.size() > 8u) break;
        }
        ASSERT_TRUE(shot);
        std::cout << "screenshot: " << shot->path.string() << "\n";
    }

    FakeKivoNetwork net;
    std::unique_ptr<shell::App> app;
    WebKitWebView* main = nullptr;

private:
    std::unique_ptr<testing::TempDir> m_data;
    std::list<testing::ScopedEnv> m_env;
};

TEST_F(AgentWindowTest, ATypedQuestionIsAnsweredByTheConfiguredProvider) {
    type_question("hello there");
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
    type_question("news today");
    const std::string reply = wait_for_reply();
    std::cout << "reply: " << reply << "\n";
    EXPECT_NE(reply.find("Rain is expected in Madrid today."), std::string::npos) << reply;
    ASSERT_TRUE(wait_for("document.querySelectorAll('.orvane-canvas .orvane-panel').length >= 1", 30s));
    const std::string panels = eval("[...document.querySelectorAll('.orvane-canvas .orvane-panel')].map((p) => p.textContent)");
    std::cout << "panels: " << panels << "\n";
    EXPECT_NE(panels.find("Rain in Madrid"), std::string::npos) << panels;
    EXPECT_EQ(net.requests("/news/search").size(), 1u);
    EXPECT_EQ(net.requests("/news/kivo/v1/auth/login").size(), 1u);
    shoot("desktop-kivo-news-today.png");
}

}  // namespace
}  // namespace orvane::app
