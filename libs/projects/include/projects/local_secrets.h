#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "projects/config.h"
#include "projects/git_ignore.h"

namespace orvane::projects {

// The project's .orvane/secrets.local.json, which Orvane writes only while git ignores it. Every call
// reads the file afresh; writers of one file in this process take its lock (file_lock.h). Blocking
// (file access and a git child process): run on the blocking pool.

inline constexpr std::string_view secrets_local_path = ".orvane/secrets.local.json";

// The key -> value map; an empty map without .orvane or without the file.
base::Result<std::map<std::string, std::string>> read_local_secrets(const std::filesystem::path& root);
// Stores `value` under `key`, or removes the key when `value` is nullopt, and rewrites the whole file
// (a new file is 0600). Refused unless git ignores the file.
base::Result<void> set_local_secret(const std::filesystem::path& root, std::string_view key,
                                    const std::optional<std::string>& value);
// The file is a regular file (links followed).
bool secrets_file_exists(const std::filesystem::path& root);

// Whether git ignores .orvane/secrets.local.json in the project and does not track it. git runs for at
// most `git_limit`; when it cannot answer, the ignore files decide within `ignore_files_limit`, and
// past it the answer is cannot_tell.
IgnoreVerdict git_ignore_verdict(const std::filesystem::path& root);
// git_ignore_verdict is `ignored`: cannot_tell counts as not ignored.
bool git_ignores(const std::filesystem::path& root);

// How long one git call may take before it is killed and the fallback decides.
inline constexpr std::chrono::seconds git_limit{10};

}  // namespace orvane::projects
