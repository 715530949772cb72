/*
 * Converts service records between JSON text and structs, in both directions. Each record read
 * from text has a table of fields that read_record walks with a JsonReader; nested records go
 * through the read_* functions, and TRY hands the first error up to the caller. The to_json
 * overloads write the same keys in the same order as the tables, so the two sides have to change
 * together. read_persisted_registry and write_persisted_registry use these parts for the stored
 * map of services, where an entry that fails to parse costs only itself. languages_from_json
 * stands apart, as it works on a value that is already parsed.
 */
#include "kivo/records.h"

#include <array>

#include "base/json_write.h"

namespace kivo {
namespace {

using base::JsonErrorKind;
using base::JsonReader;
using base::JsonResult;
using OJson = nlohmann::ordered_json;

// One row of a record's table. Its position matters as much as its key, because the array form has
// no names to go by: moving a row changes the meaning of arrays that were accepted before.
template <typename R>
struct Field {
    // Views a string literal from the tables below, so it stays valid for the whole run.
    std::string_view key;
    // Counts for the object form. For arrays `array_min` decides, so a row marked false can still
    // be needed there.
    bool required;
    // A plain function pointer is enough, because the FIELD lambdas capture nothing and write into
    // the record they are handed.
    JsonResult<void> (*read)(JsonReader&, R&);
};

// Object form (keys in any order, unknown keys skipped, repeated keys refused, required keys checked in
// declaration order) or array form (the values in declaration order; the first `array_min` are needed).
template <typename R, std::size_t N>
JsonResult<R> read_record(JsonReader& r, R record, const std::array<Field<R>, N>& fields, std::string_view type_text,
                          std::size_t array_min = N) {
    // The callback gets the index of a row and lets that row fill `record`. The record comes in by
    // value with its defaults, so a field left out of the input keeps the value the struct starts
    // with.
    TRY(r.read_record(type_text, fields,
                      {.min_elements = array_min, .too_long = "trailing characters: fewer elements in array"},
                      [&](std::size_t i) { return fields[i].read(r, record); }));
    return record;
}

// Checks the path while reading, so an EndpointPath in a record has passed check_endpoint_path. A
// refused path fails the record around it, with the checker's text placed in an error of the
// reader.
JsonResult<EndpointPath> read_path(JsonReader& r) {
    const std::string text = TRY(r.read_string());
    auto checked = check_endpoint_path(text);
    if (!checked) return std::unexpected(r.error(JsonErrorKind::WrongType, endpoint_error_text(checked.error())));
    return *checked;
}

// `body` is a statement that reads into `v`; it is not an expression, so it takes no parentheses.
#define FIELD(R, key, required, body) \
    Field<R> { key, required, [](JsonReader& r, R& v) -> JsonResult<void> { body; return {}; } }  // NOLINT(bugprone-macro-parentheses)

// The one optional row has to stay last: read_endpoint accepts four elements, and an array can
// only leave out its tail.
const std::array<Field<KivoEndpoint>, 5> endpoint_fields = {
    FIELD(KivoEndpoint, "path", true, v.path = TRY(read_path(r))),
    FIELD(KivoEndpoint, "method", true, v.method = TRY(r.read_string())),
    FIELD(KivoEndpoint, "description", true, v.description = TRY(r.read_string())),
    FIELD(KivoEndpoint, "supports_search", true, v.supports_search = TRY(r.read_bool())),
    FIELD(KivoEndpoint, "auth_required", false, v.auth_required = TRY(r.read_bool())),
};

const std::array<Field<KivoResponseSchema>, 2> schema_fields = {
    FIELD(KivoResponseSchema, "result_keys", true, v.result_keys = TRY(r.read_strings())),
    FIELD(KivoResponseSchema, "result_types", true, v.result_types = TRY(r.read_strings())),
};

// "image" may be missing from an object, but the array form still needs all four elements, since
// read_preview_fields keeps the default `array_min`.
const std::array<Field<KivoPreviewFields>, 4> preview_fields = {
    FIELD(KivoPreviewFields, "title", true, v.title = TRY(r.read_string())),
    FIELD(KivoPreviewFields, "snippet", true, v.snippet = TRY(r.read_string())),
    FIELD(KivoPreviewFields, "image", false, v.image = TRY(r.read_optional_string())),
    FIELD(KivoPreviewFields, "meta", true, v.meta = TRY(r.read_strings())),
};

// The endpoint goes through read_path like those of the endpoint list. One bad search path
// therefore fails the search record, and with it the whole service entry.
const std::array<Field<KivoSearch>, 6> search_fields = {
    FIELD(KivoSearch, "endpoint", true, v.endpoint = TRY(read_path(r))),
    FIELD(KivoSearch, "param", true, v.param = TRY(r.read_string())),
    FIELD(KivoSearch, "domain_tags", true, v.domain_tags = TRY(r.read_strings())),
    FIELD(KivoSearch, "relevance_weight", true, v.relevance_weight = TRY(r.read_f64())),
    FIELD(KivoSearch, "response_schema", false, v.response_schema = TRY(r.read_optional(&read_response_schema))),
    FIELD(KivoSearch, "preview_fields", false, v.preview_fields = TRY(r.read_optional(&read_preview_fields))),
};

const std::array<Field<DeclaredMark>, 2> mark_fields = {
    FIELD(DeclaredMark, "path", true, v.path = TRY(r.read_string())),
    FIELD(DeclaredMark, "hints_version", true, v.hints_version = TRY(r.read_string())),
};

// Matches the exact spelling, capital letter included: "pelorin" is refused, although
// source_summary_name produces it. A new source needs a case here, a word in `names` for the error
// text, and a branch in source_name.
JsonResult<ServiceSource> read_source(JsonReader& r) {
    static constexpr std::array<std::string_view, 2> names = {"Pelorin", "External"};
    const std::string word = TRY(r.read_string());
    if (word == "Pelorin") return ServiceSource::Pelorin;
    if (word == "External") return ServiceSource::External;
    return std::unexpected(r.unknown_variant(word, names));
}

// "hints", "featured" and "relationships" are kept as free JSON and not checked for shape here.
// "languages" may be absent and then stays as the struct initialises it, while "keywords" has to
// be present even when it is an empty list.
const std::array<Field<KivoServiceEntry>, 21> entry_fields = {
    FIELD(KivoServiceEntry, "id", true, v.id = TRY(r.read_string())),
    FIELD(KivoServiceEntry, "name", true, v.name = TRY(r.read_string())),
    FIELD(KivoServiceEntry, "base_url", true, v.base_url = TRY(r.read_string())),
    FIELD(KivoServiceEntry, "category", true, v.category = TRY(r.read_string())),
    FIELD(KivoServiceEntry, "endpoints", true, v.endpoints = TRY(r.read_list(&read_endpoint))),
    FIELD(KivoServiceEntry, "hints", true, v.hints = TRY(r.read_value())),
    FIELD(KivoServiceEntry, "publisher", false, v.publisher = TRY(r.read_optional_value())),
    FIELD(KivoServiceEntry, "auth_kind", false, v.auth_kind = TRY(r.read_optional_string())),
    FIELD(KivoServiceEntry, "keywords", true, v.keywords = TRY(r.read_strings())),
    FIELD(KivoServiceEntry, "source", true, v.source = TRY(read_source(r))),
    FIELD(KivoServiceEntry, "search", false, v.search = TRY(r.read_optional(&read_search))),
    FIELD(KivoServiceEntry, "languages", false, v.languages = TRY(r.read_strings())),
    FIELD(KivoServiceEntry, "navigation", false, v.navigation = TRY(r.read_optional_value())),
    FIELD(KivoServiceEntry, "i18n", false, v.i18n = TRY(r.read_optional_value())),
    FIELD(KivoServiceEntry, "mark", false, v.mark = TRY(r.read_optional(&read_declared_mark))),
    FIELD(KivoServiceEntry, "content_taxonomy", true, v.content_taxonomy = TRY(r.read_strings())),
    FIELD(KivoServiceEntry, "intents", true, v.intents = TRY(r.read_strings())),
    FIELD(KivoServiceEntry, "featured", true, v.featured = TRY(r.read_values())),
    FIELD(KivoServiceEntry, "quality", false, v.quality = TRY(r.read_optional_value())),
    FIELD(KivoServiceEntry, "relationships", true, v.relationships = TRY(r.read_values())),
    FIELD(KivoServiceEntry, "content_stats", false, v.content_stats = TRY(r.read_optional_value())),
};

#undef FIELD

// An absent value is written as null and its key is kept, so the output has the same set of keys
// for every record of a type.
OJson optional_text(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); }
OJson optional_value(const std::optional<nlohmann::json>& v) { return v ? OJson(*v) : OJson(nullptr); }
// The to_json overloads are defined further down. The call still finds them, because it depends on
// T and is looked up in T's namespace when the template is instantiated.
template <typename T>
OJson optional_record(const std::optional<T>& v) {
    return v ? to_json(*v) : OJson(nullptr);
}
OJson strings(const std::vector<std::string>& v) {
    // Starts from an explicit array, because a default OJson is null and an empty vector would
    // then be written as null instead of [].
    OJson out = OJson::array();
    for (const auto& s : v) out.push_back(s);
    return out;
}
OJson values(const std::vector<nlohmann::json>& v) {
    OJson out = OJson::array();
    // nlohmann::json holds object members sorted by name, so free values come out in that order
    // and not in the order of the text they were read from.
    for (const auto& s : v) out.push_back(OJson(s));
    return out;
}

// Builds errors for values that are already parsed. No reader is at hand, so the error gets no
// position from here, and `detail` and `message` carry the same text.
base::JsonError value_error(std::string detail, JsonErrorKind kind = JsonErrorKind::WrongType) {
    base::JsonError e;
    e.code = base::ErrorCode::InvalidData;
    e.kind = kind;
    // Copied before the move in the next line; the other way round `detail` could end up empty.
    e.detail = detail;
    e.message = std::move(detail);
    return e;
}

// A value of the wrong type and a string that is no language tag fail with different texts, but
// both carry the kind WrongType.
JsonResult<LangTag> tag_from_json(const nlohmann::json& v) {
    if (!v.is_string()) return std::unexpected(value_error("invalid type: " + base::describe_json_value(v) + ", expected a string"));
    auto tag = parse_lang_tag(v.get<std::string>());
    if (!tag) return std::unexpected(value_error(tag.error().text()));
    return *tag;
}

JsonResult<std::vector<LangTag>> tags_from_json(const nlohmann::json& v) {
    if (!v.is_array()) return std::unexpected(value_error("invalid type: " + base::describe_json_value(v) + ", expected a sequence"));
    std::vector<LangTag> out;
    // Stops at the first bad tag and gives up the list collected so far. An empty array is
    // accepted and gives an empty list.
    for (const auto& e : v) out.push_back(TRY(tag_from_json(e)));
    return out;
}

JsonResult<std::string> text_from_json(const nlohmann::json& v) {
    if (!v.is_string()) return std::unexpected(value_error("invalid type: " + base::describe_json_value(v) + ", expected a string"));
    return v.get<std::string>();
}

}  // namespace

