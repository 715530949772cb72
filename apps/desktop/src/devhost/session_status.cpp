// The developer-mode status, the client list behind it and the events that announce it.
#include "devhost/session_status.h"

#include <algorithm>

#include "base/logging.h"
#include "devhost/host.h"
#include "devhost/settings_file.h"

namespace orvane::devhost {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::logger("orvane_desktop::devmcp"); }

// Copies the entries while holding the state's own mutex and sorts after releasing it, so the
// socket's threads wait only for the copy. The sort makes the order depend on the session id
// alone, whatever order the container iterates in.
std::vector<SessionInfo> list_sessions(const devmcp::McpServerState& state) {
    std::vector<SessionInfo> out;
    {
        const std::lock_guard lock(state.sessions_mutex);
        out.reserve(state.sessions.size());
        for (const auto& [id, entry] : state.sessions) {
            out.push_back({id, entry.client_name, entry.client_version, entry.connected_at_ms});
        }
    }
    std::ranges::sort(out, {}, &SessionInfo::session_id);
    return out;
}

}  // namespace

// An absent name or version leaves its key out instead of writing null, so a reader has to test
// for the key.
nlohmann::ordered_json session_info_json(const SessionInfo& s) {
    nlohmann::ordered_json out;
    out["sessionId"] = s.session_id;
    if (s.name) out["name"] = *s.name;
    if (s.version) out["version"] = *s.version;
    out["connectedAt"] = s.connected_at;
    return out;
}

SessionStatus::SessionStatus(Fixed fixed, std::shared_ptr<const HostSettings> settings,
                             std::shared_ptr<const TabSharing> sharing, std::shared_ptr<const TabLink> link)
    : m_fixed(std::move(fixed)), m_settings(std::move(settings)), m_sharing(std::move(sharing)), m_link(std::move(link)) {}

bool SessionStatus::listening() const {
    const std::lock_guard lock(m_listening_mutex);
    return m_listening;
}

std::optional<std::string> SessionStatus::listener_error() const {
    const std::lock_guard lock(m_listening_mutex);
    return m_listener_error;
}

// The state is stored before the flag turns true, so whoever sees this start through listening()
// can already get its state from live_state(). The two locks are taken one after the other, not
// nested. A successful start also clears the error an earlier attempt left.
void SessionStatus::listener_started(std::shared_ptr<devmcp::McpServerState> state) {
    {
        const std::lock_guard lock(m_live_mutex);
        m_live_state = std::move(state);
    }
    const std::lock_guard lock(m_listening_mutex);
    m_listening = true;
    m_listener_error.reset();
}

// Records only the text: the flag and the live state stay as they were. The error stays in the
// status until the next listener_started() clears it.
void SessionStatus::listener_failed(std::string error) {
    const std::lock_guard lock(m_listening_mutex);
    m_listener_error = std::move(error);
}

void SessionStatus::listener_stopped() {
    {
        // The state goes before the cached list is emptied: a refresh_sessions() that begins after
        // this finds no state and returns without filling the list again. The in-process clients
        // are kept, since they don't come through the socket.
        const std::lock_guard lock(m_live_mutex);
        m_live_state.reset();
    }
    forget_sessions();
    const std::lock_guard lock(m_listening_mutex);
    m_listening = false;
}

// The caller gets its own shared_ptr, so the state outlives a listener_stopped() that happens
// while it is still being read.
std::shared_ptr<devmcp::McpServerState> SessionStatus::live_state() const {
    const std::lock_guard lock(m_live_mutex);
    return m_live_state;
}

std::optional<std::string> SessionStatus::client_name_of(std::uint64_t session_id) const {
    if (session_id == 0) return "Orvane";
    // An id found among the socket's sessions is answered from there and the in-process list isn't
    // consulted. The sessions lock is released at the end of this block, before the next one is
    // taken.
    if (const auto state = live_state()) {
        const std::lock_guard lock(state->sessions_mutex);
        if (const auto it = state->sessions.find(session_id); it != state->sessions.end()) return it->second.client_name;
    }
    const std::lock_guard lock(m_inprocess_mutex);
    for (const auto& info : m_inprocess_clients) {
        if (info.session_id == session_id) return info.name;
    }
    return std::nullopt;
}

