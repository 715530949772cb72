/*
 * Decides which services a chat turn goes to. route_turn brings the catalog up to date, stops
 * early if there is nothing it may offer, asks the router model for a plan and checks the ids in
 * that plan against the catalog. When the reply cannot be parsed or none of its ids can be used,
 * keyword matches stand in, and failing those the searchable services. The catalog is reached
 * through read_catalog callbacks that hand back copies, so no reference into it is held while the
 * coroutine waits. With Demo Mode off, services with demonstration data are filtered at each of
 * these steps.
 */
#include "agent_runtime/routing.h"

#include <set>

#include "agent_runtime/agent_state.h"
#include "agent_runtime/completion.h"
#include "agent_runtime/mind_log.h"
#include "agent_runtime/prompts.h"
#include "agent_runtime/text_rules.h"
#include "base/json.h"
#include "base/unicode.h"
#include "kivo/discovery.h"
#include "kivo/identity.h"

namespace orvane::agent_runtime {
namespace {

using nlohmann::json;

// Items are JSON-quoted because ids can come from the model: a line break inside one is escaped
// and cannot split the log line.
std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += json(items[i]).dump(-1, ' ', false, json::error_handler_t::replace);
    }
    return out + "]";
}

// A service_fidelity result that tests true marks demonstration data, which is routable only in
// Demo Mode.
bool routable(const KivoServiceEntry& e, bool demo_mode) { return demo_mode || !kivo::service_fidelity(e); }

std::vector<std::string> routable_service_ids(const Catalog& catalog, bool demo_mode) {
    std::vector<std::string> ids;
    for (const auto& [id, e] : catalog) {
        if (routable(e, demo_mode)) ids.push_back(id);
    }
    return ids;
}


}  // namespace

std::string to_debug_string(const LlmPlan& plan) {
    return "LlmPlan { is_conversation: " + std::string(plan.is_conversation ? "true" : "false") +
           ", services: " + debug_list(plan.services) + ", query: " +
           json(plan.query).dump(-1, ' ', false, json::error_handler_t::replace) + ", plan_usage: " +
           (plan.plan_usage ? "Some(" + plan.plan_usage->dump() + ")" : std::string("None")) + " }";
}

// Gives nullopt only when the text is not JSON. JSON of another shape still makes a plan from the
// defaults: "[]" yields no conversation, no services and query "latest", which route_turn then
// takes to its salvage step.
std::optional<LlmPlan> parse_plan(std::string_view reply, std::optional<json> usage) {
    const std::string_view trimmed = base::trim_white_space(reply);
    std::string_view candidate = trimmed;
    // Taking the outermost braces drops prose or a code fence around the object: 'Sure:
    // {"services":[]} ok' is parsed as '{"services":[]}'. If no closing brace follows the opening
    // one, the whole trimmed text is tried.
    const std::size_t open = trimmed.find('{');
    const std::size_t close = trimmed.rfind('}');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
        candidate = trimmed.substr(open, close - open + 1);
    }
    auto value = base::parse_json(candidate);
    if (!value) {
        mind_log()->warn("[mind] failed to parse LLM plan: {} \u2014 response: {}", value.error().message,
                         log_excerpt(byte_excerpt(reply, plan_log_excerpt_bytes), plan_log_excerpt_bytes));
        return std::nullopt;
    }
    LlmPlan plan;
    // The same word the router rules prescribe for browsing, so a plan with no query browses.
    plan.query = "latest";
    if (value->is_object()) {
        const auto c = value->find("conversation");
        // Only a JSON true counts; the string "true" leaves the turn to be routed.
        plan.is_conversation = c != value->end() && c->is_boolean() && c->get<bool>();
        if (auto s = value->find("services"); s != value->end() && s->is_array()) {
            for (const json& id : *s) {
                if (id.is_string()) plan.services.push_back(id.get<std::string>());
            }
        }
        if (auto q = value->find("query"); q != value->end() && q->is_string()) plan.query = q->get<std::string>();
    }
    plan.plan_usage = std::move(usage);
    return plan;
}

