/*
 * Works out where the developer socket, its lock file and its token file live, and writes or
 * removes the token. The folder comes from ORVANE_DEV_DIR or else from the app's data folder, and
 * the socket name is derived from the folder's path, so two processes given the same folder arrive
 * at the same names without talking to each other.
 */
#include "devmcp/protocol/endpoint.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "base/encoding.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/unicode.h"
#include "platform/random.h"

namespace orvane::devmcp {
TransportError TransportError::io_errno(int err) {
    return io(fmt::format("{} (os error {})", base::os_error_text(err), err));
}

std::string TransportError::text() const {
    switch (kind) {
    case Kind::Io:
    case Kind::Message:
        return detail;
    case Kind::SocketPathTooLong:
        return fmt::format("the socket path is too long for a Unix socket ({} bytes): {}", detail.size(), detail);
    case Kind::AuthenticationFailed:
        return "authentication failed: " + detail;
    }
    return detail;
}

// Hashes a normalised form of the folder, so /tmp/Dev and /tmp/Dev/ both hash the text \tmp\dev.
// Twelve digest bytes give 24 hex digits, which keeps the file name at 44 characters, as Unix
// socket paths have a small size limit. The socket itself is placed in the folder as it was given.
std::string dev_pipe_name(const std::filesystem::path& dir) {
    std::string text = base::decode_utf8_lossy(dir.native());
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    while (!text.empty() && text.back() == '\\') text.pop_back();
    const std::string lowered = base::to_lower(text);
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(lowered.data()), lowered.size(), digest.data());
    return (dir / ("orvane-dev-mcp-" + base::to_hex(std::span(digest.data(), 12)) + ".sock")).string();
}

DevEndpoint endpoint_for_dir(const std::filesystem::path& dir) {
    return DevEndpoint{dir, dev_pipe_name(dir), dir / "token"};
}

std::filesystem::path lock_file_path(const DevEndpoint& endpoint) {
    std::filesystem::path path(endpoint.pipe_name);
    path.replace_extension(".lock");
    return path;
}

// An empty variable counts as unset, and a relative path is an error because two processes with
// different working folders would resolve it differently. Success without a value means that no
// data folder is known.
TransportResult<std::optional<DevEndpoint>> dev_socket_dir() {
    if (const char* value = std::getenv("ORVANE_DEV_DIR"); value != nullptr && *value != '\0') {
        const std::filesystem::path dir(value);
        if (!dir.is_absolute()) {
            return std::unexpected(TransportError::message(
                fmt::format("ORVANE_DEV_DIR must be an absolute path, but it is \"{}\"; set it to the same "
                            "absolute folder for Orvane and for orvane-mcp",
                            base::decode_utf8_lossy(value))));
        }
        return endpoint_for_dir(dir);
    }
    const auto data = base::data_dir();
    if (!data) return std::optional<DevEndpoint>();
    return endpoint_for_dir(*data / "dev");
}

TransportResult<std::string> new_dev_token() {
    auto token = platform::random_hex(32);
    if (!token) return std::unexpected(TransportError::message(token.error().message));
    return std::move(*token);
}

TransportResult<void> write_token_file(const DevEndpoint& endpoint, std::string_view token) {
    const std::filesystem::path temp = endpoint.dir / ".token.tmp";
    ::unlink(temp.c_str());

    // O_EXCL makes the open fail if something reappeared at this path after the unlink, and mode
    // 0600 keeps other users out from the moment the file exists.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(TransportError::io_errno(errno));
    if (!base::write_all(fd, token) || ::fsync(fd) != 0) {
        // Saved first because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return std::unexpected(TransportError::io_errno(err));
    }
    ::close(fd);

    int last_error = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The rename swaps the finished file in as a whole, so a reader finds the old token or the
        // new one but no half-written text. Five failed tries block the calling thread for about
        // 100 ms.
        if (::rename(temp.c_str(), endpoint.token_path.c_str()) == 0) return {};
        last_error = errno;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::unlink(temp.c_str());
    return std::unexpected(TransportError::io_errno(last_error));
}

void remove_token_file(const DevEndpoint& endpoint) { ::unlink(endpoint.token_path.c_str()); }

}  // namespace orvane::devmcp
