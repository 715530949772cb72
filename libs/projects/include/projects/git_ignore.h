#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvane::projects {

// Git's ignore rules read from the project's own files, for when git itself cannot answer whether
// .orvane/secrets.local.json is ignored. Time grows with pattern length times path length, whatever
// the pattern. Blocking (file access): run on the blocking pool.

enum class IgnoreVerdict { ignored, not_ignored, cannot_tell };

// The verdict of the ignore files alone (.gitignore, .git/info/exclude, .orvane/.gitignore);
// cannot_tell once `deadline` has passed.
IgnoreVerdict ignore_files_verdict(const std::filesystem::path& root, std::chrono::steady_clock::time_point deadline);
// One ignore pattern, as a line of an ignore file, against a "/"-separated path; nullopt when the line
// is blank or a comment or does not match, else true for "ignored" and false for a negated match.
std::optional<bool> ignore_line_verdict(std::string_view line, std::string_view path);

// How long the ignore files may take to decide.
inline constexpr std::chrono::milliseconds ignore_files_limit{1000};

}  // namespace orvane::projects
