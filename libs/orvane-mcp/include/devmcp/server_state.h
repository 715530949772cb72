#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "devmcp/cancellation.h"
#include "devmcp/protocol/endpoint.h"
#include "devmcp/protocol/mcp_peer.h"
#include "devmcp/settings.h"
#include "devmcp/tool_host.h"
#include "devmcp/tools.h"

namespace orvane::devmcp {

// One report of a session to the developer-mode host.
struct SessionEvent {
    std::optional<std::string> client_name;
    std::optional<std::string> client_version;
    std::string event;  // "connected" or "disconnected"
    std::uint64_t session_id = 0;
    std::int64_t time_ms = 0;
};

// What the MCP server needs from the developer-mode host that runs it. Implemented by the desktop
// program's host; every call may come from any runtime thread and must not wait.
class ServerHost : public ToolHost {
public:
    ~ServerHost() override = default;
    // A copy of the current settings, taken under the host's read lock.
    Settings settings_snapshot() const override = 0;
    virtual ServerInfo server_info() const = 0;
    virtual void on_session_change(const SessionEvent&) = 0;
};

// One admitted MCP connection.
struct McpSessionEntry {
    std::uint64_t id = 0;
    std::optional<std::string> client_name;
    std::optional<std::string> client_version;
    bool roots_capable = false;
    // The host heard "connected" for it, with or without a client name, so it must hear the end too.
    bool announced = false;
    std::optional<std::vector<std::filesystem::path>> roots;
    std::set<std::string> subscriptions;
    std::shared_ptr<McpPeer> peer;  // set once the MCP service runs
    CancellationToken cancel;
    std::int64_t connected_at_ms = 0;
    // Tool state of the session (snapshot baselines); it ends with the session.
    std::shared_ptr<SessionContext> tools = std::make_shared<SessionContext>();
};

// The state of one running socket, shared by the host's handle, the accept loop and every session.
struct McpServerState {
    McpServerState(DevEndpoint endpoint, std::shared_ptr<ServerHost> host,
                   std::optional<std::filesystem::path> audit_log_path, std::string token)
        : endpoint(std::move(endpoint)), host(std::move(host)), audit_log_path(std::move(audit_log_path)),
          m_token(std::move(token)) {}

    const DevEndpoint endpoint;
    const std::shared_ptr<ServerHost> host;
    const std::optional<std::filesystem::path> audit_log_path;

    std::string token() const;
    void set_token(std::string token);

    std::atomic<std::uint64_t> next_session_id{0};
    mutable std::mutex sessions_mutex;
    std::map<std::uint64_t, McpSessionEntry> sessions;

private:
    mutable std::shared_mutex m_token_mutex;
    std::string m_token;
};

// Most bridge sessions admitted at once.
constexpr std::size_t max_sessions = 4;

std::int64_t now_unix_ms();

// The cached project roots of the session (none while they were never fetched), or, for session 0,
// every session's cached roots in ascending session order. Takes the session lock for the copy.
std::vector<std::filesystem::path> cached_client_roots(const McpServerState&, std::uint64_t session_id);

// "notifications/tools/list_changed" to every session that runs its MCP service. Never waits.
void notify_sessions_tools_changed(const McpServerState&);
// "notifications/resources/list_changed" to every such session. Never waits.
void notify_sessions_resources_changed(const McpServerState&);
// "notifications/resources/updated" {uri} to the sessions subscribed to exactly that URI.
void notify_resource_updated(const McpServerState&, const std::string& uri);

// Control characters, zero-width and direction marks removed, at most `max_chars` characters kept,
// "…" appended when something was cut. Client names and versions pass through it before they are
// stored or shown.
std::string sanitize_client_text(std::string_view text, std::size_t max_chars);

}  // namespace orvane::devmcp