// Each part is read under its own lock in turn, so the snapshot isn't one instant: a stop during
// the build can give "listening" true beside an already empty client list.
nlohmann::ordered_json SessionStatus::build() const {
    const auto [bridge, warning] = bridge_exe_path();
    // The quotes keep a bridge path with spaces one shell argument. With no bridge path the
    // command falls back to the bare program name, which the shell must find on its PATH.
    const std::string connect = bridge ? "claude mcp add --scope user orvane -- \"" + bridge->string() + "\""
                                       : std::string("claude mcp add --scope user orvane -- orvane-mcp");
    nlohmann::ordered_json status;
    status["settings"] = settings_to_json(m_settings->snapshot());
    status["listening"] = listening();
    status["platformSupported"] = true;
    if (m_fixed.socket_path) status["socketPath"] = *m_fixed.socket_path;
    if (m_fixed.audit_log_path) status["auditLogPath"] = m_fixed.audit_log_path->string();
    if (bridge) status["bridgePath"] = bridge->string();
    if (warning) status["bridgeWarning"] = *warning;
    status["connectCommand"] = connect;
    // Socket clients come first, then the in-process ones. The array is written even when empty,
    // unlike the optional keys around it.
    nlohmann::ordered_json clients = nlohmann::ordered_json::array();
    {
        const std::lock_guard lock(m_sessions_mutex);
        for (const auto& info : m_session_cache) clients.push_back(session_info_json(info));
    }
    {
        const std::lock_guard lock(m_inprocess_mutex);
        for (const auto& info : m_inprocess_clients) clients.push_back(session_info_json(info));
    }
    status["clients"] = std::move(clients);
    status["sharedTabs"] = m_sharing->list();  // the set keeps byte order
    if (auto error = listener_error()) status["error"] = std::move(*error);
    return status;
}

void SessionStatus::emit() const { m_link->emit_to_main("devmcp:status", build()); }

void SessionStatus::refresh_sessions() {
    const auto state = live_state();
    // With no running socket the cached list is left as it is; emptying it is the job of
    // forget_sessions().
    if (!state) return;
    auto sessions = list_sessions(*state);
    const std::lock_guard lock(m_sessions_mutex);
    m_session_cache = std::move(sessions);
}

void SessionStatus::forget_sessions() {
    const std::lock_guard lock(m_sessions_mutex);
    m_session_cache.clear();
}

void SessionStatus::emit_client_event(const devmcp::SessionEvent& event) const {
    nlohmann::ordered_json payload;
    payload["sessionId"] = event.session_id;
    payload["state"] = event.event;
    // Only a "connected" event carries the client's name and version; for other states the window
    // has to match by session id.
    if (event.event == "connected") {
        if (event.client_name) payload["clientName"] = *event.client_name;
        if (event.client_version) payload["clientVersion"] = *event.client_version;
    }
    payload["ts"] = event.time_ms;
    m_link->emit_to_main("devmcp:client", std::move(payload));
}

void SessionStatus::on_session_change(const devmcp::SessionEvent& event) {
    // The list is refreshed first because emit() builds its snapshot from that cache; in the other
    // order the window would get a status without this change.
    refresh_sessions();
    log()->info("devmcp: MCP client{}", base::log::fields({{"session", std::to_string(event.session_id), false},
                                                          {"state", event.event},
                                                          {"client", event.client_name.value_or("")}}));
    emit_client_event(event);
    emit();
}

void SessionStatus::note_inprocess_client(std::uint64_t session_id) {
    const std::int64_t now = devmcp::now_unix_ms();
    {
        const std::lock_guard lock(m_inprocess_mutex);
        // Noting the same id twice replaces the entry, leaving one client with the newer time. The
        // list and the event share one timestamp.
        std::erase_if(m_inprocess_clients, [&](const SessionInfo& s) { return s.session_id == session_id; });
        m_inprocess_clients.push_back({session_id, "Orvane chat", std::nullopt, now});
    }
    emit_client_event({"Orvane chat", std::nullopt, "connected", session_id, now});
}

void SessionStatus::forget_inprocess_client(std::uint64_t session_id) {
    std::size_t removed = 0;
    {
        const std::lock_guard lock(m_inprocess_mutex);
        removed = std::erase_if(m_inprocess_clients, [&](const SessionInfo& s) { return s.session_id == session_id; });
    }
    // Forgetting an id that isn't listed sends nothing, so a repeated call announces one
    // disconnect. The count is taken out of the locked block so that the event goes out with the
    // lock released.
    if (removed > 0) emit_client_event({std::nullopt, std::nullopt, "disconnected", session_id, devmcp::now_unix_ms()});
}

}  // namespace orvane::devhost
