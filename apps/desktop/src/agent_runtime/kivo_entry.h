#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::agent_runtime {

// Where a catalog entry comes from: the demonstration network (written "pelorin", "reference" in
// logs) or an outside publisher.
enum class ServiceSource { Pelorin, External };

struct KivoSearch {
    std::vector<std::string> domain_tags;
};

// One service of the KIVO catalog, as far as routing and the prompts read it. The entry's
// manifest text (name, tags, hints) comes from the service, not from us.
struct KivoServiceEntry {
    std::string id, name, base_url, category;
    std::size_t endpoint_count = 0;
    std::vector<std::string> keywords;
    ServiceSource source = ServiceSource::External;
    std::optional<KivoSearch> search;
    std::vector<std::string> content_taxonomy, intents;
    std::optional<nlohmann::json> content_stats, hints;
};

// Whether the entry serves demonstration data rather than the user's own: the demonstration network
// does.
inline bool carries_demo_data(const KivoServiceEntry& entry) { return entry.source == ServiceSource::Pelorin; }

}  // namespace orvane::agent_runtime
