#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvane::devmcp::setup {

// An error of the setup command. Usage: a message; Config: a file that cannot be merged or written
// safely; Io: a file operation that failed, with the operating system's text.
struct SetupError {
    enum class Kind { Usage, Config, Io };
    Kind kind = Kind::Usage;
    std::filesystem::path path;
    std::string message;

    static SetupError usage(std::string message);
    static SetupError config(std::filesystem::path path, std::string message);
    static SetupError io(std::filesystem::path path, std::string message);
    // The sentence shown to the user.
    std::string text() const;
};

template <typename T>
using SetupResult = std::expected<T, SetupError>;

// What a merge gives the writer: the file already holds the entry, the whole new text, or why the
// current text cannot be merged.
struct MergeUnchanged {
    bool operator==(const MergeUnchanged&) const = default;
};
struct MergeText {
    std::string text;
    bool operator==(const MergeText&) const = default;
};
struct MergeError {
    std::string message;
    bool operator==(const MergeError&) const = default;
};
using FileMerge = std::variant<MergeUnchanged, MergeText, MergeError>;

// Where a file may lead through a symbolic link (the project, or the home folder).
struct WriteScope {
    std::filesystem::path link_root;
};

// The file's text, none when it does not exist.
SetupResult<std::optional<std::string>> read_config_text(const std::filesystem::path& path);

// Reports a merge: writes the new text (with a backup of the old file) or, for a dry run, shows the diff.
// Returns the sentence that names the file and what happened.
SetupResult<std::string> write_config_file(const std::filesystem::path& path, const FileMerge& merge,
                                           const std::optional<std::string>& current, bool dry_run,
                                           std::chrono::system_clock::time_point now, std::string_view label,
                                           const WriteScope& scope);

// "20261109T225643Z": UTC, a time before 1970 counting as 1970's first second.
std::string backup_timestamp(std::chrono::system_clock::time_point now);

// The unified diff of the change (three lines of context, labels "a<path>" or "/dev/null" and
// "b<path>"), each line passed through the secret masking, ending with a line feed.
std::string print_config_diff(const std::filesystem::path& path, const std::optional<std::string>& current,
                              std::string_view new_text);

// The unified diff alone, as GNU diff -u writes it for the two labels.
std::string unified_diff(std::string_view old_label, std::string_view new_label, std::string_view old_text,
                         std::string_view new_text);

}  // namespace orvane::devmcp::setup
