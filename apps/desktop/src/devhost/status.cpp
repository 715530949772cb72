// The developer-mode status, the client list behind it and the changes the Developer tab asks for.
#include <algorithm>

#include "base/logging.h"
#include "base/runtime.h"
#include "devhost/host.h"
#include "devhost/settings_file.h"

namespace orvane::devhost {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::logger("orvane_desktop::devmcp"); }

// Copies the live sessions out under the server state's own lock and sorts the copy after
// releasing it, so the lock is held only for the copying. Sorting by session id makes the order
// independent of how the session container iterates.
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

// A client without a name or version gets no such key at all, rather than a null value, so readers
// must test for the key's presence.
nlohmann::ordered_json session_info_json(const SessionInfo& s) {
    nlohmann::ordered_json out;
    out["sessionId"] = s.session_id;
    if (s.name) out["name"] = *s.name;
    if (s.version) out["version"] = *s.version;
    out["connectedAt"] = s.connected_at;
    return out;
}

// Hands out a shared pointer, so a caller can go on using the state after the lock is released,
// even if `set_live_state` replaces it meanwhile. This mutex guards only the pointer; the sessions
// inside need `sessions_mutex` as well.
std::shared_ptr<devmcp::McpServerState> DevModeHost::live_state() const {
    const std::lock_guard lock(m_live_mutex);
    return m_live_state;
}

void DevModeHost::set_live_state(std::shared_ptr<devmcp::McpServerState> state) {
    const std::lock_guard lock(m_live_mutex);
    m_live_state = std::move(state);
}

