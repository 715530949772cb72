#pragma once
#include <filesystem>
#include <mutex>

namespace orvane::projects {

// One process-wide lock per file, held around each read-modify-write of projects.json, a project's
// config.json or its secrets.local.json, so two overlapping changes never lose one of them. Two
// spellings of one path (a link, "..") share the lock. Process-wide because the desktop commands and
// the tool calls that change one file run on different threads without knowing of each other.
std::unique_lock<std::mutex> lock_file(const std::filesystem::path& path);

}  // namespace orvane::projects
