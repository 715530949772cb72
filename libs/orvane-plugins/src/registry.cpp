/*
 * Finds running plugins through the JSON files in a registry directory and tells who listens on a
 * local port. The scan validates each file, keeps the entries whose process is alive and deletes
 * the files of the others; a file that fails validation is reported and stays on disk. The port
 * question goes to the kernel over netlink, with /proc/net/tcp as the fallback, and both ways feed
 * the same Listeners record, which decides the answer.
 */
#include "plugins/registry.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/files.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "plugins/ids.h"

namespace orvane::plugins {
namespace {

constexpr std::string_view log_target = "orvane_plugins::registry";

PluginError rejected(const std::filesystem::path& path, std::string_view reason) {
    return PluginError::contract("registry file " + path.string() + ": " + std::string(reason));
}

// Reads at most limit + 1 bytes, so a larger file shows as too large without being read whole.
PluginResult<std::string> read_capped(int fd) {
    std::string out;
    char buf[4096];
    // The last chunk can carry the text up to 4096 bytes past the limit, so the caller has to
    // compare the size itself.
    while (out.size() <= registry_file_limit) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal arrived before any data was read; the read is simply repeated.
            if (errno == EINTR) continue;
            return std::unexpected(PluginError::storage(base::os_error_text(errno)));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

PluginResult<RegistryEntry> read_registry_file(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (!base::is_valid_utf8(name) || !name.ends_with(".json")) return std::unexpected(rejected(path, "not a .json file"));
    const std::string stem = name.substr(0, name.size() - 5);
    // The name is judged before the file is touched, since the stem has to equal the id inside.
    if (!is_valid_plugin_id(stem)) return std::unexpected(rejected(path, "file name is not a plugin id"));

    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(PluginError::storage(base::os_error_text(errno)));
    // Only a regular file: a FIFO would block the scan on open or read, a link could point anywhere.
    if (!S_ISREG(st.st_mode)) return std::unexpected(rejected(path, "not a regular file"));
    if (st.st_size > static_cast<off_t>(registry_file_limit)) return std::unexpected(rejected(path, "too large"));
    // The name may have been replaced since lstat: never follow a link, never wait on a FIFO, and check
    // what was opened.
    base::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (fd.fd < 0) {
        if (errno == ELOOP) return std::unexpected(rejected(path, "not a regular file"));
        return std::unexpected(PluginError::storage(base::os_error_text(errno)));
    }
    if (::fstat(fd.fd, &st) != 0) return std::unexpected(PluginError::storage(base::os_error_text(errno)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(rejected(path, "not a regular file"));
    auto text = read_capped(fd.fd);
    if (!text) return std::unexpected(text.error());
    // Tested again on what was actually read, because the file may have grown since its size was
    // taken.
    if (text->size() > registry_file_limit) return std::unexpected(rejected(path, "too large"));

    auto entry = read_registry_entry(*text);
    if (!entry) return std::unexpected(PluginError::contract("registry file " + stem + ": " + entry.error().message));
    if (entry->orvane_plugin != 1) return std::unexpected(rejected(path, "orvane_plugin is not 1"));
    // File names are unique within a directory, so this also keeps two files there from claiming
    // one id.
    if (entry->id != stem) return std::unexpected(rejected(path, "id differs from the file name"));
    if (entry->port == 0 || entry->pid == 0) return std::unexpected(rejected(path, "port or pid is 0"));
    if (entry->type.empty() || entry->type.size() > 32 || entry->name.size() > 128 || entry->version.size() > 64)
        return std::unexpected(rejected(path, "type, name or version out of bounds"));
    if (entry->exe && (entry->exe->size() > 4096 || !entry->exe->starts_with('/')))
        return std::unexpected(rejected(path, "exe is not an absolute path"));
    return std::move(*entry);
}

bool process_alive(std::uint32_t pid) {
    // kill gives 0 and negative numbers a group meaning, so they must not reach it: 4294967295
    // would turn into -1, which addresses every process the caller may signal.
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
    // Signal 0 delivers nothing and only tests whether the process exists and may be signalled.
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;  // ESRCH, and EPERM: another user's process
    // A zombie has exited; only its parent has not collected it yet.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // The command name stands in parentheses and may itself contain spaces and ")", so the last
    // ")" is the reliable mark. In "42 (my (x)) S 1" the state letter S is two places after it.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    const char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

namespace {

// What the socket table shows on the port, gathered over both address families.
struct Listeners {
    bool ours_loopback = false;
    bool ours_everywhere = false;
    bool others = false;

    void note(bool loopback, bool everywhere, bool mine) {
        if (!loopback && !everywhere) return;
        if (!mine) others = true;
        else if (loopback) ours_loopback = true;
        else ours_everywhere = true;
    }
    ListenerOwner owner() const {
        if (others) return ListenerOwner::AnotherUser;
        if (ours_loopback) return ListenerOwner::Ours;
        if (ours_everywhere) return ListenerOwner::AllInterfaces;
        return ListenerOwner::Nobody;
    }
};

// The kernel's socket table asked for listening TCP sockets of one family only. Reading /proc/net/tcp
// instead walks every bucket of the connection table on each call, which costs milliseconds per plugin
// request once many connections have been made. False when the query cannot be made here.
bool listeners_by_netlink(std::uint8_t family, std::uint16_t port, Listeners& out) {
    const base::UniqueFd socket{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    const int fd = socket.fd;
    if (fd < 0) return false;
    // Without a time limit a missing answer would block recv for good; after one second it fails
    // and the caller falls back to /proc.
    timeval limit{.tv_sec = 1, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    // The kernel expects the request directly behind the header. Zero-initialising the whole
    // leaves the fields not set below empty.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // A dump returns the listening sockets of the family on all ports, so the port is compared in
    // the loop below.
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // The field is a mask with one bit per TCP state; TCP_LISTEN is 10, so only bit 10 is set.
    message.request.idiag_states = 1U << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return false;

    const uid_t uid = ::getuid();
    // Aligned for nlmsghdr because the received bytes are read in place through that type.
    alignas(nlmsghdr) char buffer[16384];
    // A dump may arrive in several datagrams, each holding several messages. Only NLMSG_DONE means
    // the list is complete; an error or a timeout returns false with `out` possibly half filled.
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0) return false;
        auto left = static_cast<std::size_t>(got);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) return true;
            if (h->nlmsg_type == NLMSG_ERROR) return false;
            // The length is tested before the payload is read as an inet_diag_msg, so a shorter
            // message is skipped.
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
            const auto* listener = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            // Ports and addresses come in network byte order, hence ntohs here and htonl in the
            // comparisons below.
            if (ntohs(listener->id.idiag_sport) != port) continue;
            const auto* src = listener->id.idiag_src;
            bool loopback = false, everywhere = false;
            if (family == AF_INET) {
                loopback = src[0] == htonl(INADDR_LOOPBACK);
                everywhere = src[0] == htonl(INADDR_ANY);
            } else {
                // ::ffff:127.0.0.1 is the IPv4 loopback; :: takes IPv4 too unless the socket says otherwise.
                loopback = src[0] == 0 && src[1] == 0 && src[2] == htonl(0xffff) && src[3] == htonl(INADDR_LOOPBACK);
                everywhere = src[0] == 0 && src[1] == 0 && src[2] == 0 && src[3] == 0;
            }
            out.note(loopback, everywhere, listener->idiag_uid == uid);
        }
    }
}

}  // namespace

ListenerOwner loopback_listener_owner(std::uint16_t port) {
    Listeners found;
    // Both families are needed for an answer, since a listener can sit in either table.
    if (listeners_by_netlink(AF_INET, port, found) && listeners_by_netlink(AF_INET6, port, found)) return found.owner();
    // One query may have noted listeners before the other failed; they are dropped so that the
    // answer rests on one source.
    found = {};
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // the header
    char loopback[16];
    char everywhere[16];
    std::snprintf(loopback, sizeof loopback, "0100007F:%04X", static_cast<unsigned>(port));
    std::snprintf(everywhere, sizeof everywhere, "00000000:%04X", static_cast<unsigned>(port));
    const uid_t uid = ::getuid();
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        // The owner's uid is the eighth column; the seven before it are read as text to reach it,
        // and a line too short for that is skipped.
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long owner = 0;
        if (!(in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> owner)) continue;
        if (state != "0A") continue;  // 0A: LISTEN
        found.note(local == loopback, local == everywhere, owner == uid);
    }
    return found.owner();
}

// Stricter than asking whether the socket belongs to this user: a listener of ours on all
// interfaces gives AllInterfaces and does not count.
bool loopback_listener_is_ours(std::uint16_t port) { return loopback_listener_owner(port) == ListenerOwner::Ours; }

ScanResult scan_plugin_registry(const std::filesystem::path& dir) {
    ScanResult out;
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    // A directory that is missing or cannot be opened gives an empty result, not an error.
    if (ec) return out;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        // A failure part way ends the listing, but the paths gathered so far are still processed.
        if (ec) break;
        const auto& path = it->path();
        // Exactly ".json" after a non-empty stem; ".JSON" and a bare ".json" are skipped silently.
        if (path.extension() == ".json" && path.stem() != "") paths.push_back(path);
    }
    // Directory order is unspecified; sorting makes the order of the results repeatable.
    std::ranges::sort(paths);
    for (const auto& path : paths) {
        auto entry = read_registry_file(path);
        if (!entry) {
            // One unusable file does not stop the scan; it is listed with its reason and the next
            // one is read.
            out.ignored.emplace_back(path, entry.error().message);
            continue;
        }
        // This also answers false for a process of another user, so the file of such an entry is
        // removed too.
        if (process_alive(entry->pid)) {
            out.live.push_back(std::move(*entry));
            continue;
        }
        // A failed removal is only logged. The entry is left out of `live` either way, and the
        // next scan meets the file again.
        if (::unlink(path.c_str()) != 0)
            base::log::logger(log_target)
                ->debug("plugins: could not remove a stale registry file{}",
                        base::log::fields({{"error", base::os_error_text(errno)}, {"id", entry->id}}));
    }
    return out;
}

}  // namespace orvane::plugins
