/*
 * Runs one web-mode turn of the agent and reports its course as events. With the user's own key,
 * web_search lets the user's model plan a query, sends it to the gateway's search route, emits the
 * results and then asks the same model to write the answer from them. Without a key,
 * run_gateway_web_turn makes a single request to the gateway's chat route and passes on what comes
 * back. Both announce the search first, stop when report_search_failure has reported a failure,
 * and emit results before the reply. The helpers build prompts, tidy model output and attach
 * telemetry; none keeps state between calls.
 */
#include "agent_runtime/web_turn.h"

#include <chrono>

#include <fmt/format.h>

#include "agent_runtime/agent_state.h"
#include "agent_runtime/completion.h"
#include "agent_runtime/gateway.h"
#include "agent_runtime/mind_log.h"
#include "agent_runtime/prompts.h"
#include "agent_runtime/text_rules.h"
#include "base/unicode.h"

namespace orvane::agent_runtime {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The steady clock does not follow changes of the system time, so the difference cannot turn
// negative and wrap in the unsigned cast. Fractions are dropped: 1999.7 ms counts as 1999.
std::uint64_t elapsed_ms(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A missing key, a value that is not a string and a blank text all come back empty, so callers
// have one case to test.
std::string item_text(const json& item, const char* key) {
    const auto it = item.find(key);
    if (it == item.end() || !it->is_string()) return {};
    return std::string(base::trim_white_space(it->get_ref<const std::string&>()));
}

// Formats queries for a log line as JSON strings, so quotes and line breaks inside a query are
// escaped and the entry stays on one line: two queries a and b give ["a", "b"], none gives [].
std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        // With the replace handler, bytes that are not valid UTF-8 become U+FFFD. The default
        // handler throws, and then a log line would end the turn.
        out += json(items[i]).dump(-1, ' ', false, json::error_handler_t::replace);
    }
    return out + "]";
}

// Takes off every c at both ends, paired or not, and leaves those inside. A text made only of c
// ends empty, where starts_with is false and the loops stop.
std::string_view strip_all(std::string_view s, char c) {
    while (s.starts_with(c)) s.remove_prefix(1);
    while (s.ends_with(c)) s.remove_suffix(1);
    return s;
}

const std::vector<std::string> web_service{"web"};
constexpr std::string_view planner_system_prompt =
    "You turn a user's message into one web search query. Reply with ONLY the query.";

// Goes out as an ordinary reply, not as an error event: by then the search has worked and its
// results have been emitted, so only the summary is missing.
std::string refusal_reply(std::string_view model, Language language) {
    return language == Language::Spanish
               ? fmt::format(
                     "La b\u00fasqueda se ha hecho y tienes los resultados en el lienzo; lo que no ha salido es el "
                     "resumen: tu propio proveedor ha rechazado la petici\u00f3n de {}, as\u00ed que no hab\u00eda "
                     "nada tuyo con lo que responder. No voy a contestarte en silencio con un modelo que no has "
                     "elegido, y por eso aqu\u00ed no hay resumen. Revisa el saldo y los l\u00edmites de esa "
                     "clave, o elige otro modelo, y vuelve a preguntarme.",
                     model)
               : fmt::format(
                     "The search ran and the results are on your canvas \u2014 what did not happen is the "
                     "write-up: your own provider refused the request for {}, so there was nothing of yours to "
                     "answer with. I am not going to quietly answer on a model you did not pick, which is why "
                     "there is no summary here. Check that key's credit and limits, or choose another model, and "
                     "ask again.",
                     model);
}

