/*
 * Answers a routed request: query_services asks the chosen KIVO services, judges the language of
 * each reply, sends a panel event for each service that returned items, then has the model write
 * from a prompt built out of the same replies. The order is fixed, and the turn ends early with a
 * set notice when no service has items or a panel cannot be delivered. first_collection decides
 * what counts as having items for the totals, the panels and the prompt, so the three agree. The
 * other helpers turn replies, catalog entries and usage into text or JSON and keep no state.
 */
#include "agent_runtime/services_branch.h"

#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent_runtime/agent_state.h"
#include "agent_runtime/completion.h"
#include "agent_runtime/json_numbers.h"
#include "agent_runtime/kivo_login.h"
#include "agent_runtime/mind_log.h"
#include "agent_runtime/prompts.h"
#include "base/unicode.h"
#include "kivo/query.h"

namespace orvane::agent_runtime {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// How much of one service's reply reaches the prompt; the whole reply goes to its panel.
constexpr std::size_t prompt_items = 3;
// Also the limit for each featured label in service_block; snippet_chars likewise limits each meta
// value, not the bracketed list as a whole.
constexpr std::size_t title_chars = 100;
constexpr std::size_t snippet_chars = 60;
constexpr std::size_t meta_values = 3;
constexpr std::size_t featured_count = 3;

std::string join(const std::vector<std::string>& parts, std::string_view sep) { return fmt::to_string(fmt::join(parts, sep)); }

// Each text through `f`, joined.
template <typename F>
std::string join_mapped(const std::vector<std::string>& parts, std::string_view sep, F f) {
    std::vector<std::string> mapped;
    mapped.reserve(parts.size());
    for (const auto& p : parts) mapped.push_back(f(p));
    return join(mapped, sep);
}

// For the debug log only; the searching event carries the bare ids. Any source other than Pelorin
// prints as "ext", so an external entry with id "news" gives "news(ext)".
std::string searching_label(const kivo::KivoServiceEntry& e) {
    return e.id + "(" + (e.source == ServiceSource::Pelorin ? "pelorin" : "ext") + ")";
}

std::string debug_list(const std::vector<std::string>& items) {
    return "[" +
           join_mapped(items, ", ",
                       [](const std::string& i) {
                           // Dumping as JSON quotes and escapes the text. With the replace
                           // handler, invalid UTF-8 becomes a replacement character; the default
                           // handler would throw, and a log line would end the turn.
                           return json(i).dump(-1, ' ', false, json::error_handler_t::replace);
                       }) +
           "]";
}

// Strings come back without the quotes that dump would add. Numbers, arrays and objects become
// compact JSON, so 42 gives "42" and a list gives its bracketed form.
std::string value_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_null()) return "null";
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

double number_or_zero(const json& usage, const char* key) {
    const auto it = usage.find(key);
    return it != usage.end() && it->is_number() ? it->get<double>() : 0.0;
}

// A missing key, or a value non_negative_integer does not accept, counts as zero, so incomplete
// usage from one call does not stop the merge.
std::uint64_t count_or_zero(const json& usage, const char* key) {
    const auto it = usage.find(key);
    return it != usage.end() ? non_negative_integer(*it).value_or(0) : 0;
}

// True for exactly the two outcomes that language_fact_text puts into words. Keep the two in step:
// the prompt's explanatory note is switched on by this test, and the facts it explains are written
// by that function.
bool off_language(const kivo::LanguageOutcome& fact) {
    return std::holds_alternative<kivo::Fallback>(fact) || std::holds_alternative<kivo::Unsupported>(fact);
}

