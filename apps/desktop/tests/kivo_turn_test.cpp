// KIVO-mode turns end to end: agent_send_text through routing, the KIVO login, the service queries,
// mark resolution and the answer, against the fake KIVO network and a fake provider on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "agent_runtime/agent_commands.h"
#include "agent_runtime/agent_state.h"
#include "agent_runtime/kivo/kivo_commands.h"
#include "agent_runtime/kivo_login.h"
#include "agent_runtime/prompts.h"
#include "agent_runtime/services_branch.h"
#include "headless_desktop.h"
#include "kivo/discovery.h"
#include "platform/credential_store.h"
#include "platform/memory_credentials.h"
#include "testing/fake_kivo_network.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::agent_runtime {
namespace {

using app::testing_support::HeadlessDesktop;
using nlohmann::json;
using testing::FakeKivoNetwork;
using testing::ScopedEnv;
using testing::TempDir;

// Has to equal the path of the OpenRouter base URL set in SetUp plus the completion suffix, or the
// provider's calls miss the fake route.
constexpr const char* provider_path = "/openrouter/api/v1/chat/completions";

// Builds a provider reply with one assistant message. The caller picks the token counts, so a test
// can tell from a sum which completions were added up; the cost is the same for each call.
std::string completion(std::string_view content, int prompt_tokens, int completion_tokens) {
    return json{{"model", "openai/gpt-4o-mini"},
                {"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}},
                {"usage", {{"prompt_tokens", prompt_tokens}, {"completion_tokens", completion_tokens}, {"cost", 0.25}}}}
        .dump();
}

// The system prompt in the first message is the only mark of a routing call. Anything else, a chat
// reply or a web query planner included, counts as an answering call in the helpers below.
bool is_router_call(const json& body) { return body["messages"][0]["content"] == router_system_prompt; }

// Runs whole turns: send() issues the command, the fake provider plays both router and answering
// model, and take_events() returns what the page was told. Tests steer a turn by changing plan or
// the network routes before they send.
class KivoTurn : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("GATEWAY_API_KEY");
        ::unsetenv("ORVANE_GATEWAY_URL");
        // The in-memory store has to be installed before keychain_set, which then puts the test
        // key there and not in the machine's own keychain.
        platform::install_credential_store(
            std::make_shared<platform::CredentialStore>("app.orvane.test",
                                                        std::make_shared<platform::MemoryCredentials>()));
        ASSERT_TRUE(platform::keychain_set("byok", "openrouter", "sk-test"));
        testing::install_demo_network(net);
        // The mark address is relative on purpose: the turn has to join it to the gateway base
        // before a panel can use it.
        net.json("/gw/v1/mark/resolve", json{{"mark_url", "/marks/news.svg"}});
        // The handler reads plan and answer when a request arrives, not when the route is set, so
        // a test can assign a new plan between turns without routing again.
        net.route(provider_path, [this](const FakeKivoNetwork::Request& r) {
            const json body = json::parse(r.body);
            const std::string reply = is_router_call(body) ? completion(plan, 10, 5) : completion(answer, 14, 11);
            return FakeKivoNetwork::Response{200, reply, {}};
        });

        AgentStateOptions options;
        options.gateway_base_url = net.origin() + "/gw";
        options.llm.base_urls[llm::LlmProvider::OpenRouter] = net.origin() + "/openrouter/api/v1";
        options.device_id = [] { return std::string("device-1234"); };
        state = new_agent_state(std::move(options));
        state->kivo->registry_path = dir.path() / "kivo_registry.json";
        desktop = std::make_unique<HeadlessDesktop>([](app::Dispatcher& d) {
            ASSERT_TRUE(register_agent_commands(d));
            ASSERT_TRUE(register_kivo_commands(d));
        });
        desktop->app().manage(state);
        // Subscribed before any turn is sent, so the exact event lists in the tests start with the
        // first event of the turn.
        for (const char* e :
             {"agent:searching", "agent:action_result", "agent:token", "agent:response", "agent:error"}) {
            desktop->listen("main", e);
        }
    }

    // The extra arguments are merged last and replace the defaults, so passing mode "chat"
    // overrides "kivo". A successful command answers null; the outcome of the turn arrives as
    // events. An ASSERT that fails here leaves only this helper, not the calling test.
    void send(std::string content, const json& extra = json::object()) {
        json args = {{"content", std::move(content)}, {"mode", "kivo"}, {"agentId", "default"}};
        args.update(extra);
        const auto reply = desktop->call("main", "agent_send_text", std::move(args), std::chrono::seconds(30));
        ASSERT_TRUE(reply.ok) << reply.value;
        ASSERT_EQ(reply.value, nullptr);
    }