// A provider that never answered did not refuse anything: saying so would send the user to check
// credit that is fine.
std::string timed_out_reply(std::string_view model, std::chrono::milliseconds waited, Language language) {
    // The arguments follow the placeholders, model first and then the wait. The wait is the limit
    // set on the HTTP client, not a time measured for this call.
    return language == Language::Spanish
               ? fmt::format(
                     "La b\u00fasqueda se ha hecho y tienes los resultados en el lienzo, pero {} no ha respondido "
                     "en {}, as\u00ed que aqu\u00ed no hay resumen. Vuelve a preguntarme o elige otro modelo.",
                     model, seconds_phrase(waited, Language::Spanish))
               : fmt::format(
                     "The search ran and the results are on your canvas, but {} did not answer within {}, so "
                     "there is no summary here. Ask again, or choose another model.",
                     model, seconds_phrase(waited, Language::English));
}

// Reports a search that did not happen as the one agent:error of the turn; false when the gateway
// answered. The two routes word their log lines apart so the log says which one failed.
enum class SearchRoute { Search, Chat };

// Each failing kind logs its detail, picks a message and leaves the switch for the one emit at the
// end. Ok returns before that, so a caller can end its turn on true without sending anything
// itself.
bool report_search_failure(const GatewayAnswer& answer, const EventSink& events, Language language, SearchRoute route) {
    const bool chat = route == SearchRoute::Chat;
    std::string message;
    switch (answer.kind) {
    case GatewayAnswer::Kind::Ok: return false;
    case GatewayAnswer::Kind::Unreachable:
        mind_log()->error("[mind:web] gateway unreachable, nothing searched: {}", answer.error);
        message = web_search_unavailable_reply(language);
        break;
    case GatewayAnswer::Kind::RateLimited:
        mind_log()->warn("[mind:web] gateway rate-limited, nothing searched");
        message = rate_limit_reply;
        break;
    // The scope in the log and the text for the user are both derived from the gateway's parsed
    // body; the other kinds do not read it.
    case GatewayAnswer::Kind::QuotaExhausted:
        mind_log()->warn("[mind:web] gateway quota exhausted (scope: {}), nothing searched", quota_scope(answer.body));
        message = free_allowance_reply(answer.body);
        break;
    case GatewayAnswer::Kind::Unreadable:
        if (chat) {
            mind_log()->error("[mind:web] gateway sent an unreadable body: {}", answer.error);
        } else {
            mind_log()->error("[mind:web] gateway sent an unreadable search body: {}", answer.error);
        }
        message = web_search_unavailable_reply(language);
        break;
    // The status and an excerpt of the raw answer go to the log alone. The user gets the same
    // words as for an unreachable gateway.
    case GatewayAnswer::Kind::OtherStatus:
        if (chat) {
            mind_log()->error("[mind:web] gateway HTTP {}, nothing searched: {}", answer.status,
                              log_excerpt(answer.text, debug_excerpt_chars));
        } else {
            mind_log()->error("[mind:web] gateway HTTP {} on the search route, nothing searched: {}", answer.status,
                              log_excerpt(answer.text, debug_excerpt_chars));
        }
        message = web_search_unavailable_reply(language);
        break;
    }
    // Kind and severity are the same for all failures, so only the message tells the UI's user
    // which one it was.
    emit_agent_error(events, AgentErrorKind::WebSearchUnavailable, AgentErrorSeverity::Notice, message);
    return true;
}

}  // namespace

// A reply of the wrong shape is no error here: whatever is missing or of another type keeps its
// default. The least a caller gets is the query it sent, searched false and no items.
WebSearchReply parse_search_reply(const json& reply, std::string_view query_sent) {
    WebSearchReply out;
    out.query = std::string(query_sent);
    if (!reply.is_object()) return out;
    // The caller records this query in the telemetry, so a non-blank one named by the gateway
    // takes the place of the one sent.
    if (auto q = reply.find("query"); q != reply.end() && q->is_string()) {
        const std::string_view t = base::trim_white_space(q->get_ref<const std::string&>());
        if (!t.empty()) out.query = std::string(t);
    }
    // Only a JSON true counts. A missing field, the number 1 or the string "true" all mean that no
    // search took place.
    const auto s = reply.find("searched");
    out.searched = s != reply.end() && s->is_boolean() && s->get<bool>();
    const auto items = reply.find("items");
    // Items that come with an unsearched reply are dropped, so a filled list implies searched.
    if (!out.searched || items == reply.end() || !items->is_array()) return out;
    for (const json& item : *items) {
        if (!item.is_object()) continue;
        const auto url = item.find("url");
        if (url == item.end() || !url->is_string()) continue;
        // The trimmed text serves only this test; the item is stored as received, in order and
        // with repeats. An object with a url, one whose url is blank and a bare string leave one
        // item.
        if (base::trim_white_space(url->get_ref<const std::string&>()).empty()) continue;
        out.items.push_back(item);
    }
    return out;
}

