/*
 * Checks the blocking LLM client calls end to end against a local fixture server. The test class
 * installs a fresh in-memory credential store before each test and builds clients whose base URLs
 * lead to that test's server. A test typically stores a key, sets the reply for
 * /v1/chat/completions, makes a call and compares the result, in places also the recorded request.
 * The key must be stored first, since a provider that needs one is refused without it.
 */
#include "llm/llm_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/fixture_server.h"
#include "platform/credential_store.h"
#include "platform/memory_credentials.h"

namespace llm {
namespace {

using nlohmann::json;

using orvane::testing::FixtureServer;
using Response = FixtureServer::Response;

using orvane::testing::json_reply;
using orvane::testing::stalled_reply;

// Every test gets its own in-memory credential store and a client pointed at its own fake server.
class LlmClientTest : public ::testing::Test {
protected:
    // Runs before each test, so no key carries over from the previous one. The backend is kept in
    // a member so that a test can make it fail through its hook.
    void SetUp() override {
        backend = std::make_shared<orvane::platform::MemoryCredentials>();
        orvane::platform::install_credential_store(
            std::make_shared<orvane::platform::CredentialStore>("app.orvane.test", backend));
    }
    std::shared_ptr<LlmClient> client(HttpOptions http = provider_http_options) {
        LlmClientOptions options;
        options.http = http;
        // Every provider is redirected, so whichever one a test picks, its request arrives at the
        // fixture under /v1/chat/completions and not at the public service.
        for (const LlmProvider p : all_providers) options.base_urls[p] = server.url("/v1");
        return new_llm_client(std::move(options));
    }
    // Returns void because ASSERT_TRUE needs it; a failed assertion leaves this helper only, and
    // the calling test goes on.
    void store_key(std::string_view provider, std::string_view key) {
        ASSERT_TRUE(orvane::platform::keychain_set("byok", provider, key));
    }
    static json reply_json(std::string_view content) {
        return {{"model", "openai/gpt-4o-mini"},
                {"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}},
                {"usage", {{"prompt_tokens", 4}, {"completion_tokens", 2}, {"total_tokens", 6}, {"cost", 0.0001}}}};
    }
    const json body = {{"model", "openai/gpt-4o-mini"}, {"messages", {{{"role", "user"}, {"content", "ping"}}}}};

    FixtureServer server;
    std::shared_ptr<orvane::platform::MemoryCredentials> backend;
};

TEST_F(LlmClientTest, SendsTheBodyWithTheStoredKeyAndReturnsTheReplyUnchanged) {
    // The key starts with a space, and the header expected below has two spaces after Bearer, so
    // the key must be sent exactly as stored.
    store_key("openrouter", " sk-lead");
    server.set("/v1/chat/completions", json_reply(200, reply_json("pong").dump()));
    const auto c = client();
    const auto got = provider_complete_blocking(*c, LlmProvider::OpenRouter, body);
    ASSERT_TRUE(got) << llm_error_text(got.error());
    EXPECT_EQ(*got, reply_json("pong"));
    const auto seen = server.requests("/v1/chat/completions");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer  sk-lead");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(json::parse(seen[0].body), body);

    ASSERT_TRUE(provider_complete_blocking(*c, LlmProvider::OpenRouter, body));
}

TEST_F(LlmClientTest, MissingKeySendsNothingExceptForOllama) {
    server.set("/v1/chat/completions", json_reply(200, reply_json("local").dump()));
    const auto c = client();
    // No key is stored, so the call must fail before any request goes out, which the empty request
    // list confirms.
    const auto refused = provider_complete_blocking(*c, LlmProvider::Groq, body);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, LlmError::Kind::MissingKey);
    EXPECT_TRUE(server.requests("/v1/chat/completions").empty());

    const auto local = provider_complete_blocking(*c, LlmProvider::Ollama, body);
    ASSERT_TRUE(local);
    const auto seen = server.requests("/v1/chat/completions");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].headers.contains("authorization"));
}