// The spelling used in stored entries, which read_source reads back.
std::string_view source_name(ServiceSource s) { return s == ServiceSource::Pelorin ? "Pelorin" : "External"; }
std::string_view source_summary_name(ServiceSource s) { return s == ServiceSource::Pelorin ? "pelorin" : "external"; }

JsonResult<KivoEndpoint> read_endpoint(JsonReader& r) {
    // Four elements suffice: ["/x","GET","d",true] is read and leaves auth_required at its
    // default, while three elements are refused.
    return read_record(r, KivoEndpoint{}, endpoint_fields, "struct KivoEndpoint", 4);
}
JsonResult<KivoResponseSchema> read_response_schema(JsonReader& r) {
    return read_record(r, KivoResponseSchema{}, schema_fields, "struct KivoResponseSchema");
}
JsonResult<KivoPreviewFields> read_preview_fields(JsonReader& r) {
    return read_record(r, KivoPreviewFields{}, preview_fields, "struct KivoPreviewFields");
}
JsonResult<KivoSearch> read_search(JsonReader& r) {
    return read_record(r, KivoSearch{}, search_fields, "struct KivoSearch");
}
JsonResult<DeclaredMark> read_declared_mark(JsonReader& r) {
    return read_record(r, DeclaredMark{}, mark_fields, "struct DeclaredMark");
}
JsonResult<KivoServiceEntry> read_service_entry(JsonReader& r) {
    // With the default `array_min` the array form needs all 21 values, also those an object may
    // leave out.
    return read_record(r, KivoServiceEntry{}, entry_fields, "struct KivoServiceEntry");
}

