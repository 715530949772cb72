#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devhost/host_settings.h"
#include "devhost/tab_link.h"
#include "devhost/tab_sharing.h"
#include "devmcp/server_state.h"

namespace orvane::devhost {

// One connected client as the status lists it.
struct SessionInfo {
    std::uint64_t session_id = 0;
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::int64_t connected_at = 0;
    bool operator==(const SessionInfo&) const = default;
};
// Members in order: sessionId, name?, version?, connectedAt.
nlohmann::ordered_json session_info_json(const SessionInfo&);

// The developer-mode status (the developer-mode host's session-status role): whether the socket
// listens, the running socket's state, the connected clients and the in-app agent's own sessions, the
// snapshot the Developer tab shows and the events that announce changes. Owned by the host; any
// thread. Its four locks are leaves, and no event goes out under one.
class SessionStatus {
public:
    // What the status shows that never changes.
    struct Fixed {
        std::optional<std::string> socket_path;
        std::optional<std::filesystem::path> audit_log_path;
    };
    SessionStatus(Fixed fixed, std::shared_ptr<const HostSettings> settings, std::shared_ptr<const TabSharing> sharing,
                  std::shared_ptr<const TabLink> link);

    bool listening() const;
    std::optional<std::string> listener_error() const;
    // The socket started, did not start (the error), or stopped (its client list goes with it).
    void listener_started(std::shared_ptr<devmcp::McpServerState> state);
    void listener_failed(std::string error);
    void listener_stopped();
    // The running socket's state, for lookups that must not wait for the listener.
    std::shared_ptr<devmcp::McpServerState> live_state() const;

    // The snapshot the Developer tab shows, and its event to the main window.
    nlohmann::ordered_json build() const;
    void emit() const;
    // Copies the running socket's sessions into the client list; forget_sessions() empties it.
    void refresh_sessions();
    void forget_sessions();
    // A session connected or left: the list follows, the log and the main window hear of it.
    void on_session_change(const devmcp::SessionEvent&);
    // The in-app agent's own sessions, listed among the clients while a browser turn runs.
    void note_inprocess_client(std::uint64_t session_id);
    void forget_inprocess_client(std::uint64_t session_id);
    // The name a session's client gave; "Orvane" for the program's own calls.
    std::optional<std::string> client_name_of(std::uint64_t session_id) const;

private:
    void emit_client_event(const devmcp::SessionEvent&) const;

    const Fixed m_fixed;
    const std::shared_ptr<const HostSettings> m_settings;
    const std::shared_ptr<const TabSharing> m_sharing;
    const std::shared_ptr<const TabLink> m_link;

    mutable std::mutex m_listening_mutex;
    bool m_listening = false;
    std::optional<std::string> m_listener_error;
    mutable std::mutex m_live_mutex;
    std::shared_ptr<devmcp::McpServerState> m_live_state;
    mutable std::mutex m_sessions_mutex;
    std::vector<SessionInfo> m_session_cache;
    mutable std::mutex m_inprocess_mutex;
    std::vector<SessionInfo> m_inprocess_clients;
};

}  // namespace orvane::devhost