// With items served in "en" when "es" was requested, a Fallback gives " (content_language=en,
// requested=es, service_declares_requested=yes)". Unsupported ends in "no" and may not know the
// served language. The other outcomes add nothing, so the model is told of a mismatch only when
// one was established.
std::string language_fact_text(const kivo::LanguageOutcome& fact) {
    if (const auto* f = std::get_if<kivo::Fallback>(&fact)) {
        return fmt::format(" (content_language={}, requested={}, service_declares_requested=yes)", f->served.str(),
                           f->requested.str());
    }
    if (const auto* u = std::get_if<kivo::Unsupported>(&fact)) {
        return fmt::format(" (content_language={}, requested={}, service_declares_requested=no)",
                           u->served ? u->served->str() : std::string("unknown"), u->requested.str());
    }
    return {};
}

// One item's line in the prompt, or nothing when the item has no usable title. Outside text is quoted
// and cut so that it reads as data.
std::optional<std::string> item_line(const json& item, const kivo::KivoServiceEntry& entry) {
    const kivo::KivoPreviewFields* preview = entry.search && entry.search->preview_fields
                                                 ? &*entry.search->preview_fields
                                                 : nullptr;
    std::optional<std::string> title;
    if (preview != nullptr) {
        title = lookup_item_path(item, preview->title);
        // A declared title path that leads to an empty string drops the item. A path that leads
        // nowhere leaves title unset, and the generic keys below are tried instead.
        if (title && title->empty()) return std::nullopt;
    }
    if (!title) {
        if (!item.is_object()) return std::nullopt;
        // The order is the preference. Values that are not strings are passed over, and the first
        // string found ends the search even when it is empty, which then drops the item.
        for (const char* key : {"label", "title", "name", "subject"}) {
            const auto it = item.find(key);
            if (it != item.end() && it->is_string()) {
                title = it->get<std::string>();
                break;
            }
        }
        if (!title || title->empty()) return std::nullopt;
    }
    std::string line = "\n  - " + manifest_quote(*title, title_chars);
    if (preview != nullptr) {
        if (!preview->snippet.empty()) {
            if (auto snippet = lookup_item_path(item, preview->snippet)) {
                line += " \u2014 " + (snippet->empty() ? std::string() : manifest_quote(*snippet, snippet_chars));
            }
        }
        const auto meta = item_meta_values(item, preview->meta, meta_values);
        if (!meta.empty()) {
            line += " [" +
                    join_mapped(meta, ", ", [](const std::string& m) { return manifest_quote(m, snippet_chars); }) +
                    "]";
        }
    }
    return line;
}

}  // namespace

// Explains the keys written by language_fact_text, so a renamed key has to change in both places.
// The trailing space matters because reply_rules is appended directly after it. The extern
// declaration in the header gives this const external linkage; without it the name would be local
// to this source file.
const std::string_view content_language_note =
    "One or more service blocks carry a (content_language=\u2026) fact. It means that service's items are NOT in the "
    "user's language: `content_language` is the language those items are actually written in, `requested` is the "
    "language the user asked for, and `service_declares_requested` says whether that service can serve the "
    "requested language at all (no = it has no content in that language; yes = it has some, but not here). Where "
    "you cite items from such a service, say in your own words which language that content is in, as part of your "
    "answer. Never present those items as if they were in the user's language. Quote their titles exactly as they "
    "are \u2014 do not translate them. ";

// Sent as it stands, with no model call. Every language other than Spanish gets the English text.
// The views refer to string literals, so they stay valid for the whole run.
std::string_view nothing_found_reply(Language language) {
    return language == Language::Spanish
               ? "S\u00ed lo he buscado: los servicios han respondido y ninguno ten\u00eda nada que coincida, as\u00ed "
                 "que no hay nada que mostrarte ni nada que pueda resumir. Prefiero dec\u00edrtelo antes que "
                 "rellenar el hueco de memoria. Prueba con otras palabras, o p\u00eddeme algo parecido y vamos "
                 "acotando."
               : "I did search for that \u2014 the services answered and none of them had anything matching, so "
                 "there is nothing to show you and nothing for me to summarise. I'd rather say that than fill the "
                 "gap from memory. Try different words, or ask for something near it and we can narrow down from "
                 "there.";
}