// Reads a single entry from its own text with its own reader. An error from finish() also discards
// an entry that was read in full.
JsonResult<KivoServiceEntry> parse_service_entry(std::string_view text) {
    JsonReader r(text);
    auto entry = TRY(read_service_entry(r));
    TRY(r.finish());
    return entry;
}

// Accepts an object or an array of three, like the table-driven records, but from a parsed value.
// Repeated keys can't be noticed here, since a parsed object holds each name once.
JsonResult<Languages> languages_from_json(const nlohmann::json& v) {
    if (v.is_object()) {
        static constexpr std::array<std::string_view, 3> keys = {"default", "content", "negotiation"};
        // Looks for all three keys before reading any value, so a missing key is reported ahead of
        // a wrong one: {"default":5} fails with "missing field `content`", not with the type of 5.
        for (const auto key : keys)
            if (!v.contains(key)) return std::unexpected(value_error("missing field `" + std::string(key) + "`", JsonErrorKind::MissingKey));
        auto default_tag = TRY(tag_from_json(v.at("default")));
        auto content = TRY(tags_from_json(v.at("content")));
        auto negotiation = TRY(text_from_json(v.at("negotiation")));
        return Languages{std::move(default_tag), std::move(content), std::move(negotiation)};
    }
    if (v.is_array()) {
        // The length has to be exactly three, and each side has its own text: two elements give
        // "invalid length 2, expected struct Languages with 3 elements", four give "invalid length
        // 4, expected fewer elements in array". The indexing below relies on this check.
        if (v.size() < 3)
            return std::unexpected(value_error("invalid length " + std::to_string(v.size()) + ", expected struct Languages with 3 elements",
                                               JsonErrorKind::WrongLength));
        if (v.size() > 3)
            return std::unexpected(value_error("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array",
                                               JsonErrorKind::WrongLength));
        auto default_tag = TRY(tag_from_json(v[0]));
        auto content = TRY(tags_from_json(v[1]));
        auto negotiation = TRY(text_from_json(v[2]));
        return Languages{std::move(default_tag), std::move(content), std::move(negotiation)};
    }
    // Null, strings, numbers and booleans end up here.
    return std::unexpected(value_error("invalid type: " + base::describe_json_value(v) + ", expected struct Languages"));
}

