/*
 * Turns a failed load's GError into one of a few failure kinds, and that kind into either a short
 * English phrase or a complete HTML page. Both outputs go through the same classification, so a
 * log line and the page shown for one error agree on its kind. The page is built by picking a
 * language from a constant table, indexing that language's texts by the kind, filling in the host
 * and appending the pieces to one string. Nothing is kept between calls, and a null error is
 * accepted throughout.
 */
#include "error_page.h"

#include <array>

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "base/html_escape.h"

namespace orvane::shell::gtk_error_page {
namespace {

struct Texts {
    std::string_view heading, body;
};

// One language's wording. The views point at string literals, so they stay valid for the life of
// the program. A new language is one more entry in the table, with its failures in the same order
// as the enumerators of Failure.
struct Language {
    std::string_view code, title, retry, details, address;
    std::array<Texts, 7> failures;  // by Failure
};

// "{host}" stands for the site's host name.
constexpr std::array<Language, 2> languages = {{
    {"en", "Page not available", "Try again", "Details", "Address",
     {{
         {"This site could not be found",
          "{host} could not be found. Check the address for typos, or check that this computer is connected to the internet."},
         {"No connection to the internet", "Check that this computer is connected to a network, then try again."},
         {"{host} refused the connection",
          "Nothing answered at this address. The site may be down, or the address may have the wrong port: check it, or try again later."},
         {"{host} took too long to answer", "Check your internet connection and try again."},
         {"The secure connection to {host} failed",
          "The site's certificate could not be trusted. Check the address, or try again later."},
         {"This address cannot be opened here", "Only web pages (http and https addresses) open in a tab. Check the address."},
         {"This page could not be loaded", "Check the address and your internet connection, then try again."},
     }}},
    {"es", "Página no disponible", "Reintentar", "Detalles", "Dirección",
     {{
         {"No se encuentra este sitio",
          "No se encontró {host}. Revisa que la dirección esté bien escrita o comprueba que este equipo tenga conexión a internet."},
         {"Sin conexión a internet", "Comprueba que este equipo esté conectado a una red y vuelve a intentarlo."},
         {"{host} rechazó la conexión",
          "Nada respondió en esta dirección. Puede que el sitio esté caído o que el puerto no sea el correcto: revisa la dirección o inténtalo más tarde."},
         {"{host} tardó demasiado en responder", "Comprueba tu conexión a internet y vuelve a intentarlo."},
         {"Falló la conexión segura con {host}",
          "No se pudo confiar en el certificado del sitio. Revisa la dirección o inténtalo más tarde."},
         {"Esta dirección no se puede abrir aquí", "En una pestaña solo se abren páginas web (direcciones http y https). Revisa la dirección."},
         {"No se pudo cargar esta página", "Revisa la dirección y tu conexión a internet, y vuelve a intentarlo."},
     }}},
}};

std::string host_of(std::string_view uri) {
    std::string text(uri);
    GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return text;
    const char* host = g_uri_get_host(parsed);
    // The host belongs to the parsed GUri, so it is copied into a string before the unref below.
    std::string out = host != nullptr && *host != '\0' ? host : text;
    g_uri_unref(parsed);
    return out;
}

// Escaped text with "{host}" filled in.
void append_filled(std::string& out, std::string_view text, std::string_view host) {
    // Only the first slot is filled, and the host itself is not searched for another. With "{host}
    // refused the connection" the slot is at 0, so the piece before it is empty and the rest
    // starts at 6. A text without a slot is appended as it is.
    constexpr std::string_view slot = "{host}";
    const auto at = text.find(slot);
    if (at == std::string_view::npos) {
        base::append_html_escaped(out, text);
        return;
    }
    base::append_html_escaped(out, text.substr(0, at));
    base::append_html_escaped(out, host);
    base::append_html_escaped(out, text.substr(at + slot.size()));
}

}  // namespace

// Error codes are numbered separately in each domain, so the domain is compared before a code is
// read.
Failure classify(const GError* error) {
    if (error == nullptr) return Failure::Other;
    if (error->domain == G_RESOLVER_ERROR) {
        // Resolver errors other than a temporary failure count as an unknown site.
        return error->code == G_RESOLVER_ERROR_TEMPORARY_FAILURE ? Failure::Offline : Failure::NotFound;
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CONNECTION_REFUSED: return Failure::Refused;
        case G_IO_ERROR_TIMED_OUT: return Failure::TimedOut;
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_HOST_UNREACHABLE: return Failure::Offline;
        case G_IO_ERROR_NOT_FOUND: return Failure::NotFound;
        // Other I/O codes leave the switch, match none of the domains below and end as Other.
        default: break;
        }
    }
    if (error->domain == G_TLS_ERROR) return Failure::Secure;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)) {
        return Failure::Unsupported;
    }
    return Failure::Other;
}