std::string_view results_not_shown_reply(Language language) {
    return language == Language::Spanish
               ? "Los servicios han respondido con datos y no he conseguido llevarlos al lienzo: no hay nada en "
                 "pantalla y no voy a describirte resultados que no puedes ver. El fallo es m\u00edo, no tuyo. "
                 "Vuelve a preguntarme y lo intento otra vez."
               : "The services answered with data, and I couldn't get it onto the canvas \u2014 so there is "
                 "nothing on screen, and I'm not going to describe results you can't see. That's a fault on my "
                 "side, not yours. Ask again and I'll retry it.";
}

// The order of item_array_keys decides, not the array sizes: an empty array under an earlier key
// is passed over in favour of a filled one under a later key. The result points into `data`, so it
// is valid only while that object lives unchanged.
const json* first_collection(const json& data) {
    if (!data.is_object()) return nullptr;
    for (const std::string_view key : kivo::item_array_keys) {
        const auto it = data.find(key);
        if (it != data.end() && it->is_array() && !it->empty()) return &*it;
    }
    return nullptr;
}

// Leading "$." marks go first, then everything from the first "|", then outer white space. For
// {"author":{"name":"Ana"}}, the path "$.author.name|x" becomes "author.name", steps into author,
// then name, and gives "Ana".
std::optional<std::string> lookup_item_path(const json& item, std::string_view path) {
    while (path.starts_with("$.")) path.remove_prefix(2);
    path = path.substr(0, path.find('|'));
    path = base::trim_white_space(path);
    const json* current = &item;
    for (;;) {
        const std::size_t dot = path.find('.');
        const std::string_view piece = path.substr(0, dot);
        // Arrays stop the walk too: there is no index syntax, so "tags.0" gives nothing when tags
        // is a list.
        if (!current->is_object()) return std::nullopt;
        const auto it = current->find(piece);
        if (it == current->end()) return std::nullopt;
        current = &*it;
        if (dot == std::string_view::npos) break;
        path.remove_prefix(dot + 1);
    }
    return value_text(*current);
}

// Missing and empty values do not use up a place. With n = 3 and five paths of which only the
// second is missing, the result holds the values of the first, third and fourth.
std::vector<std::string> item_meta_values(const json& item, const std::vector<std::string>& paths, std::size_t n) {
    std::vector<std::string> out;
    for (const auto& path : paths) {
        if (out.size() >= n) break;
        auto v = lookup_item_path(item, path);
        if (v && !v->empty()) out.push_back(std::move(*v));
    }
    return out;
}

std::vector<std::string> featured_labels(const std::vector<json>& featured, std::size_t n) {
    std::vector<std::string> out;
    for (const json& f : featured) {
        if (out.size() >= n) break;
        if (!f.is_object()) continue;
        const auto label = f.find("label");
        // title is consulted only when the label key is absent. An entry whose label is present
        // but not a string is left out, and does not count towards n.
        const auto chosen = label != f.end() ? label : f.find("title");
        if (chosen != f.end() && chosen->is_string()) out.push_back(chosen->get<std::string>());
    }
    return out;
}

// The visitor has one overload for each outcome and no catch-all, so an outcome type added to the
// variant fails to compile here until it is given a state name.
json language_fact_json(const kivo::LanguageOutcome& fact) {
    struct Visitor {
        json operator()(const kivo::NotNegotiated&) const { return {{"state", "not_negotiated"}}; }
        json operator()(const kivo::AsRequested& o) const {
            return {{"state", "as_requested"}, {"served", o.served.str()}};
        }
        json operator()(const kivo::Fallback& o) const {
            return {{"state", "fallback"}, {"requested", o.requested.str()}, {"served", o.served.str()}};
        }
        json operator()(const kivo::Unsupported& o) const {
            // served is written as null when the language is unknown, so the key is present in
            // either case. Both branches are wrapped in json because the conditional needs one
            // common type.
            return {{"state", "unsupported"},
                    {"requested", o.requested.str()},
                    {"served", o.served ? json(o.served->str()) : json(nullptr)}};
        }
        json operator()(const kivo::Unknown& o) const {
            return {{"state", "unknown"}, {"requested", o.requested.str()}};
        }
    };
    return std::visit(Visitor{}, fact);
}

