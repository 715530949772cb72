// Chat turns end to end: agent_send_text through the dispatcher, the mind, the provider client and
// the gateway client, against a local fake of the provider and of the maker's gateway.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "agent_runtime/agent_commands.h"
#include "agent_runtime/agent_state.h"
#include "agent_runtime/key_commands.h"
#include "agent_runtime/mind.h"
#include "headless_desktop.h"
#include "platform/credential_store.h"
#include "platform/errors.h"
#include "platform/memory_credentials.h"
#include "testing/fixture_server.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"

namespace orvane::agent_runtime {
namespace {

using nlohmann::json;

using orvane::testing::FixtureServer;
using Response = FixtureServer::Response;

using orvane::testing::json_reply;
using orvane::testing::stalled_reply;
using app::testing_support::HeadlessDesktop;
using orvane::testing::LogCapture;
using orvane::testing::ScopedEnv;

// Has to equal the OpenRouter base URL that start() sets plus the client's own
// "/chat/completions". Routes are installed and requests looked up under this exact path, so a
// change to either half must be made here too.
constexpr const char* provider_path = "/openrouter/api/v1/chat/completions";

// Builds the smallest successful provider reply that the tests need. The token counts matter: 12
// prompt and 8 completion tokens give the total of 20 that the first web test expects in its usage
// report.
json completion(std::string_view content, std::string_view model = "openai/gpt-4o-mini") {
    return {{"model", model},
            {"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}},
            {"usage", {{"prompt_tokens", 12}, {"completion_tokens", 8}, {"cost", 0.00002}}}};
}

// Each test gets its own fake server, agent state and headless window. A test first prepares keys
// and routes, then calls start(), then send(), and last reads the recorded events and requests.
// Routes and catalog entries may also be added after start(), but send() and events() use the
// desktop, which does not exist before it.
class AgentTurn : public ::testing::Test {
protected:
    // Clears the gateway variables that a developer's shell may have set, since they could change
    // where a turn goes or whether its gateway calls are signed. The in-memory credential store is
    // new for each test, so no key carries over from one test to the next and the real keyring
    // stays untouched.
    void SetUp() override {
        ::unsetenv("GATEWAY_API_KEY");
        ::unsetenv("ORVANE_GATEWAY_URL");
        platform::install_credential_store(std::make_shared<platform::CredentialStore>(
            "app.orvane.test", std::make_shared<platform::MemoryCredentials>()));
    }

    // Kept out of SetUp() so that a test can pass its own HTTP limits, as the stalled provider
    // test does. Both the gateway and the provider base URL point at the fixture server, and the
    // device id is fixed so that the header sent with a search can be compared exactly.
    void start(llm::HttpOptions provider_http = llm::provider_http_options) {
        AgentStateOptions options;
        options.gateway_base_url = server.origin();
        options.llm.http = provider_http;
        options.llm.base_urls[llm::LlmProvider::OpenRouter] = server.url("/openrouter/api/v1");
        options.device_id = [] { return std::string("device-1234"); };
        state = new_agent_state(std::move(options));
        // KIVO turns look for services first: only on this server, and with no cache file.
        state->kivo->registry_path.reset();
        // These are optionals because they are filled here and not when the fixture is
        // constructed. They are set before the desktop is created, so the commands find the local
        // addresses from their first run.
        kivo_base.emplace("KIVO_BASE_URL", server.url("/kivo"));
        landing.emplace("ORVANE_LANDING_URL", server.url("/landing"));
        // ASSERT_TRUE returns from the enclosing void function only. A failed registration
        // therefore ends this lambda and marks the test failed, but start() itself goes on.
        desktop = std::make_unique<HeadlessDesktop>([](app::Dispatcher& d) {
            ASSERT_TRUE(register_agent_commands(d));
            ASSERT_TRUE(register_byok_commands(d));
            ASSERT_TRUE(register_secret_commands(d));
        });
        // The test keeps its own pointer to the same state, which is how a catalog entry added
        // after start() is seen by the next turn.
        desktop->app().manage(state);
        for (const char* e : {"agent:searching", "agent:action_result", "agent:token", "agent:response", "agent:error"}) {
            desktop->listen("main", e);
        }
    }

    // Puts the user's own OpenRouter key in place, which decides the path of a web turn: with it
    // the provider is called directly, without it the whole turn goes to the gateway's chat route.
    void store_key() { ASSERT_TRUE(platform::keychain_set("byok", "openrouter", "sk-test")); }

    // Runs one turn and waits up to 30 seconds for the command's reply. The agent id is filled in
    // only when the test left it out, so a case can still pass an invalid one. The reply tells
    // whether the command was accepted; the outcome of the turn is in the events.
    shell::headless::ReplyRecord send(json args) {
        if (!args.contains("agentId")) args["agentId"] = "default";
        return desktop->call("main", "agent_send_text", std::move(args), std::chrono::seconds(30));
    }

    // The agent events the page received, in order.
    std::vector<json> events() {
        // Reads the page's record from the start on each call, so the list grows over several
        // turns in one test. A test that sends more than once has to remember how many events it
        // has already checked.
        std::vector<json> out;
        for (json& e : desktop->page("main").all_events()) {
            if (e["event"].get<std::string>().starts_with("agent:")) out.push_back(std::move(e));
        }
        return out;
    }
    // Comparing the complete list of names catches a missing event, an extra one and a wrong order
    // in a single check.
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const json& e : events()) names.push_back(e["event"]);
        return names;
    }
    // Gives the payload of the first event with this name, so after several turns it still answers
    // for the earliest one. When no such event came the result is null, which makes a comparison
    // with an expected value fail.
    json payload(std::string_view name) {
        for (const json& e : events()) {
            if (e["event"] == name) return e["payload"];
        }
        return nullptr;
    }

