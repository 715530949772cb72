#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::app {

// The contents of "whats-new.json".
struct WhatsNewSettings {
    std::optional<std::string> last_seen_version;
    bool whats_new_enabled = true;
    bool operator==(const WhatsNewSettings&) const = default;
};

enum class WhatsNewStartup { Known, UpgradedFromUntracked, FreshInstall };
std::string_view to_string(WhatsNewStartup);

// The data folder, or the error "no data directory". The folder need not exist.
base::Result<std::filesystem::path> whats_new_data_dir();

// Never fails: a missing or unreadable file gives the defaults.
WhatsNewSettings load_whats_new_settings(const std::filesystem::path& data_dir);
base::Result<void> save_whats_new_settings(const std::filesystem::path& data_dir, const WhatsNewSettings&);

// The first step of start-up: records the state on a first run and tells a fresh install from an
// upgrade of a build that kept no state file.
base::Result<WhatsNewStartup> bootstrap_whats_new();
base::Result<WhatsNewStartup> bootstrap_whats_new_in(const std::filesystem::path& data_dir);

base::Result<void> dismiss_whats_new(const std::filesystem::path& data_dir, std::string_view current_version);
base::Result<void> set_whats_new_enabled(const std::filesystem::path& data_dir, bool enabled);

}  // namespace orvane::app