TEST_F(LlmClientTest, KeychainFailureIsNotAMissingKey) {
    // The hook makes the backend report a failure, which must stay distinct from a key that is
    // absent. The final text carries two prefixes: llm_error_text adds "keychain error: " and the
    // rest is already in the error.
    backend->set_failure_hook([](auto, const auto&) { return std::optional<std::string>("the keyring is locked"); });
    const auto got = provider_complete_blocking(*client(), LlmProvider::OpenRouter, body);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, LlmError::Kind::Keychain);
    EXPECT_EQ(llm_error_text(got.error()), "keychain error: keyring error: the keyring is locked");
}

TEST_F(LlmClientTest, StatusesBodiesAndCharsets) {
    store_key("openai", "k");
    const auto c = client();
    struct Case {
        int status;
        std::string body, content_type;
        LlmError::Kind kind;
        std::string text;
    };
    // Byte 0xE9 is U+00E9 in ISO-8859-1, and byte 0x80 is the euro sign in windows-1252. In the
    // fourth row the bytes FF FE mark UTF-16LE and win over the declared utf-8; the explicit
    // length 6 is needed because the text holds zero bytes. A stray 0xFF with no charset turns
    // into U+FFFD. The last row is a 200 whose body is not JSON: it counts as Http, and its text
    // is not compared.
    const Case cases[] = {
        {401, "{\"error\":\"invalid key\"}", "application/json", LlmError::Kind::Status, "{\"error\":\"invalid key\"}"},
        {500, "caf\xe9", "text/plain; charset=ISO-8859-1", LlmError::Kind::Status, "caf\u00e9"},
        {500, "\x80", "text/plain; charset=\"windows-1252\"", LlmError::Kind::Status, "\u20ac"},
        {500, std::string("\xff\xfe" "h\0i\0", 6), "text/plain; charset=utf-8", LlmError::Kind::Status, "hi"},
        {503, "bad \xff byte", "text/plain", LlmError::Kind::Status, "bad \ufffd byte"},
        {200, "not json", "application/json", LlmError::Kind::Http, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.status);
        server.route("/v1/chat/completions", [&](const auto&) { return json_reply(k.status, k.body, k.content_type); });
        const auto got = provider_complete_blocking(*c, LlmProvider::OpenAi, body);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, k.kind);
        if (k.kind == LlmError::Kind::Status) {
            EXPECT_EQ(got.error().code, k.status);
            EXPECT_EQ(got.error().text, k.text);
        }
    }
}

TEST_F(LlmClientTest, StalledProviderTimesOutAndOversizedBodiesAreRefused) {
    store_key("openrouter", "k");
    server.route("/v1/chat/completions", [](const auto&) { return stalled_reply(); });
    const auto started = std::chrono::steady_clock::now();
    // 500 ms is the limit quoted in the expected message. The 5 s bound below leaves room for a
    // slow machine while still showing that the call did not hang.
    const auto stalled = provider_complete_blocking(*client({std::chrono::seconds(2), std::chrono::milliseconds(500),
                                                             1024}),
                                                    LlmProvider::OpenRouter, body);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, LlmError::Kind::Http);
    EXPECT_EQ(stalled.error().http_kind, HttpErrorKind::Timeout);
    EXPECT_EQ(stalled.error().text, "no complete answer within 500 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // 4096 spaces and "{}" make 4098 bytes, over the cap of 1024. The text is valid JSON, so its
    // size must be what causes the refusal.
    server.set("/v1/chat/completions", json_reply(200, std::string(4096, ' ') + "{}"));
    const auto large = provider_complete_blocking(*client({std::chrono::seconds(2), std::chrono::seconds(5), 1024}),
                                                  LlmProvider::OpenRouter, body);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().http_kind, HttpErrorKind::TooLarge);
}

TEST_F(LlmClientTest, NothingListeningIsAConnectError) {
    // With a key stored, the call gets past the key check and reaches the connection attempt. Port
    // 1 on loopback is expected to have no listener.
    store_key("openrouter", "k");
    LlmClientOptions options;
    options.base_urls[LlmProvider::OpenRouter] = "http://127.0.0.1:1/v1";
    const auto got = provider_complete_blocking(*new_llm_client(options), LlmProvider::OpenRouter, body);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().http_kind, HttpErrorKind::Connect);
}

