#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::devmcp {

// Reading and replacing files that belong to the user's coding tools (MCP configuration files, a
// project's AGENTS.md), shared by `orvane-mcp setup` and the desktop's client install. A replaced
// file keeps its mode, its earlier content survives in a backup beside it that is never overwritten,
// and the new text goes through a temporary sibling renamed over it, so a failure never leaves a
// half-written file. Blocking; no state; safe to call from several threads for different files.

enum class ConfigFileStep {
    Read,     // reading the file failed
    NotText,  // the file is not UTF-8 text
    Link,     // the file is a symbolic link that cannot be resolved, or leads out of the allowed folder
    Folder,   // creating the file's folder failed
    Backup,   // copying the file to its backup failed
    Write,    // writing the temporary file or renaming it over the file failed
};

// `path` is the path the failure concerns (the file, its folder or the backup); `reason` the
// operating system's text, or a sentence for NotText and Link.
struct ConfigFileError {
    ConfigFileStep step = ConfigFileStep::Read;
    std::filesystem::path path;
    std::string reason;
};

// The whole file as text; none when it does not exist. A file that is not valid UTF-8 is NotText.
// A byte-order mark and CR LF line ends stay as they are.
std::expected<std::optional<std::string>, ConfigFileError> read_config_file(const std::filesystem::path& path);

struct ReplaceOptions {
    // Appended to the file name for the backup: ".orvane-backup-20261109T225643Z" or ".orvane-backup".
    std::string backup_suffix = ".orvane-backup";
    // When the target is a symbolic link, it is written through only if the file it leads to lies inside
    // this folder (the project for a project's files, the home folder for the user's own); none allows
    // any link.
    std::optional<std::filesystem::path> link_root;
};

// The backup path for a target: name + suffix, or name + suffix + "-N" for the first N from 1 to 9999
// under which nothing exists yet; none when all are taken. A target without a file name uses "config".
std::optional<std::filesystem::path> backup_path_for(const std::filesystem::path& target, std::string_view suffix);

// Replaces the file with `text`, byte for byte. A symbolic link is followed (the link itself stays); the
// folder is created with its parents; an existing file is first copied to its backup with the same
// mode; the temporary file ("." + name + ".orvane-tmp-" + process id + "-" + a per-process number) is
// created with the file's mode before any byte is written, flushed and renamed over the file. Returns
// the backup path, or none when the file did not exist. On failure the file is as it was, a backup
// already made stays and the temporary file is gone.
std::expected<std::optional<std::filesystem::path>, ConfigFileError> replace_config_file(
    const std::filesystem::path& target, std::string_view text, const ReplaceOptions& options);

}  // namespace orvane::devmcp