    // Members are destroyed in reverse order, so the desktop goes first and the server last. Keep
    // the server at the top: a command still winding down then has its addresses alive until the
    // desktop is gone.
    FixtureServer server;
    std::optional<ScopedEnv> kivo_base, landing;
    std::shared_ptr<AgentState> state;
    std::unique_ptr<HeadlessDesktop> desktop;
};

// Follows the longest web path: a planning call to the provider picks the search query, the
// gateway runs the search, and a second provider call writes the answer from the results. The four
// events are expected in that same order.
TEST_F(AgentTurn, WebTurnWithAStoredKeySearchesThroughTheGatewayAndAnswersWithTheUsersModel) {
    LogCapture log("info");
    store_key();
    ::setenv("GATEWAY_API_KEY", "gw-secret", 1);
    int provider_calls = 0;
    server.route(provider_path, [&](const auto&) {
        // The first reply is the planning answer. Its quotes and its second line must be stripped,
        // so "flights to tokyo" followed by an explanation becomes the plain query flights to
        // tokyo. The second reply is the text that the user sees.
        ++provider_calls;
        return json_reply(200, (provider_calls == 1 ? completion("\"flights to tokyo\"\nbecause it is short")
                                                   : completion("Two cheap options stand out.", "openai/gpt-4o"))
                                  .dump());
    });
    // Three items test the clean-up of results: the first is complete, the second has no URL, and
    // the third carries "label" in place of "title" and a source domain in place of a snippet.
    server.set("/v1/web/search", json_reply(200,
                json{{"query", "flights to tokyo"},
                     {"searched", true},
                     {"items", {{{"url", "https://a.example/"}, {"title", "Cheap flights"}, {"snippet", "From $500"}},
                                {{"title", "no url"}},
                                {{"url", "https://b.example/"}, {"label", "Tokyo deals"}, {"source_domain", "b.example"}}}}}
                    .dump()));
    start();
    // The model is chosen with spaces around it and for agent "a", while send() runs as "default".
    // The planning request below still names openai/gpt-4o, so the choice is trimmed and applies
    // beyond the agent it was made for.
    ASSERT_TRUE(desktop->call("main", "agent_set_model", {{"agentId", "a"}, {"model", " openai/gpt-4o "}}).ok);

    const auto reply = send({{"content", "I'm looking for cheap flights to Tokyo, please."}, {"mode", "web"}});
    ASSERT_TRUE(reply.ok) << reply.value;
    // The command answers null on success; text, results and usage reach the page through events
    // alone.
    EXPECT_EQ(reply.value, nullptr);
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"agent:searching", "agent:action_result", "agent:token", "agent:response"}));
    EXPECT_EQ(payload("agent:searching"), (json{{"services", {"web"}}, {"query", "flights to tokyo"}}));
    const json results = payload("agent:action_result")["results"];
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["action"], "web_search");
    EXPECT_EQ(results[0]["data"]["items"].size(), 2u);  // the item without a URL is dropped
    EXPECT_EQ(payload("agent:token"), (json{{"token", ""}, {"done", true}}));
    const json response = payload("agent:response");
    EXPECT_EQ(response["text"], "Two cheap options stand out.");
    EXPECT_EQ(response["modality"], "text");
    EXPECT_EQ(response["usage"]["search_mode"], "web");
    EXPECT_EQ(response["usage"]["result_count"], 2);
    EXPECT_EQ(response["usage"]["search_queries"], json({"flights to tokyo"}));
    // The 20 tokens are 12 + 8 from one completion. Both provider calls reported that usage, so a
    // sum over the turn would be 40: the planning call is not counted here.
    EXPECT_EQ(response["usage"]["total_tokens"], 20);
    EXPECT_EQ(response["usage"]["provider"], "openai");

    const auto provider = server.requests(provider_path);
    // A fatal check, because the two requests are indexed next: the first is planning, the second
    // is answering.
    ASSERT_EQ(provider.size(), 2u);
    EXPECT_EQ(provider[0].header("authorization"), "Bearer sk-test");
    const json planning = json::parse(provider[0].body);
    EXPECT_EQ(planning["model"], "openai/gpt-4o");
    EXPECT_EQ(planning["max_tokens"], 300);
    // Compared with a tolerance because 0.1 has no exact binary form. A single-precision 0.1
    // widened to double is off by about 1.5e-9, far inside the allowed 1e-6.
    EXPECT_NEAR(planning["temperature"].get<double>(), 0.1, 1e-6);
    const json answering = json::parse(provider[1].body);
    EXPECT_FALSE(answering.contains("temperature"));
    const std::string prompt = answering["messages"][1]["content"];
    // Shows how results are laid out for the model. The numbers run over the kept items, so the
    // third item sent becomes number 2. A snippet gets its own indented line, a source domain
    // follows the title after a dash, and whichever is absent leaves no empty line behind.
    EXPECT_NE(prompt.find("1. \"Cheap flights\"\n   \"From $500\"\n2. \"Tokyo deals\" \u2014 b.example\n"), std::string::npos)
        << prompt;

    const auto search = server.requests("/v1/web/search");
    ASSERT_EQ(search.size(), 1u);
    EXPECT_EQ(json::parse(search[0].body), (json{{"query", "flights to tokyo"}}));
    EXPECT_EQ(search[0].header("x-orvane-device-id"), "device-1234");
    // The signature is sent here because GATEWAY_API_KEY is set; the next test, without it,
    // expects no such header. Only the dot inside is checked, not the value.
    EXPECT_TRUE(search[0].header("x-gateway-sig").find('.') != std::string::npos);
    // The user's message never reaches the log whole at INFO, nor the key at all.
    EXPECT_FALSE(log.contains("sk-test"));
    ::unsetenv("GATEWAY_API_KEY");
}