// Id 0 is reserved for the program itself. Other ids are looked up among the live server's
// sessions first, then among the in-process clients, and an id found in neither gives nullopt. The
// first lock is released before the second is taken, so the two are not nested here.
std::optional<std::string> DevModeHost::client_name_of(std::uint64_t session_id) const {
    if (session_id == 0) return "Orvane";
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

// Each part is read under its own lock or call, so the result is not one atomic snapshot: a change
// during the build may show in one key and not in another. Optional values leave their key out
// when absent.
nlohmann::ordered_json DevModeHost::build_status() const {
    const auto [bridge, warning] = bridge_exe_path();
    // The quotes keep a bridge path that contains spaces as one argument. Without a known path the
    // command falls back to the bare program name, which the user's shell must then be able to
    // find.
    const std::string connect = bridge ? "claude mcp add --scope user orvane -- \"" + bridge->string() + "\""
                                       : std::string("claude mcp add --scope user orvane -- orvane-mcp");
    nlohmann::ordered_json status;
    status["settings"] = settings_to_json(settings_snapshot());
    status["listening"] = listening();
    status["platformSupported"] = true;
    if (m_endpoint) status["socketPath"] = m_endpoint->pipe_name;
    if (m_paths.audit_log_path) status["auditLogPath"] = m_paths.audit_log_path->string();
    if (bridge) status["bridgePath"] = bridge->string();
    if (warning) status["bridgeWarning"] = *warning;
    status["connectCommand"] = connect;
    nlohmann::ordered_json clients = nlohmann::ordered_json::array();
    {
        // External sessions come from the cache, not the live server, so they are as fresh as the
        // last `refresh_session_cache`. They are listed first, by id; in-process clients follow in
        // the order they were noted.
        const std::lock_guard lock(m_sessions_mutex);
        for (const auto& info : m_session_cache) clients.push_back(session_info_json(info));
    }
    {
        const std::lock_guard lock(m_inprocess_mutex);
        for (const auto& info : m_inprocess_clients) clients.push_back(session_info_json(info));
    }
    status["clients"] = std::move(clients);
    status["sharedTabs"] = shared_tabs();  // the set keeps byte order
    if (auto error = listener_error()) status["error"] = std::move(*error);
    return status;
}

void DevModeHost::emit_devmcp_status() const { emit_to_main("devmcp:status", build_status()); }

// Without a live server state the cache stays as it was; emptying it is left to `disconnect_all`.
// The new list is built before `m_sessions_mutex` is taken, so that lock is never held here
// together with the server's session lock.
void DevModeHost::refresh_session_cache() {
    const auto state = live_state();
    if (!state) return;
    auto sessions = list_sessions(*state);
    const std::lock_guard lock(m_sessions_mutex);
    m_session_cache = std::move(sessions);
}

void DevModeHost::emit_client_event(const devmcp::SessionEvent& event) const {
    nlohmann::ordered_json payload;
    payload["sessionId"] = event.session_id;
    payload["state"] = event.event;
    // Only a "connected" event carries the client's name and version; for another state the
    // payload is just the session id, state and time.
    if (event.event == "connected") {
        if (event.client_name) payload["clientName"] = *event.client_name;
        if (event.client_version) payload["clientVersion"] = *event.client_version;
    }
    payload["ts"] = event.time_ms;
    emit_to_main("devmcp:client", std::move(payload));
}

void DevModeHost::on_session_change(const devmcp::SessionEvent& event) {
    // The cache must be refreshed before the status goes out, because `build_status` reads its
    // sessions from there; the other way round the emitted list would miss this change.
    refresh_session_cache();
    log()->info("devmcp: MCP client{}", base::log::fields({{"session", std::to_string(event.session_id), false},
                                                          {"state", event.event},
                                                          {"client", event.client_name.value_or("")}}));
    emit_client_event(event);
    emit_devmcp_status();
}

void DevModeHost::note_inprocess_client(std::uint64_t session_id) {
    const std::int64_t now = devmcp::now_unix_ms();
    {
        const std::lock_guard lock(m_inprocess_mutex);
        // Dropping an earlier entry first keeps one entry per id: noting id 7 twice leaves a
        // single entry, at the end of the list, with the later time.
        std::erase_if(m_inprocess_clients, [&](const SessionInfo& s) { return s.session_id == session_id; });
        m_inprocess_clients.push_back({session_id, "Orvane chat", std::nullopt, now});
    }
    emit_client_event({"Orvane chat", std::nullopt, "connected", session_id, now});
}

void DevModeHost::forget_inprocess_client(std::uint64_t session_id) {
    std::size_t removed = 0;
    {
        const std::lock_guard lock(m_inprocess_mutex);
        removed = std::erase_if(m_inprocess_clients, [&](const SessionInfo& s) { return s.session_id == session_id; });
    }
    // The number of erased entries decides whether an event is sent, so forgetting an unknown id,
    // or the same id twice, does not announce a second disconnect.
    if (removed > 0) emit_client_event({std::nullopt, std::nullopt, "disconnected", session_id, devmcp::now_unix_ms()});
}

// Saving comes first, on a blocking worker with its own copies of path and settings. If it fails,
// the error is returned and the settings in memory, the listener and the page scripts are left
// untouched.
asio::awaitable<base::Result<nlohmann::ordered_json>> DevModeHost::change_settings(devmcp::Settings settings) {
    auto save = [path = m_paths.settings_path, settings] { return save_settings(path, settings); };
    auto saved = co_await base::run_blocking(std::move(save));
    if (!saved) co_return std::unexpected(saved.error());
    {
        // The inner scope releases this lock before the `co_await` below, so it is not held while
        // the coroutine is suspended.
        const std::unique_lock lock(m_settings_mutex);
        m_settings = settings;
    }
    co_await apply_listener_state();
    install_page_scripts();
    notify_sessions_settings_changed();
    log()->info("devmcp: settings changed{}", base::log::fields({{"enabled", settings.enabled ? "true" : "false", false},
                                                               {"scope", std::string(devmcp::to_string(settings.scope))}}));
    emit_devmcp_status();
    co_return build_status();
}

// The listener lock is held across the token rotation, so code that takes the same lock cannot
// swap the listener meanwhile. A failed rotation returns before the cache is cleared or a status
// sent. Without a listener the rotation is skipped, but the rest still runs. In-process clients
// are not touched and stay listed.
asio::awaitable<base::Result<void>> DevModeHost::disconnect_all() {
    {
        const auto guard = co_await m_listener_mutex.lock();
        if (m_listener) {
            // The worker's closure holds its own shared pointer, which keeps the state alive for
            // as long as the rotation runs.
            auto state = m_listener->state;
            auto rotate = [state] { return devmcp::rotate_token(*state); };
            auto rotated = co_await base::run_blocking(std::move(rotate));
            if (!rotated) co_return base::fail(base::ErrorCode::Io, rotated.error().text());
        }
    }
    {
        const std::lock_guard lock(m_sessions_mutex);
        m_session_cache.clear();
    }
    emit_devmcp_status();
    co_return base::Result<void>{};
}

}  // namespace orvane::devhost
