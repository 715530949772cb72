#pragma once
// Loopback ports held for as long as a test needs them. No test running beside it can take such a
// port and answer in its place, as it can once a server that was there has closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::testing {

// A TCP socket bound to a free loopback port while this lives, listening when given a queue length.
class HeldLoopbackPort {
public:
    ~HeldLoopbackPort() {
        if (m_fd >= 0) ::close(m_fd);
    }
    HeldLoopbackPort(const HeldLoopbackPort&) = delete;
    HeldLoopbackPort& operator=(const HeldLoopbackPort&) = delete;

    // 0 when no loopback port could be taken.
    std::uint16_t port() const { return m_port; }
    std::string url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }

protected:
    explicit HeldLoopbackPort(std::optional<int> backlog) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            (!backlog || ::listen(m_fd, *backlog) == 0) &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// Refuses every connection: bound, never listening.
class RefusedPort : public HeldLoopbackPort {
public:
    RefusedPort() : HeldLoopbackPort(std::nullopt) {}
};

// Takes connections and never answers: the kernel completes each handshake into the listen queue, and
// nothing reads or writes.
class SilentPort : public HeldLoopbackPort {
public:
    explicit SilentPort(int backlog = 64) : HeldLoopbackPort(backlog) {}
};

}  // namespace orvane::testing