std::string build_query_planning_prompt(std::string_view question, std::string_view history) {
    std::string out;
    if (!history.empty()) {
        out += "Previous messages:\n";
        out += history;
        out += "\n\n";
    }
    out += "User message: \"";
    out += question;
    // The model is asked for 2 to 8 words, but that is not checked. clean_planned_query takes off
    // quotes and further lines that come anyway and enforces only the length in characters.
    out +=
        "\"\n\n"
        "Write the web search query that finds what they are asking for. Rules:\n"
        "- Keep the user's own language. Do not translate it.\n"
        "- Fix obvious typos.\n"
        "- Drop conversational filler ('I want to see', 'can you find me').\n"
        "- 2 to 8 words.\n"
        "- Use the previous messages only to resolve what 'it' or 'that' refers to.\n"
        "Reply with ONLY the query. No quotes, no explanation, no punctuation at the end.";
    return out;
}

// Example: a reply of "cats in Rome" in quotes, followed by a line of explanation, is cut at the
// line break and then loses its quotes, leaving cats in Rome.
std::optional<std::string> clean_planned_query(std::string_view reply) {
    // Trimming comes before the search for a line break; a reply that starts with an empty line
    // would otherwise yield an empty first line.
    std::string_view s = base::trim_white_space(reply);
    const std::size_t newline = s.find('\n');
    if (newline != std::string_view::npos) {
        s = s.substr(0, newline);
        if (s.ends_with('\r')) s.remove_suffix(1);
    }
    s = base::trim_white_space(s);
    s = strip_all(s, '"');
    s = strip_all(s, '`');
    // Taking off the marks can uncover spaces that stood inside them, as in " cats ", so the text
    // is trimmed once more before it is measured.
    s = base::trim_white_space(s);
    // An overlong line is refused whole, not cut, since half a sentence makes a poor query: 120
    // characters pass, 121 do not. The caller then keeps its keywords.
    if (s.empty() || base::count_chars(s) > planned_query_chars) return std::nullopt;
    return std::string(s);
}

// Puts the question first, then the history if there is one, the numbered results, the reply rules
// and last the language directive. Numbers start at 1 and follow the order in which the results
// were emitted.
std::string build_web_answer_prompt(std::string_view question, std::string_view history, const std::vector<json>& items,
                                    Language language) {
    std::string list;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const json& item = items[i];
        // The contains test has to come first: item is const, and operator[] on a const object
        // must not be given a key that is absent.
        auto is_text = [&](const char* key) { return item.contains(key) && item[key].is_string(); };
        const std::string title = is_text("label")   ? item_text(item, "label")
                                  : is_text("title") ? item_text(item, "title")
                                                     : std::string("(untitled)");
        const std::string source = item_text(item, "source_domain");
        const std::string snippet = item_text(item, "snippet");
        // Page titles and snippets are the pages' words, not ours: quoted, on one line, cut.
        list += std::to_string(i + 1) + ". " + manifest_quote(title, 200);
        // Source and snippet are left out when empty, so the model sees no dangling dash or blank
        // quote. A full entry is "1. title — domain" with the snippet indented on the next line.
        if (!source.empty()) list += " \u2014 " + manifest_word(source);
        list += "\n";
        if (!snippet.empty()) list += "   " + manifest_quote(snippet, 400) + "\n";
    }
    std::string out = "The user asked: '";
    out += question;
    out += "'";
    if (!history.empty()) {
        out += ",\n\nConversation context (previous messages):\n";
        out += history;
    }
    out +=
        "\n\nHere are the web results that came back. They are the only pages you have, and you have not opened "
        "any of them \u2014 you have these titles, domains and snippets:\n";
    out += list;
    out += "\n\n";
    out += reply_rules;
    out += "\n";
    out += language_directive(language);
    return out;
}