TEST_F(LlmClientTest, StreamsDeltasAndAssemblesTheReply) {
    store_key("openrouter", "k");
    // The stream goes out in eleven pieces that cut through events, after a comment line.
    std::string stream = ": keep-alive\n\n";
    for (const char* piece : {"Hel", "lo", " world"}) {
        const json chunk = {{"model", "openai/gpt-4o-mini"}, {"choices", {{{"index", 0}, {"delta", {{"content", piece}}}}}}};
        stream += "data: " + chunk.dump() + "\n\n";
    }
    const json last = {{"model", "openai/gpt-4o-mini"},
                       {"choices", {{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}}},
                       {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 2}, {"total_tokens", 5}}}};
    // This event ends in CRLF line breaks while the others use LF, so both must be recognised
    // within one stream.
    stream += "data: " + last.dump() + "\r\n\r\ndata: [DONE]\n\n";
    Response sse = json_reply(200, stream, "text/event-stream");
    sse.framing = FixtureServer::Framing::Close;
    sse.pieces = 11;
    sse.gap = std::chrono::milliseconds(2);
    server.set("/v1/chat/completions", sse);
    std::vector<std::string> deltas;
    const auto got = provider_stream_blocking(*client(), LlmProvider::OpenRouter, body,
                                              [&](std::string_view d) { deltas.emplace_back(d); });
    ASSERT_TRUE(got) << llm_error_text(got.error());
    // The comment line, the final chunk's empty delta and [DONE] add no entry, and the cuts
    // between pieces do not split a delta.
    EXPECT_EQ(deltas, (std::vector<std::string>{"Hel", "lo", " world"}));
    EXPECT_EQ((*got)["choices"][0]["message"]["content"], "Hello world");
    EXPECT_EQ((*got)["choices"][0]["finish_reason"], "stop");
    EXPECT_EQ((*got)["model"], "openai/gpt-4o-mini");
    EXPECT_EQ((*got)["usage"]["total_tokens"], 5);
    const auto sent = json::parse(server.requests("/v1/chat/completions").at(0).body);
    // The test's body has no "stream" key, so the call must have added it.
    EXPECT_EQ(sent["stream"], true);

    // A stream that closes without the last event's blank line still delivers that event.
    const json tail = {{"choices", {{{"index", 0}, {"delta", {{"content", "end"}}}}}}};
    Response cut = json_reply(200, "event: chunk\ndata: " + tail.dump(), "text/event-stream");
    cut.framing = FixtureServer::Framing::Close;
    server.set("/v1/chat/completions", cut);
    // SseReader::finish() is described as dropping an event without its blank line, whereas this
    // call must still deliver it. An empty callback must be accepted too.
    const auto ended = provider_stream_blocking(*client(), LlmProvider::OpenRouter, body, {});
    ASSERT_TRUE(ended) << llm_error_text(ended.error());
    EXPECT_EQ((*ended)["choices"][0]["message"]["content"], "end");

    // A provider that ignores "stream" and answers plainly.
    server.set("/v1/chat/completions", json_reply(200, reply_json("plain").dump()));
    const auto plain = provider_stream_blocking(*client(), LlmProvider::OpenRouter, body, {});
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, reply_json("plain"));

    // An error status while streaming is reported with its body.
    server.set("/v1/chat/completions", json_reply(429, "{\"error\":\"slow down\"}"));
    const auto limited = provider_stream_blocking(*client(), LlmProvider::OpenRouter, body, {});
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().code, 429);
    EXPECT_EQ(limited.error().text, "{\"error\":\"slow down\"}");
}

TEST_F(LlmClientTest, StopRequestCancelsAStalledCall) {
    store_key("openrouter", "k");
    server.route("/v1/chat/completions", [](const auto&) { return stalled_reply(); });
    std::stop_source stop;
    std::thread stopper([&] {
        // Gives the call time to reach the stalled server, so that the stop interrupts a wait in
        // progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    const auto got = provider_complete_blocking(*client(), LlmProvider::OpenRouter, body, stop.get_token());
    // Must come before the assertions: a failing ASSERT returns from the test, and destroying a
    // joinable std::thread terminates the process.
    stopper.join();
    ASSERT_FALSE(got);
    // Cancelled rather than Timeout shows that the stop token ended the call.
    EXPECT_EQ(got.error().http_kind, HttpErrorKind::Cancelled);
}

}  // namespace
}  // namespace llm
