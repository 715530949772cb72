#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "base/async_mutex.h"
#include "base/json.h"
#include "base/oneshot.h"
#include "base/result.h"
#include "devmcp/protocol/message_id_scanner.h"

namespace orvane::devmcp {
namespace asio = boost::asio;

// Protocol versions the server knows, oldest first. The first four begin with initialize; the last
// carries its version in each request's _meta.
inline constexpr std::array<std::string_view, 5> known_protocol_versions = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};
// What initialize answers for a version it does not take unchanged.
inline constexpr std::string_view fallback_protocol_version = "2025-11-25";
// The request _meta keys of the per-request protocol version and client description.
inline constexpr std::string_view meta_protocol_version = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view meta_client_info = "io.modelcontextprotocol/clientInfo";

// Longest message a client may send, line feed not counted. The largest legitimate ones are tool
// calls that carry a script or a batch of steps, which stay far below this; a longer line gets an
// error reply and is dropped as it arrives, never held whole.
inline constexpr std::size_t max_line_bytes = std::size_t{16} << 20;

// Requests of one connection served at once. Agents keep a few calls outstanding at most (parallel
// tool calls); 16 leaves room for that while a client that never reads its answers can make the
// server hold no more than 16 replies: beyond it, the connection is not read until answers drain.
inline constexpr std::size_t max_requests_in_flight = 16;

// Answers initialize and server/discover.
struct ServerInfo {
    std::string name;
    std::string version;
    std::string instructions;
};

// tools (listChanged), prompts, resources (subscribe, listChanged) and nothing else.
nlohmann::json server_capabilities();

// What a client said about itself when it initialised.
struct ClientDescription {
    std::optional<std::string> name;
    std::optional<std::string> version;
    bool roots_capable = false;
};

struct RpcError {
    int code = 0;
    std::string message;
    bool operator==(const RpcError&) const = default;
};
// Results leave the process as built: their members keep the order they were given.
using RpcResult = std::expected<nlohmann::ordered_json, RpcError>;

class McpPeer;

struct RequestContext {
    // True for a request served in the per-request-version mode (no initialize handshake).
    bool stateless = false;
    nlohmann::json meta;  // the request's _meta object, or null
    std::shared_ptr<McpPeer> peer;
};

// Serves one request. Runs on the connection's strand as a task of its own, so requests of one
// session overlap; it must never block the thread.
using RequestHandler = std::function<asio::awaitable<RpcResult>(std::string method, nlohmann::json params, RequestContext)>;

// One MCP connection: newline-delimited JSON-RPC 2.0 over a Unix socket. It answers the protocol's
// housekeeping (initialize, version negotiation, server/discover, request _meta checks, malformed
// messages) and hands every other request to the handler. Lives on its socket's executor (a strand);
// notify(), request() and close() may be called from any thread.
class McpPeer : public std::enable_shared_from_this<McpPeer> {
public:
    using Socket = asio::local::stream_protocol::socket;

    // `buffered` holds bytes already read from the socket (what followed the bridge hello).
    McpPeer(Socket socket, std::string buffered, ServerInfo info);

    // Reads and serves messages until the client closes, the socket fails or close() is called. A
    // client that only shuts its sending side still gets the answers to what it sent; one that is
    // gone entirely is not waited for.
    // `on_ready` runs once, when the client has finished initialising (or sent its first
    // per-request-version request).
    asio::awaitable<void> serve(RequestHandler handler, std::function<void(const ClientDescription&)> on_ready);

    // Sends a notification without waiting for it; a failure (client gone) is dropped.
    void notify(std::string method, nlohmann::ordered_json params);

    // Sends a request to the client and waits at most `timeout` for its result.
    asio::awaitable<base::Result<nlohmann::json>> request(std::string method, nlohmann::ordered_json params,
                                                          std::chrono::milliseconds timeout);

    // Ends the connection: pending reads fail and serve() returns.
    void close();

    bool ready() const { return m_ready.load(); }
    // True once the client sent any byte after its hello (read or already buffered).
    bool heard_from_client() const { return m_heard.load(); }

private:
    // One received line, or the news that a line over max_line_bytes was dropped (with the id the
    // message gave, when one could be seen in passing).
    struct InputLine {
        std::string text;
        bool too_long = false;
        nlohmann::json id;
    };
    asio::awaitable<std::optional<InputLine>> read_line();
    asio::awaitable<void> send(nlohmann::ordered_json message);
    asio::awaitable<void> serve_request(nlohmann::json id, std::string method, nlohmann::json params,
                                        RequestHandler handler);
    // One received line: starts a request task, or gives the answer to send at once.
    std::optional<nlohmann::ordered_json> dispatch(std::string_view line, const RequestHandler& handler);
    // A line that reads but for a lone surrogate escape at `place`: the request is refused with its own
    // id and that place; an answer from the client fails the request that waits for it.
    std::optional<nlohmann::ordered_json> refuse_lone_surrogate(std::string_view line,
                                                                std::span<const base::JsonStep> place);
    void handle_response(const nlohmann::json& message);
    void fail_pending();
    void mark_ready(const ClientDescription&);
    void request_done();
    // True once close() ran or the client closed both directions.
    bool client_gone();
    // Waits until a request finishes, or a moment has passed.
    asio::awaitable<void> wait_for_requests();
    RpcResult initialize(const nlohmann::json& params);

    Socket m_socket;
    ServerInfo m_info;
    base::AsyncMutex m_write_mutex;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_heard{false};
    std::function<void(const ClientDescription&)> m_on_ready;

    // Touched only on the strand.
    bool m_initialize_seen = false;
    ClientDescription m_client;
    // Bytes read and not yet taken: lines start at m_in_start, and the m_scanned bytes after it hold
    // no line feed, so each byte is searched once.
    std::string m_in;
    std::size_t m_in_start = 0;
    std::size_t m_scanned = 0;
    bool m_end_of_input = false;
    bool m_dropping_line = false;  // inside a line over max_line_bytes
    MessageIdScanner m_dropped_id;
    std::size_t m_in_flight = 0;
    bool m_closed = false;
    asio::steady_timer m_request_finished;

    std::mutex m_pending_mutex;
    std::uint64_t m_next_request_id = 0;
    std::map<std::uint64_t, base::OneshotSender<base::Result<nlohmann::json>>> m_pending;
};

}  // namespace orvane::devmcp