    // The agent events since the last call, in order.
    std::vector<json> take_events() {
        std::vector<json> out;
        const auto all = desktop->page("main").all_events();
        for (std::size_t i = m_seen; i < all.size(); ++i) {
            if (all[i]["event"].get<std::string>().starts_with("agent:")) out.push_back(all[i]);
        }
        // The cursor counts all recorded events, including the ones filtered out above. Advancing
        // it by out.size() would return old events again once an event of another kind had been
        // seen.
        m_seen = all.size();
        return out;
    }
    static std::vector<std::string> names(const std::vector<json>& events) {
        std::vector<std::string> out;
        out.reserve(events.size());
        for (const json& e : events) out.push_back(e["event"]);
        return out;
    }
    // The user text of the answering completion (the last provider call that was not the router's).
    std::string answer_prompt() {
        std::string prompt;
        for (const auto& r : net.requests(provider_path)) {
            const json body = json::parse(r.body);
            // Each match overwrites the one before, so the latest answer wins. Index 1 is the user
            // message, after the system prompt at 0; with no answering call the result is empty.
            if (!is_router_call(body)) prompt = body["messages"][1]["content"];
        }
        return prompt;
    }
    // Counts since the network's request log was last cleared. Zero shows that a turn ended
    // without asking the model for an answer, even though the router was called.
    std::size_t answer_calls() {
        std::size_t n = 0;
        for (const auto& r : net.requests(provider_path)) n += is_router_call(json::parse(r.body)) ? 0 : 1;
        return n;
    }

    // Must precede the two overrides that read its origin, and outlives the desktop and state
    // declared further down because members are destroyed in reverse order.
    FakeKivoNetwork net;
    ScopedEnv kivo_base{"KIVO_BASE_URL", net.origin()};
    ScopedEnv landing{"ORVANE_LANDING_URL", net.origin() + "/landing"};
    ScopedEnv email{"KIVO_USER_EMAIL", std::string("tester@example.com")};
    TempDir dir;
    // The router's reply as raw text, not parsed JSON, so tests can also supply fenced, malformed
    // or plain prose plans.
    std::string plan = R"({"services":["news"],"query":"today"})";
    std::string answer = "Rain is expected in Madrid.";
    std::shared_ptr<AgentState> state;
    std::unique_ptr<HeadlessDesktop> desktop;

private:
    std::size_t m_seen = 0;
};

