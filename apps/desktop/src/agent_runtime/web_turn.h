#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "agent_runtime/agent_events.h"
#include "agent_runtime/language.h"

namespace orvane::agent_runtime {

class AgentState;

inline constexpr std::size_t search_query_chars = 512;
inline constexpr std::size_t planned_query_chars = 120;

struct WebSearchReply {
    std::string query;
    bool searched = false;
    std::vector<nlohmann::json> items;  // objects with a non-blank "url", as received
};
WebSearchReply parse_search_reply(const nlohmann::json& reply, std::string_view query_sent);

std::string build_query_planning_prompt(std::string_view question, std::string_view history);
// The planner's first line without quotes and backticks; nothing when empty or over 120 characters.
std::optional<std::string> clean_planned_query(std::string_view reply);
std::string build_web_answer_prompt(std::string_view question, std::string_view history,
                                    const std::vector<nlohmann::json>& items, Language);
// The usage (or a new object) with search_mode, response_time_ms, result_count and search_queries.
nlohmann::json record_search_telemetry(std::optional<nlohmann::json> usage, std::uint64_t elapsed_ms,
                                       const std::vector<std::string>& queries, std::size_t result_count);

// A web-mode turn with the user's own key: the gateway searches, the user's model plans the query
// and writes the answer. Everything reaches the UI as events; never fails.
boost::asio::awaitable<void> web_search(const AgentState& state, EventSink events, std::string message,
                                        std::string keyword_query, std::string model, Language);

// A web-mode turn without a key: the gateway's chat route searches and answers in one request.
boost::asio::awaitable<void> run_gateway_web_turn(const AgentState& state, EventSink events, std::string content,
                                                  std::string query, std::optional<std::string> selected_model,
                                                  Language, bool byok_fallback);

}  // namespace orvane::agent_runtime
