/*
 * Reads a service's JSON manifest into a KivoServiceEntry, tolerating gaps: a missing or wrongly
 * typed field takes a default or stays unset, and no error goes back to the caller. The small
 * readers at the top make this work by testing types first and returning null or empty values.
 * Feed and search paths must pass check_endpoint_path, or they are dropped with a warning.
 * Keywords are drawn from the name, category and search tags, so that step has to follow the ones
 * that fill them.
 */
#include "kivo/manifest.h"

#include <array>

#include "base/logging.h"
#include "base/unicode.h"
#include "kivo/identity.h"

namespace kivo {
namespace {

using Json = nlohmann::json;

// The pointer refers into v and is valid only as long as v is neither changed nor destroyed. Null
// means that v is not an object or lacks the key; a key holding JSON null still gives a real
// pointer.
const Json* member(const Json& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    const auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

// Stops at the first step that is missing or not an object, so callers can name a deep path
// without testing each level.
const Json* member_path(const Json& v, std::initializer_list<std::string_view> keys) {
    const Json* at = &v;
    for (const auto key : keys) {
        at = member(*at, key);
        if (at == nullptr) return nullptr;
    }
    return at;
}

// A value of the wrong type reads the same as an absent one. An empty string counts as present, so
// a caller's value_or default does not replace it.
std::optional<std::string> string_at(const Json& v, std::string_view key) {
    const Json* m = member(v, key);
    if (m == nullptr || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

// Elements that are not strings are skipped one by one; they do not spoil the rest of the list.
std::vector<std::string> strings_at(const Json& v, std::string_view key) {
    std::vector<std::string> out;
    const Json* m = member(v, key);
    if (m == nullptr || !m->is_array()) return out;
    for (const auto& e : *m)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

std::vector<Json> values_at(const Json& v, std::string_view key) {
    const Json* m = member(v, key);
    if (m == nullptr || !m->is_array()) return {};
    return std::vector<Json>(m->begin(), m->end());
}

// Null, blank strings and empty objects are dropped, while false, zero and an empty array are
// kept.
bool worth_keeping(const Json& v) {
    if (v.is_string()) return !base::trim_white_space(v.get_ref<const std::string&>()).empty();
    if (v.is_object()) return !v.empty();
    return v.is_boolean() || v.is_number() || v.is_array();
}

// The length test counts bytes after lower-casing, so "ai" is ignored but a single character of
// three bytes gets in. Duplicates are found after lower-casing too, so "News" and "news" make one
// keyword.
void add_keyword(std::vector<std::string>& keywords, std::string_view candidate) {
    std::string word = base::to_lower(candidate);
    if (word.size() <= 2) return;
    for (const auto& k : keywords)
        if (k == word) return;
    keywords.push_back(std::move(word));
}

// Runs of letters and digits; every other character separates them.
std::vector<std::string> alphanumeric_runs(std::string_view text) {
    std::vector<std::string> runs;
    std::string current;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = base::decode_utf8_at(text, pos);
        if (c.valid && base::is_alphanumeric(c.code)) {
            current.append(text.substr(pos, c.length));
        } else if (!current.empty()) {
            runs.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it must be cleared before the next
            // run is collected.
            current.clear();
        }
        // Invalid bytes act as separators. The loop counts on the decoder reporting a length of at
        // least one for them, or it would never advance.
        pos += c.length;
    }
    if (!current.empty()) runs.push_back(std::move(current));
    return runs;
}

// The endpoint is the one required part: if it is absent or refused, the service has no search at
// all. The other fields fall back one by one, the parameter name to "q".
std::optional<KivoSearch> read_search_block(const Json& manifest, std::string_view id) {
    const Json* block = member(manifest, "search");
    if (block == nullptr) return std::nullopt;
    const auto endpoint = string_at(*block, "endpoint");
    if (!endpoint) return std::nullopt;
    auto path = check_endpoint_path(*endpoint);
    if (!path) {
        base::log::logger(log_target)->warn("[discovery] {} declared a search endpoint we refuse: {}", id, endpoint_error_text(path.error()));
        return std::nullopt;
    }
    KivoSearch s;
    s.endpoint = *path;
    s.param = string_at(*block, "param").value_or("q");
    s.domain_tags = strings_at(*block, "domain_tags");
    if (const Json* w = member(*block, "relevance_weight"); w != nullptr && w->is_number()) s.relevance_weight = w->get<double>();
    if (const Json* schema = member(*block, "response_schema")) {
        KivoResponseSchema rs{strings_at(*schema, "result_keys"), strings_at(*schema, "result_types")};
        // Result types without any result keys are discarded, and the schema stays unset.
        if (!rs.result_keys.empty()) s.response_schema = std::move(rs);
    }
    if (const Json* preview = member(*block, "preview_fields")) {
        // Preview fields hinge on the title; without one, the snippet, image and meta entries are
        // ignored.
        if (auto title = string_at(*preview, "title")) {
            s.preview_fields = KivoPreviewFields{*title, string_at(*preview, "snippet").value_or(""), string_at(*preview, "image"),
                                                 strings_at(*preview, "meta")};
        }
    }
    return s;
}

}  // namespace

// The id, base address and source come from the caller. A service_id inside the manifest is not
// consulted here; accept_service_id is the function that weighs it.
KivoServiceEntry parse_service_manifest(std::string_view id, std::string_view base_url, const Json& manifest, ServiceSource source) {
    const auto log = base::log::logger(log_target);
    KivoServiceEntry e;
    e.id = std::string(id);
    e.base_url = std::string(base_url);
    e.source = source;
    // Falls back from "name" to "service_name" and then to the id.
    e.name = string_at(manifest, "name").or_else([&] { return string_at(manifest, "service_name"); }).value_or(std::string(id));
    e.category = string_at(manifest, "category").value_or("generic");

    if (const Json* endpoints = member(manifest, "endpoints"); endpoints != nullptr && endpoints->is_array()) {
        for (const auto& element : *endpoints) {
            const std::string path_text = string_at(element, "path").value_or("");
            auto path = check_endpoint_path(path_text);
            if (!path) {
                log->warn("[discovery] {} declared an endpoint we refuse: {}", id, endpoint_error_text(path.error()));
                // Drops just this endpoint; the ones after it are still read.
                continue;
            }
            KivoEndpoint ep;
            ep.path = *path;
            ep.method = string_at(element, "method").value_or("GET");
            ep.description = string_at(element, "description").value_or("");
            // An endpoint counts as searchable if its path contains "search" anywhere, or failing
            // that if one of its parameters is named exactly "q".
            ep.supports_search = path_text.find("search") != std::string::npos;
            if (!ep.supports_search) {
                if (const Json* params = member(element, "params"); params != nullptr && params->is_array()) {
                    for (const auto& p : *params) {
                        const auto name = string_at(p, "name");
                        if (name && *name == "q") ep.supports_search = true;
                    }
                }
            }
            // Anything but a real boolean, such as the text "true", leaves the endpoint's initial
            // value in place.
            if (const Json* auth = member(element, "auth_required"); auth != nullptr && auth->is_boolean()) ep.auth_required = auth->get<bool>();
            e.endpoints.push_back(std::move(ep));
        }
    }

    if (const Json* provider = member(manifest, "provider"); provider != nullptr && worth_keeping(*provider)) e.publisher = *provider;

    if (const Json* auth = member(manifest, "auth")) {
        if (const auto type = string_at(*auth, "type")) {
            static constexpr std::array<std::string_view, 5> known = {"none", "oauth2", "api_key", "webauthn", "national_eid"};
            // Matching ignores case and surrounding white space, so " OAuth2 " is stored as
            // "oauth2". An unknown type leaves auth_kind unset, and declares_auth then judges by
            // the endpoints alone.
            const std::string kind = base::to_ascii_lower(base::trim_white_space(*type));
            bool found = false;
            for (const auto k : known) found = found || k == kind;
            if (found) {
                e.auth_kind = kind;
            } else {
                log->debug("[registry] a manifest declared auth.type '{}', which this client does not know \u2014 treating the service as having declared nothing",
                           base::truncate_chars(*type, 32));
            }
        }
    }

    if (const Json* nav = member(manifest, "navigation"); nav != nullptr && nav->is_object()) e.navigation = *nav;
    if (const Json* i18n = member(manifest, "i18n"); i18n != nullptr && i18n->is_object()) e.i18n = *i18n;

    if (const Json* mark_path = member_path(manifest, {"ai_hints", "rendering", "theme", "brand", "mark", "path"});
        mark_path != nullptr && mark_path->is_string()) {
        const std::string& path = mark_path->get_ref<const std::string&>();
        // A path outside 6 to 512 bytes yields no mark, and resolve_mark then returns without
        // asking the gateway.
        if (path.size() >= 6 && path.size() <= 512) {
            const Json* version = nullptr;
            // The key under "versioning" wins by being present, whatever its type. If it holds the
            // number 3 while ai_hints has "7", the result is "0", because only strings are read
            // below. resolve_mark compares this version with its cached one, so a change here
            // triggers a new lookup.
            if (const Json* versioning = member(manifest, "versioning"); versioning != nullptr && versioning->is_object() && versioning->contains("hints_version"))
                version = member(*versioning, "hints_version");
            else
                version = member_path(manifest, {"ai_hints", "hints_version"});
            std::string hints_version = "0";
            if (version != nullptr && version->is_string()) hints_version = std::string(base::truncate_chars(version->get_ref<const std::string&>(), 64));
            e.mark = DeclaredMark{path, std::move(hints_version)};
        }
    }

    const Json* hints = member(manifest, "ai_hints");
    // Missing hints become JSON null, so the hints object has the same four keys for each service.
    const auto hint = [&](std::string_view key) -> Json {
        if (hints == nullptr) return nullptr;
        const Json* v = member(*hints, key);
        return v == nullptr ? Json(nullptr) : *v;
    };
    e.hints = Json::object();
    e.hints["category"] = e.category;
    e.hints["rendering"] = hint("rendering");
    e.hints["key_concepts"] = hint("key_concepts");
    // A description that is present but null still wins over the persona, since the test is for
    // the key and not its value.
    e.hints["description"] = (hints != nullptr && member(*hints, "description") != nullptr) ? hint("description") : hint("persona");

    e.search = read_search_block(manifest, id);

    // The id bypasses add_keyword and so its minimum length, which keeps an id as short as two
    // letters searchable. The name is split at white space only, the category at anything that is
    // not a letter or digit: a category "news/e-sports" adds "news" and "sports" but not "e".
    e.keywords.push_back(base::to_lower(id));
    for (const auto word : base::split_white_space(e.name)) add_keyword(e.keywords, word);
    for (const auto& run : alphanumeric_runs(e.category))
        if (run.size() > 2) add_keyword(e.keywords, run);
    if (e.search)
        for (const auto& tag : e.search->domain_tags) add_keyword(e.keywords, tag);

    if (const Json* langs = member(manifest, "languages")) {
        // The language block is taken whole or not at all. If it cannot be read or fails
        // languages_block_usable, the entry lists no languages.
        if (auto block = languages_from_json(*langs); block && languages_block_usable(block->default_tag, block->content, block->negotiation)) {
            for (const auto& t : block->content) e.languages.push_back(t.str());
        }
    }

    e.content_taxonomy = strings_at(manifest, "content_taxonomy");
    // Keeps the intent names and ignores their values. A plain nlohmann::json object iterates in
    // sorted key order, so the manifest's own order is not preserved.
    if (const Json* intents = member(manifest, "intents"); intents != nullptr && intents->is_object())
        for (const auto& [key, value] : intents->items()) e.intents.push_back(key);
    e.featured = values_at(manifest, "featured");
    // Stored as it came, whatever its type, so service_fidelity has to test the shape before
    // reading it.
    if (const Json* quality = member(manifest, "quality")) e.quality = *quality;
    e.relationships = values_at(manifest, "relationships");
    if (const Json* stats = member(manifest, "content_stats")) e.content_stats = *stats;
    return e;
}

}  // namespace kivo