// The full successful path for one service: the event order, the panel, the usage, the prompt and
// each request behind them.
TEST_F(KivoTurn, NewsTodayPlacesTheNewsPanelAndAnswersFromItsItems) {
    send("news today");
    const auto events = take_events();
    ASSERT_EQ(names(events),
              (std::vector<std::string>{"agent:searching", "agent:action_result", "agent:token", "agent:response"}));
    EXPECT_EQ(events[0]["payload"], (json{{"services", {"news"}}, {"query", "today"}}));

    const json results = events[1]["payload"]["results"];
    ASSERT_EQ(results.size(), 1u);
    const json& panel = results[0];
    EXPECT_EQ(panel["action"], "news");
    EXPECT_EQ(panel["service"], "news");
    EXPECT_EQ(panel["success"], true);
    EXPECT_EQ(panel["error"], nullptr);
    EXPECT_EQ(panel["data"]["articles"][0]["title"], "Rain in Madrid");
    // The page asked for English and the service served Spanish, so the state is a fallback and
    // both tags are kept for the panel.
    EXPECT_EQ(panel["language"], (json{{"state", "fallback"}, {"requested", "en"}, {"served", "es"}}));
    EXPECT_EQ(panel["content_languages"], (json{"en", "es"}));
    // The relative mark path is appended to the gateway base including its /gw part, not just to
    // the origin.
    EXPECT_EQ(panel["mark_url"], net.origin() + "/gw/marks/news.svg");
    EXPECT_EQ(panel["hints"]["description"], "Daily headlines");

    const json response = events[3]["payload"];
    EXPECT_EQ(response["text"], "Rain is expected in Madrid.");
    const json& usage = response["usage"];
    // Router and answer are both counted: 10 + 14 prompt tokens make 24, 5 + 11 completion tokens
    // make 16, and together they make 40.
    EXPECT_EQ(usage["llm_calls"], 2);
    EXPECT_EQ(usage["prompt_tokens"], 24);
    EXPECT_EQ(usage["completion_tokens"], 16);
    EXPECT_EQ(usage["total_tokens"], 40);
    EXPECT_EQ(usage["search_mode"], "kivo");
    EXPECT_EQ(usage["result_count"], 1);
    EXPECT_EQ(usage["services_called"], json({"news"}));
    EXPECT_EQ(usage["pages_crawled"], 0);
    EXPECT_EQ(usage["search_queries"], json({"today"}));
    EXPECT_TRUE(usage["response_time_ms"].is_number_unsigned());

    const std::string prompt = answer_prompt();
    // The opening is compared word for word because the model is told here that it has no other
    // data; the bracket after the count tells it that the items are not in the requested language.
    EXPECT_TRUE(
        prompt.starts_with("The user asked: 'news today'\n\nHere is the data the services returned. It is the "
                           "only data you have:\n\nDaily News (news): 1 items found. (content_language=es, "
                           "requested=en, service_declares_requested=yes)\n  - \"Rain in Madrid\"\n\n"))
        << prompt;
    // The language note stands directly before the reply rules, and the language directive has to
    // be the very last text of the prompt.
    EXPECT_NE(prompt.find(std::string(content_language_note) + std::string(reply_rules) + "\n\n"), std::string::npos);
    EXPECT_TRUE(prompt.ends_with(language_directive_en)) << prompt;

    // The turn logged in once: register with the account address, then log in with the passkey.
    const auto registered = net.requests("/news/kivo/v1/auth/register");
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(json::parse(registered[0].body), (json{{"email", "tester@example.com"}}));
    const auto logins = net.requests("/news/kivo/v1/auth/login");
    ASSERT_EQ(logins.size(), 1u);
    // The address comes from the KIVO_USER_EMAIL override and the passkey from the register reply,
    // so the second request depends on the first.
    EXPECT_EQ(json::parse(logins[0].body), (json{{"email", "tester@example.com"}, {"passkey", "pk-1"}}));

    const auto searched = net.requests("/news/search");
    ASSERT_EQ(searched.size(), 1u);
    EXPECT_EQ(searched[0].query, "q=today");
    EXPECT_TRUE(searched[0].header("accept-language").starts_with("en")) << searched[0].header("accept-language");
    EXPECT_FALSE(searched[0].has("authorization"));  // news declares no authentication
    const auto marks = net.requests("/gw/v1/mark/resolve");
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(json::parse(marks[0].body)["service_id"], "news");
    EXPECT_EQ(marks[0].header("x-orvane-device-id"), "device-1234");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "kivo_registry.json"));
}

// A question about a tab's report: the chat's model reads the report, but the turns after it (a KIVO turn's
// router and answer, a web turn's query planner, search and answer) carry the question alone.
TEST_F(KivoTurn, AReportAskedAboutStaysOutOfTheLaterTurnsHistory) {
    const std::string question = "What went wrong on this tab?";
    const std::vector<std::string> report = {
        "Tab http://127.0.0.1:4173/account?session=report-7f3a",
        "- GET http://192.168.1.20:8080/api/private \u2192 500",
        "Page text: quarterly figures for the board only",
    };
    std::string context;
    for (const auto& line : report) context += line + "\n";
    // A chat turn has no routing step, which is why there is one provider request and only a token
    // and a response event.
    send(question, {{"mode", "chat"}, {"context", context}});
    EXPECT_EQ(names(take_events()), (std::vector<std::string>{"agent:token", "agent:response"}));
    const auto asked = net.requests(provider_path);
    ASSERT_EQ(asked.size(), 1u);
    const std::string chat_prompt = json::parse(asked[0].body)["messages"][1]["content"];
    // The context is appended to the question after a blank line for this one call, which proves
    // the report did reach the model before the later turns are checked for its absence.
    EXPECT_EQ(chat_prompt, question + "\n\n" + context);

    // Drops the chat request, which rightly holds the report, so the search at the end covers the
    // later turns alone.
    net.clear_requests();
    send("news today");
    EXPECT_EQ(names(take_events()).back(), "agent:response");
    net.json("/gw/v1/web/search",
             json{{"searched", true}, {"items", {{{"url", "https://a.example/"}, {"title", "Rain"}}}}});
    send("weather in Madrid", {{"mode", "web"}});
    EXPECT_EQ(names(take_events()).back(), "agent:response");

    // The four provider prompts are told apart by content. The router is tested first by its
    // system prompt, the next two by a phrase in the user text, and whatever is left is taken as
    // the web answer.
    std::string router, services_answer, planner, web_answer;
    for (const auto& r : net.requests(provider_path)) {
        const json body = json::parse(r.body);
        const std::string user = body["messages"][1]["content"];
        if (is_router_call(body)) router = user;
        else if (user.find("The user asked: 'news today'") != std::string::npos) services_answer = user;
        else if (user.find("Write the web search query") != std::string::npos) planner = user;
        else web_answer = user;
    }
    // Each prompt has to carry the earlier question as a history line. Without this check an empty
    // history would also pass the search for report text below.
    for (const std::string* prompt : {&router, &services_answer, &planner, &web_answer}) {
        ASSERT_FALSE(prompt->empty());
        EXPECT_NE(prompt->find("- " + question + "\n"), std::string::npos) << *prompt;
    }
    // No line of the report, nor any of its addresses, in any request of the later turns.
    ASSERT_FALSE(net.requests("/gw/v1/web/search").empty());
    // Whole lines alone would miss a report that was shortened or reworded, so short fragments of
    // it are searched for as well.
    std::vector<std::string> needles = report;
    needles.insert(needles.end(), {"127.0.0.1:4173", "192.168.1.20", "report-7f3a", "quarterly figures"});
    // Without a path, requests() covers every endpoint, so the web search, the services and the
    // gateway are checked along with the provider.
    for (const auto& r : net.requests()) {
        for (const std::string& needle : needles) {
            EXPECT_EQ(r.body.find(needle), std::string::npos) << r.path << ": " << r.body;
            EXPECT_EQ(r.query.find(needle), std::string::npos) << r.path;
        }
    }
}

