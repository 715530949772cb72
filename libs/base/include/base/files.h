#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.h"

namespace orvane::base {

struct AtomicWriteOptions {
    // Permission bits for a target that does not exist yet; an existing target keeps its own.
    // nullopt: the usual 0666 less the umask.
    std::optional<mode_t> new_file_mode;
};

// Writes the whole file through a uniquely named temporary sibling ("report.json" goes through
// "report.<unique>.tmp"), flushed to disk, then renamed over the target. A reader sees the old or the
// new file, never a part; concurrent writers of one target never share a temporary file.
// Blocking: call it from the blocking pool in asynchronous code.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               const AtomicWriteOptions& options = {});

// The temporary sibling's name without the unique part: the extension becomes "tmp", and a name
// without one (or with only a leading dot) gets ".tmp" appended.
std::filesystem::path temp_sibling(const std::filesystem::path& path);

// Reads a whole file. NotFound when it does not exist, Io for any other failure.
Result<std::string> read_file(const std::filesystem::path& path);

// Owns one file descriptor (-1: none) and closes it when it goes. close() closes it early and gives
// ::close's result, so a failed close of a written file can be reported.
struct UniqueFd {
    int fd = -1;
    UniqueFd() = default;
    explicit UniqueFd(int f) : fd(f) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { close(); }
    int close();
};

// Writes every byte to a file descriptor, retrying short writes and interruptions. false with errno
// set on failure.
bool write_all(int fd, std::string_view bytes);

// The operating system's text for an errno value.
std::string os_error_text(int err);

}  // namespace orvane::base
