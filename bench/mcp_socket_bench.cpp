// The developer-mode socket under a heavy or careless client, against an in-process listener:
//   mcp_socket_bench ping [MB ...]   times the answer to a ping padded to each size (default 12.5 25 50 100)
//   mcp_socket_bench unread [N [S]]  S sessions (default 3) one after another, each sending N
//                                    tools/list requests (default 20000) without reading an answer;
//                                    reports the process's RSS before, at its peak and after each
//                                    session ended
// Run by hand; a plain program because the second needs the whole process's memory to itself.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "devmcp/protocol/hello.h"
#include "devmcp/protocol/listener.h"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

class BenchHost : public devmcp::HostWithOwnRoles<devmcp::ServerHost> {
public:
    devmcp::Settings settings_snapshot() const override {
        devmcp::Settings settings;
        settings.enabled = true;
        return settings;
    }
    devmcp::ServerInfo server_info() const override { return {"orvane", "bench", "bench"}; }
    void on_session_change(const devmcp::SessionEvent&) override {}
};

// Megabytes of a "VmRSS:" or "VmHWM:" line of /proc/self/status.
double status_mb(std::string_view key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key)) return std::strtod(line.c_str() + key.size(), nullptr) / 1024;
    }
    return -1;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::optional<std::string> read_line(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n') return line;
        line.push_back(c);
    }
    return std::nullopt;
}

// A listener in a fresh folder; stopped and removed with the object.
class Server {
public:
    Server() {
        std::string pattern = "/tmp/ovb-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        m_dir = pattern;
        m_endpoint = devmcp::endpoint_for_dir(m_dir / "dev");
        auto started = devmcp::mcp_listener_start(std::make_shared<BenchHost>(), m_endpoint, std::nullopt);
        if (!started) {
            fmt::print(stderr, "cannot start the listener: {}\n", started.error().text());
            std::exit(1);
        }
        m_handle = std::move(*started);
    }
    ~Server() {
        devmcp::mcp_listener_stop(std::move(*m_handle));
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // A connected, admitted client socket (blocking).
    int admit() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, m_endpoint.pipe_name.data(), m_endpoint.pipe_name.size());
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::abort();
        const std::string token(base::trim_white_space(base::read_file(m_endpoint.token_path).value()));
        if (!base::write_all(fd, devmcp::hello_line(token) + "\n") || read_line(fd) != R"({"ok":true})") std::abort();
        return fd;
    }

    std::size_t sessions() const {
        const std::lock_guard lock(m_handle->state->sessions_mutex);
        return m_handle->state->sessions.size();
    }

private:
    std::filesystem::path m_dir;
    devmcp::DevEndpoint m_endpoint;
    std::optional<devmcp::McpListenerHandle> m_handle;
};

int bench_ping(const std::vector<double>& sizes_mb) {
    const Server server;
    for (const double mb : sizes_mb) {
        const auto bytes = static_cast<std::size_t>(mb * 1'000'000);
        const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
        const std::string tail = "\"}}\n";
        std::string request = head;
        request.append(bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0, 'x');
        request += tail;
        const int fd = server.admit();
        const auto start = Clock::now();
        // Written from a thread of its own: a server that answers before the whole line is in must
        // not find the client stuck in its write.
        std::thread writer([fd, &request] { base::write_all(fd, request); });
        const auto answer = read_line(fd);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ::shutdown(fd, SHUT_RDWR);
        writer.join();
        ::close(fd);
        const std::string shown = answer ? answer->substr(0, 100) : "(connection closed)";
        fmt::print("ping of {:6.1f} MB: answered after {:7.3f} s: {}\n", mb, seconds, shown);
        std::fflush(stdout);
    }
    return 0;
}

// One session of `count` unread requests, closed at the end; prints what it saw.
void unread_session(const Server& server, int count, double baseline) {
    reset_peak_rss();
    const int fd = server.admit();
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const auto start = Clock::now();
    int sent = 0;
    std::string pending;
    bool stalled = false;
    while (sent < count || !pending.empty()) {
        if (pending.empty()) {
            ++sent;
            pending = fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/list"}})", sent) + "\n";
        }
        const ssize_t n = ::write(fd, pending.data(), pending.size());
        if (n > 0) {
            pending.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        pollfd p{fd, POLLOUT, 0};
        // A server that stops reading for two seconds is taken as one that holds back.
        if (::poll(&p, 1, 2000) == 0) {
            stalled = true;
            break;
        }
    }
    const double write_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The server builds the answers after it has read the requests; give it time to get to all.
    double highest = 0;
    for (int i = 0; i < 50; ++i) {
        highest = std::max(highest, status_mb("VmRSS:"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double peak = std::max(highest, status_mb("VmHWM:"));
    ::close(fd);

    const auto closed = Clock::now();
    while (server.sessions() != 0 && Clock::now() - closed < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double end_seconds = std::chrono::duration<double>(Clock::now() - closed).count();
    const bool ended = server.sessions() == 0;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double after = status_mb("VmRSS:");

    fmt::print("{} of {} requests written in {:.2f} s{}\n", sent - (pending.empty() ? 0 : 1), count, write_seconds,
               stalled ? " (then the server stopped reading)" : "");
    fmt::print("RSS: baseline {:.1f} MB, peak {:.1f} MB, {:.1f} MB after the session ended\n", baseline,
               peak, after);
    if (ended) {
        fmt::print("the session ended {:.2f} s after the client closed\n", end_seconds);
    } else {
        fmt::print("the session had not ended {:.0f} s after the client closed\n", end_seconds);
    }
    std::fflush(stdout);
}

int bench_unread(int count, int rounds) {
    const Server server;
    // Let the runtime's threads and the first allocations settle before the baseline.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double baseline = status_mb("VmRSS:");
    // Later rounds tell memory kept for good from what the first session sets up once.
    for (int round = 1; round <= rounds; ++round) {
        fmt::print("session {}:\n", round);
        unread_session(server, count, baseline);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "ping") {
        std::vector<double> sizes;
        for (std::size_t i = 1; i < args.size(); ++i) sizes.push_back(std::strtod(args[i].c_str(), nullptr));
        if (sizes.empty()) sizes = {12.5, 25, 50, 100};
        return bench_ping(sizes);
    }
    if (!args.empty() && args[0] == "unread") {
        return bench_unread(args.size() > 1 ? std::atoi(args[1].c_str()) : 20000, args.size() > 2 ? std::atoi(args[2].c_str()) : 3);
    }
    fmt::print(stderr, "usage: mcp_socket_bench ping [MB ...] | unread [N [sessions]]\n");
    return 2;
}