TEST_F(KivoTurn, AServiceThatNeedsLoginGetsTheTokenAndEveryServiceItsOwnPanel) {
    // The plan comes wrapped in a Markdown fence, which the turn has to strip before it can read
    // the JSON.
    plan = "```json\n{\"services\":[\"mail\",\"music\",\"shop\"],\"query\":\"kettle\"}\n```";
    send("my mail, my music and a kettle");
    auto events = take_events();
    // Each service gets an event of its own, in the order of the plan, so events 1 to 3 are mail,
    // music and shop and the response is event 5.
    ASSERT_EQ(names(events), (std::vector<std::string>{"agent:searching", "agent:action_result", "agent:action_result",
                                                       "agent:action_result", "agent:token", "agent:response"}));
    EXPECT_EQ(events[1]["payload"]["results"][0]["service"], "mail");
    EXPECT_EQ(events[1]["payload"]["results"][0]["data"]["emails"][0]["subject"], "Hi");
    EXPECT_EQ(events[2]["payload"]["results"][0]["service"], "music");
    EXPECT_EQ(events[3]["payload"]["results"][0]["service"], "shop");
    // When no language was negotiated the state is unknown and there is no "served" key at all;
    // likewise a panel without a mark leaves the key out instead of sending null.
    EXPECT_EQ(events[3]["payload"]["results"][0]["language"], (json{{"state", "unknown"}, {"requested", "en"}}));
    EXPECT_FALSE(events[3]["payload"]["results"][0].contains("mark_url"));
    EXPECT_EQ(events[5]["payload"]["usage"]["result_count"], 3);

    const auto inbox = net.requests("/mail/inbox");
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(inbox[0].header("authorization"), "Bearer tok-1");
    // The token goes to the one service that declares authentication.
    EXPECT_FALSE(net.requests("/music/charts").at(0).has("authorization"));
    EXPECT_FALSE(net.requests("/shop/find").at(0).has("authorization"));
    EXPECT_EQ(net.requests("/shop/find").at(0).query, "term=kettle");

    const std::string prompt = answer_prompt();
    // The blocks follow the plan's order and, with nothing negotiated, lack the language bracket
    // that the news test expects after the count.
    EXPECT_NE(prompt.find("\nMail (mail): 1 items found.\n  - \"Hi\"\nTunes (music): 1 items found.\n  - \"Song\"\n"
                          "Shop (shopping): 1 items found.\n  - \"Kettle\"\n\n"),
              std::string::npos)
        << prompt;
    EXPECT_EQ(prompt.find("content_language"), std::string::npos);
    EXPECT_EQ(prompt.find("external KIVO services"), std::string::npos);

    // The token is still good for the next turn: no second login.
    send("my mail again");
    // The plan is unchanged, so the same three services give six events again. The request log was
    // not cleared: one register and one login across both turns, but two inbox reads.
    EXPECT_EQ(names(take_events()).size(), 6u);
    EXPECT_EQ(net.requests("/news/kivo/v1/auth/register").size(), 1u);
    EXPECT_EQ(net.requests("/news/kivo/v1/auth/login").size(), 1u);
    EXPECT_EQ(net.requests("/mail/inbox").size(), 2u);
}

