#include "agent_runtime/mind.h"

#include "agent_runtime/agent_state.h"
#include "agent_runtime/completion.h"
#include "agent_runtime/mind_log.h"
#include "agent_runtime/prompts.h"
#include "agent_runtime/routing.h"
#include "agent_runtime/text_rules.h"
#include "agent_runtime/web_turn.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "platform/credential_store.h"

namespace orvane::agent_runtime {
namespace {

boost::asio::awaitable<void> conversation(const AgentState& state, const EventSink& events, const std::string& content,
                                          bool spanish) {
    const std::string previous = conversation_history(state);
    const std::string services_line = state.read_catalog([](const auto& catalog) {
        if (catalog.empty()) return std::string("No services connected yet.");
        std::string line = "Connected services: ";
        bool first = true;
        for (const auto& [id, e] : catalog) {
            if (!first) line += ", ";
            first = false;
            line += manifest_word(e.name) + " (" + manifest_word(e.category) + ")";
        }
        return line;
    });
    std::string system(identity_prompt);
    system += "\n";
    system += language_directive(spanish);
    system += "\n\n";
    system += services_line;
    if (!previous.empty()) system += "\n\nPrevious user messages:\n" + previous;
    system += greeting_rules;
    Completion reply = co_await complete_with_model(state, std::move(system), content, EmptyAnswer::Conversation);
    emit_reply(events, reply.text, reply.usage);
}

}  // namespace

boost::asio::awaitable<void> run_mind_turn(AgentState& state, EventSink events, MindTurnInput input) {
    mind_log()->debug("[mind] input: {} (mode={}, language={}, demo_mode={})",
                      log_excerpt(input.content, debug_excerpt_chars), log_excerpt(input.mode, 16),
                      input.spanish ? "es" : "en", input.demo_mode ? "true" : "false");
    state.remember_message(input.content);

    if (input.mode == "web") {
        std::string query = extract_keyword_query(input.content);
        const std::optional<std::string> selected = state.selected_model();
        auto read = [] { return platform::keychain_get("byok", "openrouter"); };
        auto key = co_await base::run_blocking(std::move(read));
        if (key && *key) {
            std::string model = selected ? std::string(base::trim_white_space(*selected)) : std::string();
            if (model.empty()) model = default_model;
            co_await web_search(state, std::move(events), std::move(input.content), std::move(query), std::move(model),
                                input.spanish);
            co_return;
        }
        if (!key) {
            mind_log()->warn("[mind:web] keychain unreadable ({}) \u2014 routing this turn to the operator tier",
                             key.error().message);
        }
        co_await run_gateway_web_turn(state, std::move(events), std::move(input.content), std::move(query), selected,
                                      input.spanish, !key.has_value());
        co_return;
    }

    const RouteOutcome outcome = co_await route_turn(state, input.content, input.demo_mode);
    switch (outcome.kind) {
    case RouteOutcome::Kind::NoKivoService: emit_no_kivo_service(events, input.spanish); break;
    case RouteOutcome::Kind::Conversation: co_await conversation(state, events, input.content, input.spanish); break;
    case RouteOutcome::Kind::Unanswerable: emit_turn_unanswerable(events, input.spanish); break;
    case RouteOutcome::Kind::DemoWithheld: emit_demo_withheld(events, input.spanish); break;
    case RouteOutcome::Kind::Routed:
        // Querying services belongs to the KIVO side, which this build does not have yet: the turn
        // answers as it does when no service can be reached.
        mind_log()->info("[mind] routed to {} service(s), but no KIVO client is available to query them",
                         outcome.services.size());
        emit_no_kivo_service(events, input.spanish);
        break;
    }
}

}  // namespace orvane::agent_runtime

