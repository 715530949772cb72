#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "browser/tab_records.h"
#include "ipc/arg_decoder.h"

namespace orvane::browser {

// The `profile` argument of browser_tab_open, tagged by "kind": "default", "ephemeral", or
// "project" with "id" and an optional "label"; other keys are ignored.
struct ProfileRequest {
    TabProfile::Kind kind = TabProfile::Kind::Default;
    std::string id;                    // project only, as typed
    std::optional<std::string> label;  // project only
};

// A request resolved for a new tab: the profile, and a project's cleaned label.
struct ResolvedProfile {
    TabProfile profile;
    std::optional<std::string> label;
};
base::Result<ResolvedProfile> resolve_tab_profile(const ProfileRequest&);

// Trimmed, 1 to 64 bytes of ASCII letters, digits, ".", "_" and "-" starting with a letter or
// digit; answered in lower case. The error is a sentence naming the rule.
base::Result<std::string> validate_project_profile_id(std::string_view);
// Control characters dropped, the first 80 characters kept, trimmed; nothing when that is empty.
std::optional<std::string> clean_profile_label(std::string_view);

// The version-5 UUID of a normalised id: the name of its profile folder.
std::string profile_uuid(std::string_view id);
// "<local data>/orvane/browser-profiles/<uuid>"; fails with "no local data directory for browser
// profiles".
base::Result<std::filesystem::path> profile_dir(std::string_view id);
// Where tabs on the default profile keep their data: beside the project profiles, never the main
// window's own store.
base::Result<std::filesystem::path> default_profile_dir();

// One recorded project profile of "browser-profiles.json".
struct IndexEntry {
    std::string id, label;
    std::int64_t created_at = 0;
    bool pending_removal = false;
    bool operator==(const IndexEntry&) const = default;
};

// "<data folder>/browser-profiles.json", or nothing without a data folder.
std::optional<std::filesystem::path> profile_index_path();

// Reads the index. A missing file is an empty index; one that cannot be read or is not a valid
// index is logged, moved aside as "browser-profiles.json.damaged" (so the next save cannot destroy
// what it held) and read as empty. Never fails. Blocking.
std::vector<IndexEntry> load_profile_index(const std::optional<std::filesystem::path>& path);
// The text of the index file (pretty, two-space indentation, no final newline).
std::string profile_index_text(const std::vector<IndexEntry>&);
// Writes the index through a temporary sibling. Blocking.
base::Result<void> save_profile_index(const std::optional<std::filesystem::path>& path,
                                      const std::vector<IndexEntry>& entries);

// The read-modify-write operations of the index, each whole under the process's index lock. Blocking.
// Adds the project (or clears its pending mark and takes a new label); a failure is logged only.
void record_project_profile(const std::optional<std::filesystem::path>& path, const std::string& id,
                            const std::optional<std::string>& label);
// Whether an entry was removed.
base::Result<bool> remove_profile_from_index(const std::optional<std::filesystem::path>& path, const std::string& id);
base::Result<void> mark_profile_pending_removal(const std::optional<std::filesystem::path>& path,
                                                const std::string& id);

std::int64_t now_unix_ms();

}  // namespace orvane::browser

namespace orvane::app {

template <>
struct ArgDecoder<browser::ProfileRequest> {
    static constexpr ArgKind kind = ArgKind::Record;
    static base::Result<browser::ProfileRequest> decode(const nlohmann::json&);
};

}  // namespace orvane::app