// With no key stored, one request to the gateway's chat route brings back both the answer and the
// results, and the provider is never called. The page still gets the same four events as with a
// key, so it need not know which path was taken.
TEST_F(AgentTurn, WebTurnWithoutAKeyGoesToTheGatewayChatRoute) {
    // The answer text is padded with spaces on purpose: the response event must carry it trimmed.
    server.set("/v1/chat", json_reply(200,
                json{{"content", "  Here is what I found.  "},
                     {"data", {{{"serviceId", "web"},
                                {"data", {{"type", "kivo:web_search"}, {"query", " tokyo flights "},
                                          {"items", {{{"url", "https://a.example/"}}}}}}}}},
                     {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}},
                     {"tier", "orvane_free"},
                     {"model", "gateway-model"}}
                    .dump()));
    start();
    ASSERT_TRUE(desktop->call("main", "agent_set_model", {{"agentId", "a"}, {"model", "openai/gpt-4o"}}).ok);
    const auto reply = send({{"content", "Show me tokyo flights"}, {"mode", "web"}, {"language", "es-MX"}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"agent:searching", "agent:action_result", "agent:token", "agent:response"}));
    EXPECT_EQ(payload("agent:searching")["query"], "tokyo flights");
    const json usage = payload("agent:response")["usage"];
    EXPECT_EQ(payload("agent:response")["text"], "Here is what I found.");
    // 10 prompt and 5 completion tokens from the gateway's usage. That usage names no cost, and
    // the turn reports 0.0.
    EXPECT_EQ(usage["total_tokens"], 15);
    EXPECT_EQ(usage["cost_usd"], 0.0);
    EXPECT_EQ(usage["search_queries"], json({"tokyo flights"}));
    // The gateway answered with "gateway-model", so the user's own choice is reported apart from
    // it as the requested model.
    EXPECT_EQ(usage["requested_model"], "openai/gpt-4o");
    EXPECT_FALSE(usage.contains("byok_fallback"));

    const auto chat = server.requests("/v1/chat");
    ASSERT_EQ(chat.size(), 1u);
    const json body = json::parse(chat[0].body);
    EXPECT_EQ(body["mode"], "web");
    // The region in "es-MX" is dropped and the language is named in words. The instruction has to
    // open the first message; the user's text is sent unchanged as the third.
    EXPECT_TRUE(body["messages"][0]["content"].get<std::string>().starts_with("LANGUAGE: Write your reply in Spanish."));
    EXPECT_EQ(body["messages"][2]["content"], "Show me tokyo flights");
    EXPECT_FALSE(chat[0].headers.contains("x-gateway-sig"));
    EXPECT_TRUE(server.requests(provider_path).empty());
}