json build_panel_record(const ServiceResult& result, bool success, const std::optional<std::string>& mark_url) {
    const kivo::KivoServiceEntry& e = result.entry;
    // nlohmann::json reads a braced list of pairs that each start with a string as an object. The
    // reply goes in whole, unlike the prompt, which takes at most three items.
    json record = {{"action", e.id},
                   {"service", e.id},
                   {"success", success},
                   {"data", result.data},
                   {"error", nullptr},
                   {"hints", e.hints},
                   {"language", language_fact_json(result.language)}};
    // Optional fields are added only when they have a value, so the receiver sees a missing key,
    // not a null.
    if (e.publisher) record["publisher"] = *e.publisher;
    if (e.navigation) record["navigation"] = *e.navigation;
    if (e.i18n) record["i18n"] = *e.i18n;
    if (!e.languages.empty()) record["content_languages"] = e.languages;
    if (mark_url) record["mark_url"] = *mark_url;
    return record;
}

std::string service_block(const ServiceResult& result, std::string_view query) {
    const kivo::KivoServiceEntry& e = result.entry;
    std::string out = "\n" + manifest_word(e.name) + " (" + manifest_word(e.category) + "):";
    if (const json* items = first_collection(result.data)) {
        // The presence of this key is what counts, whatever its value. The items are then
        // described as the latest ones, so that the model does not present them as matches for the
        // query.
        if (result.data.contains("_fallback_latest")) {
            out += fmt::format(" no exact matches for '{}' \u2014 showing their latest items instead:", query);
        } else {
            // The full array size, not the number of lines below: twelve items read "12 items
            // found." followed by at most three lines.
            out += fmt::format(" {} items found.", items->size());
        }
        out += language_fact_text(result.language);
        // The limit applies to positions. An untitled item among the first three is skipped and
        // the fourth does not take its place.
        for (std::size_t i = 0; i < items->size() && i < prompt_items; ++i) {
            if (auto line = item_line((*items)[i], e)) out += *line;
        }
        return out;
    }
    // Without items the block offers what the service covers and features, which gives the model
    // something to suggest. No language fact is written here, and query_services relies on that
    // when it decides on the note.
    out += fmt::format(" no matches for '{}'.", query);
    if (!e.content_taxonomy.empty()) {
        out += " This service covers: " +
               join_mapped(e.content_taxonomy, ", ", [](const std::string& t) { return manifest_word(t); }) + ".";
    }
    const auto labels = featured_labels(e.featured, featured_count);
    if (!labels.empty()) {
        out += " Featured right now: " +
               join_mapped(labels, "; ", [](const std::string& l) { return manifest_quote(l, title_chars); }) + ".";
    }
    return out;
}

