#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "projects/config.h"

namespace orvane::projects {

// The user's own project folders, kept in the data folder's "projects.json". Blocking.

struct ProjectEntry {
    std::string root;
    std::int64_t added_at = 0;  // Unix milliseconds
    bool operator==(const ProjectEntry&) const = default;
};

// The data folder's "projects.json"; nullopt when there is no data folder.
std::optional<std::filesystem::path> projects_file();

// The list in file order; a missing, unreadable or damaged file reads as empty.
std::vector<ProjectEntry> load_project_list(const std::filesystem::path& file);
// Replaces the file with the whole list (creating its folder). A damaged file found in its place is
// first moved aside as "projects.json.bad-N", so a hand-edited list with one typo is not lost.
base::Result<void> save_project_list(const std::filesystem::path& file, const std::vector<ProjectEntry>& entries);

// The canonical folder that a chosen, typed or pasted text names: trimmed, one pair of quotes
// removed, a file URL (empty or localhost host) or "~" / "~/…" (from $HOME) turned into a path, which
// must be absolute, exist, be a folder and not be "/".
base::Result<std::filesystem::path> project_root_from_input(std::string_view text);

// Adds the folder of `text` to the list unless it is listed already (by same_path); the list is
// saved either way. Serialised with every other change of the same file in this process.
base::Result<void> add_project(const std::filesystem::path& file, std::string_view text, std::int64_t now_ms);
// Removes every entry whose root is `root` byte for byte or names the same folder; saves either way.
base::Result<void> remove_project(const std::filesystem::path& file, std::string_view root);

// A folder (links followed) that holds a real .orvane folder or any entry named .git.
bool looks_like_project(const std::filesystem::path& folder);

}  // namespace orvane::projects