// The pointers lead into the catalog, so they may be used only inside the read_catalog callback
// that supplied it; keyword_service_ids copies the ids out before its callback returns.
std::vector<const KivoServiceEntry*> match_catalog_keywords(const Catalog& catalog, std::string_view message) {
    const std::vector<std::string> words = message_words(message);
    std::vector<const KivoServiceEntry*> out;
    if (words.empty()) return out;
    std::set<std::string> seen;
    for (const auto& [id, entry] : catalog) {
        for (const std::string& keyword : entry.keywords) {
            // The keyword must be a prefix of the word, not the reverse: keyword "video" matches
            // the word "videos", but "videos" does not match "video".
            const bool hit = std::any_of(words.begin(), words.end(),
                                         [&](const std::string& w) { return w.starts_with(keyword); });
            if (!hit) continue;
            mind_log()->debug("[registry] keyword '{}' \u2192 {} ({})", keyword, id, entry.base_url);
            if (seen.insert(id).second) out.push_back(&entry);
            // One matching keyword settles the entry, so further hits add nothing.
            break;
        }
    }
    return out;
}

std::vector<std::string> keyword_service_ids(const AgentState& state, std::string_view message, bool demo_mode) {
    return state.read_catalog([&](const Catalog& catalog) {
        std::vector<std::string> ids;
        for (const KivoServiceEntry* e : match_catalog_keywords(catalog, message)) {
            if (routable(*e, demo_mode)) ids.push_back(e->id);
        }
        return ids;
    });
}

std::vector<std::string> searchable_service_ids(const AgentState& state, bool demo_mode) {
    return state.read_catalog([&](const Catalog& catalog) {
        std::vector<std::string> ids;
        for (const auto& [id, e] : catalog) {
            if (routable(e, demo_mode) && e.search) ids.push_back(id);
        }
        return ids;
    });
}

// Searchable services are a last resort, taken all together only when no keyword matches. The
// result is empty when neither kind exists among the routable entries.
std::vector<std::string> salvage_service_ids(const AgentState& state, std::string_view message, bool demo_mode) {
    auto ids = keyword_service_ids(state, message, demo_mode);
    if (ids.empty()) ids = searchable_service_ids(state, demo_mode);
    return ids;
}

