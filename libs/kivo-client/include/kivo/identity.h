#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/records.h"

namespace kivo {

// The 14 services of the maker's demo network, in probing order. Manifests may not claim these ids.
inline constexpr std::array<std::string_view, 14> demo_services = {
    "news", "music", "shop", "mail", "weather", "travel", "recipes", "movies", "books", "sports", "finance", "podcast", "events", "jobs"};
bool is_demo_service(std::string_view id);

// The log target of the KIVO client, which the agent mind shares.
inline constexpr std::string_view log_target = "orvane_desktop::agent_runtime::mind";

// The id a domain or URL is registered under ("https://API.Example.com:8443/" gives "api-example-com-8443").
std::string normalize_domain(std::string_view text);
// The manifest's own well-formed "service_id" when it claims no demo-network id, else `derived`.
std::string accept_service_id(const nlohmann::json& manifest, std::string_view derived);
// True when the service carries demonstration data.
bool service_fidelity(const KivoServiceEntry&);

// `KIVO_BASE_URL` (trimmed, trailing "/" removed) or the compiled-in default, then "/" and the suffix.
// Read anew on every call.
std::string kivo_base_url(std::string_view suffix);
// `ORVANE_LANDING_URL` or the compiled-in landing site; always one element.
std::vector<std::string> landing_base_url();

// The UI's view of one entry (camelCase members in a fixed order).
struct KivoServiceSummary {
    std::string id, name, base_url, category;
    std::optional<nlohmann::json> publisher;
    ServiceSource source = ServiceSource::External;
    bool needs_auth = false;
    std::optional<std::string> auth_kind;
    bool demo_only = false;
    std::vector<KivoEndpoint> endpoints;
};
KivoServiceSummary service_summary(const KivoServiceEntry&);
std::vector<KivoServiceSummary> summarize_services(const Catalog&);
nlohmann::ordered_json to_json(const KivoServiceSummary&);

}  // namespace kivo