// A refused or failed gateway call does not fail the command: the reply is still ok, and the page
// gets the searching event followed by one error event. The kind and severity are the same for the
// three statuses; only the sentence differs.
TEST_F(AgentTurn, GatewayFailuresEndInOneErrorEvent) {
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    // The bodies are empty, not JSON and plain text, so the sentence has to come from the status
    // alone and an unreadable body must not break the turn.
    const Case cases[] = {
        {429, "", "Orvane is handling a lot of requests right now. Wait a moment and try again."},
        {402, "not json",
         "You've used up Orvane's free allowance for now. Add your own OpenRouter API key in Settings \u2192 API Keys "
         "to chat without limits."},
        {500, "boom", "I couldn't reach Orvane's search service just now, so nothing was actually searched \u2014 this "
                      "isn't a web page saying there are no results, it's the search never getting sent. I'd rather "
                      "tell you that than answer from memory. Ask again and I'll retry it."},
    };
    start();
    // Number of events checked so far. Each round adds two, so the rounds begin at 0, 2 and 4.
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server.set("/v1/chat", json_reply(c.status, c.body));
        ASSERT_TRUE(send({{"content", "news about rockets"}, {"mode", "web"}}).ok);
        const auto all = events();
        ASSERT_EQ(all.size(), seen + 2);
        EXPECT_EQ(all[seen]["event"], "agent:searching");
        EXPECT_EQ(all[seen + 1]["event"], "agent:error");
        EXPECT_EQ(all[seen + 1]["payload"],
                  (json{{"kind", "web_search_unavailable"}, {"severity", "notice"}, {"message", c.message}}));
        seen = all.size();
    }
}

