#pragma once
#include <cstddef>
#include <expected>
#include <initializer_list>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>

#include "bookmarks/model.h"

namespace orvane::bookmarks {

// File rules of the import and export. Everything here blocks: run it on the blocking pool.

inline constexpr std::size_t max_import_file_bytes = 52'428'800;  // 50 MiB

// The short English phrase for the kind of a failed file operation ("permission denied", "entity not
// found"): never the system's own message, never the path.
std::string io_error_kind(int err);

// An absolute path whose extension is one of `extensions` (ASCII case ignored), else InvalidInput
// with `refusal`. Nothing on disk is looked at.
BResult<std::filesystem::path> check_file_path(std::string_view text, std::initializer_list<std::string_view> extensions,
                                               std::string_view refusal);
// For the HTML export and import: ".html" or ".htm".
BResult<std::filesystem::path> check_html_path(std::string_view text);

struct ReadFailure {
    int err = 0;             // errno of the failed call, 0 when the file was refused
    bool not_a_file = false;
    bool too_large = false;
};
// The whole regular file, at most `cap` bytes: the cap is held while reading, so a file that grows
// after its size was looked at is still refused.
std::expected<std::string, ReadFailure> read_capped(const std::filesystem::path&, std::size_t cap);

// An import file's text (invalid UTF-8 replaced by U+FFFD); Io, or InvalidInput "not a file" or
// "file larger than 50 MB".
BResult<std::string> read_import_file(const std::filesystem::path&);

// Another browser's file: permission denied gives NeedsFullDiskAccess, any other failure
// SourceUnreadable with the kind's phrase.
BookmarkError source_read_error(const ReadFailure&);

// Copies a regular file to a new file (0600, created exclusively, never through a link).
std::optional<ReadFailure> copy_file_private(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes the text through a uniquely named temporary sibling (".<name>.<unique>.orvane-tmp", created
// exclusively, never through a link), then renames it over the path; the old file stays untouched on
// failure and no temporary is left behind.
BResult<void> write_export_file(const std::filesystem::path&, std::string_view text);

}  // namespace orvane::bookmarks
