#pragma once
// A loopback port that refuses every connection for as long as this lives. It is bound and never
// listens, so no test running beside this one can take the port and answer in its place, as it can
// once a server that was there has closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::testing {

class RefusedPort {
public:
    RefusedPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    ~RefusedPort() {
        if (m_fd >= 0) ::close(m_fd);
    }
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;

    // 0 when no loopback port could be taken.
    std::uint16_t port() const { return m_port; }
    std::string url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

}  // namespace orvane::testing
