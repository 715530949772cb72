#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/async_mutex.h"
#include "base/oneshot.h"
#include "devhost/activity_log.h"
#include "devhost/host_settings.h"
#include "devhost/page_scripts.h"
#include "devhost/session_status.h"
#include "devhost/tab_access.h"
#include "devhost/tab_link.h"
#include "devhost/tab_pages.h"
#include "devhost/tab_sharing.h"
#include "devmcp/protocol/endpoint.h"
#include "devmcp/protocol/listener.h"
#include "devmcp/script_runner.h"
#include "devmcp/server_state.h"
#include "devmcp/settings.h"
#include "engine/transport.h"

namespace orvane::devhost {
namespace asio = boost::asio;

// The host's role objects, for what builds on them (the capture drains).
struct HostRoles {
    std::shared_ptr<const HostSettings> settings;
    std::shared_ptr<const TabLink> link;
    std::shared_ptr<const TabSharing> sharing;
    std::shared_ptr<HostTabPages> pages;
    std::shared_ptr<PageScripts> scripts;
    std::shared_ptr<const SessionStatus> status;
};

// The developer-mode host: one per process, built by the setup step and kept until the process
// ends. A thin owner of role objects (settings, the link to the tabs, sharing, tab pages, page
// scripts, session status, activity log, and the capture source attached by the DevTools side) that
// holds the socket endpoint and the running listener, and carries the changes that touch several
// roles. Thread-safe: every role has its own locks, and none but the listener slot is held across a
// wait.
//
// Lock order (a lock is only ever taken while holding those above it):
//   1. m_listener_mutex   the listener slot (asynchronous; held across the start's blocking calls)
//   2. leaves, never held while taking another lock: the settings', the tab link's, the sharing's,
//      the tab pages' two, the page scripts' three, the session status's four, the activity log's
//      (held across the audit file's append), m_capture_mutex, the server state's sessions_mutex, and
//      the capture source's own locks.
// Callbacks (capture feed hooks, events to the window) run with no lock held.
class DevModeHost : public devmcp::ServerHost, public std::enable_shared_from_this<DevModeHost> {
public:
    struct Paths {
        std::optional<std::filesystem::path> settings_path;  // nullopt without a data folder
        std::optional<std::filesystem::path> audit_log_path;
    };

    // Reads the settings file, resolves the endpoint and draws the capture binding name. Starts
    // nothing.
    static std::shared_ptr<DevModeHost> create(Paths paths);

    devmcp::Settings settings_snapshot() const override { return m_settings->snapshot(); }
    devmcp::ServerInfo server_info() const override;
    void on_session_change(const devmcp::SessionEvent& event) override { m_status->on_session_change(event); }
    // The process's test runner: the one table of running replays, which the run control commands
    // reach whether or not developer mode is on.
    test_runner::TestRunner& test_runner() { return m_tests->runner(); }
    // Whether the MCP socket is up (developer mode on).
    bool server_running() const;
    std::vector<std::filesystem::path> client_project_roots(std::uint64_t session_id) const override;
    asio::awaitable<std::vector<std::filesystem::path>> fetch_client_project_roots(std::uint64_t session_id) override;

    // Brings the socket in line with `enabled`: starts it (recording a failure), notifies the sessions
    // of a running one, or stops it. The only place that starts or stops the listener.
    asio::awaitable<void> apply_listener_state();

    // Stops a running socket whatever the settings say: sessions end, the token file and the socket
    // file go. For the program's exit.
    asio::awaitable<void> stop_listener();

    // Ends every session of the running socket and issues a new token. Succeeds at once when no
    // socket runs.
    asio::awaitable<devmcp::TransportResult<void>> rotate_token();

    const std::optional<devmcp::DevEndpoint>& endpoint() const { return m_endpoint; }
    const std::optional<std::filesystem::path>& settings_path() const { return m_paths.settings_path; }
    const std::optional<std::filesystem::path>& audit_log_path() const { return m_paths.audit_log_path; }
    const std::string& capture_binding() const { return m_scripts->capture_binding(); }

    // Saves and applies new settings: the socket, the page scripts and the sessions follow. Answers the
    // status after the change, or the save's error text (nothing changed then).
    asio::awaitable<base::Result<nlohmann::ordered_json>> change_settings(devmcp::Settings settings);
    // A new token ends every agent session; the client list empties and the status goes out.
    asio::awaitable<base::Result<void>> disconnect_all();