// ordered_json keeps members in the order of insertion, so the order of these assignments is the
// order in the output.
OJson to_json(const KivoEndpoint& e) {
    OJson out = OJson::object();
    out["path"] = e.path.str();
    out["method"] = e.method;
    out["description"] = e.description;
    out["supports_search"] = e.supports_search;
    out["auth_required"] = e.auth_required;
    return out;
}

OJson to_json(const KivoResponseSchema& s) {
    OJson out = OJson::object();
    out["result_keys"] = strings(s.result_keys);
    out["result_types"] = strings(s.result_types);
    return out;
}

OJson to_json(const KivoPreviewFields& p) {
    OJson out = OJson::object();
    out["title"] = p.title;
    out["snippet"] = p.snippet;
    out["image"] = optional_text(p.image);
    out["meta"] = strings(p.meta);
    return out;
}

OJson to_json(const KivoSearch& s) {
    OJson out = OJson::object();
    out["endpoint"] = s.endpoint.str();
    out["param"] = s.param;
    out["domain_tags"] = strings(s.domain_tags);
    out["relevance_weight"] = s.relevance_weight;
    out["response_schema"] = optional_record(s.response_schema);
    out["preview_fields"] = optional_record(s.preview_fields);
    return out;
}

OJson to_json(const DeclaredMark& m) {
    OJson out = OJson::object();
    out["path"] = m.path;
    out["hints_version"] = m.hints_version;
    return out;
}

