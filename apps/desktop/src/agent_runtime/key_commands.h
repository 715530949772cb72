#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ipc/dispatcher.h"
#include "base/result.h"
#include "llm/llm_client.h"

namespace orvane::agent_runtime {

// `byok_llm_has_key`: whether a key is stored for the provider (scope "byok"). A keyring that could
// not be read (locked, its prompt dismissed, no answer) is neither: the store's error with its code
// (keyring_locked, keyring_unreadable, or no_keyring where none runs), so the UI never calls a saved
// key missing. `asked`: the read is the user's own ("Read again"), which may show the keyring's
// dialog again after one was dismissed.
app::asio::awaitable<app::CommandResult> byok_llm_has_key(std::string provider, std::optional<bool> asked);
// `byok_llm_complete`: one "ping" completion with the stored key and the body's model; the reply as
// the provider sent it.
app::asio::awaitable<app::CommandResult> byok_llm_complete(std::string provider, nlohmann::json body);
nlohmann::json build_ping_body(std::string_view model);

// The process-wide client of byok_llm_complete, built on first use; tests put their own in place.
std::shared_ptr<const llm::LlmClient> byok_client();
void install_byok_client(std::shared_ptr<const llm::LlmClient>);

// `secret_set` and `secret_delete` write the scopes "session", "byok" and "kivo"; nothing reads a
// secret back to the UI. `gateway_sign` answers the gateway signature, "" without a key.
std::optional<std::string> check_secret_scope(std::string_view scope);
std::optional<std::string> check_secret_key(std::string_view key);
app::asio::awaitable<app::CommandResult> secret_set(std::string scope, std::string key, std::string value);
app::asio::awaitable<app::CommandResult> secret_delete(std::string scope, std::string key);
app::asio::awaitable<app::CommandResult> gateway_sign();

base::Result<void> register_byok_commands(app::Dispatcher&);
base::Result<void> register_secret_commands(app::Dispatcher&);

}  // namespace orvane::agent_runtime
