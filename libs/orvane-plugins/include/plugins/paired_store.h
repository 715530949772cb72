// paired.json: read once at start, rewritten whole after every change. Blocking file calls: run on the
// blocking pool.
#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "plugins/error.h"
#include "plugins/wire.h"

namespace orvane::plugins {

struct LoadedPaired {
    PairedMap plugins;
    bool unreadable = false;  // the file was there but did not read: its pairings are lost
};

// Never fails: a missing file is empty; one that does not read is empty with a warning. Records under a
// name that is not a plugin id, or not their own id, are dropped.
LoadedPaired load_paired(const std::filesystem::path& path);

// Whole seconds since the epoch; 0 before it.
std::int64_t unix_time_secs();

// Writes paired.json. Saves run one at a time; each carries the generation of the map it copied, and
// one older than the last written is skipped, so the file always ends with the newest map. When the
// file that was loaded did not read, the first save first moves it aside (kept as
// "paired.json.unreadable-<seconds>") so nothing of it is silently overwritten. Safe from any thread.
class PairedFileWriter {
public:
    PairedFileWriter(std::filesystem::path path, bool keep_unreadable);
    PluginResult<void> save(const PairedMap& map, std::uint64_t generation);
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    std::mutex m_mutex;
    bool m_keep_unreadable;
    std::uint64_t m_written = 0;
    bool m_any_written = false;
};

}  // namespace orvane::plugins
