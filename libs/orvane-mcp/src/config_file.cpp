/*
 * Reads a configuration file as UTF-8 text and replaces one as a whole. A replacement resolves a
 * symbolic link, copies the old bytes into a new backup, writes the new text to a temporary file
 * beside the target and renames it into place. Readers therefore see the old content or the new,
 * never a part of it. Errors name the step and the path, and a failure before the rename leaves
 * the target as it was.
 */
#include "devmcp/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"
#include "base/unicode.h"

namespace orvane::devmcp {

namespace fs = std::filesystem;

namespace {

std::unexpected<ConfigFileError> failure(ConfigFileStep step, const fs::path& path, int err) {
    return std::unexpected(ConfigFileError{step, path, base::os_error_text(err)});
}

std::string file_name_of(const fs::path& target) {
    const std::string name = target.filename().string();
    // A path that ends in a slash has no file name; a fixed one keeps backup and temporary names
    // from starting with nothing.
    return name.empty() ? std::string("config") : name;
}

bool name_taken(const fs::path& path) {
    // lstat does not follow links, so a dangling link counts as taken too. This is only a first
    // look; exclusive creation decides.
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// True when `inner` is `root` or lies below it, both already resolved.
bool lies_within(const fs::path& inner, const fs::path& root) {
    // Compares whole path components, not characters: /home/ab does not lie within /home/a.
    const auto [root_end, inner_end] = std::ranges::mismatch(root, inner);
    (void)inner_end;
    return root_end == root.end();
}

// Reads everything from an open descriptor.
bool read_all(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Creates `path` exclusively and writes `bytes` to disk. With a mode, the file has exactly that mode
// (whatever the umask) before its first byte; without one, 0666 less the umask. errno is set on
// failure; a file that was created is removed again.
bool write_new_file(const fs::path& path, std::optional<mode_t> mode, std::string_view bytes) {
    // Created with the owner's bits at most, so nobody else can open the file before fchmod. A
    // mode of 0644 starts as 0600 and is widened afterwards.
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? (*mode & 0600) : 0666));
    if (fd.fd < 0) return false;
    // The order matters: mode, bytes, sync, close. The data must be on disk before a rename makes
    // the file visible, and close is checked because it can report a late write error.
    const bool ok = (!mode || ::fchmod(fd.fd, *mode) == 0) && base::write_all(fd.fd, bytes) && ::fsync(fd.fd) == 0 &&
                    fd.close() == 0;
    if (!ok) {
        // unlink may overwrite errno, and the callers compare it with EEXIST to decide whether to
        // try another name.
        const int err = errno;
        ::unlink(path.c_str());
        errno = err;
    }
    return ok;
}

// Together with the process id, keeps temporary names of concurrent calls in one process apart.
std::atomic<unsigned> temp_counter{0};

}  // namespace

// A missing file is no error and gives nullopt, while an empty file gives an empty string.
std::expected<std::optional<std::string>, ConfigFileError> read_config_file(const fs::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        return failure(ConfigFileStep::Read, path, errno);
    }
    std::string text;
    if (!read_all(fd.fd, text)) return failure(ConfigFileStep::Read, path, errno);
    if (!base::is_valid_utf8(text)) return std::unexpected(ConfigFileError{ConfigFileStep::NotText, path, "the file is not UTF-8 text"});
    return text;
}

// With the suffix ".bak", config.json gives config.json.bak, then config.json.bak-1 up to
// config.json.bak-9999; nullopt when all are taken.
std::optional<fs::path> backup_path_for(const fs::path& target, std::string_view suffix) {
    const std::string base_name = file_name_of(target) + std::string(suffix);
    const fs::path first = target.parent_path() / base_name;
    if (!name_taken(first)) return first;
    for (int n = 1; n <= 9999; ++n) {
        fs::path candidate = target.parent_path() / fmt::format("{}-{}", base_name, n);
        if (!name_taken(candidate)) return candidate;
    }
    return std::nullopt;
}

std::expected<std::optional<fs::path>, ConfigFileError> replace_config_file(const fs::path& target, std::string_view text,
                                                                           const ReplaceOptions& options) {
    fs::path file = target;
    std::error_code ec;
    // A rename onto the link would replace the link itself, so the work moves to the file it
    // points to. A dangling link fails in canonical.
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        file = fs::canonical(target, ec);
        if (ec) return std::unexpected(ConfigFileError{ConfigFileStep::Link, target, ec.message()});
        if (options.link_root) {
            const fs::path root = fs::weakly_canonical(*options.link_root, ec);
            if (ec || !lies_within(file, root))
                return std::unexpected(ConfigFileError{
                    ConfigFileStep::Link, target,
                    fmt::format("it is a symbolic link to {}, which lies outside {}; it was not followed", file.string(),
                                options.link_root->string())});
        }
    }

    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ConfigFileError{ConfigFileStep::Folder, folder, ec.message()});

    // Both the backup and the new file keep the file's permission bits: a 0600 file stays private.
    std::optional<fs::path> backup;
    std::optional<mode_t> mode;
    struct stat st{};
    if (::stat(file.c_str(), &st) == 0) {
        // The mode is read before any file is written; without an existing file it stays empty and
        // the umask applies.
        mode = st.st_mode & 07777;
        std::string old_text;
        base::UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.fd < 0 || !read_all(in.fd, old_text)) return failure(ConfigFileStep::Read, file, errno);
        // Another writer may take a free name first: exclusive creation then moves on to the next one.
        for (;;) {
            backup = backup_path_for(file, options.backup_suffix);
            if (!backup)
                return std::unexpected(ConfigFileError{ConfigFileStep::Backup, file,
                                                       "every backup name for this file is taken; remove old backups"});
            if (write_new_file(*backup, mode, old_text)) break;
            if (errno != EEXIST) return failure(ConfigFileStep::Backup, *backup, errno);
        }
    }

    fs::path temp;
    for (;;) {
        // In the target's own folder, because rename cannot cross file systems.
        temp = folder / fmt::format(".{}.orvane-tmp-{}-{}", file_name_of(file), ::getpid(), temp_counter.fetch_add(1));
        if (write_new_file(temp, mode, text)) break;
        if (errno != EEXIST) return failure(ConfigFileStep::Write, file, errno);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return failure(ConfigFileStep::Write, file, err);
    }
    // The path of the backup, or nullopt when there was no earlier file to keep.
    return backup;
}

}  // namespace orvane::devmcp