    // Tabs: where the host finds the tab webviews and the engine that drives them. Set once the
    // shell is up; until then no tab is listed.
    void attach_tabs(std::shared_ptr<TabAccess> access, std::shared_ptr<engine::Transport> transport);
    // Adds or removes a tab id from the shared set; "{id} is not a tab" for an id without a label.
    // Connected sessions and the main window hear of it even when the set did not change.
    base::Result<void> set_tab_shared(const std::string& tab_id, bool shared);
    bool is_shared_tab(const std::string& tab_id) const { return m_sharing->contains(tab_id); }
    std::vector<std::string> shared_tabs() const { return m_sharing->list(); }
    bool tab_visible_to_agent(const std::string& tab_id) const;
    // Hooks of the tab owner.
    void on_tab_opened(const std::string& tab_id);
    void on_tab_closed(const std::string& tab_id);

    // The roles. Tools receive theirs through the call; the capture source answers as a program
    // without capture until one is attached.
    devmcp::TabPages& tab_pages() override { return *m_pages; }
    devmcp::CaptureSource& capture_source() override;
    devmcp::ActivityRecorder& activity_recorder() override { return m_activity; }
    // The recorded tests: the process's test runner, the data folder's test folders, the window's
    // Tests panel events and the connected clients' names.
    devmcp::TestRuns& test_runs() override { return *m_tests; }
    PageScripts& page_scripts() { return *m_scripts; }
    SessionStatus& session_status() { return *m_status; }
    const SessionStatus& session_status() const { return *m_status; }
    HostRoles roles() const;
    // Makes `source` the capture source; false when one is attached already (it stays).
    bool attach_capture(std::shared_ptr<devmcp::CaptureSource> source);
    std::shared_ptr<devmcp::CaptureSource> attached_capture() const;

private:
    DevModeHost(Paths paths, devmcp::Settings settings, std::optional<devmcp::DevEndpoint> endpoint,
                std::optional<std::string> endpoint_error,
                std::string capture_binding);

    const Paths m_paths;
    const std::optional<devmcp::DevEndpoint> m_endpoint;
    // Why there is no endpoint although ORVANE_DEV_DIR is set (it is relative).
    const std::optional<std::string> m_endpoint_error;

    base::AsyncMutex m_listener_mutex;
    std::optional<devmcp::McpListenerHandle> m_listener;

    // Stops the running listener; the caller holds the listener slot.
    void stop_listener_locked();
    // Tells every connected session that what it may reach changed; never waits.
    void notify_sessions_settings_changed();

    // The role objects.
    const std::shared_ptr<HostSettings> m_settings;
    const std::shared_ptr<TabLink> m_link = std::make_shared<TabLink>();
    const std::shared_ptr<TabSharing> m_sharing = std::make_shared<TabSharing>();
    const std::shared_ptr<SessionStatus> m_status;
    const std::shared_ptr<HostTabPages> m_pages;
    const std::shared_ptr<PageScripts> m_scripts;
    ActivityLog m_activity;
    devmcp::CaptureSource m_no_capture;
    const std::unique_ptr<devmcp::RunnerTestRuns> m_tests;
    mutable std::mutex m_capture_mutex;
    std::shared_ptr<devmcp::CaptureSource> m_capture;
    // The capture hub of the attached source, when it has one.
    capture::CaptureHub* capture_hub();
};

// The developer-mode part of the application's setup step: builds the host from the data folder
// and ORVANE_DEV_DIR, publishes it process-wide and, when developer mode is on, starts the MCP
// socket in the background; `before_listening` runs on the published host first (start-up attaches
// the capture source there). Call once, from the main thread, when the shell is up; a second call
// keeps the first host and starts nothing.
std::shared_ptr<DevModeHost> start_host(const std::function<void(DevModeHost&)>& before_listening = {});

// The published host, or nullptr before start_host().
std::shared_ptr<DevModeHost> dev_mode_host();

// At exit, once the loop has ended: deletes the token file of the published host's endpoint and stops
// its socket, so the socket file does not stay behind. Waits a moment for a listener start or stop
// still under way.
void app_exit_cleanup();

// The bridge program shipped beside this executable, and a warning when it cannot be used.
std::pair<std::optional<std::filesystem::path>, std::optional<std::string>> bridge_exe_path();

}  // namespace orvane::devhost