OJson to_json(const KivoServiceEntry& e) {
    OJson out = OJson::object();
    out["id"] = e.id;
    out["name"] = e.name;
    out["base_url"] = e.base_url;
    out["category"] = e.category;
    // Built as an array first, so that a service without endpoints gets [] and not null, which the
    // required "endpoints" list is read back from.
    OJson endpoints = OJson::array();
    for (const auto& ep : e.endpoints) endpoints.push_back(to_json(ep));
    out["endpoints"] = std::move(endpoints);
    out["hints"] = OJson(e.hints);
    out["publisher"] = optional_value(e.publisher);
    out["auth_kind"] = optional_text(e.auth_kind);
    out["keywords"] = strings(e.keywords);
    out["source"] = source_name(e.source);
    out["search"] = optional_record(e.search);
    out["languages"] = strings(e.languages);
    out["navigation"] = optional_value(e.navigation);
    out["i18n"] = optional_value(e.i18n);
    out["mark"] = optional_record(e.mark);
    out["content_taxonomy"] = strings(e.content_taxonomy);
    out["intents"] = strings(e.intents);
    out["featured"] = values(e.featured);
    out["quality"] = optional_value(e.quality);
    out["relationships"] = values(e.relationships);
    out["content_stats"] = optional_value(e.content_stats);
    return out;
}

// Errors come in two grades. A fault in the outer object or in the `services` map fails the whole
// read; an entry that is well-formed JSON but no valid record is only listed in `dropped` with its
// message, and reading goes on.
JsonResult<RegistryRead> read_persisted_registry(std::string_view text) {
    JsonReader r(text);
    TRY(r.begin_object("struct PersistedRegistry"));
    RegistryRead out;
    // Needed because this loop reads keys by hand and gets none of the checks read_record makes
    // for repeated and required keys.
    bool seen_services = false, seen_cached_at = false;
    for (;;) {
        const std::optional<std::string> key = TRY(r.next_key());
        if (!key) break;
        if (*key == "services") {
            if (seen_services) return std::unexpected(r.duplicate_key(*key));
            seen_services = true;
            TRY(r.begin_object("a map"));
            for (;;) {
                const std::optional<std::string> id = TRY(r.next_key());
                if (!id) break;
                // Takes the entry as raw text first, which moves the outer reader past it.
                // Whatever goes wrong inside parse_service_entry, `r` is then already set to go on
                // with the next id.
                const std::string_view raw = TRY(r.read_raw_value());
                auto entry = parse_service_entry(raw);
                if (entry) {
                    // A later entry with the same id replaces the earlier one.
                    out.registry.services.insert_or_assign(*id, std::move(*entry));
                } else {
                    // The last member of a repeated name decides, also when it is the bad one.
                    out.registry.services.erase(*id);
                    // `dropped` keeps each failure, so an id can be in both places: a bad "news"
                    // followed by a good "news" leaves one dropped item and one service.
                    out.dropped.emplace_back(*id, entry.error().message);
                }
            }
        } else if (*key == "cached_at") {
            if (seen_cached_at) return std::unexpected(r.duplicate_key(*key));
            seen_cached_at = true;
            // Null leaves the time unset but still counts as seen, so a second "cached_at" after
            // it is refused.
            if (!TRY(r.consume_null())) out.registry.cached_at = TRY(r.read_u64());
        } else {
            TRY(r.skip_value());
        }
    }
    // Can only be decided after the loop, since keys come in any order. "cached_at" has no such
    // check and may be missing.
    if (!seen_services) return std::unexpected(r.missing_key("services"));
    TRY(r.finish());
    return out;
}

// Writes the form read_persisted_registry reads. Only the registry is passed in, so entries
// dropped by a read are gone from the text after the next write.
std::string write_persisted_registry(const PersistedRegistry& registry) {
    OJson out = OJson::object();
    OJson services = OJson::object();
    for (const auto& [id, entry] : registry.services) services[id] = to_json(entry);
    out["services"] = std::move(services);
    // Left out when unset, unlike the optional fields of an entry, which are written as null.
    if (registry.cached_at) out["cached_at"] = *registry.cached_at;
    return base::write_json_pretty(out, "  ");
}

}  // namespace kivo
