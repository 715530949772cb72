#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "kivo/state.h"

namespace kivo {
namespace asio = boost::asio;

// ---- manifest probe and fan-out (no catalog, lock or file is touched)

// GET base + "/.well-known/kivo.json" (10 s, at most 1 MiB); answers the document when it is an object
// with "category" or "endpoints".
asio::awaitable<std::optional<nlohmann::json>> probe_manifest(std::string base_url);

struct RegisteredCandidate {
    std::string id, base_url;
    ServiceSource source = ServiceSource::External;
};
// One optional entry per candidate, in candidate order; all probes run at once.
asio::awaitable<std::vector<std::optional<KivoServiceEntry>>> fan_out_pelorin(std::vector<std::pair<std::string, std::string>> candidates);
asio::awaitable<std::vector<std::optional<KivoServiceEntry>>> fan_out_external(std::vector<std::string> base_urls);
asio::awaitable<std::vector<std::optional<KivoServiceEntry>>> fan_out_registered(std::vector<RegisteredCandidate> candidates);

// ---- registry cache file

std::uint64_t unix_now_secs();
// Merges the file into the catalog once per process (the discovery gate calls it). Entries that do not
// read are dropped one by one and logged; reference entries older than seven days are dropped as stale.
asio::awaitable<void> load_registry_file(KivoState&);
// Stamps the discovery time and writes the whole catalog through a temporary sibling and a rename. Never
// fails to its caller.
asio::awaitable<void> save_registry(KivoState&);

// ---- discovery rounds

bool may_attempt_discovery(const DiscoveryState&);
asio::awaitable<void> discover_if_due(KivoState&);
struct DiscoveryStatus {
    bool reached = false;
    std::optional<std::uint64_t> discovered_at;
};
asio::awaitable<DiscoveryStatus> discover_kivo_services(KivoState&);

// ---- registering a domain

// The refusal text, or none when the domain may be registered.
std::optional<std::string> validate_domain(std::string_view domain);
// The base URL built from the parsed host (never from the caller's text), or the refusal.
std::expected<std::string, std::string> domain_base_url(std::string_view domain);
// true when the service is in the catalog afterwards, false when no manifest was found; an error text
// when the domain is refused or would take the id of a service it does not own.
asio::awaitable<std::expected<bool, std::string>> register_domain(KivoState&, std::string domain);

}  // namespace kivo
