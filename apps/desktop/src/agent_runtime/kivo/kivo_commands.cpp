/*
 * Serves the KIVO catalog to the UI: listing what is in memory, running discovery before a
 * summary, and registering a domain. The handlers get the shared KIVO state through kivo_state_of
 * and answer a fixed error when there is none. Catalog reads take a shared lock in a short inner
 * scope and copy out what they need, so the lock is never held across a co_await.
 */
#include "agent_runtime/kivo/kivo_commands.h"

#include <algorithm>
#include <shared_mutex>

#include "agent_runtime/agent_state.h"
#include "base/unicode.h"
#include "kivo/discovery.h"
#include "kivo/identity.h"
#include "shell/app.h"

namespace orvane::agent_runtime {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view no_state = "the KIVO catalog is not ready: the application is not running";

Json list_item(const kivo::KivoServiceEntry& e) {
    // Keys in byte order, as the UI has always received them.
    Json keywords = Json::array();
    for (const auto& k : e.keywords) keywords.push_back(k);
    // ordered_json keeps insertion order and does not sort, so a new key has to be written at its
    // sorted place in this list. "endpoints" is a count, not the endpoints themselves.
    return Json{{"base_url", e.base_url}, {"category", e.category}, {"demo_only", kivo::service_fidelity(e)},
                {"endpoints", e.endpoints.size()}, {"id", e.id}, {"keywords", std::move(keywords)},
                {"name", e.name}, {"source", kivo::source_name(e.source)}};
}

// Names compare without regard to case, so "alpha" comes before "Beta". The id decides between
// names that differ only in case, which keeps the order the same from call to call.
bool by_name_then_id(const kivo::KivoServiceSummary& a, const kivo::KivoServiceSummary& b) {
    const std::string la = base::to_lower(a.name), lb = base::to_lower(b.name);
    if (la != lb) return la < lb;
    return a.id < b.id;
}

}  // namespace

// Null has three causes: no application in the context, no managed agent state, or an agent state
// whose kivo pointer is null. Callers treat them alike.
std::shared_ptr<kivo::KivoState> kivo_state_of(const app::CallContext& context) {
    if (context.app == nullptr) return nullptr;
    const auto agent = context.app->state<AgentState>();
    return agent ? agent->kivo : nullptr;
}

app::asio::awaitable<app::CommandResult> kivo_list_services(app::CallContext context) {
    const auto state = kivo_state_of(context);
    if (!state) co_return app::command_error(std::string(no_state));
    std::vector<Json> items;
    {
        const std::shared_lock lock(state->catalog_mutex);
        for (const auto& [id, entry] : state->catalog) items.push_back(list_item(entry));
    }
    Json out = Json::array();
    for (auto& item : items) out.push_back(std::move(item));
    co_return out;
}

app::asio::awaitable<app::CommandResult> kivo_services(app::CallContext context) {
    const auto state = kivo_state_of(context);
    if (!state) co_return app::command_error(std::string(no_state));
    // Discovery finishes before the lock is taken. A shared_mutex must be unlocked by the thread
    // that locked it, and a coroutine may resume on another one. The local shared_ptr keeps the
    // state alive during the wait.
    const auto status = co_await kivo::discover_kivo_services(*state);
    std::vector<kivo::KivoServiceSummary> summaries;
    {
        const std::shared_lock lock(state->catalog_mutex);
        summaries = kivo::summarize_services(state->catalog);
    }
    std::stable_sort(summaries.begin(), summaries.end(), by_name_then_id);
    Json services = Json::array();
    for (const auto& s : summaries) services.push_back(kivo::to_json(s));
    Json out = Json::object();
    out["services"] = std::move(services);
    // The key is present even without a discovery time; its value is then null.
    out["discoveredAt"] = status.discovered_at ? Json(*status.discovered_at) : Json(nullptr);
    out["reached"] = status.reached;
    co_return out;
}

app::asio::awaitable<app::CommandResult> kivo_register_domain(app::CallContext context, std::string domain) {
    const auto state = kivo_state_of(context);
    if (!state) co_return app::command_error(std::string(no_state));
    const auto registered = co_await kivo::register_domain(*state, std::move(domain));
    // An error here is a refusal or failure with its text, whereas a plain false is a normal
    // answer and goes out as JSON.
    if (!registered) co_return app::command_error(registered.error());
    co_return nlohmann::json(*registered);
}

base::Result<void> register_kivo_commands(app::Dispatcher& d) {
    TRY(d.add("kivo_list_services", &kivo_list_services));
    TRY(d.add("kivo_services", &kivo_services));
    TRY(d.add("kivo_register_domain", &kivo_register_domain));
    return {};
}

}  // namespace orvane::agent_runtime
