/*
 * Builds the JSON events of an agent turn and holds the fixed replies in English and Spanish. The
 * emit functions shape a payload and pass it through send to try_emit, the one place where the
 * sink is called and its failures are caught. A lost event therefore does not interrupt the turn,
 * and only a direct caller of try_emit learns the reason. Errors share one path: a specific
 * emitter picks kind, severity and reply, and emit_agent_error turns them into strings.
 */
#include "agent_runtime/agent_events.h"

#include "agent_runtime/gateway.h"
#include "agent_runtime/mind_log.h"
#include "base/unicode.h"

namespace orvane::agent_runtime {
namespace {

using nlohmann::json;

// Drops the reason on purpose: use it for events whose loss must not change the turn, and call
// try_emit where the outcome matters.
void send(const EventSink& sink, std::string_view event, json payload) { (void)try_emit(sink, event, std::move(payload)); }

}  // namespace

// Three failures end as a reason: no sink, a sink that answers false, and a sink that throws a
// std::exception. Exceptions of other types pass through. The payload is moved into the sink, so a
// caller that wants to retry must keep its own copy.
std::optional<std::string> try_emit(const EventSink& sink, std::string_view event, json payload) {
    if (!sink) return std::string("no window to send events to");
    try {
        if (!sink(event, std::move(payload))) return std::string("the application has closed");
    } catch (const std::exception& e) {
        // A refused event is dropped; the turn goes on as if it had been sent.
        mind_log()->debug("[mind] event {} not delivered: {}", event, e.what());
        // The text is copied because what() belongs to the exception, which ends with this
        // handler.
        return std::string(e.what());
    }
    return std::nullopt;
}

// These strings go out as "kind" in agent:error, so changing one changes what listeners receive.
// The switch has no default, which lets compilers warn when a new enumerator lacks a case.
std::string_view to_string(AgentErrorKind kind) {
    switch (kind) {
    case AgentErrorKind::ServicesUnreachable: return "services_unreachable";
    case AgentErrorKind::WebSearchUnavailable: return "web_search_unavailable";
    case AgentErrorKind::NoServiceCanAnswer: return "no_service_can_answer";
    case AgentErrorKind::NoConnectedAccount: return "no_connected_account";
    case AgentErrorKind::NothingFound: return "nothing_found";
    case AgentErrorKind::ResultsNotShown: return "results_not_shown";
    }
    // Reached only by a value outside the named enumerators.
    return "no_service_can_answer";
}

std::string_view to_string(AgentErrorSeverity severity) {
    return severity == AgentErrorSeverity::Error ? "error" : "notice";
}

// For a turn where services were reachable but none fits the question. Like the other replies it
// returns a view of a string literal, which stays valid for the whole run.
std::string_view unanswerable_reply(Language language) {
    return language == Language::Spanish
               ? "Lo he entendido como una pregunta de verdad, no como charla, pero ninguno de los servicios de datos "
                 "que puedo alcanzar ahora mismo cubre eso: no se ha buscado nada y prefiero dec\u00edrtelo antes que "
                 "responder de memoria. Si dices qu\u00e9 tipo de cosa quieres (noticias, v\u00eddeos, m\u00fasica, "
                 "mensajes, movimientos) suelo dar con el servicio adecuado."
               : "I read that as a real question rather than small talk, but none of the data services I can reach "
                 "right now covers it \u2014 so nothing was searched, and I'd rather say that than answer from "
                 "memory. Naming the kind of thing you want (news, videos, music, messages, transactions) usually "
                 "gets me to the right service.";
}

// Says the connection failed, not that results were empty, and so invites the user to ask again
// unchanged.
std::string_view no_service_reply(Language language) {
    return language == Language::Spanish
               ? "Ahora mismo no he podido conectar con ninguno de tus servicios de datos, as\u00ed que todav\u00eda "
                 "no tengo con qu\u00e9 responder: la conexi\u00f3n se agot\u00f3, no es que no hubiera resultados. Tu "
                 "pregunta est\u00e1 bien; vuelve a enviarla y lo intento de nuevo."
               : "I couldn't reach any of your data services just now, so I have nothing to answer this with yet "
                 "\u2014 the connection to them timed out rather than coming back empty. Your question is fine; ask "
                 "it again and I'll retry the connection.";
}

// For Demo Mode off with no account connected; the text offers both ways out, connecting an
// account or turning Demo Mode back on.
std::string_view demo_withheld_reply(Language language) {
    return language == Language::Spanish
               ? "El Modo Demo est\u00e1 desactivado, as\u00ed que solo consulto servicios con datos reales, y "
                 "todav\u00eda no has conectado ninguna cuenta: no hay nada tuyo que pueda leer. No se ha buscado "
                 "nada y prefiero dec\u00edrtelo antes que responder de memoria. Conecta una cuenta para ver tus "
                 "propios datos, o vuelve a activar el Modo Demo en Ajustes para explorar Orvane con los servicios de "
                 "ejemplo."
               : "Demo Mode is off, so I only route to services that carry real data \u2014 and you haven't "
                 "connected an account yet, so there is nothing of yours for me to read. Nothing was searched; I'd "
                 "rather tell you that than answer from memory. Connect an account to see your own data, or turn "
                 "Demo Mode back on in Settings to explore Orvane with the example services.";
}

// Kept apart from an empty result: the text says that the search was never sent.
std::string_view web_search_unavailable_reply(Language language) {
    return language == Language::Spanish
               ? "Ahora mismo no he podido conectar con el servicio de b\u00fasqueda de Orvane, as\u00ed que no se ha "
                 "buscado nada: no es que la web no tenga resultados, es que la b\u00fasqueda no ha llegado a salir. "
                 "Prefiero dec\u00edrtelo antes que responder de memoria. Vuelve a preguntarme y lo intento de nuevo."
               : "I couldn't reach Orvane's search service just now, so nothing was actually searched \u2014 this "
                 "isn't a web page saying there are no results, it's the search never getting sent. I'd rather tell "
                 "you that than answer from memory. Ask again and I'll retry it.";
}

// Points at the results panel, so it fits only a turn that did search; web_fallback_reply checks
// this.
std::string_view web_fallback_text(Language language) {
    return language == Language::Spanish
               ? "He buscado en la web pero no he podido redactar una respuesta. \u00a1Echa un vistazo al panel "
                 "de resultados!"
               : "I searched the web but couldn't synthesize a response. Check the results panel!";
}

// All items travel in a single result: three items give a "results" array of length one whose
// data.items has length three.
void emit_web_results(const EventSink& sink, const std::vector<json>& items) {
    if (items.empty()) return;
    json result = {{"action", "web_search"},
                   {"service", "web"},
                   {"success", true},
                   {"data", {{"items", items}}},
                   {"hints", {{"category", "web"}, {"rendering", {{"layout", "list"}, {"default_view", "list"}}}}}};
    // json::array is spelled out so that the single object is surely wrapped; a one-element brace
    // list may be taken as a plain copy of that element.
    send(sink, "agent:action_result", {{"results", json::array({std::move(result)})}});
}

// The closing token goes out before the full text, and listeners get them in that order. The token
// itself is empty because the text travels only in agent:response.
void emit_reply(const EventSink& sink, std::string_view text, const std::optional<json>& usage) {
    mind_log()->debug("response: {}...", log_excerpt(text, info_excerpt_chars));
    send(sink, "agent:token", {{"token", ""}, {"done", true}});
    json response = {{"text", std::string(text)}, {"modality", "text"}};
    // Without usage the key is left out, not sent as null.
    if (usage) response["usage"] = *usage;
    send(sink, "agent:response", std::move(response));
}

// The enums are sent as their to_string names, and the message is copied into the payload, so the
// view need only live for this call.
void emit_agent_error(const EventSink& sink, AgentErrorKind kind, AgentErrorSeverity severity,
                      std::string_view message) {
    send(sink, "agent:error",
         {{"kind", to_string(kind)}, {"severity", to_string(severity)}, {"message", std::string(message)}});
}

void emit_turn_unanswerable(const EventSink& sink, Language language) {
    emit_agent_error(sink, AgentErrorKind::NoServiceCanAnswer, AgentErrorSeverity::Notice,
                     unanswerable_reply(language));
}

// Uses a warning in the log but only a notice for the user, since the reply suggests simply trying
// again.
void emit_no_kivo_service(const EventSink& sink, Language language) {
    mind_log()->warn("[mind] no KIVO service in the catalog \u2014 reporting the turn as unreachable");
    emit_agent_error(sink, AgentErrorKind::ServicesUnreachable, AgentErrorSeverity::Notice, no_service_reply(language));
}

// Logged at info level because this follows from the user's own settings, not from a failed
// connection.
void emit_demo_withheld(const EventSink& sink, Language language) {
    mind_log()->info(
        "[mind] Demo Mode is off and only demonstration services could have served this turn \u2014 reporting it "
        "as nothing connected");
    emit_agent_error(sink, AgentErrorKind::NoConnectedAccount, AgentErrorSeverity::Notice,
                     demo_withheld_reply(language));
}

void emit_searching(const EventSink& sink, const std::vector<std::string>& services, std::string_view query) {
    send(sink, "agent:searching", {{"services", services}, {"query", std::string(query)}});
}

// Content wins whether or not a search ran. With empty content, searched false gives no_text_reply
// and searched true gives the text that points at the results panel.
std::string web_fallback_reply(const GatewayChatReply& reply, Language language) {
    if (!reply.content.empty()) return reply.content;
    if (!reply.searched) return std::string(no_text_reply);
    return std::string(web_fallback_text(language));
}

}  // namespace orvane::agent_runtime
