// Provider keys through the commands and a real keyring: CTest runs this binary through
// libs/testing/with_keyring.sh (a private D-Bus session with an unlocked gnome-keyring).
#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/fixture_server.h"
#include "../headless_desktop.h"
#include "agent_runtime/key_commands.h"
#include "platform/credential_store.h"
#include "platform/secret_service.h"

namespace orvane::agent_runtime {
namespace {

using nlohmann::json;
using orvane::testing::FixtureServer;
using app::testing_support::HeadlessDesktop;

TEST(ProviderKeysInTheKeyring, RoundTripThroughTheCommands) {
    auto store = std::make_shared<platform::CredentialStore>("app.orvane.test.agent",
                                                             platform::make_secret_service_backend());
    platform::install_credential_store(store);
    FixtureServer provider;
    FixtureServer::Response pong;
    pong.content_type = "application/json";
    pong.body = R"({"choices":[{"message":{"content":"pong"}}]})";
    provider.set("/v1/chat/completions", pong);
    llm::LlmClientOptions options;
    options.base_urls[llm::LlmProvider::OpenRouter] = provider.url("/v1");
    install_byok_client(llm::new_llm_client(options));

    HeadlessDesktop desktop([](app::Dispatcher& d) {
        ASSERT_TRUE(register_byok_commands(d));
        ASSERT_TRUE(register_secret_commands(d));
    });
    auto call = [&](std::string_view command, json args) { return desktop.call("main", command, std::move(args)); };

    auto has = call("byok_llm_has_key", {{"provider", "openrouter"}});
    ASSERT_TRUE(has.ok) << has.value;
    EXPECT_EQ(has.value, false);

    ASSERT_TRUE(call("secret_set", {{"scope", "byok"}, {"key", "openrouter"}, {"value", "sk-or-\u00e9t\u00e9"}}).ok);
    EXPECT_EQ(call("byok_llm_has_key", {{"provider", "openrouter"}}).value, true);
    EXPECT_EQ(platform::generic_value(store->credential_get("byok", "openrouter")).value(), "sk-or-\u00e9t\u00e9");
    EXPECT_EQ(store->credential_index_read("byok").value(), std::vector<std::string>{"openrouter"});

    const auto reply = call("byok_llm_complete",
                            {{"provider", "openrouter"}, {"body", {{"model", " openai/gpt-4o-mini "}, {"messages", 1}}}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value["choices"][0]["message"]["content"], "pong");
    const auto sent = provider.requests("/v1/chat/completions");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-or-\u00e9t\u00e9");
    EXPECT_EQ(json::parse(sent[0].body), build_ping_body("openai/gpt-4o-mini"));

    // The scope's index is not a key the UI may write or remove.
    for (const char* command : {"secret_set", "secret_delete"}) {
        const auto refused = call(command, {{"scope", "byok"}, {"key", "__index"}, {"value", "x"}});
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, "invalid key");
    }
    EXPECT_EQ(store->credential_index_read("byok").value(), std::vector<std::string>{"openrouter"});

    ASSERT_TRUE(call("secret_delete", {{"scope", "byok"}, {"key", "openrouter"}}).ok);
    EXPECT_EQ(call("byok_llm_has_key", {{"provider", "openrouter"}}).value, false);
    ASSERT_TRUE(call("secret_delete", {{"scope", "byok"}, {"key", "never-set"}}).ok);
    const auto missing = call("byok_llm_complete", {{"provider", "openrouter"}, {"body", {{"model", "m"}}}});
    EXPECT_EQ(missing.value, "no API key stored for provider 'openrouter' \u2014 set it via BYOK settings");
    EXPECT_EQ(provider.requests("/v1/chat/completions").size(), 1u);
}

// A key saved, then a start with the login keyring locked whose password prompt is dismissed: the
// daemon is started again on the keyring file, so it has never been unlocked, and its prompt cannot
// show (no display), as when the user presses Cancel. Whether a key is saved is not known then: the
// command says the keyring is locked and how to unlock it, for a saved key and an absent one alike,
// never "no key".
TEST(ProviderKeysInALockedKeyring, AreUnreadableNotMissing) {
    if (std::getenv("ORVANE_EXPECT_LOCKED_KEYRING") == nullptr) {
        GTEST_SKIP() << "runs through with_keyring.sh with ORVANE_EXPECT_LOCKED_KEYRING=1 (it locks the keyring)";
    }
    auto store = std::make_shared<platform::CredentialStore>("app.orvane.test.agent.locked",
                                                             platform::make_secret_service_backend());
    platform::install_credential_store(store);
    HeadlessDesktop desktop([](app::Dispatcher& d) {
        ASSERT_TRUE(register_byok_commands(d));
        ASSERT_TRUE(register_secret_commands(d));
    });
    auto call = [&](std::string_view command, json args) { return desktop.call("main", command, std::move(args)); };
    ASSERT_TRUE(call("secret_set", {{"scope", "byok"}, {"key", "openrouter"}, {"value", "sk-or-kept"}}).ok);
    ASSERT_EQ(call("byok_llm_has_key", {{"provider", "openrouter"}}).value, true);

    // The next start: a daemon of its own on the same keyring file, given no password.
    ASSERT_EQ(std::system("gnome-keyring-daemon --replace --components=secrets </dev/null >/dev/null 2>&1"), 0);

    for (const char* provider : {"openrouter", "groq"}) {
        SCOPED_TRACE(provider);
        const auto has = call("byok_llm_has_key", {{"provider", provider}});
        ASSERT_FALSE(has.ok) << "a locked keyring read as " << has.value;
        ASSERT_TRUE(has.value.is_object()) << has.value;
        EXPECT_EQ(has.value.value("error", ""), "keyring_locked") << has.value;
        EXPECT_NE(has.value.value("message", "").find("Unlock in Orvane's window"), std::string::npos) << has.value;
    }
    // Nor does a completion call it a missing key.
    const auto complete = call("byok_llm_complete", {{"provider", "openrouter"}, {"body", {{"model", "m"}}}});
    ASSERT_FALSE(complete.ok);
    EXPECT_TRUE(complete.value.get<std::string>().starts_with("keychain error: ")) << complete.value;
}

}  // namespace
}  // namespace orvane::agent_runtime