std::optional<json> merge_kivo_usage(std::optional<json> answer, const std::optional<json>& plan,
                                     std::uint64_t elapsed_ms, std::size_t result_count,
                                     const std::vector<std::string>& services, std::string_view query) {
    // Without a usage object from the answer there is nothing to extend: the result is empty, and
    // the plan's counts and the telemetry are dropped with it.
    if (!answer || !answer->is_object()) return std::nullopt;
    json& u = *answer;
    if (plan && plan->is_object()) {
        const std::uint64_t prompt = count_or_zero(u, "prompt_tokens") + count_or_zero(*plan, "prompt_tokens");
        const std::uint64_t completion = count_or_zero(u, "completion_tokens") +
                                         count_or_zero(*plan, "completion_tokens");
        const double cost = number_or_zero(u, "cost_usd") + number_or_zero(*plan, "cost_usd");
        u["prompt_tokens"] = prompt;
        u["completion_tokens"] = completion;
        // Recomputed from the sums instead of adding the reported totals. An answer of 800 + 200
        // tokens and a plan of 100 + 20 give 900 prompt, 220 completion and 1120 in total.
        u["total_tokens"] = prompt + completion;
        u["cost_usd"] = cost;
        u["llm_calls"] = 2;
    } else {
        u["llm_calls"] = 1;
    }
    u["search_mode"] = "kivo";
    u["response_time_ms"] = elapsed_ms;
    u["result_count"] = result_count;
    u["services_called"] = services;
    u["pages_crawled"] = 0;
    u["search_queries"] = json::array({std::string(query)});
    return answer;
}