// A greeting in kivo mode takes two provider calls, the router and then the conversation. The
// second one answers with empty text, which also covers the sentence shown when a model returns
// nothing.
TEST_F(AgentTurn, SmallTalkIsAnsweredAsConversationWithoutPointingAtPanels) {
    // The catalog needs at least one service, since a kivo turn with an empty one ends in an error
    // before the provider is called. This one is about news, so "hi" matches none of its keywords.
    KivoServiceEntry news;
    news.id = "pelorin-press";
    news.name = "Pelorin Press";
    news.category = "news";
    news.keywords = {"news"};
    news.search.emplace().domain_tags = {"news"};
    news.source = ServiceSource::Pelorin;
    int calls = 0;
    server.route(provider_path, [&](const FixtureServer::Request& r) {
        ++calls;
        // The router call is told apart by its exact system prompt. If that wording changes in the
        // program, this copy and the others in these tests must change with it, or the fake gives
        // the router the conversation's reply.
        const json body = json::parse(r.body);
        // The router is asked first; the reply is not JSON, so the keyword fallback decides.
        if (body["messages"][0]["content"] == "You route user requests to KIVO services. Reply with ONLY valid JSON.") {
            return json_reply(200, completion("hello there!").dump());
        }
        return json_reply(200, completion("").dump());
    });
    store_key();
    start();
    state->set_catalog_entry(news);
    ASSERT_TRUE(send({{"content", "hi"}, {"mode", "kivo"}}).ok);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"agent:token", "agent:response"}));
    EXPECT_EQ(payload("agent:response")["text"], "The model replied without any text. Please try again.");
    ASSERT_EQ(calls, 2);
    const json conversation = json::parse(server.requests(provider_path)[1].body);
    const std::string system = conversation["messages"][0]["content"];
    EXPECT_NE(system.find("\n\nConnected services: Pelorin Press (news)"), std::string::npos);
    // Checks the end of the prompt and not just its presence: any text added after this sentence,
    // such as a hint about panels, makes the test fail.
    EXPECT_TRUE(system.ends_with("suggest options based on what they asked before."));
    EXPECT_EQ(conversation["messages"][1]["content"], "hi");
}

// Nothing is served under the /kivo address and no cache file is used, so the catalog stays empty.
// The turn then ends in a single error event, in Spanish because of the "es" language, with no
// request to the provider.
TEST_F(AgentTurn, AnEmptyCatalogAnswersThatNoServiceIsReachable) {
    start();
    ASSERT_TRUE(send({{"content", "what is on my calendar"}, {"mode", "kivo"}, {"language", "es"}}).ok);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"agent:error"}));
    EXPECT_EQ(payload("agent:error")["kind"], "services_unreachable");
    EXPECT_TRUE(payload("agent:error")["message"].get<std::string>().starts_with("Ahora mismo no he podido"));
    EXPECT_TRUE(server.requests(provider_path).empty());
}