TEST_F(KivoTurn, FailingServicesEndInTheNoticesAndNeverInAnInventedAnswer) {
    // No passkey: the turn goes on without a token, mail refuses, nothing has items.
    net.route("/news/kivo/v1/auth/register", [](const auto&) { return FakeKivoNetwork::Response{500, "oops", {}}; });
    plan = R"({"services":["mail"],"query":"latest"})";
    // Asking in Spanish checks that the notice follows the language of the turn.
    send("anything in my inbox?", {{"language", "es"}});
    auto events = take_events();
    ASSERT_EQ(names(events), (std::vector<std::string>{"agent:searching", "agent:error"}));
    EXPECT_EQ(events[1]["payload"]["kind"], "nothing_found");
    EXPECT_EQ(events[1]["payload"]["severity"], "notice");
    EXPECT_EQ(events[1]["payload"]["message"], nothing_found_reply(Language::Spanish));
    // Logging in needs the passkey from registration, so once that fails no login is attempted and
    // the inbox is asked without a token.
    EXPECT_TRUE(net.requests("/news/kivo/v1/auth/login").empty());
    EXPECT_FALSE(net.requests("/mail/inbox").at(0).has("authorization"));
    // With no items from any service the model is not asked to answer; the page gets a fixed
    // notice instead.
    EXPECT_EQ(answer_calls(), 0u);

    // Login works again; music is down, so only mail shows and the prompt says music had nothing.
    testing::install_demo_network(net);
    net.route("/music/charts", [](const auto&) { return FakeKivoNetwork::Response{503, "<html>down</html>", {}}; });
    plan = R"({"services":["music","mail"],"query":"latest"})";
    send("music and mail");
    events = take_events();
    ASSERT_EQ(names(events),
              (std::vector<std::string>{"agent:searching", "agent:action_result", "agent:token", "agent:response"}));
    EXPECT_EQ(events[1]["payload"]["results"][0]["service"], "mail");
    // Lists the services that were asked, not those that delivered: music stays in although it
    // answered 503 and has no panel.
    EXPECT_EQ(events[3]["payload"]["usage"]["services_called"], (json{"music", "mail"}));
    EXPECT_NE(answer_prompt().find("\nTunes (music): no matches for 'latest'.\nMail (mail): 1 items found."),
              std::string::npos)
        << answer_prompt();
}

TEST_F(KivoTurn, APanelThatCannotBeSentEndsTheTurnWithoutAnAnswer) {
    // The catalog is filled by hand because no command has run in this test; without discovery the
    // at() lookups below would throw.
    testing::run_task(kivo::discover_if_due(*state->kivo));
    std::vector<KivoServiceEntry> entries;
    for (const char* id : {"news", "music", "shop"}) entries.push_back(state->catalog_copy().at(id));
    std::vector<std::pair<std::string, json>> sent;
    // Stands in for the page. It records every event, refused ones too, and returns false for the
    // music panel alone. The service is read before the payload is moved into the list.
    const EventSink sink = [&](std::string_view event, json payload) {
        const bool refused = event == "agent:action_result" && payload["results"][0]["service"] == "music";
        sent.emplace_back(event, std::move(payload));
        return !refused;
    };
    testing::run_task(query_services(*state, sink, entries, "today", std::nullopt, "news today", Language::English));
    std::vector<std::string> events;
    events.reserve(sent.size());
    for (const auto& [e, p] : sent) events.push_back(e);
    // The refusal does not stop the loop: shop's panel is still sent after it. Only then does the
    // turn end, with an error where the token and response events would have been.
    EXPECT_EQ(events, (std::vector<std::string>{"agent:searching", "agent:action_result", "agent:action_result",
                                                "agent:action_result", "agent:error"}));
    EXPECT_EQ(sent[3].second["results"][0]["service"], "shop");
    EXPECT_EQ(sent[4].second, (json{{"kind", "results_not_shown"},
                                    {"severity", "error"},
                                    {"message", results_not_shown_reply(Language::English)}}));
    EXPECT_EQ(answer_calls(), 0u);
}

