/*
 * Runs one user turn from input to emitted events. run_mind_turn wraps run_turn and turns a thrown
 * exception into a MindError. run_turn records the message, then picks a path by mode: "chat" goes
 * straight to the model, "web" to a search with the user's own key or through the gateway, and
 * other modes to routing, which may lead to services_turn. The shared state is the agent state,
 * above all its catalog, which is looked up afresh after waits because it can change in between.
 */
#include "agent_runtime/mind.h"

#include <exception>

#include "agent_runtime/agent_state.h"
#include "agent_runtime/completion.h"
#include "agent_runtime/kivo_login.h"
#include "agent_runtime/mind_log.h"
#include "agent_runtime/prompts.h"
#include "agent_runtime/routing.h"
#include "agent_runtime/services_branch.h"
#include "agent_runtime/text_rules.h"
#include "agent_runtime/web_turn.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "kivo/discovery.h"
#include "kivo/identity.h"
#include "platform/credential_store.h"

namespace orvane::agent_runtime {
namespace {

// Builds the system prompt in a fixed order: identity, language, connected services, earlier user
// messages when there are any, then the greeting rules. The references must outlive the reply,
// which holds because run_turn awaits this directly.
boost::asio::awaitable<void> conversation(const AgentState& state, const EventSink& events, const std::string& content,
                                          Language language) {
    const std::string previous = conversation_history(state);
    const std::string services_line = state.read_catalog([](const auto& catalog) {
        if (catalog.empty()) return std::string("No services connected yet.");
        std::string line = "Connected services: ";
        // The flag puts the separator before each entry but the first, so two services read "X
        // (a), Y (b)".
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
    system += language_directive(language);
    system += "\n\n";
    system += services_line;
    if (!previous.empty()) system += "\n\nPrevious user messages:\n" + previous;
    system += greeting_rules;
    Completion reply = co_await complete_with_model(state, std::move(system), content, EmptyAnswer::Conversation);
    emit_reply(events, reply.text, reply.usage);
}

// Re-reads the routed services' manifests and keeps what answered; a service that does not answer keeps
// its old entry.
boost::asio::awaitable<void> refresh_routed_services(AgentState& state, const std::vector<std::string>& ids) {
    // What the requests need is copied out first, so the catalog is not being read while the
    // network is awaited. Ids no longer in the catalog are skipped.
    std::vector<kivo::RegisteredCandidate> targets;
    state.read_catalog([&](const Catalog& catalog) {
        for (const auto& id : ids) {
            const auto it = catalog.find(id);
            if (it != catalog.end()) targets.push_back({it->second.id, it->second.base_url, it->second.source});
        }
        return 0;
    });
    if (targets.empty()) co_return;
    auto fresh = co_await kivo::fan_out_registered(std::move(targets));
    std::size_t stored = 0;
    {
        const std::unique_lock lock(state.kivo->catalog_mutex);
        for (auto& entry : fresh) {
            if (!entry) continue;
            mind_log()->debug("[registry] refreshed {} \u2014 manifest re-read on request ({} endpoints)", entry->id,
                              entry->endpoints.size());
            // The id is copied out before the call because the entry it belongs to is moved into
            // the map in that same call.
            std::string id = entry->id;
            state.kivo->catalog.insert_or_assign(std::move(id), std::move(*entry));
            ++stored;
        }
    }
    // Runs after the lock's scope has ended, so the catalog mutex is not held over the wait, and
    // only when an entry was replaced.
    if (stored > 0) co_await kivo::save_registry(*state.kivo);
}

boost::asio::awaitable<void> services_turn(AgentState& state, const EventSink& events, const MindTurnInput& input,
                                           const RouteOutcome& outcome) {
    // Comes before the refresh and the queries so that they find a current token where one can be
    // had. A failed login does not end the turn.
    co_await ensure_kivo_login(state);
    if (input.refresh_manifests) co_await refresh_routed_services(state, outcome.services);
    // Looked up now rather than taken from routing, since the awaits above leave time for the
    // catalog to change. The entries are copies in the order routing gave, and missing ids drop
    // out.
    std::vector<KivoServiceEntry> found = state.read_catalog([&](const Catalog& catalog) {
        std::vector<KivoServiceEntry> out;
        for (const auto& id : outcome.services) {
            if (const auto it = catalog.find(id); it != catalog.end()) out.push_back(it->second);
        }
        return out;
    });
    std::size_t withheld = 0;
    // The count tells the two empty cases below apart. Two routed services, both removed here,
    // give withheld = 2 and the demo notice. If one of them stays, it is queried and the removal
    // is not mentioned. If none was found at all, withheld is 0 and the turn is reported as
    // unanswerable.
    if (!input.demo_mode) {
        withheld = static_cast<std::size_t>(std::erase_if(found, [](const auto& e) { return kivo::service_fidelity(e); }));
    }
    if (!found.empty()) {
        co_await query_services(state, events, std::move(found), outcome.query, outcome.plan_usage, input.content,
                                input.language);
    } else if (withheld > 0) {
        mind_log()->warn("[mind] {} routed service(s) became non-routable between routing and lookup with Demo Mode off "
                         "\u2014 reporting nothing connected",
                         withheld);
        emit_demo_withheld(events, input.language);
    } else {
        mind_log()->warn("[mind] every routed service vanished from the registry between routing and lookup \u2014 "
                         "reporting the turn rather than answering it as chat");
        emit_turn_unanswerable(events, input.language);
    }
}

// Takes the sink and the input by value, so both live in this coroutine's frame through every wait
// and the helpers can hold references to them.
boost::asio::awaitable<void> run_turn(AgentState& state, EventSink events, MindTurnInput input) {
    mind_log()->debug("[mind] input: {} (mode={}, language={}, demo_mode={})",
                      log_excerpt(input.content, debug_excerpt_chars), log_excerpt(input.mode, 16),
                      input.language == Language::Spanish ? "es" : "en", input.demo_mode ? "true" : "false");
    // Done before the mode is looked at, so each kind of turn is remembered, and before the
    // branches that move the content away.
    state.remember_message(input.content);

    // A question about what the user has in front of them (a tab's report, with its local addresses
    // and page text) is for the chat's model only: neither a service's router nor a web search sees it,
    // and it needs no service to be reachable.
    if (input.mode == "chat") {
        // The context is joined to the question here only; the web and routed paths pass on the
        // content alone.
        const std::string asked = input.context.empty() ? std::move(input.content)
                                                        : std::move(input.content) + "\n\n" + input.context;
        co_await conversation(state, events, asked, input.language);
        co_return;
    }

    if (input.mode == "web") {
        std::string query = extract_keyword_query(input.content);
        const std::optional<std::string> selected = state.selected_model();
        auto read = [] { return platform::keychain_get("byok", "openrouter"); };
        // The keychain call may block, so it runs as a blocking job. Its result has three
        // outcomes: a key, no key stored, or a failed read. Only the first takes the user's own
        // key path.
        auto key = co_await base::run_blocking(std::move(read));
        if (key && *key) {
            // No selection and a selection of only white space both end in default_model. The
            // gateway path below receives the selection untouched instead.
            std::string model = selected ? std::string(base::trim_white_space(*selected)) : std::string();
            if (model.empty()) model = default_model;
            co_await web_search(state, std::move(events), std::move(input.content), std::move(query), std::move(model),
                                input.language);
            co_return;
        }
        if (!key) {
            mind_log()->warn("[mind:web] keychain unreadable ({}) \u2014 routing this turn to the operator tier",
                             key.error().message);
        }
        // The last argument is true when the keychain could not be read and false when it simply
        // holds no key, so the callee can tell the two apart.
        co_await run_gateway_web_turn(state, std::move(events), std::move(input.content), std::move(query), selected,
                                      input.language, !key.has_value());
        co_return;
    }

    // Any mode other than "chat" and "web" arrives here, unknown ones included. The input has not
    // been moved from on this path, so the cases may still use it.
    const RouteOutcome outcome = co_await route_turn(state, input.content, input.demo_mode);
    switch (outcome.kind) {
    case RouteOutcome::Kind::NoKivoService: emit_no_kivo_service(events, input.language); break;
    case RouteOutcome::Kind::Conversation: co_await conversation(state, events, input.content, input.language); break;
    case RouteOutcome::Kind::Unanswerable: emit_turn_unanswerable(events, input.language); break;
    case RouteOutcome::Kind::DemoWithheld: emit_demo_withheld(events, input.language); break;
    case RouteOutcome::Kind::Routed:
        co_await services_turn(state, events, input, outcome);
        break;
    }
}

}  // namespace

// Puts a label for the kind before the message: kind llm with "timeout" gives "LLM error:
// timeout".
std::string turn_error_text(const MindError& error) {
    std::string_view prefix;
    switch (error.kind) {
    case MindError::Kind::llm: prefix = "LLM error: "; break;
    case MindError::Kind::vexillor: prefix = "Vexillor error: "; break;
    case MindError::Kind::execution: prefix = "Execution error: "; break;
    case MindError::Kind::emit: prefix = "Emit error: "; break;
    case MindError::Kind::input: prefix = "Input error: "; break;
    case MindError::Kind::intent: prefix = "Intent error: "; break;
    case MindError::Kind::memory: prefix = "Memory error: "; break;
    }
    return std::string(prefix) + error.message;
}

boost::asio::awaitable<std::expected<void, MindError>> run_mind_turn(AgentState& state, EventSink events,
                                                                     MindTurnInput input) {
    std::string failure;
    try {
        auto turn = run_turn(state, std::move(events), std::move(input));
        // An asio awaitable starts its body only when awaited, so what run_turn throws comes out
        // here, inside the try.
        co_await std::move(turn);
        co_return std::expected<void, MindError>{};
    } catch (const std::exception& e) {
        // The text is copied because the exception object ends with the handler; logging and the
        // return follow outside it.
        failure = e.what();
    }
    mind_log()->error("[mind] the turn ended early: {}", failure);
    // Every caught exception is reported as kind execution, whatever part of the turn threw it.
    co_return std::unexpected(MindError{MindError::Kind::execution, std::move(failure)});
}

}  // namespace orvane::agent_runtime