// For the kinds with a phrase of their own the engine's message is dropped. Other uses that
// message, or a general phrase when the error is null or its message is null or empty.
std::string reason(const GError* error) {
    switch (classify(error)) {
    case Failure::NotFound: return "the site could not be found";
    case Failure::Offline: return "there is no connection to the network";
    case Failure::Refused: return "the connection was refused";
    case Failure::TimedOut: return "the site took too long to answer";
    case Failure::Secure: return "the secure connection failed";
    case Failure::Unsupported: return "the address cannot be opened in a tab";
    case Failure::Other: break;
    }
    return error != nullptr && error->message != nullptr && *error->message != '\0' ? error->message
                                                                                    : "the page could not be loaded";
}

std::string html(std::string_view uri, const GError* error, std::string_view language) {
    // English is the first entry and stays chosen unless a code matches exactly: "es" selects
    // Spanish, while "es-MX" keeps English.
    const Language* chosen = &languages.front();
    for (const auto& l : languages) {
        if (l.code == language) chosen = &l;
    }
    const Language& l = *chosen;
    // The enumerator's value is the index: Refused is 2 and picks the third pair of texts.
    // Reordering Failure or the table alone would show the wrong sentence, and an eighth kind
    // without its texts would make at() throw.
    const Texts& texts = l.failures.at(static_cast<std::size_t>(classify(error)));
    const std::string host = host_of(uri);
    std::string page = "<!doctype html><html lang=\"";
    // This is the table's own code, not the caller's argument, so the attribute matches the
    // language really used and can go in without escaping.
    page += l.code;
    page += "\"><head><meta charset=\"utf-8\"><title>";
    base::append_html_escaped(page, l.title);
    page +=
        "</title><style>"
        "body{font:15px/1.5 sans-serif;color:#2b2b2b;background:#f6f6f6;margin:0;display:flex;align-items:center;"
        "justify-content:center;min-height:100vh}main{max-width:34em;padding:2em}h1{font-size:20px;margin:0 0 .5em}"
        "button{font:inherit;padding:.4em 1.1em;margin:.6em 0 1.2em;border:1px solid #888;border-radius:6px;background:#fff;"
        "cursor:pointer}details{color:#555;font-size:13px}code{word-break:break-all}"
        "</style></head><body><main><h1>";
    // The host comes from the address, so it is escaped together with the text around it; the
    // markup between these calls is appended raw.
    append_filled(page, texts.heading, host);
    page += "</h1><p>";
    append_filled(page, texts.body, host);
    // The page stands at the failing address, so reloading it tries that address again.
    page += "</p><button type=\"button\" onclick=\"location.reload()\">";
    base::append_html_escaped(page, l.retry);
    page += "</button><details><summary>";
    base::append_html_escaped(page, l.details);
    page += "</summary><p>";
    base::append_html_escaped(page, l.address);
    page += ": <code>";
    base::append_html_escaped(page, uri);
    page += "</code></p><p><code>";
    // A missing message becomes an empty string, which leaves the code element empty instead of
    // building a view from null.
    base::append_html_escaped(page, error != nullptr && error->message != nullptr ? error->message : "");
    page += "</code></p></details></main></body></html>";
    return page;
}

}  // namespace orvane::shell::gtk_error_page