// The message is taken by value so that it lives in the coroutine frame across the waits; state is
// a reference and must outlive the call.
boost::asio::awaitable<RouteOutcome> route_turn(const AgentState& state, std::string message, bool demo_mode) {
    // The first turns of a process restore the cache file and probe until a round reaches a service.
    co_await kivo::discover_if_due(*state.kivo);
    enum class Gate { Empty, Withheld, Open };
    struct Prepared {
        Gate gate = Gate::Open;
        std::size_t size = 0;
        std::vector<std::string> lines;
    };
    const Prepared prepared = state.read_catalog([&](const Catalog& catalog) {
        Prepared p;
        p.size = catalog.size();
        // Tested first because all_of is true for an empty range: with Demo Mode off, an empty
        // catalog would otherwise be reported as withheld.
        if (catalog.empty()) {
            p.gate = Gate::Empty;
            return p;
        }
        if (!demo_mode && std::all_of(catalog.begin(), catalog.end(),
                                      [](const auto& kv) { return kivo::service_fidelity(kv.second); })) {
            p.gate = Gate::Withheld;
            return p;
        }
        p.lines = router_catalog_lines(catalog, demo_mode);
        return p;
    });
    // Both closed gates return before the completion, so no model call is spent on a turn with
    // nothing to route to.
    if (prepared.gate == Gate::Empty) co_return RouteOutcome{RouteOutcome::Kind::NoKivoService, {}, {}, {}};
    if (prepared.gate == Gate::Withheld) {
        mind_log()->info(
            "[mind] all {} reachable service(s) carry demonstration data and Demo Mode is off \u2014 nothing to "
            "route to this turn",
            prepared.size);
        co_return RouteOutcome{RouteOutcome::Kind::DemoWithheld, {}, {}, {}};
    }

    const std::string prompt = build_router_prompt(prepared.lines, conversation_history(state), message);
    Completion reply = co_await complete_llm(state, std::string(router_model), std::string(router_system_prompt),
                                             prompt, router_temperature);

    std::optional<LlmPlan> plan = parse_plan(reply.text, std::move(reply.usage));
    if (!plan) {
        // Stands in for a reply that could not be parsed. Keywords are tried before small talk, so
        // a greeting that also names a service is routed; only a message with no keyword hit can
        // become conversation, and the rest go to the searchable services.
        LlmPlan fallback;
        fallback.query = extract_keyword_query(message);
        fallback.services = keyword_service_ids(state, message, demo_mode);
        if (fallback.services.empty()) {
            if (is_small_talk(message)) {
                fallback.is_conversation = true;
                fallback.query.clear();
            } else {
                fallback.services = searchable_service_ids(state, demo_mode);
            }
        }
        plan = std::move(fallback);
    }
    mind_log()->info("[mind] LLM plan: {}", to_debug_string(*plan));
    if (plan->is_conversation) co_return RouteOutcome{RouteOutcome::Kind::Conversation, {}, {}, {}};

    std::vector<std::string> unknown, withheld, resolved;
    // The ids are checked against the catalog as it stands after the wait for the model, not as it
    // was when the prompt was built. This also catches ids the model made up.
    state.read_catalog([&](const Catalog& catalog) {
        for (const std::string& id : plan->services) {
            const auto it = catalog.find(id);
            if (it == catalog.end()) {
                unknown.push_back(id);
            } else if (!demo_mode && kivo::service_fidelity(it->second)) {
                withheld.push_back(id);
            } else {
                resolved.push_back(id);
            }
        }
        return 0;
    });
    if (!unknown.empty()) {
        const auto ids = state.read_catalog([&](const Catalog& c) { return routable_service_ids(c, demo_mode); });
        mind_log()->warn("[mind] router named {} service id(s) this catalog does not have: {} (resolved: {}, catalog: {})",
                         unknown.size(), debug_list(unknown), debug_list(resolved), debug_list(ids));
    }
    if (!withheld.empty()) {
        mind_log()->info("[mind] router named {}, which this catalog has but Demo Mode withholds \u2014 not querying them",
                         debug_list(withheld));
    }
    // One usable id is enough. If the plan names "orvane" and "videos" and only the first is in
    // the catalog, the turn goes to "orvane" alone and the other is just logged.
    if (!resolved.empty()) {
        co_return RouteOutcome{RouteOutcome::Kind::Routed, std::move(resolved), plan->query, plan->plan_usage};
    }

    // Also reached when the plan listed no services at all, not only when its ids were rejected.
    auto salvaged = salvage_service_ids(state, message, demo_mode);
    if (!salvaged.empty()) {
        mind_log()->info("[mind] routing miss salvaged onto {}", debug_list(salvaged));
        // The router's query is kept even though its services were not, unless it is blank; then
        // one is drawn from the message.
        std::string query = base::trim_white_space(plan->query).empty() ? extract_keyword_query(message) : plan->query;
        co_return RouteOutcome{RouteOutcome::Kind::Routed, std::move(salvaged), std::move(query), plan->plan_usage};
    }
    const std::size_t size = state.read_catalog([](const Catalog& c) { return c.size(); });
    mind_log()->warn(
        "[mind] routing miss and nothing to salvage with \u2014 no keyword match and no searchable service in a "
        "catalog of {} \u2014 reporting the turn as unanswerable",
        size);
    if (demo_mode) co_return RouteOutcome{RouteOutcome::Kind::Unanswerable, {}, {}, {}};
    // Repeats the salvage as if Demo Mode were on, purely to choose the outcome. If the only
    // searchable service holds demonstration data, the first attempt finds nothing and this one
    // finds it, so the turn ends as DemoWithheld; if both find nothing, it is Unanswerable.
    auto would_serve = salvage_service_ids(state, message, true);
    if (!would_serve.empty()) {
        mind_log()->info(
            "[mind] nothing routable with Demo Mode off, but {} would have served this turn \u2014 reporting it as "
            "nothing connected rather than as a question no service covers",
            debug_list(would_serve));
        co_return RouteOutcome{RouteOutcome::Kind::DemoWithheld, {}, {}, {}};
    }
    co_return RouteOutcome{RouteOutcome::Kind::Unanswerable, {}, {}, {}};
}

}  // namespace orvane::agent_runtime