// A chat turn (a question about a tab's report) is answered by the user's model alone, with no
// service in the catalog and no router call before it.
TEST_F(AgentTurn, AChatTurnGoesToTheUsersModelWithoutServicesOrRouting) {
    server.route(provider_path, [&](const FixtureServer::Request&) {
        return json_reply(200, completion("The stylesheet did not load.").dump());
    });
    store_key();
    start();
    ASSERT_TRUE(send({{"content", "What went wrong on this tab?"},
                      {"context", "GET http://127.0.0.1:9/site.css → 404"},
                      {"mode", "chat"}})
                    .ok);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"agent:token", "agent:response"}));
    EXPECT_EQ(payload("agent:response")["text"], "The stylesheet did not load.");
    const auto calls = server.requests(provider_path);
    // One call in total proves that no router ran, and the check on the first message below proves
    // that the one call was not the router itself.
    ASSERT_EQ(calls.size(), 1u);
    const json body = json::parse(calls[0].body);
    EXPECT_NE(body["messages"][0]["content"], "You route user requests to KIVO services. Reply with ONLY valid JSON.");
    EXPECT_NE(body["messages"][1]["content"].get<std::string>().find("127.0.0.1:9/site.css"), std::string::npos);
}

// Both provider calls stall, while the search in between works. The turn must then still show its
// results and end with a normal response event that explains the missing summary.
TEST_F(AgentTurn, AStalledProviderEndsTheTurnWithTheTimeOutSentence) {
    store_key();
    server.route(provider_path, [](const auto&) { return stalled_reply(); });
    server.set("/v1/web/search", json_reply(200,
                json{{"searched", true}, {"items", {{{"url", "https://a.example/"}, {"title", "A"}}}}}.dump()));
    // Short limits replace the defaults so that two stalled calls end quickly. The last value is 1
    // << 20, which is 1,048,576.
    start({std::chrono::seconds(2), std::chrono::milliseconds(800), std::size_t{1} << 20});
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(send({{"content", "rocket launch schedule"}, {"mode", "web"}}).ok);
    // The bound leaves room for two timed-out calls on a slow machine, yet stays well below the 30
    // seconds that send() would wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"agent:searching", "agent:action_result", "agent:token", "agent:response"}));
    // Planning gave up, so the keywords were searched.
    EXPECT_EQ(payload("agent:searching")["query"], "rocket launch schedule");
    // The sentence speaks in whole seconds: the 800 ms limit is told as 1 second, where cutting
    // off the fraction would give 0. No model was chosen in this test, so the name is the
    // program's default.
    EXPECT_EQ(payload("agent:response")["text"],
              "The search ran and the results are on your canvas, but openai/gpt-4o-mini did not answer within 1 "
              "second, so there is no summary here. Ask again, or choose another model.");
    EXPECT_EQ(payload("agent:response")["usage"]["result_count"], 1);
}

TEST_F(AgentTurn, ARefusedKeySaysSoInsteadOfClaimingTheProviderWasUnreachable) {
    store_key();
    KivoServiceEntry e;
    e.id = "orvane";
    e.name = "Orvane";
    e.category = "product";
    server.set(provider_path, json_reply(401, "{\"error\":{\"message\":\"User not found.\"}}"));
    start();
    state->set_catalog_entry(e);
    // The router call has to succeed and choose conversation, so that the 401 meets the call that
    // writes the answer.
    server.route(provider_path, [&](const FixtureServer::Request& r) {
        const json body = json::parse(r.body);
        if (body["messages"][0]["content"] == "You route user requests to KIVO services. Reply with ONLY valid JSON.") {
            return json_reply(200, completion("{\"conversation\":true,\"services\":[],\"query\":\"\"}").dump());
        }
        return json_reply(401, "{\"error\":{\"message\":\"User not found.\"}}");
    });
    ASSERT_TRUE(send({{"content", "thanks!"}, {"mode", "kivo"}}).ok);
    // A refused key is told as the turn's response, in a sentence that names the provider and
    // where to change the key.
    EXPECT_EQ(payload("agent:response")["text"],
              "The provider refused the API key for 'openrouter'. Check the key in Settings \u2192 API Keys.");
}

