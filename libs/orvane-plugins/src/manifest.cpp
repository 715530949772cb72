#include "plugins/manifest.h"

#include <array>

#include "base/json.h"
#include "kivo/endpoint.h"

namespace orvane::plugins {
namespace {

using base::JsonErrorKind;
using base::JsonField;
using base::JsonReader;
using base::JsonResult;

JsonResult<std::string> read_endpoint_path(JsonReader& r) {
    std::string path = TRY(r.read_string());
    const auto checked = kivo::check_endpoint_path(path);
    if (!checked) return std::unexpected(r.error(JsonErrorKind::WrongType, kivo::endpoint_error_text(checked.error())));
    return path;
}

// An object of parameters as a tree (members by name, a repeated name keeps its last value); null: none.
JsonResult<std::optional<nlohmann::json>> read_params(JsonReader& r) {
    if (TRY(r.consume_null())) return std::optional<nlohmann::json>{};
    if (TRY(r.peek()) != base::JsonKind::Object) {
        TRY(r.begin_object("a map"));  // fails with the reader's wrong-type error
    }
    return std::optional<nlohmann::json>(TRY(r.read_value()));
}

JsonResult<EndpointDef> read_endpoint(JsonReader& r) {
    EndpointDef e;
    static constexpr std::array<JsonField, 8> fields{{{"path", true},
                                                      {"method", true},
                                                      {"scope", false},
                                                      {"action", false},
                                                      {"description", false},
                                                      {"body_params", false},
                                                      {"query_params", false},
                                                      {"deprecated", false}}};
    TRY(r.read_record("struct EndpointDef", fields, {.accepted = false}, [&](std::size_t i) -> JsonResult<void> {
        switch (i) {
        case 0: e.path = TRY(read_endpoint_path(r)); break;
        case 1: e.method = TRY(r.read_string()); break;
        case 2: e.scope = TRY(r.read_optional_string()); break;
        case 3: e.action = TRY(r.read_optional_string()); break;
        case 4: e.description = TRY(r.read_optional_string()); break;
        case 5: e.body_params = TRY(read_params(r)); break;
        case 6: e.query_params = TRY(read_params(r)); break;
        default: e.deprecated = TRY(r.read_bool()); break;
        }
        return {};
    }));
    return e;
}

JsonResult<AuthBlock> read_auth(JsonReader& r) {
    AuthBlock a;
    static constexpr std::array<JsonField, 3> fields{{{"type", true}, {"pair_endpoint", false}, {"scopes", false}}};
    TRY(r.read_record("struct AuthBlock", fields, {.accepted = false}, [&](std::size_t i) -> JsonResult<void> {
        if (i == 0)
            a.type = TRY(r.read_string());
        else if (i == 1) a.pair_endpoint = TRY(r.read_optional_string());
        else a.scopes = TRY(r.read_strings());
        return {};
    }));
    return a;
}

JsonResult<RealtimeDef> read_realtime(JsonReader& r) {
    RealtimeDef d;
    static constexpr std::array<JsonField, 4> fields{
        {{"transport", true}, {"endpoint", true}, {"event_types", false}, {"trigger", false}}};
    TRY(r.read_record("struct RealtimeDef", fields, {.accepted = false}, [&](std::size_t i) -> JsonResult<void> {
        switch (i) {
        case 0: d.transport = TRY(r.read_string()); break;
        case 1: d.endpoint = TRY(read_endpoint_path(r)); break;
        case 2: d.event_types = TRY(r.read_strings()); break;
        default: d.trigger = TRY(r.read_optional_string()); break;
        }
        return {};
    }));
    return d;
}

JsonResult<std::optional<std::uint32_t>> read_optional_u32(JsonReader& r) {
    return r.read_optional([](JsonReader& reader) { return reader.read_u32(); });
}

JsonResult<std::optional<Pagination>> read_pagination(JsonReader& r) {
    if (TRY(r.consume_null())) return std::optional<Pagination>{};
    Pagination p;
    static constexpr std::array<JsonField, 3> fields{
        {{"strategy", false}, {"default_page_size", false}, {"max_page_size", false}}};
    TRY(r.read_record("struct Pagination", fields, {.accepted = false}, [&](std::size_t i) -> JsonResult<void> {
        if (i == 0) p.strategy = TRY(r.read_optional_string());
        else if (i == 1)
            p.default_page_size = TRY(read_optional_u32(r));
        else
            p.max_page_size = TRY(read_optional_u32(r));
        return {};
    }));
    return std::optional<Pagination>(std::move(p));
}

JsonResult<std::optional<Versioning>> read_versioning(JsonReader& r) {
    if (TRY(r.consume_null())) return std::optional<Versioning>{};
    Versioning v;
    static constexpr std::array<JsonField, 2> fields{{{"hints_version", false}, {"last_updated", false}}};
    TRY(r.read_record("struct Versioning", fields, {.accepted = false}, [&](std::size_t i) -> JsonResult<void> {
        if (i == 0) {
            v.hints_version = TRY(r.read_optional_string());
        } else if (!TRY(r.consume_null())) {
            v.last_updated = TRY(r.read_i64());
        }
        return {};
    }));
    return std::optional<Versioning>(std::move(v));
}

JsonResult<PluginBlock> read_plugin_block(JsonReader& r) {
    PluginBlock p;
    static constexpr std::array<JsonField, 4> fields{
        {{"type", true}, {"protocol", true}, {"min_orvane_version", false}, {"instance_id", false}}};
    TRY(r.read_record("struct PluginBlock", fields, {.accepted = false}, [&](std::size_t i) -> JsonResult<void> {
        switch (i) {
        case 0: p.type = TRY(r.read_string()); break;
        case 1: p.protocol = TRY(r.read_string()); break;
        case 2: p.min_orvane_version = TRY(r.read_optional_string()); break;
        default: p.instance_id = TRY(r.read_optional_string()); break;
        }
        return {};
    }));
    return p;
}

JsonResult<AiHints> read_ai_hints(JsonReader& r) {
    AiHints h;
    TRY(r.begin_object("struct AiHints"));
    bool seen_locale = false, seen_rate = false;
    for (;;) {
        const std::optional<std::string> key = TRY(r.next_key());
        if (!key) break;
        if (*key == "locale" || *key == "rate_limit") {
            bool& seen = *key == "locale" ? seen_locale : seen_rate;
            if (seen) return std::unexpected(r.duplicate_key(*key));
            seen = true;
            (*key == "locale" ? h.locale : h.rate_limit) = TRY(r.read_optional_string());
        } else {
            h.extra.insert_or_assign(*key, TRY(r.read_value()));
        }
    }
    return h;
}

}  // namespace

JsonResult<PluginManifest> read_manifest(std::string_view body) {
    JsonReader r(body);
    PluginManifest m;
    static constexpr std::array<JsonField, 16> fields{{{"service_id", true},
                                                       {"service_name", true},
                                                       {"kivo_version", true},
                                                       {"category", true},
                                                       {"base_url", true},
                                                       {"schema_types", false},
                                                       {"actions", true},
                                                       {"endpoints", true},
                                                       {"auth", true},
                                                       {"realtime", false},
                                                       {"pagination", false},
                                                       {"search", false},
                                                       {"plugin", true},
                                                       {"ai_hints", false},
                                                       {"security_tier", false},
                                                       {"versioning", false}}};
    TRY(r.read_record("struct PluginManifest", fields, {.accepted = false}, [&](std::size_t i) -> JsonResult<void> {
        switch (i) {
        case 0: m.service_id = TRY(r.read_string()); break;
        case 1: m.service_name = TRY(r.read_string()); break;
        case 2: m.kivo_version = TRY(r.read_string()); break;
        case 3: m.category = TRY(r.read_string()); break;
        case 4: m.base_url = TRY(read_endpoint_path(r)); break;
        case 5: m.schema_types = TRY(r.read_strings()); break;
        case 6: m.actions = TRY(r.read_strings()); break;
        case 7: m.endpoints = TRY(r.read_list(&read_endpoint)); break;
        case 8: m.auth = TRY(read_auth(r)); break;
        case 9: m.realtime = TRY(r.read_list(&read_realtime)); break;
        case 10: m.pagination = TRY(read_pagination(r)); break;
        case 11:
            if (!TRY(r.consume_null())) m.search = TRY(r.read_value());
            break;
        case 12: m.plugin = TRY(read_plugin_block(r)); break;
        case 13: m.ai_hints = TRY(read_ai_hints(r)); break;
        case 14: m.security_tier = TRY(r.read_optional_string()); break;
        default: m.versioning = TRY(read_versioning(r)); break;
        }
        return {};
    }));
    TRY(r.finish());
    return m;
}

}  // namespace orvane::plugins
