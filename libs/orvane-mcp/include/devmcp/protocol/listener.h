#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "devmcp/cancellation.h"
#include "devmcp/protocol/endpoint.h"
#include "devmcp/protocol/security.h"
#include "devmcp/server_state.h"

namespace orvane::devmcp {

// A running socket, kept by the developer-mode host while it listens.
struct McpListenerHandle {
    std::shared_ptr<McpServerState> state;
    CancellationToken token;
    // The socket file and its lock, released by mcp_listener_stop().
    std::shared_ptr<SocketClaim> claim;
};

struct ListenerOptions {
    // An admitted session that sends nothing at all for this long after its hello is closed, so
    // silent clients cannot hold every place for ever. Tests shorten it.
    std::chrono::milliseconds silent_session_limit = std::chrono::minutes(10);
};

// Secures the socket folder, makes a token, claims the socket, writes the token file and starts the
// accept loop on the shared runtime. Blocking (file and socket calls); the first failure is returned
// and what was made before it is released. Only the developer-mode host calls it.
TransportResult<McpListenerHandle> mcp_listener_start(std::shared_ptr<ServerHost> host, DevEndpoint endpoint,
                                                      std::optional<std::filesystem::path> audit_log_path,
                                                      ListenerOptions options = {});

// Cancels the accept loop and every session, deletes the token file and the socket file, and
// returns without waiting for any task.
void mcp_listener_stop(McpListenerHandle handle);

// Drops every session of a running socket and gives it a new token. The old token is cleared in
// memory first, so no bridge can be admitted with it even when writing the new file fails.
TransportResult<void> rotate_token(McpServerState&);

// Reads the hello line through `buffer` (bytes after the line feed stay in it). Fails with the
// refusal text: "closed before the handshake", "handshake line too long", "handshake is not UTF-8"
// or the read error's own text.
asio::awaitable<std::expected<std::string, std::string>> read_hello_line(asio::local::stream_protocol::socket& socket,
                                                                         std::string& buffer, std::size_t limit);

// The local folder a client's "file:" root URI names ("file:///home/me/repo" → /home/me/repo), or
// nullopt for another scheme, a file URI of another host or a path that holds a NUL (%00).
std::optional<std::filesystem::path> client_root_folder(std::string_view uri);

// How long a tool call waits for a client's roots.
inline constexpr std::chrono::milliseconds client_roots_wait = std::chrono::seconds(5);

// The client's project-root candidates: its file roots (at most 20) that hold ".orvane" or ".git",
// asked with `limit`; none when the client did not answer in time, answered an error or went away.
asio::awaitable<std::optional<std::vector<std::filesystem::path>>> ask_client_roots(std::shared_ptr<McpPeer> peer,
                                                                                   std::chrono::milliseconds limit);
// The same with client_roots_wait; empty on any failure.
asio::awaitable<std::vector<std::filesystem::path>> fetch_client_roots(std::shared_ptr<McpPeer> peer);

// The project roots of a tool call of `session_id`: its cached list; when none is cached and its
// client declared roots, fetched now and cached; for session 0 every session's cached lists. Takes the
// session lock only for copies, never across the wait.
asio::awaitable<std::vector<std::filesystem::path>> resolve_client_roots(std::shared_ptr<McpServerState> state,
                                                                         std::uint64_t session_id);

// The refusal a bridge beyond the session cap gets in its reply line, before any acceptance.
inline constexpr std::string_view too_many_sessions_text =
    "too many MCP sessions: Orvane serves at most 4 at once; close another agent's MCP session and retry";

}  // namespace orvane::devmcp
