/*
 * Loads the paired-plugin records and writes them back as whole snapshots. Loading returns no
 * error: a file that cannot be read or parsed gives an empty map, and the second case is also
 * flagged. Saves run one at a time and are ordered by the caller's generation number.
 */
#include "plugins/paired_store.h"

#include <chrono>
#include <limits>

#include "base/files.h"
#include "base/logging.h"
#include "plugins/ids.h"

namespace orvane::plugins {
namespace {

constexpr std::string_view log_target = "orvane_plugins::paired";

}  // namespace

LoadedPaired load_paired(const std::filesystem::path& path) {
    LoadedPaired out;
    const auto text = base::read_file(path);
    if (!text) return out;
    auto file = read_paired_file(*text);
    if (!file) {
        base::log::logger(log_target)
            ->warn("plugins: paired.json is unreadable; treating as empty{}", base::log::fields({{"error", file.error().message}}));
        out.unreadable = true;
        return out;
    }
    // One bad entry does not spoil the rest: a record whose id differs from its key is dropped
    // alone.
    for (auto& [key, record] : file->plugins)
        if (is_valid_plugin_id(key) && key == record.id) out.plugins.emplace(key, std::move(record));
    return out;
}

std::int64_t unix_time_secs() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

PairedFileWriter::PairedFileWriter(std::filesystem::path path, bool keep_unreadable)
    : m_path(std::move(path)), m_keep_unreadable(keep_unreadable) {}

PluginResult<void> PairedFileWriter::save(const PairedMap& map, std::uint64_t generation) {
    const std::lock_guard lock(m_mutex);
    // If generation 5 is written before 4, the late 4 returns success without touching the file.
    // The flag lets the first save through whatever its number.
    if (m_any_written && generation <= m_written) return {};  // a newer map is already on disk
    if (!m_path.has_parent_path()) return std::unexpected(PluginError::storage("no parent directory"));
    std::error_code ec;
    std::filesystem::create_directories(m_path.parent_path(), ec);
    if (ec) return std::unexpected(PluginError::storage(ec.message()));
    // The old file has to be moved before the write below replaces it. The flag is cleared only
    // after the rename worked or there was no file, so a failed rename is tried again by the next
    // save.
    if (m_keep_unreadable) {
        auto aside = m_path;
        aside += ".unreadable-" + std::to_string(unix_time_secs());
        std::filesystem::rename(m_path, aside, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(PluginError::storage(ec.message()));
        if (!ec) base::log::logger(log_target)->warn("plugins: the unreadable paired.json was kept{}", base::log::fields({{"path", aside.string()}}));
        m_keep_unreadable = false;
    }
    const auto written = base::write_file_atomic(m_path, write_paired_file(map));
    if (!written) return std::unexpected(PluginError::storage(written.error().message));
    // Recorded only after a successful write, so a failed generation does not block a retry.
    m_written = generation;
    m_any_written = true;
    return {};
}

}  // namespace orvane::plugins
