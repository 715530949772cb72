/*
 * Keeps a small JSON file recording which version's notes the user last saw and whether the notes
 * are shown at all. Start-up creates the file if it is absent, guessing from other files in the
 * folder whether an older build ran there; later calls load it, change one field and write it
 * back. Those read-change-write sequences hold one process-wide mutex, while load and save take no
 * lock themselves. Loading falls back to defaults, whereas saving reports its errors.
 */
#include "app_commands/whats_new.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"
#include "base/json_write.h"
#include "base/paths.h"
#include "base/semver.h"
#include "context/version.h"

namespace orvane::app {
namespace {

constexpr const char* state_file = "whats-new.json";

// Files that builds before the state file existed leave in the data folder, in the order checked.
constexpr const char* upgrade_markers[] = {"orvane.log",         "orvane.log.1",         "kivo_registry.json",
                                           "pip-window.json",    "devmcp-settings.json", "browser-profiles.json"};

// Serialises each read-change-write of the state file across the process's writers.
std::mutex& whats_new_lock() {
    // Not recursive: bootstrap, dismiss and the enabled setter each take it, so none of them may
    // call another while holding it. Load and save can be called under it.
    static std::mutex m;
    return m;
}

// A link whose target is gone counts as absent, and so does a path that can't be examined.
bool exists_following_links(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec) && !ec;
}

}  // namespace

std::string_view to_string(WhatsNewStartup s) {
    switch (s) {
    case WhatsNewStartup::Known: return "Known";
    case WhatsNewStartup::UpgradedFromUntracked: return "UpgradedFromUntracked";
    case WhatsNewStartup::FreshInstall: return "FreshInstall";
    }
    return "Known";
}

base::Result<std::filesystem::path> whats_new_data_dir() {
    auto dir = base::data_dir();
    if (!dir) return base::fail(base::ErrorCode::NotFound, "no data directory");
    return *dir;
}

WhatsNewSettings load_whats_new_settings(const std::filesystem::path& data_dir) {
    const auto text = base::read_file(data_dir / state_file);
    if (!text) return WhatsNewSettings{};
    // A repeated key makes the whole file invalid rather than letting one of the values win.
    const auto json = base::parse_json(*text, {.duplicate_keys = base::DuplicateKeys::Reject});
    if (!json || !json->is_object()) return WhatsNewSettings{};
    WhatsNewSettings s;
    if (auto it = json->find("last_seen_version"); it != json->end()) {
        // A wrong type in either field discards the whole file, not just that field: a valid
        // "1.2.0" next to an enabled value of "yes" gives no last seen version and enabled true.
        // Null or a missing key just leaves the default.
        if (it->is_string()) s.last_seen_version = it->get<std::string>();
        else if (!it->is_null()) return WhatsNewSettings{};
    }
    if (auto it = json->find("whats_new_enabled"); it != json->end()) {
        if (!it->is_boolean()) return WhatsNewSettings{};
        s.whats_new_enabled = it->get<bool>();
    }
    return s;
}

base::Result<void> save_whats_new_settings(const std::filesystem::path& data_dir, const WhatsNewSettings& s) {
    nlohmann::ordered_json json;
    json["last_seen_version"] = s.last_seen_version ? nlohmann::ordered_json(*s.last_seen_version) : nullptr;
    json["whats_new_enabled"] = s.whats_new_enabled;
    std::error_code ec;
    // Succeeds when the folder is already there, so this also covers a first run without one.
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return base::fail(base::ErrorCode::Io, "could not save What's new settings: " + ec.message());
    auto written = base::write_file_atomic(data_dir / state_file, base::write_json_pretty(json));
    if (!written) {
        return base::fail(written.error().code, "could not save What's new settings: " + written.error().message);
    }
    return {};
}

base::Result<WhatsNewStartup> bootstrap_whats_new() {
    auto dir = whats_new_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return bootstrap_whats_new_in(*dir);
}

// Must run before anything else writes to the data folder. If "orvane.log" were created first, a
// fresh install would be taken for an upgrade.
base::Result<WhatsNewStartup> bootstrap_whats_new_in(const std::filesystem::path& data_dir) {
    std::lock_guard lock(whats_new_lock());
    // Only the file's presence counts; its content isn't checked, and an existing file is left
    // untouched.
    if (exists_following_links(data_dir / state_file)) return WhatsNewStartup::Known;
    WhatsNewStartup outcome = WhatsNewStartup::FreshInstall;
    // A fresh install starts with the running version as already seen. An upgrade replaces this
    // record with one that has no seen version, and a single marker is enough for that.
    WhatsNewSettings record{std::string(context::app_version()), true};
    for (const char* marker : upgrade_markers) {
        if (exists_following_links(data_dir / marker)) {
            outcome = WhatsNewStartup::UpgradedFromUntracked;
            record = WhatsNewSettings{std::nullopt, true};
            break;
        }
    }
    // Writing the file is what makes the next start answer Known. If it fails, the outcome isn't
    // returned and the next start decides again.
    auto saved = save_whats_new_settings(data_dir, record);
    if (!saved) return std::unexpected(saved.error());
    return outcome;
}

base::Result<void> dismiss_whats_new(const std::filesystem::path& data_dir, std::string_view current_version) {
    std::lock_guard lock(whats_new_lock());
    WhatsNewSettings s = load_whats_new_settings(data_dir);
    const auto stored = s.last_seen_version ? base::SemVer::parse(*s.last_seen_version) : std::nullopt;
    const auto current = base::SemVer::parse(current_version);
    // A version seen before a downgrade is never lowered.
    const bool keep = stored && current && *stored >= *current;
    if (!keep) s.last_seen_version = std::string(current_version);
    return save_whats_new_settings(data_dir, s);
}

base::Result<void> set_whats_new_enabled(const std::filesystem::path& data_dir, bool enabled) {
    std::lock_guard lock(whats_new_lock());
    WhatsNewSettings s = load_whats_new_settings(data_dir);
    s.whats_new_enabled = enabled;
    return save_whats_new_settings(data_dir, s);
}

}  // namespace orvane::app
