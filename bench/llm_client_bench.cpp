// One chat-completion round trip through the provider client against a local fake provider: the
// client's own overhead (key read, request, reply parse) on a kept connection. Median of 200.
#include <benchmark/benchmark.h>

#include <memory>

#include "testing/fixture_server.h"
#include "base/runtime.h"
#include "llm/llm_client.h"
#include "platform/credential_store.h"
#include "platform/memory_credentials.h"

namespace {

using nlohmann::json;

// The order in the constructor matters: the credential store is installed before the key is put in
// it, and the server has its route before the client is made. The in-memory store keeps the user's
// real keychain out of the run.
struct Fixture {
    Fixture() {
        orvane::platform::install_credential_store(std::make_shared<orvane::platform::CredentialStore>(
            "app.orvane.bench", std::make_shared<orvane::platform::MemoryCredentials>()));
        (void)orvane::platform::keychain_set("byok", "openrouter", "sk-bench");
        orvane::testing::FixtureServer::Response reply;
        reply.content_type = "application/json";
        reply.body = json{{"model", "openai/gpt-4o-mini"},
                          {"choices", {{{"message", {{"role", "assistant"}, {"content", "Two options stand out."}}}}}},
                          {"usage", {{"prompt_tokens", 120}, {"completion_tokens", 30}, {"total_tokens", 150}}}}
                         .dump();
        server.set("/v1/chat/completions", reply);
        llm::LlmClientOptions options;
        // The base ends at /v1 while the route above is /v1/chat/completions, so the path the
        // client appends has to match the rest.
        options.base_urls[llm::LlmProvider::OpenRouter] = server.url("/v1");
        client = llm::new_llm_client(options);
    }
    // Declared before the client, so it is ready when the constructor asks for its address and is
    // destroyed after the client.
    orvane::testing::FixtureServer server;
    std::shared_ptr<llm::LlmClient> client;
    const json body = {{"model", "openai/gpt-4o-mini"},
                       {"messages", {{{"role", "system"}, {"content", "You are Orvane."}},
                                     {{"role", "user"}, {"content", "cheap flights to tokyo"}}}},
                       {"max_tokens", 300}};
};

// Built on the first call, outside the timed loop, and kept for all 200 repetitions.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_CompletionRoundTrip(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto reply = llm::provider_complete_blocking(*f.client, llm::LlmProvider::OpenRouter, f.body);
        if (!reply) state.SkipWithError(llm::llm_error_text(reply.error()).c_str());
        benchmark::DoNotOptimize(reply);
    }
}
// One iteration per repetition makes each sample a single round trip, so the median is taken over
// 200 calls and one slow call hardly moves it.
BENCHMARK(BM_CompletionRoundTrip)->Iterations(1)->Repetitions(200)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace
