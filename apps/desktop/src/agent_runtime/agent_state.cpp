/*
 * Sets up and guards the state that agent commands and turns share. The constructor wires the
 * gateway settings into the KIVO state, new_agent_state adds the cache path and account, and the
 * accessors then copy or replace values under their own locks.
 */
#include "agent_runtime/agent_state.h"

#include <cstdlib>

#include "agent_runtime/gateway.h"
#include "agent_runtime/mind_log.h"
#include "base/paths.h"
#include "base/unicode.h"

namespace orvane::agent_runtime {

AgentState::AgentState(AgentStateOptions options)
    : kivo(std::make_shared<kivo::KivoState>()),
      http_client(std::make_shared<llm::HttpClient>(options.gateway_http)),
      llm(llm::new_llm_client(std::move(options.llm))),
      gateway_base_url_override(std::move(options.gateway_base_url)),
      device_id(std::move(options.device_id)) {
    // Must come before the copy into kivo->gateway below, so that both hold a callable function.
    if (!device_id) device_id = [] { return std::string(); };
    // Copies, not this: the shell keeps the KIVO state managed on its own.
    kivo->gateway.base_url = [fixed = gateway_base_url_override] { return fixed ? *fixed : gateway_base_url(); };
    kivo->gateway.signature = [] { return gateway_signature(); };
    kivo->gateway.device_id = device_id;
}

void AgentState::set_catalog_entry(KivoServiceEntry entry) {
    const std::unique_lock lock(kivo->catalog_mutex);
    // The key is copied out first, because entry is moved from in the same call.
    std::string id = entry.id;
    kivo->catalog.insert_or_assign(std::move(id), std::move(entry));
}

KivoCredentials AgentState::credentials() const {
    const std::shared_lock lock(m_credentials_mutex);
    return m_credentials;
}

void AgentState::set_credentials(KivoCredentials c) {
    const std::unique_lock lock(m_credentials_mutex);
    m_credentials = std::move(c);
}

std::optional<std::string> AgentState::selected_model() const {
    const std::shared_lock lock(m_model_mutex);
    return m_selected_model;
}

void AgentState::set_selected_model(std::optional<std::string> model) {
    const std::unique_lock lock(m_model_mutex);
    m_selected_model = std::move(model);
}

void AgentState::remember_message(std::string message) {
    const std::unique_lock lock(m_messages_mutex);
    // Dropping the oldest before adding keeps the size at the limit: with ten stored, the eleventh
    // pushes out the first.
    if (m_recent_messages.size() >= recent_messages_kept) m_recent_messages.erase(m_recent_messages.begin());
    m_recent_messages.push_back(std::move(message));
}

std::vector<std::string> AgentState::recent_messages() const {
    const std::shared_lock lock(m_messages_mutex);
    return m_recent_messages;
}

std::shared_ptr<AgentState> new_agent_state(AgentStateOptions options) {
    mind_log()->debug("[mind] LLM routing via gateway");
    auto state = std::make_shared<AgentState>(std::move(options));
    // Without a data folder the path keeps its default value and start-up goes on.
    if (auto dir = base::data_dir()) state->kivo->registry_path = *dir / "kivo_registry.json";

    KivoCredentials credentials;
    const char* email = std::getenv("KIVO_USER_EMAIL");
    // A value that is not valid UTF-8 is treated like an unset variable and falls back to the
    // default account.
    if (email != nullptr && base::is_valid_utf8(email)) {
        credentials.email = email;
    } else {
        mind_log()->info("KIVO_USER_EMAIL not set, using Pelorin demo account");
        credentials.email = ORVANE_DEFAULT_KIVO_ACCOUNT;
    }
    state->set_credentials(std::move(credentials));
    return state;
}

}  // namespace orvane::agent_runtime
