/*
 * Reads whole files and replaces files in one step through POSIX calls. write_file_atomic() fills
 * a uniquely named temporary file in the target's directory, flushes it and renames it over the
 * target, so a reader opens either the old content or the new. Failures there and in read_file()
 * become an Error built by io_error(), which sets a missing path apart from other causes.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace orvane::base {
namespace {

Error io_error(std::string_view what, const std::filesystem::path& path, int err) {
    return Error{err == ENOENT ? ErrorCode::NotFound : ErrorCode::Io,
                 fmt::format("{} {}: {}", what, path.string(), os_error_text(err))};
}

std::string unique_token() {
    // The process id and the counter still keep names apart when getrandom() has no bytes ready
    // and the random part falls to 0.
    static std::atomic<std::uint64_t> counter{0};
    std::uint32_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) random = 0;
    return fmt::format("{:x}-{:x}-{:08x}", static_cast<unsigned>(::getpid()), counter.fetch_add(1), random);
}

}  // namespace

int UniqueFd::close() {
    const int rc = fd >= 0 ? ::close(fd) : 0;
    // Cleared even when the close fails, because the number may already belong to another file and
    // must not be closed twice.
    fd = -1;
    return rc;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string os_error_text(int err) {
    char buf[256];
    // This strerror_r() returns the text, which need not be in buf, so the returned pointer is the
    // one to use.
    return ::strerror_r(err, buf, sizeof buf);
}

std::filesystem::path temp_sibling(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    // A leading dot is part of the name: "a.json" gives "a.tmp", but ".env" gives ".env.tmp".
    const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    return path.parent_path() / (stem + ".tmp");
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               const AtomicWriteOptions& options) {
    std::optional<mode_t> mode = options.new_file_mode;
    struct stat st {};
    // An existing target's permission bits win over new_file_mode; with neither, the umask decides
    // through open().
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

    const std::filesystem::path sibling = temp_sibling(path);
    std::filesystem::path temp;
    UniqueFd file;
    for (int attempt = 0; attempt < 8 && file.fd < 0; ++attempt) {
        temp = sibling;
        temp.replace_filename(sibling.stem().string() + "." + unique_token() + ".tmp");
        file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file.fd < 0 && errno != EEXIST) break;
    }
    if (file.fd < 0) return std::unexpected(io_error("cannot create", temp, errno));

    // The error number comes in by value because unlink() may change errno.
    auto fail_with = [&](std::string_view what, int err) {
        ::unlink(temp.c_str());
        return std::unexpected(io_error(what, path, err));
    };
    if (mode && ::fchmod(file.fd, *mode) != 0) return fail_with("cannot set permissions of", errno);
    if (!write_all(file.fd, bytes)) return fail_with("cannot write", errno);
    // Flushed before the rename, or a crash could leave the target's name on incomplete data.
    if (::fsync(file.fd) != 0) return fail_with("cannot flush", errno);
    const int closed = ::close(file.fd);
    file.fd = -1;
    if (closed != 0) return fail_with("cannot write", errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail_with("cannot replace", errno);

    // Make the rename itself durable; a failure here leaves a correct file, so it is not an error.
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
    if (UniqueFd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}; d.fd >= 0) ::fsync(d.fd);
    return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
    UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected(io_error("cannot open", path, errno));
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(io_error("cannot read", path, errno));
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace orvane::base
