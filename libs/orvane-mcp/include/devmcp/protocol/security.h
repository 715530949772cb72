#pragma once
#include <string>

#include "devmcp/protocol/endpoint.h"

namespace orvane::devmcp {

// Creates the socket folder (and its parents) and makes it ours alone: it must be a real directory,
// not a symbolic link, owned by this user; it is set to mode 0700. A refused folder is left as found.
TransportResult<void> secure_socket_dir(const DevEndpoint&);

// The listening socket of an endpoint and the lock that makes this process its only server.
// Moving hands both over; destroying one that still holds them closes the socket, deletes the socket
// file and releases the lock.
class SocketClaim {
public:
    SocketClaim(SocketClaim&& other) noexcept;
    SocketClaim& operator=(SocketClaim&& other) noexcept;
    SocketClaim(const SocketClaim&) = delete;
    SocketClaim& operator=(const SocketClaim&) = delete;
    ~SocketClaim();

    // Takes the lock file's exclusive lock, removes a stale socket that refuses connections, binds
    // the socket (mode 0600) and listens. A lock held elsewhere, or a live socket at the path, gives
    // the "is already held by another process" sentence.
    static TransportResult<SocketClaim> create(const DevEndpoint&);

    // Hands the listening descriptor to its new owner; the socket file and the lock stay with this
    // object until release().
    int take_listen_fd();
    // Deletes the socket file and releases the lock. Idempotent.
    void release();

private:
    SocketClaim(int lock_fd, int listen_fd, std::string path) : m_lock_fd(lock_fd), m_listen_fd(listen_fd), m_path(std::move(path)) {}
    int m_lock_fd = -1;
    int m_listen_fd = -1;
    std::string m_path;
};

// Which end of a connected socket is being judged.
enum class PeerSide { Client, Server };

// Whether the process at the other end of a connected Unix socket runs as this process's user
// (SO_PEERCRED). `side` names the peer: Client when this process accepted the connection.
TransportResult<bool> peer_is_same_user(int socket_fd, PeerSide side);

}  // namespace orvane::devmcp
