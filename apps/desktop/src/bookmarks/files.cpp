/*
 * Checks, reads, copies and writes the files of bookmark import and export with plain POSIX calls.
 * Reading and copying accept regular files only and test the opened descriptor, not just the path.
 * Their failures travel as a ReadFailure, which read_import_file and source_read_error turn into
 * different bookmark errors. An export is written to a temporary sibling and takes its final name
 * by rename.
 */
#include "bookmarks/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/unicode.h"
#include "platform/random.h"

namespace orvane::bookmarks {
namespace {

// Plain byte arithmetic instead of tolower, so the result does not depend on the locale and bytes
// outside A to Z pass unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string io_error_kind(int err) {
    switch (err) {
    case ENOENT: return "entity not found";
    case EACCES:
    case EPERM: return "permission denied";
    case EEXIST: return "entity already exists";
    case ENOSPC: return "no storage space";
    case EROFS: return "read-only filesystem or storage medium";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case EFBIG: return "file too large";
    case ELOOP: return "filesystem loop or indirection limit";
    case EXDEV: return "cross-device link or rename";
    case ENAMETOOLONG: return "invalid filename";
    case EDQUOT: return "quota exceeded";
    case EBUSY: return "resource busy";
    case EINTR: return "operation interrupted";
    case EINVAL: return "invalid input parameter";
    case EILSEQ: return "invalid data";
    // An `err` of 0 also lands here, which is why callers look at the flags of a ReadFailure
    // before asking for a phrase.
    default: return "uncategorized error";
    }
}

BResult<std::filesystem::path> check_file_path(std::string_view text, std::initializer_list<std::string_view> extensions,
                                               std::string_view refusal) {
    const std::filesystem::path path(text);
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    // A dot in first place marks a hidden file, not an extension: ".html" is refused, while
    // "a.tar.HTML" has the extension "HTML" and matches "html".
    const bool has_extension = dot != std::string::npos && dot != 0;
    bool matches = false;
    if (has_extension) {
        const std::string_view ext = std::string_view(name).substr(dot + 1);
        for (const std::string_view e : extensions) matches = matches || equals_ascii_ci(ext, e);
    }
    if (!matches || !path.is_absolute()) return fail(BookmarkErrorCode::InvalidInput, std::string(refusal));
    return path;
}

BResult<std::filesystem::path> check_html_path(std::string_view text) {
    return check_file_path(text, {"html", "htm"}, "expected an absolute path to an .html or .htm file");
}

std::expected<std::string, ReadFailure> read_capped(const std::filesystem::path& path, std::size_t cap) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(ReadFailure{.err = errno});
    // Tested before the open as well as after it, since merely opening a device can have effects
    // of its own.
    if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{.not_a_file = true});
    if (static_cast<std::uint64_t>(st.st_size) > cap) return std::unexpected(ReadFailure{.too_large = true});
    // Non-blocking open, so a path swapped for a pipe after the check cannot hang the reader.
    const base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) return std::unexpected(ReadFailure{.err = errno});
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0) return std::unexpected(ReadFailure{.err = errno});
    if (!S_ISREG(opened.st_mode)) return std::unexpected(ReadFailure{.not_a_file = true});
    std::string out;
    out.reserve(static_cast<std::size_t>(opened.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(ReadFailure{.err = errno});
        if (n == 0) break;
        // The test comes before the append, so `out` never grows past `cap`; a file of exactly
        // `cap` bytes passes.
        if (out.size() + static_cast<std::size_t>(n) > cap) return std::unexpected(ReadFailure{.too_large = true});
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

BResult<std::string> read_import_file(const std::filesystem::path& path) {
    auto bytes = read_capped(path, max_import_file_bytes);
    if (!bytes) {
        const ReadFailure& f = bytes.error();
        if (f.not_a_file) return fail(BookmarkErrorCode::InvalidInput, "not a file");
        if (f.too_large) return fail(BookmarkErrorCode::InvalidInput, "file larger than 50 MB");
        return fail(BookmarkErrorCode::Io, io_error_kind(f.err));
    }
    if (base::is_valid_utf8(*bytes)) return std::move(*bytes);
    return base::decode_utf8_lossy(*bytes);
}

BookmarkError source_read_error(const ReadFailure& f) {
    // Permission is the one failure with a code of its own, and it carries no detail text.
    if (f.err == EACCES || f.err == EPERM) return BookmarkError{BookmarkErrorCode::NeedsFullDiskAccess, {}};
    if (f.not_a_file) return BookmarkError{BookmarkErrorCode::SourceUnreadable, "not a file"};
    if (f.too_large) return BookmarkError{BookmarkErrorCode::SourceUnreadable, "file larger than 50 MB"};
    return BookmarkError{BookmarkErrorCode::SourceUnreadable, io_error_kind(f.err)};
}

// An empty optional means success. No size cap applies, and a copy that fails part way leaves the
// new file behind for the caller to remove; PlacesCopy does so by deleting its whole folder.
std::optional<ReadFailure> copy_file_private(const std::filesystem::path& from, const std::filesystem::path& to) {
    const base::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.fd < 0) return ReadFailure{.err = errno};
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) return ReadFailure{.err = errno};
    if (!S_ISREG(st.st_mode)) return ReadFailure{.not_a_file = true};
    const base::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd < 0) return ReadFailure{.err = errno};
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadFailure{.err = errno};
        if (n == 0) break;
        if (!base::write_all(out.fd, std::string_view(buf, static_cast<std::size_t>(n)))) return ReadFailure{.err = errno};
    }
    return std::nullopt;
}

BResult<void> write_export_file(const std::filesystem::path& path, std::string_view text) {
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty() || !path.has_filename()) return fail(BookmarkErrorCode::InvalidInput, "no parent directory");
    const std::string name = base::decode_utf8_lossy(path.filename().string());
    std::filesystem::path temp;
    base::UniqueFd file;
    for (int attempt = 0; attempt < 8 && file.fd < 0; ++attempt) {
        auto unique = platform::random_hex(8);
        if (!unique) return fail(BookmarkErrorCode::Io, "no random source for a temporary name");
        // The temporary sits in the target's own folder because rename cannot cross file systems.
        temp = parent / ("." + name + "." + *unique + ".orvane-tmp");
        file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try. Any other error ends the loop with errno
        // still set for the report below.
        if (file.fd < 0 && errno != EEXIST) break;
    }
    if (file.fd < 0) return fail(BookmarkErrorCode::Io, io_error_kind(errno));
    // `err` arrives by value, so the caller's errno is read before unlink can change it.
    auto fail_with = [&](int err) {
        ::unlink(temp.c_str());
        return fail(BookmarkErrorCode::Io, io_error_kind(err));
    };
    if (!base::write_all(file.fd, text)) return fail_with(errno);
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(file.fd) != 0) return fail_with(errno);
    // close can report a delayed write error, so it is checked while the old file is still in
    // place.
    if (file.close() != 0) return fail_with(errno);
    // Replaces the old file in one step. When the path is a symbolic link, the link itself is
    // replaced, not the file it points to.
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail_with(errno);
    return {};
}

}  // namespace orvane::bookmarks
