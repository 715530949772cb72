#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/async_mutex.h"
#include "kivo/records.h"

namespace kivo {

// What the hosted gateway needs from the agent side: its base URL (no trailing "/"), the request
// signature when a key is configured, and the device id. Each is called on every resolve.
struct GatewayHooks {
    std::function<std::string()> base_url;
    std::function<std::optional<std::string>()> signature;
    std::function<std::string()> device_id;
};

// The gate of the discovery rounds.
struct DiscoveryState {
    std::optional<std::chrono::steady_clock::time_point> last_attempt;
    std::uint64_t attempts = 0;
    bool reached = false;
    bool loaded = false;  // the registry cache file has been dealt with in this process
};

struct CachedMark {
    std::string hints_version;
    std::optional<std::string> mark_url;
    // Set when the gateway could not be asked or gave no readable answer: the next resolve after this time
    // asks again. A URL or a refusal is kept for the run.
    std::optional<std::chrono::steady_clock::time_point> retry_at;
    std::uint32_t failures = 0;
};

// The KIVO catalog and its companions, one per process, owned by the agent state and borrowed by turns and
// the KIVO commands. The catalog, its time and the mark cache are guarded by their own locks, each held
// only for a copy or an assignment and never across a wait; the discovery gate is held for a whole round
// and is always taken before the others.
struct KivoState {
    std::optional<std::filesystem::path> registry_path;
    GatewayHooks gateway;

    mutable std::shared_mutex catalog_mutex;
    Catalog catalog;

    mutable std::shared_mutex cached_at_mutex;
    std::optional<std::uint64_t> registry_cached_at;

    base::AsyncMutex discovery_mutex;
    DiscoveryState discovery;

    mutable std::shared_mutex mark_mutex;
    std::map<std::string, CachedMark> mark_cache;

    // Saves run one at a time, so the file always ends with the newest catalog.
    base::AsyncMutex save_mutex;

    Catalog catalog_copy() const {
        const std::shared_lock lock(catalog_mutex);
        return catalog;
    }
    std::optional<std::uint64_t> cached_at() const {
        const std::shared_lock lock(cached_at_mutex);
        return registry_cached_at;
    }
};

}  // namespace kivo
