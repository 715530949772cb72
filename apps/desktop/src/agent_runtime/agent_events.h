#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_runtime/language.h"

namespace orvane::agent_runtime {

struct GatewayChatReply;

// Where a turn's events go: the shell's application-wide emit (the program's own pages only) in the
// program, a recorder in tests. Answers whether the event could be handed over; only a results panel
// that could not be sent changes what a turn does.
using EventSink = std::function<bool(std::string_view event, nlohmann::json payload)>;

// Sends one event; the reason when it could not be handed over, nothing when it was.
std::optional<std::string> try_emit(const EventSink&, std::string_view event, nlohmann::json payload);

enum class AgentErrorKind {
    ServicesUnreachable,
    WebSearchUnavailable,
    NoServiceCanAnswer,
    NoConnectedAccount,
    NothingFound,
    ResultsNotShown
};
enum class AgentErrorSeverity { Notice, Error };
std::string_view to_string(AgentErrorKind);
std::string_view to_string(AgentErrorSeverity);

// The fixed replies, by the language the user selected.
std::string_view unanswerable_reply(Language);
std::string_view no_service_reply(Language);
std::string_view demo_withheld_reply(Language);
std::string_view web_search_unavailable_reply(Language);
std::string_view web_fallback_text(Language);
inline constexpr std::string_view rate_limit_reply =
    "Orvane is handling a lot of requests right now. Wait a moment and try again.";
inline constexpr std::string_view no_text_reply = "Orvane's service replied without any text. Please try again.";

// agent:action_result with one web result object; nothing when there are no items.
void emit_web_results(const EventSink&, const std::vector<nlohmann::json>& items);
// agent:token {token "", done true}, then agent:response {text, modality "text", usage when given}.
void emit_reply(const EventSink&, std::string_view text, const std::optional<nlohmann::json>& usage);
void emit_agent_error(const EventSink&, AgentErrorKind, AgentErrorSeverity, std::string_view message);
void emit_turn_unanswerable(const EventSink&, Language);
void emit_no_kivo_service(const EventSink&, Language);
void emit_demo_withheld(const EventSink&, Language);
// agent:searching {services, query}.
void emit_searching(const EventSink&, const std::vector<std::string>& services, std::string_view query);

// The answer text of a gateway web reply: its content, else the no-text reply when it did not search,
// else the web-fallback reply.
std::string web_fallback_reply(const GatewayChatReply& reply, Language);

}  // namespace orvane::agent_runtime
