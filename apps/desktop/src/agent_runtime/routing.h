#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "kivo/records.h"

namespace orvane::agent_runtime {

using kivo::Catalog;
using kivo::KivoServiceEntry;

class AgentState;

inline constexpr std::string_view router_model = "openai/gpt-4o-mini";
inline constexpr float router_temperature = 0.1f;
inline constexpr std::size_t plan_log_excerpt_bytes = 200;

struct LlmPlan {
    bool is_conversation = false;
    std::vector<std::string> services;
    std::string query;
    std::optional<nlohmann::json> plan_usage;
};
// The plan's debug form for the log.
std::string to_debug_string(const LlmPlan&);

struct RouteOutcome {
    enum class Kind { NoKivoService, Conversation, Unanswerable, DemoWithheld, Routed };
    Kind kind = Kind::NoKivoService;
    std::vector<std::string> services;  // Routed
    std::string query;                  // Routed
    std::optional<nlohmann::json> plan_usage;
};

// What a KIVO-mode turn becomes: a conversation, a routed service query, or one of the refusals.
// Asks the router model; never fails.
boost::asio::awaitable<RouteOutcome> route_turn(const AgentState& state, std::string message, bool demo_mode);

// Reads the router's reply leniently: the span from the first "{" to the last "}" as JSON. nullopt
// when that does not parse (the caller falls back to keywords).
std::optional<LlmPlan> parse_plan(std::string_view reply, std::optional<nlohmann::json> usage);

// Entries whose keyword equals or begins a message word, in catalog order, each once.
std::vector<const KivoServiceEntry*> match_catalog_keywords(const Catalog& catalog,
                                                            std::string_view message);
std::vector<std::string> keyword_service_ids(const AgentState&, std::string_view message, bool demo_mode);
std::vector<std::string> searchable_service_ids(const AgentState&, bool demo_mode);
std::vector<std::string> salvage_service_ids(const AgentState&, std::string_view message, bool demo_mode);

}  // namespace orvane::agent_runtime