TEST_F(KivoTurn, RefreshingManifestsRereadsTheRoutedServicesAndKeepsThoseThatDoNotAnswer) {
    // The first turn discovers the services, so the catalog already holds the old names when the
    // manifests change.
    send("news today");
    take_events();
    net.json("/news/.well-known/kivo.json",
             json::parse(R"({"name":"Morning News","category":"news","endpoints":[{"path":"/latest","method":"GET"}],
                             "search":{"endpoint":"/search","param":"q"}})"));
    net.route("/music/.well-known/kivo.json", [](const auto&) { return FakeKivoNetwork::Response{404, "", {}}; });
    plan = R"({"services":["news","music"],"query":"today"})";
    // Both routed services are read again in this turn. News takes its new name, while music
    // answers 404 and keeps the entry it had.
    send("news and music", {{"refreshManifests", true}});
    EXPECT_EQ(state->catalog_copy().at("news").name, "Morning News");
    EXPECT_EQ(state->catalog_copy().at("music").name, "Tunes");
    // The new manifest has to reach the registry file as well as the catalog in memory.
    std::ifstream file(dir.path() / "kivo_registry.json");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("Morning News"), std::string::npos);
    // The same turn already uses the refreshed entry, so the refresh happens before the services
    // are queried.
    EXPECT_NE(answer_prompt().find("\nMorning News (news): 1 items found."), std::string::npos) << answer_prompt();
}

