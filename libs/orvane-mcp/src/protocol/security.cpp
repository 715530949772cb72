#include "devmcp/protocol/security.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace orvane::devmcp {
namespace {

std::string held_sentence(const DevEndpoint& endpoint) {
    return "the pipe " + endpoint.pipe_name +
           " is already held by another process (is another Orvane running with Developer mode on?)";
}

sockaddr_un socket_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// True when something accepts connections on the socket file; false when it refuses them (its
// server is gone).
TransportResult<bool> socket_is_live(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(TransportError::io_errno(errno));
    const sockaddr_un address = socket_address(path);
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int err = errno;
    ::close(fd);
    if (rc == 0 || err == EAGAIN) return true;
    if (err == ECONNREFUSED || err == ENOENT) return false;
    return std::unexpected(TransportError::io_errno(err));
}

}  // namespace

TransportResult<void> secure_socket_dir(const DevEndpoint& endpoint) {
    const std::filesystem::path& dir = endpoint.dir;
    if (dir.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(dir.parent_path(), ec);
        if (ec) return std::unexpected(TransportError::io_errno(ec.value()));
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(TransportError::io_errno(errno));

    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(TransportError::io_errno(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(TransportError::message(dir.string() + " is not a plain directory"));
    if (st.st_uid != ::geteuid()) return std::unexpected(TransportError::message(dir.string() + " is owned by another user"));
    if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
        return std::unexpected(TransportError::io_errno(errno));
    }
    return {};
}

SocketClaim::SocketClaim(SocketClaim&& other) noexcept
    : m_lock_fd(std::exchange(other.m_lock_fd, -1)),
      m_listen_fd(std::exchange(other.m_listen_fd, -1)),
      m_path(std::move(other.m_path)) {}

SocketClaim& SocketClaim::operator=(SocketClaim&& other) noexcept {
    if (this != &other) {
        release();
        m_lock_fd = std::exchange(other.m_lock_fd, -1);
        m_listen_fd = std::exchange(other.m_listen_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

SocketClaim::~SocketClaim() { release(); }

int SocketClaim::take_listen_fd() { return std::exchange(m_listen_fd, -1); }

void SocketClaim::release() {
    if (m_listen_fd >= 0) ::close(std::exchange(m_listen_fd, -1));
    if (m_lock_fd >= 0) {
        // The socket file goes while the lock is still ours, so it can never remove the socket of a
        // server that started after us.
        ::unlink(m_path.c_str());
        ::close(std::exchange(m_lock_fd, -1));
    }
}

TransportResult<SocketClaim> SocketClaim::create(const DevEndpoint& endpoint) {
    const std::string& path = endpoint.pipe_name;
    if (path.size() > max_socket_path_bytes) return std::unexpected(TransportError{TransportError::Kind::SocketPathTooLong, path});

    const std::filesystem::path lock_path = lock_file_path(endpoint);
    const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return std::unexpected(TransportError::io_errno(errno));
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(lock_fd);
        if (err == EWOULDBLOCK) return std::unexpected(TransportError::message(held_sentence(endpoint)));
        return std::unexpected(TransportError::io_errno(err));
    }
    // From here the claim owns the lock, so every early return releases it.
    SocketClaim claim(lock_fd, -1, path);

    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        // Only a server that crashed leaves its socket behind; one that still answers is not ours
        // to take.
        auto live = socket_is_live(path);
        if (!live) return std::unexpected(live.error());
        if (*live) {
            // Keep the other server's socket file: the claim must not delete it.
            claim.m_path.clear();
            return std::unexpected(TransportError::message(held_sentence(endpoint)));
        }
        ::unlink(path.c_str());
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(TransportError::io_errno(errno));
    claim.m_listen_fd = fd;
    const sockaddr_un address = socket_address(path);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int err = errno;
        // Whatever stands at the path is not ours: leave it.
        claim.m_path.clear();
        return std::unexpected(TransportError::io_errno(err));
    }
    // The folder is 0700, so nobody else can reach the socket in the moment before this.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        return std::unexpected(TransportError::io_errno(errno));
    }
    return claim;
}

TransportResult<bool> peer_is_same_user(int socket_fd, PeerSide) {
    // SO_PEERCRED answers for either end: the connecting process for a server, the process that
    // called listen() for a client.
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return std::unexpected(TransportError::io_errno(errno));
    }
    return credentials.uid == ::geteuid();
}

}  // namespace orvane::devmcp