// A coroutine: the by-value parameters live in its frame across every co_await, but state and
// events are references, so the caller must keep both alive until it finishes.
boost::asio::awaitable<void> query_services(AgentState& state, const EventSink& events,
                                            std::vector<kivo::KivoServiceEntry> entries, std::string query,
                                            std::optional<json> plan_usage, std::string message, Language language) {
    // Covers the token, the services, the marks and the model call. The router's call is already
    // over, so its time is not in response_time_ms although its tokens are added.
    const auto started = Clock::now();
    std::vector<std::string> labels, ids;
    for (const auto& e : entries) {
        labels.push_back(searching_label(e));
        ids.push_back(e.id);
    }
    mind_log()->debug("[mind] searching: {}", debug_list(labels));
    // Sent before the first co_await, so the search is announced before any waiting on the
    // network.
    emit_searching(events, ids, query);

    std::string token = co_await kivo_session_token(state);
    std::optional<kivo::LanguagePreferences> preferences;
    if (auto p = kivo::language_preferences_from(language == Language::Spanish ? "es" : "en"))
        preferences = std::move(*p);

    auto answers = co_await kivo::query_services(entries, query, std::move(token), preferences);
    // A moved-from string has unspecified contents. Clearing it leaves the token variable empty
    // for the rest of this long-lived frame.
    token.clear();

    std::vector<ServiceResult> results;
    results.reserve(answers.size());
    for (auto& a : answers) {
        // The language reported with the answer wins; a string under "lang" in the body is used
        // only when there is none.
        std::optional<std::string> served = a.content_language;
        if (!served && a.body.is_object()) {
            const auto lang = a.body.find("lang");
            if (lang != a.body.end() && lang->is_string()) served = lang->get<std::string>();
        }
        std::optional<std::vector<kivo::LangTag>> declared = kivo::accept_language_tags(a.entry.languages);
        // An empty list is turned into "nothing declared", so a service that lists no languages is
        // not judged as one that declares an empty set.
        if (declared->empty()) declared.reset();
        auto fact = kivo::check_response_language(preferences,
                                                  served ? std::optional<std::string_view>(*served) : std::nullopt,
                                                  declared);
        if (off_language(fact)) {
            mind_log()->debug("[mind] {} answered in another language: {}", a.entry.id, kivo::debug_text(fact));
        }
        // Moves the entry and the fact out of the answer, so the log line above, which reads both,
        // has to come first.
        results.push_back(ServiceResult{std::move(a.entry), std::move(a.body), std::move(fact)});
    }

    std::vector<kivo::KivoServiceEntry> with_items;
    std::size_t result_count = 0;
    for (const auto& r : results) {
        if (const json* items = first_collection(r.data)) {
            // Copied, because results still needs the entry for the panel and the prompt, while
            // with_items is moved into resolve_marks.
            with_items.push_back(r.entry);
            result_count += items->size();
        }
    }
    // Ends the turn before the model is asked, so no reply is composed from an empty set of data.
    if (with_items.empty()) {
        mind_log()->info(
            "[mind] {} service(s) answered with no items for '{}' \u2014 reporting the turn rather than "
            "composing a reply",
            results.size(), log_excerpt(query, info_excerpt_chars));
        emit_agent_error(events, AgentErrorKind::NothingFound, AgentErrorSeverity::Notice,
                         nothing_found_reply(language));
        co_return;
    }

    std::map<std::string, std::string> marks;
    for (auto& m : co_await kivo::resolve_marks(*state.kivo, std::move(with_items))) {
        // Services without a mark have no element here, and their panel record simply lacks
        // mark_url.
        if (m) marks.insert_or_assign(std::move(m->first), std::move(m->second));
    }

    std::vector<std::string> unshown;
    for (const auto& r : results) {
        const json* items = first_collection(r.data);
        if (items == nullptr) continue;
        const auto error = r.data.find("error");
        // Only a string under "error" counts as failure. The reply still gets its panel, since it
        // has items. The find needs no type check: non-null items mean that the data is an object.
        const bool success = !(error != r.data.end() && error->is_string());
        mind_log()->debug("[mind] emitting {} \u2192 {} items", r.entry.id, items->size());
        const auto mark = marks.find(r.entry.id);
        json record = build_panel_record(r, success,
                                         mark != marks.end() ? std::optional<std::string>(mark->second) : std::nullopt);
        json payload = json::object();
        payload["results"] = json::array({std::move(record)});
        // A returned value is the delivery failure. The loop carries on, so the remaining services
        // still get their panels and all failures are named together afterwards.
        if (auto failed = try_emit(events, "agent:action_result", std::move(payload))) {
            mind_log()->error("[mind] {} fetched {} items and the panel event could not be delivered: {}", r.entry.id,
                              items->size(), *failed);
            unshown.push_back(r.entry.id);
        }
    }
    // One undelivered panel is enough to stop here, before the model can describe items that are
    // not on screen.
    if (!unshown.empty()) {
        mind_log()->error("[mind] reporting the turn as unshown \u2014 no panel for: {}", join(unshown, ", "));
        emit_agent_error(events, AgentErrorKind::ResultsNotShown, AgentErrorSeverity::Error,
                         results_not_shown_reply(language));
        co_return;
    }

    std::string data_text;
    std::vector<std::string> external;
    bool note = false;
    // Services without items are included too, so the model can mention what they cover.
    for (const auto& r : results) {
        data_text += service_block(r, query);
        if (r.entry.source == ServiceSource::External) {
            external.push_back(manifest_word(r.entry.name) + " [" + manifest_word(r.entry.base_url) + "]");
        }
        // The items test matters: service_block writes the language fact only for a reply with
        // items, and the note would otherwise explain a fact that is not in the prompt.
        note = note || (first_collection(r.data) != nullptr && off_language(r.language));
    }
    if (!external.empty()) data_text += "\n\n(Data from external KIVO services: " + join(external, ", ") + ")";

    const std::string previous = conversation_history(state);
    const std::string context = previous.empty() ? std::string()
                                                 : ",\n\nConversation context (previous messages):\n" + previous;
    std::string prompt = "The user asked: '" + message + "'" + context +
                         "\n\nHere is the data the services returned. It is the only data you have:\n" + data_text +
                         "\n\n" + (note ? std::string(content_language_note) : std::string()) +
                         std::string(reply_rules) + "\n\n" + std::string(language_directive(language));
    std::string system = build_system_prompt(state, language);
    Completion reply = co_await complete_with_model(state, std::move(system), std::move(prompt));

    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    // ids holds every service asked, including those that returned nothing, while result_count
    // covers all items found, not just the lines shown to the model.
    auto usage = merge_kivo_usage(std::move(reply.usage), plan_usage, static_cast<std::uint64_t>(elapsed), result_count,
                                  ids, query);
    emit_reply(events, reply.text, usage);
}

}  // namespace orvane::agent_runtime
