// Browser turns without a web engine: the checks, the registry, the model loop's limits and replies,
// the provider's failures, stop and deadline, against a local fake provider and a program whose tabs
// are a list. The turn in a real tab is tests/browser_agent/.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "agent_runtime/agent_state.h"
#include "agent_runtime/browser_turn.h"
#include "agent_runtime/browser_turn_loop.h"
#include "base/runtime.h"
#include "devhost/devmode_commands.h"
#include "devhost/host.h"
#include "headless_desktop.h"
#include "pagedata/page_text.h"
#include "platform/credential_store.h"
#include "platform/errors.h"
#include "platform/memory_credentials.h"
#include "testing/fixture_server.h"
#include "testing/loopback_port.h"
#include "testing/temp_dir.h"

namespace orvane::agent_runtime {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using nlohmann::json;
using orvane::testing::FixtureServer;
using orvane::testing::json_reply;

// The base URL from SetUp plus the chat completions suffix. The route and the hit counts both use
// it, so it has to match what the client requests.
constexpr const char* provider_path = "/openrouter/api/v1/chat/completions";

// A program with a list of tabs and nothing behind them.
class TabList final : public devmcp::HostWithOwnRoles<devmcp::ServerHost> {
public:
    // The list is fixed from here on, so turns on other threads can read it without a lock.
    explicit TabList(std::vector<devmcp::TabInfo> tabs) : m_tabs(std::move(tabs)) {}
    devmcp::Settings settings_snapshot() const override { return {}; }
    devmcp::ServerInfo server_info() const override { return {}; }
    void on_session_change(const devmcp::SessionEvent&) override {}
    asio::awaitable<std::vector<devmcp::TabInfo>> list_tab_infos() override { co_return m_tabs; }

private:
    std::vector<devmcp::TabInfo> m_tabs;
};

devmcp::TabInfo tab(std::string id, std::string url, devmcp::TabKind kind = devmcp::TabKind::browser) {
    devmcp::TabInfo t;
    t.id = std::move(id);
    t.url = std::move(url);
    t.kind = kind;
    return t;
}

// In nlohmann's brace syntax a list of key and value pairs becomes an object and other lists
// become arrays; the extra braces after "choices" make an array of one object.
json answer(const std::string& text) { return {{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}; }

json calls(const std::vector<json>& list) {
    return {{"choices", {{{"message", {{"role", "assistant"}, {"content", "working"}, {"tool_calls", list}}}}}}};
}

// `arguments` is a string holding JSON, as the chat completions protocol sends it, so a test can
// pass text that is malformed or not an object. An empty `id` leaves the key out, which makes the
// loop supply one.
json call(const std::string& id, const std::string& name, const std::string& arguments = "{}") {
    json c = {{"type", "function"}, {"function", {{"name", name}, {"arguments", arguments}}}};
    if (!id.empty()) c["id"] = id;
    return c;
}

// Runs real turns against a local provider that answers from a script. A request to the route
// takes the next scripted reply, or the plain answer "done" once the script is empty, and its body
// is kept for the assertions. Requests, step reports and client listings can arrive on other
// threads than the test's, so `script`, `bodies`, `steps` and `listing` are guarded by `mutex`.
class BrowserTurn : public ::testing::Test {
protected:
    void SetUp() override {
        // The credential store is shared by the whole process, so a new one per test keeps keys
        // and failure hooks from leaking into the next.
        platform::install_credential_store(std::make_shared<platform::CredentialStore>(
            "app.orvane.test", std::make_shared<platform::MemoryCredentials>()));
        // Without this key a turn ends in no_byok_key before it sends a request.
        ASSERT_TRUE(platform::keychain_set("byok", "openrouter", "sk-test"));
        server.route(provider_path, [this](const FixtureServer::Request& request) {
            std::function<FixtureServer::Response(const json&)> next;
            // With exceptions switched off, a body that is not JSON becomes a discarded value
            // instead of a throw inside the handler.
            const json body = json::parse(request.body, nullptr, false);
            {
                // Held just long enough to record the body and take one reply; the reply itself is
                // built after the lock is released.
                const std::lock_guard lock(mutex);
                bodies.push_back(body);
                if (!script.empty()) {
                    next = script.front();
                    script.erase(script.begin());
                }
            }
            return next ? next(body) : json_reply(200, answer("done").dump());
        });
        AgentStateOptions options;
        // Sends the provider's traffic to the local server. The address is given at construction,
        // so a test that needs another one builds a new agent.
        options.llm.base_urls[llm::LlmProvider::OpenRouter] = server.url("/openrouter/api/v1");
        options.device_id = [] { return std::string("device-1"); };
        agent = new_agent_state(std::move(options));
    }

    // Replies are appended, so several calls queue up and are served in order, one per request.
    void play(const std::vector<json>& replies) {
        const std::lock_guard lock(mutex);
        for (const json& reply : replies) {
            script.emplace_back([reply](const json&) { return json_reply(200, reply.dump()); });
        }
    }
    void play_response(const FixtureServer::Response& response) {
        const std::lock_guard lock(mutex);
        script.emplace_back([response](const json&) { return response; });
    }
    // Returns a copy made under the lock, so the caller can index it while a turn is still
    // running.
    std::vector<json> requests() {
        const std::lock_guard lock(mutex);
        return bodies;
    }

    // Not a coroutine itself: it builds the sink and returns the awaitable of run_browser_turn,
    // which begins once co_spawn starts it. Tests that must act during a turn spawn this directly;
    // the others use `turn`.
    asio::awaitable<std::expected<BrowserTurnResult, BrowserTurnError>> start(
        const std::string& chat, const std::string& text, std::optional<std::string> tab_id = std::nullopt,
        std::optional<std::string> model = std::nullopt, BrowserTurnLimits limits = {}) {
        BrowserStepSink sink = [this](const std::string& c, const std::string& t, const StepReport& r) {
            const std::lock_guard lock(mutex);
            // Stored in the JSON form of a step report, because the assertions check its keys,
            // including ones that are absent.
            steps.push_back(browser_step_json(c, t, r, 0));
        };
        return run_browser_turn(std::move(sink), agent, tools, chat, text, std::move(tab_id), std::move(model), limits);
    }
    std::expected<BrowserTurnResult, BrowserTurnError> turn(const std::string& chat, const std::string& text,
                                                            std::optional<std::string> tab_id = std::nullopt,
                                                            std::optional<std::string> model = std::nullopt,
                                                            BrowserTurnLimits limits = {}) {
        auto future = asio::co_spawn(base::shared_runtime().executor(),
                                     start(chat, text, std::move(tab_id), std::move(model), limits), asio::use_future);
        // Turns a hang into a test failure. A plain get() would block the whole run.
        if (future.wait_for(30s) != std::future_status::ready) throw std::runtime_error("the turn did not end");
        return future.get();
    }
    // A turn that unexpectedly succeeds yields its answer in brackets, so comparing with an error
    // text fails with a readable reason.
    std::string error_of(const std::expected<BrowserTurnResult, BrowserTurnError>& r) {
        return r ? "(answered " + r->message + ")" : r.error().text();
    }

    FixtureServer server;
    std::mutex mutex;
    std::vector<std::function<FixtureServer::Response(const json&)>> script;
    std::vector<json> bodies;
    std::vector<json> steps;
    std::shared_ptr<AgentState> agent;
    // The streaming tab is there to be refused: its id is in the list, but its kind is not
    // `browser`.
    std::shared_ptr<TabList> host = std::make_shared<TabList>(std::vector<devmcp::TabInfo>{
        tab("t1", "http://127.0.0.1:9/shop"), tab("t2", "https://other.test/"),
        tab(std::string(100, 'x'), "https://x.test/"),
        tab("streaming-app-youtube", "https://www.youtube.com/", devmcp::TabKind::streaming)});
    // The client list as the developer host sees it: "+id" when a turn lists its chat, "-id" when it ends.
    std::vector<std::string> listing;
    // Declared after `mutex` and `listing`, which its callbacks use, so at teardown this member is
    // destroyed before them. It is a Result because a turn also has to cope with a tool host that
    // could not be made.
    base::Result<std::shared_ptr<devmcp::InProcessToolHost>> tools = std::make_shared<devmcp::InProcessToolHost>(
        host, std::nullopt,
        devmcp::InProcessToolHost::ClientList{[this](std::uint64_t id) { note_listing("+", id); },
                                              [this](std::uint64_t id) { note_listing("-", id); }});

    void note_listing(const char* sign, std::uint64_t id) {
        const std::lock_guard lock(mutex);
        listing.push_back(sign + std::to_string(id));
    }
    // Every listing was taken back by the same turn.
    void expect_listings_balanced(std::size_t turns) {
        // Expects each "+id" to be followed directly by its own "-id", which holds for turns run
        // one after another. Two overlapping turns could give + + - - and fail here although both
        // were taken back.
        const std::lock_guard lock(mutex);
        ASSERT_EQ(listing.size(), 2 * turns);
        for (std::size_t i = 0; i < listing.size(); i += 2) {
            EXPECT_EQ(listing[i][0], '+');
            EXPECT_EQ(listing[i + 1], "-" + listing[i].substr(1));
        }
    }
};

TEST_F(BrowserTurn, InputChecksRefuseWithTheirTexts) {
    struct Case {
        std::string chat, text;
        std::optional<std::string> tab, model;
        std::string error;
    };
    const std::string chat_rule = "invalid_input: chatId must be 1-128 characters of A-Z, a-z, 0-9, - and _";
    // The lengths sit just past the limits: 129 characters for a chat id, 16001 bytes for a text.
    // An unknown tab id is cut to 80 characters and then gets the mark, so the result has 81,
    // unlike shorten_text, which counts the mark within its limit.
    const Case cases[] = {
        {"", "hi", {}, {}, chat_rule},
        {std::string(129, 'a'), "hi", {}, {}, chat_rule},
        {"a b", "hi", {}, {}, chat_rule},
        {"caf\xc3\xa9", "hi", {}, {}, chat_rule},
        {"c", " \t\n", {}, {}, "invalid_input: text must be 1 to 16000 bytes"},
        {"c", std::string(16001, 'a'), {}, {}, "invalid_input: text must be 1 to 16000 bytes"},
        {"c", "hi", {}, "bad model", "invalid_input: model id contains invalid characters"},
        {"c", "hi", "streaming-app-youtube", {}, "invalid_input: streaming-app-youtube is not a browser tab"},
        {"c", "hi", "gone", {}, "invalid_input: gone is not a browser tab"},
        {"c", "hi", std::string(100, 'y'), {}, "invalid_input: " + std::string(80, 'y') + "… is not a browser tab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(error_of(turn(c.chat, c.text, c.tab, c.model)), c.error);
    }
    // The refusals above come before the first request to the provider.
    EXPECT_TRUE(requests().empty());

    // A chat holds one tab: naming another is refused, naming its own again is not.
    ASSERT_TRUE(turn("holder", "hi", "t1"));
    EXPECT_EQ(error_of(turn("holder", "hi", "t2")), "invalid_input: this chat already controls tab t1");
    const auto again = turn("holder", "hi", "t1");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->tab_id, "t1");
    // An origin is scheme, host and port, so the /shop path of t1 is gone.
    EXPECT_EQ(again->origins, std::vector<std::string>{"http://127.0.0.1:9"});

    // `start` reads this member when it is called, so the next turn is handed the failure.
    tools = base::fail(base::ErrorCode::Unavailable, "Developer mode is not initialised yet");
    EXPECT_EQ(error_of(turn("c", "hi")), "llm_error: Developer mode is not initialised yet");
}

TEST_F(BrowserTurn, TheModelIsTheArgumentTheStoredChoiceOrTheDefault) {
    // Joins the model named in the result with the one in the last request body, so a result that
    // names one model while another was asked shows up.
    const auto model_of = [&](std::optional<std::string> arg) {
        const auto r = turn("model-chat", "hi", std::nullopt, std::move(arg));
        return r ? r->model + "|" + requests().back()["model"].get<std::string>() : r.error().text();
    };
    EXPECT_EQ(model_of(std::nullopt), "openai/gpt-4o-mini|openai/gpt-4o-mini");
    // A blank argument counts as none, so the choice falls through to the stored model and then to
    // the default.
    EXPECT_EQ(model_of("  "), "openai/gpt-4o-mini|openai/gpt-4o-mini");
    // This stored choice is not sent as a model id; the turn uses the default, as if nothing had
    // been chosen.
    agent->set_selected_model("gateway");
    EXPECT_EQ(model_of(std::nullopt), "openai/gpt-4o-mini|openai/gpt-4o-mini");
    agent->set_selected_model("anthropic/claude-3.5-haiku");
    EXPECT_EQ(model_of(std::nullopt), "anthropic/claude-3.5-haiku|anthropic/claude-3.5-haiku");
    // The argument is trimmed and goes ahead of the choice stored above.
    EXPECT_EQ(model_of(" mistralai/mistral-large "), "mistralai/mistral-large|mistralai/mistral-large");
}

TEST_F(BrowserTurn, CallsOverTheStepAndTurnLimitsAreNotRunAndTheTurnEndsAtTwentyFive) {
    // Ten calls are two more than a step may run, so each such reply leaves two that are answered
    // but not run.
    const auto ten = [] {
        std::vector<json> list;
        list.reserve(10);
        for (int i = 0; i < 10; ++i) list.push_back(call("k" + std::to_string(i), "list_tabs"));
        return calls(list);
    };
    // Three replies run 8 calls each and bring the count to 24. Of the last three calls just the
    // first still fits, which makes 25 and ends the turn.
    play({ten(), ten(), ten(), calls({call("a", "list_tabs"), call("b", "list_tabs"), call("c", "list_tabs")})});
    const auto result = turn("limits", "list my tabs");
    EXPECT_EQ(error_of(result), "limit_reached: 25 tool calls in one turn");

    // 8 + 8 + 8 + 1 calls ran, each reported twice with indices that continue over the steps.
    const std::lock_guard lock(mutex);
    ASSERT_EQ(steps.size(), 50u);
    // The first step's 8 calls gave reports 0 to 15, so report 16 is the start of the ninth call.
    EXPECT_EQ(steps[16]["index"], 9);
    EXPECT_EQ(steps.back()["index"], 25);
    // Four requests for four replies: once the limit is reached the provider is not asked again.
    ASSERT_EQ(bodies.size(), 4u);
    // The second request is the first one to carry the results of step one.
    const json& messages = bodies[1]["messages"];
    // system, user, assistant, 10 tool messages: the last two were not run.
    ASSERT_EQ(messages.size(), 13u);
    // Messages 3 to 12 answer k0 to k9 in order, so this is k8, the first one over the limit. It
    // still needs a message, because the protocol expects an answer for each tool call id.
    EXPECT_EQ(messages[11]["content"], "not run: at most 8 tool calls per step. Call it again if it is still needed.");
    EXPECT_EQ(messages[12]["tool_call_id"], "k9");
    // The eighth call, k7, is the last one that ran, so its message holds the real tab list.
    EXPECT_NE(messages[10]["content"].get<std::string>().find("\"tabs\""), std::string::npos);
    EXPECT_EQ(messages[2]["tool_calls"].size(), 10u);
    EXPECT_EQ(messages[2]["content"], "working");
    // A failed turn leaves no history and the chat free.
    EXPECT_TRUE(browser_chat_history("limits").empty());
}

TEST_F(BrowserTurn, OddCallsAndRepliesAreAnsweredAsTheLoopPromises) {
    // Three steps: an argument list that is an array and a tool the chat does not offer, then a
    // call without an id and with empty arguments, then a final message with neither text nor
    // calls.
    play({calls({call("x1", "list_tabs", "[1,2]"), call("x2", "evaluate", R"({"tabId":"t1"})")}),
          calls({call("", "list_tabs", "")}),
          {{"choices", {{{"message", {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", json::array()}}}}}}}});
    const auto result = turn("odd", "go");
    ASSERT_TRUE(result) << error_of(result);
    EXPECT_EQ(result->message, "(no answer)");
    // The two calls that were refused count as well.
    EXPECT_EQ(result->tool_calls, 3u);
    // Listing tabs does not bind the chat to one, and neither does a refused call that names t1,
    // so there are no origins either.
    EXPECT_FALSE(result->tab_id);
    EXPECT_TRUE(result->origins.empty());

    const std::lock_guard lock(mutex);
    ASSERT_EQ(bodies.size(), 3u);
    const json& second = bodies[1]["messages"];
    // Messages 0 to 2 are system, user and assistant, so the tool answers begin at 3. A bad call
    // goes back to the model as text and the turn goes on.
    EXPECT_EQ(second[3]["content"], "error (tool_error): the arguments were not a JSON object");
    EXPECT_EQ(second[4]["content"], "error (denied): evaluate is not available in Orvane's chat");
    const json& third = bodies[2]["messages"];
    // The supplied id is made of the step, counted from 1, and the call's place in it, counted
    // from 0. The assistant message and the tool answer must carry the same one, or the provider
    // could not match them.
    EXPECT_EQ(third[5]["tool_calls"][0]["id"], "call_2_0");
    EXPECT_EQ(third[6]["tool_call_id"], "call_2_0");
    EXPECT_EQ(third[6]["role"], "tool");
    // Two reports for each of three calls: even positions are the start, odd ones the end.
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(steps[1]["status"], "error");
    EXPECT_EQ(steps[1]["errorCode"], "tool_error");
    EXPECT_EQ(steps[1]["result"], "the arguments were not a JSON object");
    EXPECT_EQ(steps[3]["errorCode"], "denied");
    // The tab id is taken from the arguments, so it is in the start report even though the call is
    // then denied.
    EXPECT_EQ(steps[2]["tabId"], "t1");
    EXPECT_FALSE(steps[0].contains("tabId"));
}

TEST_F(BrowserTurn, ProviderFailuresBecomeTurnErrors) {
    struct Case {
        FixtureServer::Response response;
        std::string error;
    };
    const std::string long_body(5000, 'z');
    // The missing-tools error needs both the phrase and a fitting status: the 404 matches in spite
    // of its capitals, the 500 with the same phrase does not, and a 400 that merely mentions tools
    // does not either. The long body is cut to 300 characters, 299 and the mark. An error object
    // inside a 200 answer still fails the turn.
    const Case cases[] = {
        {json_reply(401, R"({"error": {"message": "bad key"}})"),
         R"(llm_error: the provider answered HTTP 401: {"error": {"message": "bad key"}})"},
        {json_reply(404, R"({"error":{"message":"No endpoints found that SUPPORT tool use"}})"),
         "model_without_tools: openai/gpt-4o-mini cannot call tools; pick another model for browser mode"},
        {json_reply(500, R"({"error":{"message":"No endpoints found that support tool use"}})"),
         R"(llm_error: the provider answered HTTP 500: {"error":{"message":"No endpoints found that support tool use"}})"},
        {json_reply(400, R"({"error":"tools are odd"})"), R"(llm_error: the provider answered HTTP 400: {"error":"tools are odd"})"},
        {json_reply(503, long_body), "llm_error: the provider answered HTTP 503: " + long_body.substr(0, 299) + "…"},
        {json_reply(200, R"({"error": {"message": "rate limited upstream"}})"), "llm_error: rate limited upstream"},
        {json_reply(200, R"({"choices": []})"), "llm_error: the answer has no choices"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // All rows use the same chat, so this also shows that a failed turn leaves it free for the
        // next.
        play_response(c.response);
        EXPECT_EQ(error_of(turn("failing", "hi")), c.error);
    }
    // An empty store replaces the one with the key, so the next turn fails for want of a key and
    // not at the provider.
    platform::install_credential_store(std::make_shared<platform::CredentialStore>(
        "app.orvane.test", std::make_shared<platform::MemoryCredentials>()));
    EXPECT_EQ(error_of(turn("failing", "hi")),
              "no_byok_key: add an OpenRouter key in Settings → API Keys to let the chat use the browser");
    EXPECT_TRUE(browser_chat_history("failing").empty());
    // The extra one is the turn without a key: it too was listed and taken back.
    expect_listings_balanced(std::size(cases) + 1);
}

// A provider that never gave a status (refused, reset, a failed TLS handshake, an empty or non-HTTP
// reply) is the connection's fault; once a status came back, a broken or unreadable answer is the
// model's. Each over a real loopback socket, and the mapping itself for every transport kind.
TEST_F(BrowserTurn, TransportFailuresWithoutAStatusAreNetworkAndAfterOneLlmError) {
    const orvane::testing::RefusedPort refused;
    ASSERT_NE(refused.port(), 0);
    FixtureServer::Response reset;
    reset.reset = true;
    FixtureServer::Response empty;
    empty.raw = {""};
    FixtureServer::Response not_http;
    not_http.raw = {"hello there\r\n\r\n"};
    FixtureServer::Response cut_after_status;
    // The header promises 400 bytes and the body stops after six, so the client has seen a status
    // but cannot complete the answer.
    cut_after_status.raw = {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n{\"choi"};
    FixtureServer::Response reset_after_status = cut_after_status;
    reset_after_status.reset = true;
    std::string https_url = server.url("/openrouter/api/v1");
    // Replaces the four letters of "http", leaving host and port as they are, so the client begins
    // a TLS handshake with a server that speaks plain HTTP.
    https_url.replace(0, 4, "https");
    struct Case {
        std::string what;
        std::string base_url;  // empty: the fixture
        std::optional<FixtureServer::Response> response;
        std::string code;
    };
    const Case cases[] = {
        {"refused", refused.url("/api/v1"), std::nullopt, "network"},
        {"reset before a status", "", reset, "network"},
        {"empty reply", "", empty, "network"},
        {"not HTTP", "", not_http, "network"},
        {"TLS to a plain server", https_url, std::nullopt, "network"},
        {"cut after the status", "", cut_after_status, "llm_error"},
        {"reset after the status", "", reset_after_status, "llm_error"},
        {"not JSON", "", json_reply(200, "<html>gateway</html>"), "llm_error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows without a response do not reach the route, so they queue nothing; a reply left in
        // the script would be served to a later row.
        if (c.response) play_response(*c.response);
        AgentStateOptions options;
        options.llm.base_urls[llm::LlmProvider::OpenRouter] = c.base_url.empty() ? server.url("/openrouter/api/v1")
                                                                                 : c.base_url;
        options.device_id = [] { return std::string("device-1"); };
        agent = new_agent_state(std::move(options));
        const auto failed = turn("transport", "hi");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code_text(), c.code) << failed.error().text();
        EXPECT_FALSE(failed.error().detail.empty());
    }

    using llm::HttpErrorKind;
    struct Kind {
        HttpErrorKind kind;
        long status;
        std::string code;
    };
    // For a transport error the status decides: 0 is the network's fault, 200 or 502 the model's.
    // A timeout is the network's even after a 200, and a cancelled request is an llm_error even
    // without a status, so neither the kind nor the status is enough by itself.
    const Kind kinds[] = {
        {HttpErrorKind::Connect, 0, "network"},       {HttpErrorKind::Timeout, 0, "network"},
        {HttpErrorKind::Timeout, 200, "network"},     {HttpErrorKind::Transport, 0, "network"},
        {HttpErrorKind::Transport, 200, "llm_error"}, {HttpErrorKind::Transport, 502, "llm_error"},
        {HttpErrorKind::TooLarge, 200, "llm_error"},  {HttpErrorKind::Cancelled, 0, "llm_error"},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(k.kind) << " " << k.status);
        // Calls the mapping directly, which reaches pairs of kind and status that are hard to
        // bring about over a socket.
        const auto error = turn_error_from_llm(llm::LlmError::http({k.kind, "broke", k.status}), "m");
        EXPECT_EQ(error.code_text(), k.code);
        EXPECT_EQ(error.detail, "HTTP error: broke");
    }
}

// The two failures the UI words apart from their family are told by their code, not their words: a
// provider nobody answers for is the connection's fault, and no keyring at all is not a keyring error.
TEST_F(BrowserTurn, UnreachableProviderAndMissingKeyringHaveTheirOwnCodes) {
    const orvane::testing::RefusedPort refused;
    ASSERT_NE(refused.port(), 0);
    AgentStateOptions options;
    options.llm.base_urls[llm::LlmProvider::OpenRouter] = refused.url("/api/v1");
    options.device_id = [] { return std::string("device-1"); };
    agent = new_agent_state(std::move(options));
    auto unreachable = turn("offline", "hi");
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().code_text(), "network") << unreachable.error().text();
    EXPECT_TRUE(unreachable.error().text().starts_with("network: ")) << unreachable.error().text();

    struct Case {
        std::optional<base::CodeName> store_code;
        std::string store_error;
        std::string error;
    };
    // Both texts begin with the same "keyring error:", so the words cannot tell the rows apart;
    // the code set on the store does. Without a code the failure is the general
    // keychain_unavailable.
    const Case cases[] = {
        {platform::errors::no_keyring, "Could not connect: No such file or directory",
         "no_keyring: keyring error: Could not connect: No such file or directory"},
        {std::nullopt, "Cannot create an item in a locked collection",
         "keychain_unavailable: keyring error: Cannot create an item in a locked collection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto keyring = std::make_shared<platform::MemoryCredentials>();
        // The hook makes keyring operations fail with the row's text, which is copied into the
        // lambda because the keyring keeps the lambda.
        keyring->set_failure_hook([why = c.store_error](auto, const auto&) { return std::optional(why); });
        keyring->set_failure_code(c.store_code);
        platform::install_credential_store(std::make_shared<platform::CredentialStore>("app.orvane.test", keyring));
        // The agent still points at the refused port, yet the keyring error is the one reported:
        // the key is read before the connection is tried.
        EXPECT_EQ(error_of(turn("no-keyring", "hi")), c.error);
    }
}

TEST_F(BrowserTurn, StopEndsTheRunningTurnAndTheChatIsBusyUntilThen) {
    // The provider takes the request and does not finish its answer, which holds the turn open
    // until something else ends it.
    play_response(orvane::testing::stalled_reply());
    auto running = asio::co_spawn(base::shared_runtime().executor(), start("stopper", "wait"), asio::use_future);
    // Waits up to 1000 times 5 ms, about five seconds, for the request to arrive. Stopping sooner
    // could find no running turn, and the checks below would then depend on timing.
    for (int i = 0; i < 1000 && server.hits(provider_path) == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server.hits(provider_path), 1u);

    EXPECT_EQ(error_of(turn("stopper", "again")), "busy: this chat is already working on a browser turn");
    // History cannot be forgotten under a running turn; the call is refused with the same busy
    // error.
    EXPECT_EQ(forget_browser_chat("stopper"), std::unexpected(BrowserTurnError::busy()));
    // True means a running turn was told to stop. It does not mean the turn has ended, so the
    // future is waited for next.
    EXPECT_TRUE(stop_browser_turn("stopper"));
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(error_of(running.get()), "stopped: the user stopped the chat");
    // With nothing running, a stop is a plain false, both for a chat that has finished and for one
    // that was not seen before.
    EXPECT_FALSE(stop_browser_turn("stopper"));
    EXPECT_FALSE(stop_browser_turn("never-ran"));
    expect_listings_balanced(1);  // the busy turn never listed itself

    // Free again, with nothing added to its history.
    const auto next = turn("stopper", "hello");
    ASSERT_TRUE(next) << error_of(next);
    // The new question and its answer; the stopped "wait" left nothing.
    EXPECT_EQ(browser_chat_history("stopper").size(), 2u);
}

TEST_F(BrowserTurn, StopAllStopsEveryRunningTurnAndTheDeadlineEndsAStalledOne) {
    play_response(orvane::testing::stalled_reply());
    play_response(orvane::testing::stalled_reply());
    auto first = asio::co_spawn(base::shared_runtime().executor(), start("all-1", "wait"), asio::use_future);
    auto second = asio::co_spawn(base::shared_runtime().executor(), start("all-2", "wait"), asio::use_future);
    // Both requests have to be in flight first, or the stop could miss a turn that has not begun.
    for (int i = 0; i < 1000 && server.hits(provider_path) < 2; ++i) std::this_thread::sleep_for(5ms);
    stop_all_browser_turns();
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get().error().code, BrowserTurnError::Code::stopped);
    EXPECT_EQ(second.get().error().code, BrowserTurnError::Code::stopped);

    // The developer-mode disconnect stops a running turn too.
    play_response(orvane::testing::stalled_reply());
    auto third = asio::co_spawn(base::shared_runtime().executor(), start("all-3", "wait"), asio::use_future);
    // The hit count goes on from the two turns above, so the third request brings it to 3.
    for (int i = 0; i < 1000 && server.hits(provider_path) < 3; ++i) std::this_thread::sleep_for(5ms);
    orvane::testing::TempDir dir("ovbd");
    auto dev = devhost::DevModeHost::create({dir.path() / "settings.json", dir.path() / "audit.log"});
    app::testing_support::HeadlessDesktop desktop([&](app::Dispatcher& d) {
        // The function that stops the turns is handed in as a callback, so the disconnect command
        // reaches them through it.
        ASSERT_TRUE(devhost::register_devmode_commands(
            d, [dev] { return dev; }, stop_all_browser_turns));
    });
    desktop.dispatcher().set_host_check([] { return true; });
    EXPECT_TRUE(desktop.call("main", "devmcp_disconnect").ok);
    ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(third.get().error().code, BrowserTurnError::Code::stopped);

    play_response(orvane::testing::stalled_reply());
    BrowserTurnLimits short_turn;
    // Short enough to run out while the reply stalls. The error text is fixed wording and does not
    // follow the limit passed in.
    short_turn.duration = 300ms;
    EXPECT_EQ(error_of(turn("deadline", "wait", std::nullopt, std::nullopt, short_turn)),
              "limit_reached: 5 minutes in one turn");
}

TEST_F(BrowserTurn, HistoryKeepsTheLastTenExchangesAndResetForgetsIt) {
    // One exchange more than is kept: 11 make 22 messages, of which the newest 20 remain.
    for (int i = 1; i <= 11; ++i) {
        play({answer("answer " + std::to_string(i))});
        ASSERT_TRUE(turn("talk", "question " + std::to_string(i)));
    }
    const auto history = browser_chat_history("talk");
    ASSERT_EQ(history.size(), 20u);
    // Trimming removes a question together with its answer, so the history still begins with a
    // user message.
    EXPECT_EQ(history[0], (json{{"role", "user"}, {"content", "question 2"}}));
    EXPECT_EQ(history[19], (json{{"role", "assistant"}, {"content", "answer 11"}}));
    // The last request carried the ten earlier exchanges between the system prompt and the new text.
    const json last = requests().back()["messages"];
    ASSERT_EQ(last.size(), 22u);
    // Question 1 is still in the eleventh request, because the history is trimmed after that turn
    // has been answered: 1 system message, 20 earlier ones and the new text make 22.
    EXPECT_EQ(last[1]["content"], "question 1");
    EXPECT_EQ(last[21]["content"], "question 11");

    ASSERT_TRUE(forget_browser_chat("talk"));
    EXPECT_TRUE(browser_chat_history("talk").empty());
}

TEST_F(BrowserTurn, ResetAndStopCommandsAnswerThroughTheDispatcher) {
    app::testing_support::HeadlessDesktop desktop([](app::Dispatcher& d) { ASSERT_TRUE(register_browser_agent_commands(d)); });
    // An unknown chat is not an error for either command: stop answers false and reset answers
    // null.
    EXPECT_EQ(desktop.call("main", "agent_browser_stop", {{"chatId", "nobody"}}).value, false);
    EXPECT_EQ(desktop.call("main", "agent_browser_reset", {{"chatId", "nobody"}}).value, nullptr);
    const auto bad = desktop.call("main", "agent_browser_stop", {{"chatId", "no spaces"}});
    EXPECT_FALSE(bad.ok);
    // The commands apply the same chat id rule as a turn, and a failed call carries the error text
    // as its value.
    EXPECT_EQ(bad.value, "invalid_input: chatId must be 1-128 characters of A-Z, a-z, 0-9, - and _");
}

TEST(BrowserTurnRules, CompactionKeepsThePreviousStepAndTheLatestGoodSnapshot) {
    json messages = json::array();
    for (int i = 0; i < 8; ++i) messages.push_back({{"role", "tool"}, {"content", "full " + std::to_string(i)}});
    // The numbers are the index of the message and the step it belongs to, then whether the call
    // succeeded. Messages 0 and 7 have no record and stay untouched.
    const std::vector<ToolOutputRecord> records = {
        {"snapshot", 1, 1, true}, {"click", 2, 1, true},   {"snapshot", 3, 2, false},
        {"click", 4, 2, false},   {"click", 5, 3, true},   {"snapshot_diff", 6, 3, true},
    };
    // Messages 3 and 4, from step 2, stay in full. Message 6 stays as the latest good snapshot,
    // for which a snapshot_diff counts too, while the older one in message 1 is replaced. The
    // click in message 5 is shortened although it is newer.
    compact_old_tool_outputs(messages, records, 2);
    compact_old_tool_outputs(messages, records, 2);  // idempotent
    const std::vector<std::string> expected = {
        "full 0", "[snapshot ok: older output omitted to save context]", "[click ok: older output omitted to save context]",
        "full 3", "full 4", "[click ok: older output omitted to save context]", "full 6", "full 7"};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(messages[i]["content"], expected[i]) << i;
}

TEST(BrowserTurnRules, SummariesAndTexts) {
    EXPECT_EQ(shorten_text("one  two\nthree\tfour", 80), "one two three four");
    // The mark counts toward the limit: 199 letters and the mark make 200.
    EXPECT_EQ(shorten_text(std::string(300, 'w'), 200), std::string(199, 'w') + "…");
    // Characters are counted, not bytes; a cut by bytes could split an é.
    EXPECT_EQ(shorten_text("ééé", 2), "é…");

    struct ArgCase {
        json args;
        std::string summary;
    };
    // `tabId` is left out. Fields come in sorted key order, as nlohmann stores them, so ref stands
    // before text and key before values. Text and names are quoted and escaped, a list of steps is
    // reduced to its count, and a value that is too long is cut to 80 characters, mark included.
    const ArgCase cases[] = {
        {{{"tabId", "t1"}, {"url", "https://shop.test/"}}, "url=https://shop.test/"},
        {{{"text", "say \"hi\"\\"}, {"ref", "e7"}}, R"(ref=e7, text="say \"hi\"\\")"},
        {{{"steps", json::array({1, 2, 3, 4})}}, "steps=4 steps"},
        {{{"dy", 600}}, "dy=600"},
        {{{"name", "a\u0001b"}}, R"(name="a\u{1}b")"},
        {{{"values", {"a", "b"}}, {"key", "Enter"}}, R"(key=Enter, values=["a","b"])"},
        {json::array(), ""},
        {{{"url", std::string(300, 'u')}}, "url=" + std::string(79, 'u') + "…"},
    };
    for (const ArgCase& c : cases) EXPECT_EQ(step_args_summary(c.args), c.summary) << c.args.dump();

    const std::string fenced = pagedata::fence_untrusted("the outline of tab t", "\n- document \"Shop\"\n- button");
    // The fence around page text is skipped, so the summary is the first line of the page's own
    // outline and not the wrapper.
    EXPECT_EQ(step_result_summary(fenced), "- document \"Shop\"");
    EXPECT_EQ(step_result_summary("\r\n  missing string argument `url`  \r\nmore"), "missing string argument `url`");
    EXPECT_EQ(step_result_summary(" \n\t"), "");

    // Takes what follows the last line break, because the part that depends on the tab is the
    // final line of the prompt.
    EXPECT_EQ(browser_system_prompt(std::nullopt, {}).substr(browser_system_prompt(std::nullopt, {}).rfind('\n') + 1),
              "Current tab: none yet: call open_tab with the site the user asked for. Allowed sites: the first site you "
              "open.");
    const std::string with_tab = browser_system_prompt("t1", {"http://a.test", "https://b.test"});
    // The tab id is spelled out for the model, since it has to pass it back as an argument in its
    // calls.
    EXPECT_TRUE(with_tab.ends_with("\nCurrent tab: t1 (pass it as tabId). Allowed sites: http://a.test, https://b.test."));
    EXPECT_TRUE(with_tab.starts_with("You are Orvane's browser assistant. You control ONE browser tab"));
}

}  // namespace
}  // namespace orvane::agent_runtime