TEST_F(KivoTurn, RoutingMissesAreSalvagedAndDemoModeOffWithholdsDemoServices) {
    // The payload is that of the first event, whatever its kind: the search announcement in the
    // first two cases, the notice in the last.
    struct Case {
        const char* plan;
        const char* message;
        bool demo_mode;
        std::vector<std::string> events;
        json first_payload;
    };
    // The cases run in order on one state and share its catalog and conversation; take_events()
    // keeps their events apart.
    const Case cases[] = {
        // An id the catalog does not have: the keyword "news" salvages the turn, with the keyword query.
        {R"({"services":["nope"],"query":" "})",
         "news today",
         true,
         {"agent:searching", "agent:action_result", "agent:token", "agent:response"},
         {{"services", {"news"}}, {"query", "today"}}},
        // Not JSON and no keyword: every searchable service is asked.
        {"I think you want the shop",
         "quantum physics",
         true,
         {"agent:searching", "agent:action_result", "agent:action_result", "agent:token", "agent:response"},
         {{"services", {"news", "shop"}}, {"query", "quantum physics"}}},
        // Demo Mode off: the demonstration services that would have answered are withheld.
        {R"({"services":["news"],"query":"today"})",
         "news today",
         false,
         {"agent:error"},
         {{"kind", "no_connected_account"},
          {"severity", "notice"},
          {"message",
           "Demo Mode is off, so I only route to services that carry real data \u2014 and you haven't connected an account yet, so there is nothing of yours for me to read. Nothing was searched; I'd rather tell you that than answer from memory. Connect an account to see your own data, or turn Demo Mode back on in Settings to explore Orvane with the example services."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        plan = c.plan;
        send(c.message, {{"demoMode", c.demo_mode}});
        const auto events = take_events();
        ASSERT_EQ(names(events), c.events);
        EXPECT_EQ(events[0]["payload"], c.first_payload);
    }
}

// ---- the login on its own

class KivoLogin : public KivoTurn {
protected:
    // Replaces the demo network's two login routes. The replies are captured by value because the
    // handlers outlive this call.
    void login_replies(FakeKivoNetwork::Response register_reply, FakeKivoNetwork::Response login_reply) {
        net.route("/news/kivo/v1/auth/register", [register_reply](const auto&) { return register_reply; });
        net.route("/news/kivo/v1/auth/login", [login_reply](const auto&) { return login_reply; });
    }
};

// What counts is the body, not the status: a usable passkey in a 500 reply is accepted. A missing,
// negative or fractional lifetime becomes 3600 seconds, and a token that is not text is dropped
// together with its lifetime.
TEST_F(KivoLogin, RepliesAreReadWhateverTheirStatusAndBadLifetimesBecomeAnHour) {
    struct Case {
        const char* name;
        FakeKivoNetwork::Response register_reply, login_reply;
        std::string token;
        std::uint64_t lifetime;
        std::size_t login_requests;
    };
    const Case cases[] = {
        {"register answers 500 with a passkey",
         {500, R"({"passkey":"p"})", {}},
         {200, R"({"token":"t"})", {}},
         "t",
         3600,
         1},
        {"empty passkey", {200, R"({"passkey":""})", {}}, {200, R"({"token":"t"})", {}}, "", 0, 0},
        {"negative lifetime",
         {200, R"({"passkey":"p"})", {}},
         {200, R"({"token":"t","expires_in":-5})", {}},
         "t",
         3600,
         1},
        {"fractional lifetime",
         {200, R"({"passkey":"p"})", {}},
         {200, R"({"token":"t","expires_in":1.5})", {}},
         "t",
         3600,
         1},
        {"given lifetime", {200, R"({"passkey":"p"})", {}}, {200, R"({"token":"t","expires_in":120})", {}}, "t", 120, 1},
        {"token not a text", {200, R"({"passkey":"p"})", {}}, {200, R"({"token":5,"expires_in":10})", {}}, "", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty passkey and token force both login steps in each case, and clearing the log makes
        // the login count belong to this case alone.
        state->set_credentials(KivoCredentials{"tester@example.com", "", "", 0});
        net.clear_requests();
        login_replies(c.register_reply, c.login_reply);
        const std::uint64_t before = kivo::unix_now_secs();
        testing::run_task(ensure_kivo_login(*state));
        const KivoCredentials got = state->credentials();
        EXPECT_EQ(got.token, c.token);
        if (c.lifetime > 0) {
            // The clock may tick during the login, so the expiry is held between two readings:
            // with a lifetime of 120, a start at 1000 and an end at 1001, it has to lie from 1120
            // to 1121.
            EXPECT_GE(got.token_expiry, before + c.lifetime);
            EXPECT_LE(got.token_expiry, kivo::unix_now_secs() + c.lifetime);
        } else {
            // A lifetime of 0 in the table means that no token was obtained, and then no expiry
            // may be stored.
            EXPECT_EQ(got.token_expiry, 0u);
        }
        EXPECT_EQ(net.requests("/news/kivo/v1/auth/login").size(), c.login_requests);
    }
}

TEST_F(KivoLogin, ATokenExpiringWithinAMinuteIsRenewedWithTheKeptPasskey) {
    const std::uint64_t now = kivo::unix_now_secs();
    state->set_credentials(KivoCredentials{"tester@example.com", "pk-1", "old", now + 3600});
    testing::run_task(ensure_kivo_login(*state));
    EXPECT_TRUE(net.requests().empty());  // still good

    // Exactly the margin away already counts as due. The kept passkey makes registering
    // unnecessary, so the renewal costs a single login request.
    state->set_credentials(KivoCredentials{"tester@example.com", "pk-1", "old", now + token_renewal_margin_secs});
    testing::run_task(ensure_kivo_login(*state));
    EXPECT_TRUE(net.requests("/news/kivo/v1/auth/register").empty());
    EXPECT_EQ(net.requests("/news/kivo/v1/auth/login").size(), 1u);
    EXPECT_EQ(state->credentials().token, "tok-1");
}

TEST_F(KivoLogin, TheAuthBaseIsTheFirstDemoServiceWithAnAuthEndpointNeverAnExternalOne) {
    // Without a usable catalog entry the base falls back to the news service under the KIVO
    // origin.
    EXPECT_EQ(kivo_auth_base(*state), net.origin() + "/news");  // empty catalog
    const auto with_auth = [](std::string id, std::string base, ServiceSource source) {
        KivoServiceEntry e;
        e.id = std::move(id);
        e.base_url = std::move(base);
        e.source = source;
        e.endpoints.push_back(
            kivo::KivoEndpoint{*kivo::check_endpoint_path("/auth/session"), "POST", "", false, false});
        return e;
    };
    // Has the right id and an auth endpoint, but an external source rules it out, so the fallback
    // still applies. Otherwise credentials would go to an outside host.
    state->set_catalog_entry(with_auth("news", "https://news.example", ServiceSource::External));
    EXPECT_EQ(kivo_auth_base(*state), net.origin() + "/news");
    // Mail is entered first and also sorts first, so music winning shows that neither insertion
    // nor alphabet decides.
    state->set_catalog_entry(with_auth("mail", "https://mail.example", ServiceSource::Pelorin));
    state->set_catalog_entry(with_auth("music", "https://music.example", ServiceSource::Pelorin));
    EXPECT_EQ(kivo_auth_base(*state), "https://music.example");  // music comes before mail in the table
}

// ---- the prompt's service blocks and the usage

TEST(ServicesBranch, ItemPathsReadNestedKeysAndIgnoreWhatFollowsABar) {
    const json item = json::parse(R"({"a":{"b":"deep","n":3,"t":true,"z":null,"l":[1]},"top":"x","list":[{"k":"v"}]})");
    // Leading "$." parts and outer spaces are dropped. Values that are not text come back as JSON,
    // so a null that is present reads "null" while a missing key gives nothing. Paths do not step
    // into lists or through text, hence no value for list.k and top.x.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"$.a.b", "deep"}, {"$.$.a.b", "deep"}, {" a.b|c ", "deep"}, {"a.n", "3"},   {"a.t", "true"}, {"a.z", "null"},
        {"a.l", "[1]"},    {"top", "x"},        {"a.missing", {}},   {"list.k", {}}, {"top.x", {}},
    };
    for (const auto& [path, want] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(lookup_item_path(item, path), want);
    }
}

TEST(ServicesBranch, ServiceBlocksUsePreviewFieldsAndTheFirstThreeItemsOnly) {
    ServiceResult r{KivoServiceEntry{}, json::object(), kivo::NotNegotiated{}};
    r.entry.name = "Tube";
    r.entry.category = "video";
    auto& preview = r.entry.search.emplace().preview_fields.emplace();
    preview.title = "$.meta.title";
    preview.snippet = "desc";
    preview.meta = {"channel", "missing", "views", "year"};
    // The empty "items" list is passed over in favour of "videos". The _fallback_latest key is
    // false here, and the expected text still uses the wording for latest items.
    r.data = json::parse(R"({"items":[],"videos":[
        {"meta":{"title":"First"},"desc":"A long description that goes on and on past the sixty character cut","channel":"C","views":10,"year":2020},
        {"meta":{"title":""},"title":"ignored"},
        {"title":"fallback","desc":""},
        {"meta":{"title":"Fourth"}}],"_fallback_latest":false})");
    // Only items one to three are considered. The second has an empty title at the preview path
    // and gets no line, its plain title unused; the third lacks that path and falls back to
    // "title". The snippet is cut at 60 characters, and the missing meta field is skipped.
    EXPECT_EQ(
        service_block(r, "cats"),
        "\nTube (video): no exact matches for 'cats' \u2014 showing their latest items instead:"
        "\n  - \"First\" \u2014 \"A long description that goes on and on past the sixty charac\" [\"C\", \"10\", \"2020\"]"
        "\n  - \"fallback\" \u2014 ");

    r.entry.search.reset();
    // An empty label is taken as it is and drops its item, while a label that is not text gives
    // way to the title. The count still says 2 because it counts the items, not the printed lines.
    r.data = json::parse(R"({"posts":[{"label":"","title":"t"},{"label":7,"title":"Titled"}]})");
    r.language = kivo::Unsupported{*kivo::parse_lang_tag("en"), std::nullopt};
    EXPECT_EQ(service_block(r, "q"),
              "\nTube (video): 2 items found. (content_language=unknown, requested=en, service_declares_requested=no)"
              "\n  - \"Titled\"");

    r.data = json::object();
    r.entry.content_taxonomy = {"music", "gaming"};
    // The number label disqualifies its entry here, title or not, but an empty label is kept. The
    // limit of three applies to what remains, so "Live", the empty text and "A" are shown and "B"
    // is cut.
    r.entry.featured = {json{{"label", 3}, {"title", "no"}}, json{{"title", "Live"}}, json{{"label", ""}},
                        json{{"label", "A"}}, json{{"label", "B"}}};
    EXPECT_EQ(
        service_block(r, "q"),
        "\nTube (video): no matches for 'q'. This service covers: music, gaming. Featured right now: \"Live\"; \"\"; \"A\".");
}

TEST(ServicesBranch, UsageAddsTheRoutersCountsOnlyWhenBothCompletionsReportedThem) {
    const json answer = {{"prompt_tokens", 14}, {"completion_tokens", 11}, {"cost_usd", 0.5}, {"tier", "free"}};
    // The negative count is not usable, so only the prompt tokens are added: 14 + 10 = 24.
    // Completion tokens stay at 11, the total is 35, and the costs add up to 0.75.
    const json plan = {{"prompt_tokens", 10}, {"completion_tokens", -1}, {"cost_usd", 0.25}};
    const auto both = merge_kivo_usage(answer, plan, 7, 4, {"a", "b"}, "q");
    ASSERT_TRUE(both);
    EXPECT_EQ(*both, (json{{"prompt_tokens", 24},
                           {"completion_tokens", 11},
                           {"total_tokens", 35},
                           {"cost_usd", 0.75},
                           {"llm_calls", 2},
                           {"tier", "free"},
                           {"search_mode", "kivo"},
                           {"response_time_ms", 7},
                           {"result_count", 4},
                           {"services_called", {"a", "b"}},
                           {"pages_crawled", 0},
                           {"search_queries", {"q"}}}));
    // Without the router's usage the answer's numbers pass through unchanged, and no total is
    // worked out because the answer reported none.
    const auto alone = merge_kivo_usage(answer, std::nullopt, 7, 4, {"a"}, "q");
    EXPECT_EQ((*alone)["llm_calls"], 1);
    EXPECT_EQ((*alone)["prompt_tokens"], 14);
    EXPECT_FALSE(alone->contains("total_tokens"));
    // The answer's usage is the base of the result; the router's alone yields nothing.
    EXPECT_FALSE(merge_kivo_usage(std::nullopt, plan, 7, 4, {"a"}, "q"));
}

}  // namespace
}  // namespace orvane::agent_runtime
