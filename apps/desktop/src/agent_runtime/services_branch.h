#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "agent_runtime/agent_events.h"
#include "agent_runtime/language.h"
#include "kivo/language.h"
#include "kivo/records.h"

namespace orvane::agent_runtime {

class AgentState;

// One routed service's answer with the judgement of the language its items came in.
struct ServiceResult {
    kivo::KivoServiceEntry entry;
    nlohmann::json data;
    kivo::LanguageOutcome language;
};

extern const std::string_view content_language_note;
std::string_view nothing_found_reply(Language);
std::string_view results_not_shown_reply(Language);

// Answers a routed turn from data: agent:searching, one panel per service with items, then the model's
// answer from those items only, or a fixed notice when nothing came back or nothing could be shown.
// `entries` are the routed catalog entries (never empty). Never fails.
boost::asio::awaitable<void> query_services(AgentState& state, const EventSink& events,
                                            std::vector<kivo::KivoServiceEntry> entries, std::string query,
                                            std::optional<nlohmann::json> plan_usage, std::string message, Language);

// The items of a reply: the first non-empty array under the collection keys; null when it has none.
const nlohmann::json* first_collection(const nlohmann::json& data);
// The value at "$.a.b|…" inside an item as text; nothing for a missing key or a step through a non-object.
std::optional<std::string> lookup_item_path(const nlohmann::json& item, std::string_view path);
std::vector<std::string> item_meta_values(const nlohmann::json& item, const std::vector<std::string>& paths,
                                          std::size_t n);
std::vector<std::string> featured_labels(const std::vector<nlohmann::json>& featured, std::size_t n);
nlohmann::json language_fact_json(const kivo::LanguageOutcome&);
nlohmann::json build_panel_record(const ServiceResult&, bool success, const std::optional<std::string>& mark_url);
// The prompt's block for one service: what it returned, its first three item lines or what it covers.
std::string service_block(const ServiceResult&, std::string_view query);
// The answer's usage: the router's counts added when both exist, then the search telemetry.
std::optional<nlohmann::json> merge_kivo_usage(std::optional<nlohmann::json> answer,
                                               const std::optional<nlohmann::json>& plan, std::uint64_t elapsed_ms,
                                               std::size_t result_count, const std::vector<std::string>& services,
                                               std::string_view query);

}  // namespace orvane::agent_runtime