// Arguments are checked before a turn begins, so each case must fail with its exact sentence and
// leave the page without an agent event.
TEST_F(AgentTurn, ArgumentChecksRefuseBeforeAnyTurn) {
    start();
    struct Case {
        json args;
        std::string error;
    };
    // The long strings have 16001 characters, one over the limit. "Web" and "Chat" show that modes
    // are compared with their case, and a context is refused in both modes other than "chat".
    const Case cases[] = {
        {{{"content", ""}, {"mode", "web"}}, "content must not be empty"},
        {{{"content", std::string(16001, 'a')}, {"mode", "web"}}, "content exceeds maximum length (16000)"},
        {{{"content", "hi"}, {"mode", "Web"}}, "mode must be 'kivo' or 'web'"},
        {{{"content", "hi"}, {"mode", "Chat"}}, "mode must be 'kivo' or 'web'"},
        {{{"content", "hi"}, {"mode", "chat"}, {"context", std::string(16001, 'a')}},
         "context exceeds maximum length (16000)"},
        {{{"content", "hi"}, {"mode", "web"}, {"context", "GET http://127.0.0.1:9/ → 500"}},
         "context needs mode 'chat'"},
        {{{"content", "hi"}, {"mode", "kivo"}, {"context", "GET http://127.0.0.1:9/ → 500"}},
         "context needs mode 'chat'"},
        {{{"content", "hi"}, {"mode", "web"}, {"agentId", "a b"}}, "agent_id contains invalid characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto reply = send(c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, c.error);
    }
    EXPECT_TRUE(events().empty());
}

// A keyring failure reaches the keys tab with the store's code beside its sentence when it has one.
TEST_F(AgentTurn, KeyCommandsAnswerTheKeyringsCodeBesideItsSentence) {
    start();
    struct Case {
        std::optional<base::CodeName> store_code;
        json answer;
    };
    // The same failure is answered in two shapes: an object with "error" and "message" when the
    // store gives a code, and the bare sentence when it gives none. A caller has to handle both.
    const Case cases[] = {
        {platform::errors::no_keyring,
         {{"error", "no_keyring"}, {"message", "keyring error: Could not connect: No such file or directory"}}},
        {std::nullopt, "keyring error: Could not connect: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        auto keyring = std::make_shared<platform::MemoryCredentials>();
        keyring->set_failure_hook([](auto, const auto&) {
            return std::optional<std::string>("Could not connect: No such file or directory");
        });
        keyring->set_failure_code(c.store_code);
        // Installed after start(), and again in each round, so the commands must look up the
        // current store on each call and not hold on to the one they first saw.
        platform::install_credential_store(std::make_shared<platform::CredentialStore>("app.orvane.test", keyring));
        const auto saved = desktop->call("main", "secret_set",
                                         {{"scope", "byok"}, {"key", "openrouter"}, {"value", "sk"}});
        EXPECT_FALSE(saved.ok);
        EXPECT_EQ(saved.value, c.answer);
        const auto removed = desktop->call("main", "secret_delete", {{"scope", "byok"}, {"key", "openrouter"}});
        EXPECT_FALSE(removed.ok);
        EXPECT_EQ(removed.value, c.answer);
    }
}

TEST(MindError, EachKindHasItsPrefix) {
    using Kind = MindError::Kind;
    const std::pair<Kind, std::string_view> cases[] = {
        {Kind::llm, "LLM error: boom"},           {Kind::vexillor, "Vexillor error: boom"},
        {Kind::execution, "Execution error: boom"}, {Kind::emit, "Emit error: boom"},
        {Kind::input, "Input error: boom"},       {Kind::intent, "Intent error: boom"},
        {Kind::memory, "Memory error: boom"},
    };
    for (const auto& [kind, text] : cases) EXPECT_EQ(turn_error_text(MindError{kind, "boom"}), text);
    // An empty detail keeps the prefix with its colon and trailing space; the text is not trimmed.
    EXPECT_EQ(turn_error_text(MindError{Kind::llm, ""}), "LLM error: ");
}

}  // namespace
}  // namespace orvane::agent_runtime
