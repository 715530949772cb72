/*
 * Turns raw names into service ids, supplies the base addresses the client uses, and flattens
 * catalog entries for output. Both id routes reduce their input to lower case; an id declared in a
 * manifest is taken only after a strict check, and the caller's derived id stands in otherwise. A
 * catalog entry passes through service_summary, which folds endpoint and quality facts into flags,
 * and then to_json, which fixes the output key names. The base addresses are read from the
 * environment on each call, with compile-time defaults behind them.
 */
#include "kivo/identity.h"

#include <cstdlib>

#include "base/logging.h"
#include "base/unicode.h"

#ifndef ORVANE_KIVO_BASE_URL
#define ORVANE_KIVO_BASE_URL "https://kivo.orvane.app"
#endif
#ifndef ORVANE_LANDING_URL
#define ORVANE_LANDING_URL "https://orvane.app"
#endif

namespace kivo {
namespace {

// Loops rather than stripping once, so a scheme that was pasted twice loses both copies.
std::string strip_prefix_repeated(std::string_view text, std::string_view prefix) {
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return std::string(text);
}

// The variable trimmed and without trailing "/", when that leaves text and the value is UTF-8.
std::optional<std::string> env_base(const char* name) {
    const char* raw = std::getenv(name);
    // A variable that is set but is not valid UTF-8 counts as unset, so the callers' value_or
    // default applies.
    if (raw == nullptr || !base::is_valid_utf8(raw)) return std::nullopt;
    std::string_view v = base::trim_white_space(raw);
    while (!v.empty() && v.back() == '/') v.remove_suffix(1);
    if (v.empty()) return std::nullopt;
    return std::string(v);
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool is_demo_service(std::string_view id) {
    for (const auto d : demo_services)
        if (d == id) return true;
    return false;
}

std::string normalize_domain(std::string_view text) {
    // Trailing slashes must go before the replacement loop, or they would end up as trailing
    // hyphens. For example " Api.Local:8080/ " becomes "api-local-8080".
    std::string s = strip_prefix_repeated(base::trim_white_space(text), "https://");
    s = strip_prefix_repeated(s, "http://");
    while (!s.empty() && s.back() == '/') s.pop_back();
    for (char& c : s)
        if (c == ':' || c == '.' || c == '/') c = '-';
    return base::to_lower(s);
}

// A missing or non-string service_id leaves the text empty and falls back to the derived id
// quietly; a debug line is written only for text that breaks the rules.
std::string accept_service_id(const nlohmann::json& manifest, std::string_view derived) {
    std::string declared;
    if (manifest.is_object()) {
        const auto it = manifest.find("service_id");
        if (it != manifest.end() && it->is_string()) declared = it->get<std::string>();
    }
    declared = base::to_lower(base::trim_white_space(declared));
    if (declared.empty()) return std::string(derived);
    // The empty case has already returned, so reading the first character is valid. The rule is at
    // most 64 bytes, a letter or digit first, then letters, digits, "-" or "_": "a_b-1" passes,
    // "-a" does not. Ids of demo services cannot be claimed by a manifest.
    bool ok = declared.size() <= 64 && ascii_alnum(declared[0]) && !is_demo_service(declared);
    for (char c : declared) ok = ok && (ascii_alnum(c) || c == '-' || c == '_');
    if (ok) return declared;
    base::log::logger(log_target)->debug("[discovery] ignoring declared service_id '{}' \u2014 registering as '{}'", declared, derived);
    return std::string(derived);
}

// True means the data is synthetic. A recognised declaration decides the matter even against the
// source; an absent, non-string or unknown one falls through to the last line, where the source
// decides.
bool service_fidelity(const KivoServiceEntry& entry) {
    if (entry.quality && entry.quality->is_object()) {
        const auto it = entry.quality->find("data_fidelity");
        if (it != entry.quality->end() && it->is_string()) {
            const std::string& raw = it->get_ref<const std::string&>();
            const std::string value = base::to_ascii_lower(base::trim_white_space(raw));
            if (value == "synthetic") return true;
            if (value == "live") return false;
            base::log::logger(log_target)
                ->debug("[registry] {} declared quality.data_fidelity '{}', which this client does not know \u2014 treating the service as having declared nothing",
                        entry.id, base::truncate_chars(raw, 32));
        }
    }
    return entry.source == ServiceSource::Pelorin;
}

// An override from the environment has lost its trailing slashes by now, so the slash added here
// is the single separator. token_allowed passes an empty suffix just to get an address it can
// compare with.
std::string kivo_base_url(std::string_view suffix) {
    std::string out = env_base("KIVO_BASE_URL").value_or(ORVANE_KIVO_BASE_URL);
    out += '/';
    out += suffix;
    return out;
}

std::vector<std::string> landing_base_url() { return {env_base("ORVANE_LANDING_URL").value_or(ORVANE_LANDING_URL)}; }

KivoServiceSummary service_summary(const KivoServiceEntry& e) {
    KivoServiceSummary s;
    s.id = e.id;
    s.name = e.name;
    s.base_url = e.base_url;
    s.category = e.category;
    s.publisher = e.publisher;
    s.source = e.source;
    // One endpoint that requires auth marks the whole service. auth_kind is copied independently,
    // so needs_auth can be true while auth_kind is unset.
    for (const auto& ep : e.endpoints) s.needs_auth = s.needs_auth || ep.auth_required;
    s.auth_kind = e.auth_kind;
    s.demo_only = service_fidelity(e);
    s.endpoints = e.endpoints;
    return s;
}

std::vector<KivoServiceSummary> summarize_services(const Catalog& catalog) {
    std::vector<KivoServiceSummary> out;
    out.reserve(catalog.size());
    for (const auto& [id, entry] : catalog) out.push_back(service_summary(entry));
    return out;
}

nlohmann::ordered_json to_json(const KivoServiceSummary& s) {
    using OJson = nlohmann::ordered_json;
    // An ordered object keeps insertion order, so the sequence of assignments below is the key
    // order in the output. An unset publisher or auth kind is written as null instead of being
    // left out.
    OJson out = OJson::object();
    out["id"] = s.id;
    out["name"] = s.name;
    out["baseUrl"] = s.base_url;
    out["category"] = s.category;
    out["publisher"] = s.publisher ? OJson(*s.publisher) : OJson(nullptr);
    out["source"] = source_summary_name(s.source);
    out["needsAuth"] = s.needs_auth;
    out["authKind"] = s.auth_kind ? OJson(*s.auth_kind) : OJson(nullptr);
    out["demoOnly"] = s.demo_only;
    OJson endpoints = OJson::array();
    for (const auto& ep : s.endpoints) {
        endpoints.push_back(OJson{{"path", ep.path.str()}, {"method", ep.method}, {"description", ep.description},
                                  {"supportsSearch", ep.supports_search}, {"authRequired", ep.auth_required}});
    }
    out["endpoints"] = std::move(endpoints);
    return out;
}

}  // namespace kivo
