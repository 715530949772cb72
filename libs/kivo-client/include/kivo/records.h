#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "kivo/endpoint.h"
#include "kivo/language.h"

namespace kivo {

// The catalog's records and their JSON forms (the registry cache file is their only reader and writer
// apart from the manifest reader, which builds them). Plain values; a copy is a deep copy.

struct KivoEndpoint {
    EndpointPath path;
    std::string method;
    std::string description;
    bool supports_search = false;
    bool auth_required = false;
    bool operator==(const KivoEndpoint&) const = default;
};

struct KivoResponseSchema {
    std::vector<std::string> result_keys;
    std::vector<std::string> result_types;
    bool operator==(const KivoResponseSchema&) const = default;
};

struct KivoPreviewFields {
    std::string title;
    std::string snippet;
    std::optional<std::string> image;
    std::vector<std::string> meta;
    bool operator==(const KivoPreviewFields&) const = default;
};

struct KivoSearch {
    EndpointPath endpoint;
    std::string param;
    std::vector<std::string> domain_tags;
    double relevance_weight = 0.5;
    std::optional<KivoResponseSchema> response_schema;
    std::optional<KivoPreviewFields> preview_fields;
    bool operator==(const KivoSearch&) const = default;
};

struct DeclaredMark {
    std::string path;
    std::string hints_version;
    bool operator==(const DeclaredMark&) const = default;
};

// The languages block of a manifest; read only.
struct Languages {
    LangTag default_tag;
    std::vector<LangTag> content;
    std::string negotiation;
};

enum class ServiceSource { Pelorin, External };
// "Pelorin" / "External": the cache file's and kivo_list_services' spelling.
std::string_view source_name(ServiceSource);
// "pelorin" / "external": the service summaries' spelling.
std::string_view source_summary_name(ServiceSource);

struct KivoServiceEntry {
    std::string id;
    std::string name;
    std::string base_url;
    std::string category;
    std::vector<KivoEndpoint> endpoints;
    nlohmann::json hints;
    std::optional<nlohmann::json> publisher;
    std::optional<std::string> auth_kind;
    std::vector<std::string> keywords;
    ServiceSource source = ServiceSource::External;
    std::optional<KivoSearch> search;
    std::vector<std::string> languages;
    std::optional<nlohmann::json> navigation;
    std::optional<nlohmann::json> i18n;
    std::optional<DeclaredMark> mark;
    std::vector<std::string> content_taxonomy;
    std::vector<std::string> intents;
    std::vector<nlohmann::json> featured;
    std::optional<nlohmann::json> quality;
    std::vector<nlohmann::json> relationships;
    std::optional<nlohmann::json> content_stats;
    bool operator==(const KivoServiceEntry&) const = default;
};

using Catalog = std::map<std::string, KivoServiceEntry>;

struct PersistedRegistry {
    Catalog services;
    std::optional<std::uint64_t> cached_at;
};

// A registry read from text. An entry that does not read is left out and named in `dropped` with its
// reason, so one bad entry costs only itself; a document that is not JSON, or whose outer record is
// wrong, fails as a whole.
struct RegistryRead {
    PersistedRegistry registry;
    std::vector<std::pair<std::string, std::string>> dropped;  // (key, reason)
};
base::JsonResult<RegistryRead> read_persisted_registry(std::string_view text);
// Two-space indentation, "services" then "cached_at", no trailing line break.
std::string write_persisted_registry(const PersistedRegistry&);

// The record readers over a pull reader; each takes exactly one value.
base::JsonResult<KivoEndpoint> read_endpoint(base::JsonReader&);
base::JsonResult<KivoSearch> read_search(base::JsonReader&);
base::JsonResult<KivoResponseSchema> read_response_schema(base::JsonReader&);
base::JsonResult<KivoPreviewFields> read_preview_fields(base::JsonReader&);
base::JsonResult<DeclaredMark> read_declared_mark(base::JsonReader&);
base::JsonResult<KivoServiceEntry> read_service_entry(base::JsonReader&);
// One whole text holding one entry (nothing may follow it).
base::JsonResult<KivoServiceEntry> parse_service_entry(std::string_view text);
// The languages block from a value already parsed.
base::JsonResult<Languages> languages_from_json(const nlohmann::json&);

nlohmann::ordered_json to_json(const KivoEndpoint&);
nlohmann::ordered_json to_json(const KivoResponseSchema&);
nlohmann::ordered_json to_json(const KivoPreviewFields&);
nlohmann::ordered_json to_json(const KivoSearch&);
nlohmann::ordered_json to_json(const DeclaredMark&);
nlohmann::ordered_json to_json(const KivoServiceEntry&);

}  // namespace kivo