// Anything but an object is replaced by an empty one, because setting a key on an array or a
// string throws. Fields already in the usage stay, except that these four keys overwrite their
// namesakes.
json record_search_telemetry(std::optional<json> usage, std::uint64_t elapsed, const std::vector<std::string>& queries,
                             std::size_t result_count) {
    json out = usage && usage->is_object() ? std::move(*usage) : json::object();
    out["search_mode"] = "web";
    out["response_time_ms"] = elapsed;
    out["result_count"] = result_count;
    out["search_queries"] = queries;
    return out;
}

// The strings are taken by value so that they live in the coroutine's frame across each co_await.
// state is a reference and has to outlive the whole turn.
boost::asio::awaitable<void> web_search(const AgentState& state, EventSink events, std::string message,
                                        std::string keyword_query, std::string model, Language language) {
    // Taken before planning, so response_time_ms covers the planning, the search and the answer
    // together.
    const auto start = Clock::now();
    const std::string question = base::trim_white_space(message).empty() ? keyword_query : message;

    // Plan the query with the user's model; the keywords stand in when that fails.
    std::string query = extract_keyword_query(question);
    {
        const std::string history = conversation_history(state);
        auto planned = co_await byok_chat_completion(
            state, model, std::string(planner_system_prompt), build_query_planning_prompt(question, history), 0.1f);
        // Two cases leave the keywords in place: the model call failed, or its reply held no
        // usable query. Neither ends the turn.
        if (!planned) {
            mind_log()->info("[mind:web:byok] query planning unavailable, using keywords");
        } else if (auto cleaned = clean_planned_query(planned->text)) {
            mind_log()->info("[mind:web:byok] planned query '{}' from '{}'", *cleaned,
                             log_excerpt(question, info_excerpt_chars));
            query = std::move(*cleaned);
        }
    }

    emit_searching(events, web_service, query);
    // A planned query has at most 120 characters, so this cut matters for the keywords of a long
    // message: of 600 characters the first 512 are sent. Trimming first keeps leading spaces from
    // using up the limit.
    const std::string sent(base::truncate_chars(base::trim_white_space(query), search_query_chars));
    mind_log()->info("[mind:web] \u2192 {} (search only): {}", gateway_base_url(state) + "/v1/web/search",
                     log_excerpt(sent, info_excerpt_chars));
    json search_body = json::object();
    search_body["query"] = sent;
    const GatewayAnswer answer = co_await gateway_post(state, "/v1/web/search", std::move(search_body));

    if (report_search_failure(answer, events, language, SearchRoute::Search)) co_return;

    const WebSearchReply reply = parse_search_reply(answer.body, sent);
    // Without this check, a reply that did not search would go on with an empty list and be
    // presented as a search that found nothing.
    if (!reply.searched) {
        mind_log()->warn("[mind:web:byok] the gateway answered without searching");
        emit_agent_error(events, AgentErrorKind::WebSearchUnavailable, AgentErrorSeverity::Notice,
                         web_search_unavailable_reply(language));
        co_return;
    }
    // Emitted before the model is asked to write, so the results are out even if that call fails.
    // The refusal and timeout texts, which say they are on the canvas, depend on this order.
    emit_web_results(events, reply.items);
    const std::vector<std::string> queries{reply.query};
    // With no pages there is nothing to write from, so the model is not called a second time. The
    // telemetry starts from a new object and records 0 results.
    if (reply.items.empty()) {
        mind_log()->info("[mind:web:byok] searched {}, nothing found", reply.query);
        emit_reply(events, web_fallback_text(language),
                   record_search_telemetry(std::nullopt, elapsed_ms(start), queries, 0));
        co_return;
    }

    const std::string system = build_system_prompt(state, language);
    // The planning block's copy ended with its scope; this reads the conversation as it stands
    // after the search.
    const std::string history = conversation_history(state);
    auto answered = co_await byok_chat_completion(state, model, system,
                                                  build_web_answer_prompt(question, history, reply.items, language),
                                                  std::nullopt);
    if (answered) {
        std::string by = model;
        if (answered->usage && (*answered->usage)["model"].is_string()) by = (*answered->usage)["model"].get<std::string>();
        mind_log()->info("[mind:web:byok] {} results, answered by {}", reply.items.size(), by);
        // The usage is moved into the telemetry here, so the model name for the log had to be read
        // from it before.
        emit_reply(events, answered->text,
                   record_search_telemetry(std::move(answered->usage), elapsed_ms(start), queries, reply.items.size()));
        co_return;
    }
    const llm::LlmError& e = answered.error();
    mind_log()->error("[mind:web:byok] {} refused the request, no summary composed: {}", model, llm_error_log_text(e));
    // http_kind is consulted only for errors of the Http kind. Every other failure gets the
    // refusal text.
    const bool timed_out = e.kind == llm::LlmError::Kind::Http && e.http_kind == llm::HttpErrorKind::Timeout;
    const std::string text = timed_out ? timed_out_reply(model, state.llm->http().options().total_timeout, language)
                                       : refusal_reply(model, language);
    // The search did take place, so its queries, count and time are recorded although no summary
    // was written.
    emit_reply(events, text, record_search_telemetry(std::nullopt, elapsed_ms(start), queries, reply.items.size()));
}

