/*
 * Answers UI commands about stored keys: whether a provider key exists, a small test completion,
 * setting and deleting secrets, and the gateway signature. Each handler checks its arguments first
 * and returns a command error before it touches the store or the network. Keychain work goes
 * through base::run_blocking, so the coroutine suspends instead of holding its thread. The test
 * completion takes its client from one process-wide slot guarded by a mutex, and the two register
 * functions bind the handlers to their command names.
 */
#include "agent_runtime/key_commands.h"

#include <mutex>

#include "agent_runtime/gateway.h"
#include "base/runtime.h"
#include "platform/credential_store.h"
#include "platform/secret_service.h"

namespace orvane::agent_runtime {
namespace {

using nlohmann::json;
using app::CommandResult;
using app::command_error;

std::mutex& byok_client_mutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<const llm::LlmClient>& byok_client_slot() {
    static std::shared_ptr<const llm::LlmClient> client;
    return client;
}

}  // namespace

// The lock covers both the check and the build, so two first callers end up with the same client.
// The returned shared_ptr keeps that client alive for a request in progress even if
// install_byok_client replaces the slot meanwhile.
std::shared_ptr<const llm::LlmClient> byok_client() {
    const std::lock_guard lock(byok_client_mutex());
    auto& slot = byok_client_slot();
    if (!slot) slot = llm::new_llm_client();
    return slot;
}

void install_byok_client(std::shared_ptr<const llm::LlmClient> client) {
    const std::lock_guard lock(byok_client_mutex());
    byok_client_slot() = std::move(client);
}

json build_ping_body(std::string_view model) {
    return {{"model", std::string(model)},
            {"messages", json::array({json{{"role", "user"}, {"content", "ping"}}})},
            {"max_tokens", 5}};
}

// The provider text is parsed first and only the parsed id's own spelling becomes the key name, so
// the raw argument never reaches the keychain. The result has two layers: a failed read is an
// error, while a successful read answers true or false by whether it holds a value.
app::asio::awaitable<CommandResult> byok_llm_has_key(std::string provider, std::optional<bool> asked) {
    const auto parsed = llm::parse_provider_id(provider);
    if (!parsed) co_return command_error(llm::llm_error_text(parsed.error()));
    const std::string id(llm::provider_id(*parsed));
    auto read = [id, asked = asked.value_or(false)] {
        // This must come before the read in the same job, because it is that read which may show
        // the dialog.
        if (asked) platform::keyring_dialog_asked();
        return platform::keychain_get("byok", id);
    };
    auto key = co_await base::run_blocking(std::move(read));
    if (!key) co_return command_error(key.error());
    co_return json(key->has_value());
}

app::asio::awaitable<CommandResult> byok_llm_complete(std::string provider, json body) {
    const auto parsed = llm::parse_provider_id(provider);
    if (!parsed) co_return command_error(llm::llm_error_text(parsed.error()));
    std::string model;
    // A body that is not an object, or whose model is absent or not a string, leaves the name
    // empty, and check_model_id decides on that. Nothing else from the body is sent on.
    if (body.is_object()) {
        const auto m = body.find("model");
        if (m != body.end() && m->is_string()) model = m->get<std::string>();
    }
    auto checked = llm::check_model_id(model);
    if (!checked) co_return command_error(checked.error());
    auto reply = co_await llm::llm_provider_complete(byok_client(), *parsed, build_ping_body(*checked));
    if (!reply) co_return command_error(llm::llm_error_text(reply.error()));
    co_return std::move(*reply);
}

// Here and in check_secret_key a returned text means refusal and nullopt means accepted, hence the
// "if (auto e = ...)" form in the callers.
std::optional<std::string> check_secret_scope(std::string_view scope) {
    if (scope == "session" || scope == "byok" || scope == "kivo") return std::nullopt;
    return "invalid scope";
}

std::optional<std::string> check_secret_key(std::string_view key) {
    // The size counts bytes: 128 pass, 129 are refused.
    if (key.empty() || key.size() > 128) return "invalid key";
    for (const char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return "invalid key";
    }
    // The scope's list of keys lives under this name; writing it would replace the list.
    if (key == platform::index_key) return "invalid key";
    return std::nullopt;
}

app::asio::awaitable<CommandResult> secret_set(std::string scope, std::string key, std::string value) {
    if (auto e = check_secret_scope(scope)) co_return command_error(*e);
    if (auto e = check_secret_key(key)) co_return command_error(*e);
    if (value.empty()) co_return command_error("value must not be empty");
    if (value.size() > 8192) co_return command_error("value is too long");
    // Capturing by reference works because the parameters live in the coroutine frame, which stays
    // in place while the job is awaited.
    auto write = [&] { return platform::keychain_set(scope, key, value); };
    auto written = co_await base::run_blocking(std::move(write));
    if (!written) co_return command_error(written.error());
    co_return json(nullptr);
}

app::asio::awaitable<CommandResult> secret_delete(std::string scope, std::string key) {
    if (auto e = check_secret_scope(scope)) co_return command_error(*e);
    // The same check as for writing also keeps the scope's key list from being deleted under its
    // own name.
    if (auto e = check_secret_key(key)) co_return command_error(*e);
    auto remove = [&] { return platform::credential_store()->credential_delete(scope, key); };
    auto removed = co_await base::run_blocking(std::move(remove));
    if (!removed) co_return command_error(removed.error());
    co_return json(nullptr);
}

app::asio::awaitable<CommandResult> gateway_sign() { co_return json(gateway_signature().value_or("")); }

base::Result<void> register_byok_commands(app::Dispatcher& d) {
    TRY(d.add("byok_llm_has_key", &byok_llm_has_key));
    TRY(d.add("byok_llm_complete", &byok_llm_complete));
    return {};
}

base::Result<void> register_secret_commands(app::Dispatcher& d) {
    TRY(d.add("secret_set", &secret_set));
    TRY(d.add("secret_delete", &secret_delete));
    TRY(d.add("gateway_sign", &gateway_sign));
    return {};
}

}  // namespace orvane::agent_runtime
