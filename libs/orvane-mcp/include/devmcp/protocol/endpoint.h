#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::devmcp {

// The transport's error, shown to the user and written to logs by its text().
struct TransportError {
    enum class Kind { Io, SocketPathTooLong, Message, AuthenticationFailed };
    Kind kind = Kind::Io;
    // Io: the error's own text; SocketPathTooLong: the path; Message: the sentence;
    // AuthenticationFailed: the detail.
    std::string detail;

    static TransportError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static TransportError io_errno(int err);
    static TransportError message(std::string sentence) { return {Kind::Message, std::move(sentence)}; }
    static TransportError auth_failed(std::string detail) { return {Kind::AuthenticationFailed, std::move(detail)}; }

    std::string text() const;
    bool operator==(const TransportError&) const = default;
};

template <typename T>
using TransportResult = std::expected<T, TransportError>;

// Where the desktop program and the bridge meet. Both sides derive the same values from the same
// folder text, so nothing is exchanged but the token file.
struct DevEndpoint {
    std::filesystem::path dir;
    // The Unix socket path: `dir` joined with "orvane-dev-mcp-" + 24 hex digits + ".sock".
    std::string pipe_name;
    std::filesystem::path token_path;
    bool operator==(const DevEndpoint&) const = default;
};

// Longest socket path a sockaddr_un holds, without its terminating zero.
constexpr std::size_t max_socket_path_bytes = 107;

// The endpoint of one folder, taken as it is written (not made absolute).
DevEndpoint endpoint_for_dir(const std::filesystem::path& dir);

// ORVANE_DEV_DIR when set and not empty, else the data folder's "dev". nullopt when neither gives a
// folder. A relative ORVANE_DEV_DIR is refused: the desktop program and a bridge started by an agent
// would resolve it against different working folders.
TransportResult<std::optional<DevEndpoint>> dev_socket_dir();

// The socket path for a folder. The hash is taken over the folder text with "/" written as "\",
// trailing separators dropped and full Unicode lower-casing, so every spelling that differs only in
// those ways names the same socket.
std::string dev_pipe_name(const std::filesystem::path& dir);

// 32 random bytes as 64 lower-case hex digits.
TransportResult<std::string> new_dev_token();

// Replaces the token file through ".token.tmp" (created exclusively, mode 0600, synced, renamed).
// Blocking: up to five 20 ms sleeps when the rename fails.
TransportResult<void> write_token_file(const DevEndpoint&, std::string_view token);

// Deletes the token file; every error is ignored.
void remove_token_file(const DevEndpoint&);

// The lock file that marks which process serves the socket of an endpoint.
std::filesystem::path lock_file_path(const DevEndpoint&);

}  // namespace orvane::devmcp