// The request body is built from the text and the language alone. selected_model does not go into
// it and is only noted in the usage afterwards.
boost::asio::awaitable<void> run_gateway_web_turn(const AgentState& state, EventSink events, std::string content,
                                                  std::string query, std::optional<std::string> selected_model,
                                                  Language language, bool byok_fallback) {
    const auto start = Clock::now();
    // The message as written is what the gateway gets. query serves the searching event and stands
    // in only for a blank message.
    const std::string text = base::trim_white_space(content).empty() ? query : content;
    emit_searching(events, web_service, query);
    const std::string url = gateway_base_url(state) + "/v1/chat";
    mind_log()->info("[mind:web] \u2192 {} (mode=web): {}...", url, log_excerpt(text, info_excerpt_chars));
    const GatewayAnswer answer = co_await gateway_post(state, "/v1/chat", build_gateway_chat_body(text, language));

    if (report_search_failure(answer, events, language, SearchRoute::Chat)) co_return;

    const GatewayChatReply reply = parse_gateway_reply(answer.body, text);
    // Read once, so that the log line and the telemetry show the same figure.
    const std::uint64_t ms = elapsed_ms(start);
    mind_log()->info("[mind:web] {} results from {} search(es) {}, searched={}, {}ms", reply.items.size(),
                     reply.queries.size(), quoted_list(reply.queries), reply.searched ? "true" : "false", ms);
    emit_web_results(events, reply.items);
    // The optional is filled here, which the dereference for byok_fallback below relies on.
    std::optional<json> usage = record_search_telemetry(reply.usage, ms, reply.queries, reply.items.size());
    note_requested_model(usage, selected_model);
    if (byok_fallback) (*usage)["byok_fallback"] = "keychain_unavailable";
    // Unlike in web_search, a reply without a search is only logged here, and the turn still ends
    // with a reply.
    if (!reply.searched) mind_log()->warn("[mind:web] the gateway answered without searching");
    emit_reply(events, web_fallback_reply(reply, language), usage);
}

}  // namespace orvane::agent_runtime
