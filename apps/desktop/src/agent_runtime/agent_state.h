#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/async_mutex.h"
#include "kivo/state.h"
#include "llm/http_client.h"
#include "llm/llm_client.h"

namespace orvane::agent_runtime {

using kivo::Catalog;
using kivo::KivoServiceEntry;
using kivo::ServiceSource;

// Limits of every request to the maker's gateway: 30 s for the whole request, connecting included.
inline constexpr llm::HttpOptions gateway_http_options{std::chrono::seconds(10), std::chrono::seconds(30),
                                                       std::size_t{4} << 20};

// What start-up (or a test) decides about the agent state beyond the environment.
struct AgentStateOptions {
    // Replaces the gateway base URL (tests point it at a local server); ORVANE_GATEWAY_URL is the
    // user's override and is read on every request when this is empty.
    std::optional<std::string> gateway_base_url;
    llm::HttpOptions gateway_http = gateway_http_options;
    llm::LlmClientOptions llm;
    // The installation's device id, sent with every gateway request.
    std::function<std::string()> device_id;
};

struct KivoCredentials {
    std::string email, passkey, token;
    std::uint64_t token_expiry = 0;  // Unix seconds
};

// The in-app agent's one shared state, built once at start-up and borrowed by every agent command
// and turn until exit. Each changing field has its own lock, held only to copy or replace the value,
// never across a request. Two locks are held across waits: the KIVO state's discovery gate for a
// whole round, and the login lock while a KIVO login runs (taken before the catalog lock).
class AgentState {
public:
    explicit AgentState(AgentStateOptions options);
    AgentState(const AgentState&) = delete;
    AgentState& operator=(const AgentState&) = delete;

    // The KIVO catalog with its cache file, discovery gate and mark cache; the KIVO commands share it.
    std::shared_ptr<kivo::KivoState> kivo;
    std::shared_ptr<const llm::HttpClient> http_client;  // gateway requests; never the user's key
    std::shared_ptr<const llm::LlmClient> llm;           // provider requests with the user's key
    std::optional<std::string> gateway_base_url_override;
    std::function<std::string()> device_id;

    // The catalog, keyed and ordered by service id; the lock is the KIVO state's.
    Catalog catalog_copy() const { return kivo->catalog_copy(); }
    void set_catalog_entry(KivoServiceEntry entry);
    template <typename F>
    auto read_catalog(F&& f) const {
        const std::shared_lock lock(kivo->catalog_mutex);
        return f(std::as_const(kivo->catalog));
    }

    // Serialises KIVO logins; held across the login's requests.
    base::AsyncMutex login_mutex;
    KivoCredentials credentials() const;
    void set_credentials(KivoCredentials);

    std::optional<std::string> selected_model() const;
    void set_selected_model(std::optional<std::string>);

    // Appends the message and keeps the ten most recent, oldest first.
    void remember_message(std::string message);
    std::vector<std::string> recent_messages() const;

private:
    mutable std::shared_mutex m_credentials_mutex;
    KivoCredentials m_credentials;
    mutable std::shared_mutex m_model_mutex;
    std::optional<std::string> m_selected_model;
    mutable std::shared_mutex m_messages_mutex;
    std::vector<std::string> m_recent_messages;
};

inline constexpr std::size_t recent_messages_kept = 10;

// Builds the state: the registry cache path under the data folder, the KIVO account address
// (KIVO_USER_EMAIL, else the built-in demo account), the gateway client and the provider client.
// Main thread, once, before the shell is built.
std::shared_ptr<AgentState> new_agent_state(AgentStateOptions options = {});

}  // namespace orvane::agent_runtime
