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
#include "devhost/tab_access.h"
#include "devhost/tab_link.h"
#include "devhost/tab_pages.h"
#include "devhost/tab_sharing.h"
#include "capture/hub.h"
#include "engine/transport.h"
#include "devmcp/protocol/endpoint.h"
#include "devmcp/protocol/listener.h"
#include "capture/perf.h"
#include "devmcp/server_state.h"
#include "devmcp/settings.h"

namespace orvane::devhost {
namespace asio = boost::asio;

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

// The capture configuration a tab's capture script was installed with.
using CaptureInstall = capture::CaptureConfig;

// What the capture feed lends the host for the scripts it installs in tabs. Any member may be empty:
// without `script` tabs carry the page library alone.
struct CaptureScripts {
    // The capture script for the page's own world, with the binding name and configuration filled in.
    std::function<std::string(std::string_view binding, const CaptureInstall&)> script;
    // The configuration object of a push into a loaded document ("enabled" true and the three values).
    std::function<std::string(const CaptureInstall&)> config_json;
    // The tab's scripts were removed: its capture data goes.
    std::function<void(const std::string& tab_id)> forget_tab;
    // The tab is no longer visible to agents: what it collected while it was goes.
    std::function<void(const std::string& tab_id)> clear_feed;
};

// The developer-mode host: one per process, built by the setup step and kept until the process
// ends. It holds the settings, the socket endpoint and the running listener. Thread-safe: every
// field has its own lock, and none but the listener slot is held across a wait.
//
// Lock order (a lock is only ever taken while holding those above it):
//   1. m_listener_mutex   the listener slot (asynchronous; held across the start's blocking calls)
//   2. m_status_mutex     listening flag and error
//   3. m_live_mutex       the running socket's state
//   4. leaves, never held while taking another lock: m_settings_mutex, the tab link's, the sharing's,
//      the tab pages' two, the activity log's (held across the audit file's append),
//      m_sessions_mutex, m_inprocess_mutex, m_passes_mutex, m_capture_mutex, m_installs_mutex,
//      m_watched_mutex, the server state's sessions_mutex, and the capture hub's own locks.
// Callbacks (capture feed hooks, events to the window) run with no lock held.
class DevModeHost : public devmcp::ServerHost,
                    public devmcp::CaptureSource,
                    public std::enable_shared_from_this<DevModeHost> {
public:
    struct Paths {
        std::optional<std::filesystem::path> settings_path;  // nullopt without a data folder
        std::optional<std::filesystem::path> audit_log_path;
    };

    // Reads the settings file, resolves the endpoint and draws the capture binding name. Starts
    // nothing.
    static std::shared_ptr<DevModeHost> create(Paths paths);

    devmcp::Settings settings_snapshot() const override;
    devmcp::ServerInfo server_info() const override;
    void on_session_change(const devmcp::SessionEvent&) override;
    std::optional<std::filesystem::path> test_runs_dir() const override;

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
    const std::string& capture_binding() const { return m_capture_binding; }
    bool listening() const;
    std::optional<std::string> listener_error() const;

    // Status: the snapshot the Developer tab shows, and its event to the main window.
    nlohmann::ordered_json build_status() const;
    void emit_devmcp_status() const;
    // Copies the running socket's sessions into the status's client list.
    void refresh_session_cache();
    // Saves and applies new settings: the socket, the page scripts and the sessions follow. Answers the
    // status after the change, or the save's error text (nothing changed then).
    asio::awaitable<base::Result<nlohmann::ordered_json>> change_settings(devmcp::Settings settings);
    // A new token ends every agent session; the client list empties and the status goes out.
    asio::awaitable<base::Result<void>> disconnect_all();
    // The in-app agent's own sessions, listed among the clients while a browser turn runs.
    void note_inprocess_client(std::uint64_t session_id);
    void forget_inprocess_client(std::uint64_t session_id);

    // Page scripts: brings every tab's capture script and page library in line with the settings, the
    // shared and watched tabs. Never waits: registrations run in the background. Call it whenever one
    // of those changes.
    void install_page_scripts();
    // Set by the capture feed once; until then tabs get the page library alone.
    void set_capture_scripts(CaptureScripts scripts);
    // The tabs whose scripts are registered, with their configuration (for the drains).
    std::map<std::string, CaptureInstall> capture_installs() const;
    // The tabs the DevTools drawer watches.
    void set_tab_watched(const std::string& tab_id, bool watched);
    std::set<std::string> watched_tabs() const;

    // Tabs: where the host finds the tab webviews and the engine that drives them. Set once the
    // shell is up; until then no tab is listed.
    void attach_tabs(std::shared_ptr<TabAccess> access, std::shared_ptr<engine::Transport> transport);
    // Adds or removes a tab id from the shared set; "{id} is not a tab" for an id without a label.
    // Connected sessions and the main window hear of it even when the set did not change.
    base::Result<void> set_tab_shared(const std::string& tab_id, bool shared);
    bool is_shared_tab(const std::string& tab_id) const;
    std::vector<std::string> shared_tabs() const;
    bool tab_visible_to_agent(const std::string& tab_id) const;
    // Hooks of the tab owner.
    void on_tab_opened(const std::string& tab_id);
    void on_tab_closed(const std::string& tab_id);

    // The roles tools receive: the tab pages and the activity log are objects of their own; the
    // capture feed is still the host's.
    devmcp::TabPages& tab_pages() override { return m_pages; }
    devmcp::CaptureSource& capture_source() override { return *this; }
    devmcp::ActivityRecorder& activity_recorder() override { return m_activity; }
    base::Result<void> show_devtools(const nlohmann::ordered_json& payload) override;
    // One drain of the tab (capture_host.cpp): capture rings, Error Inbox and source maps, and the
    // page measurements into the performance records (perf_drain.cpp).
    asio::awaitable<void> drain_page_capture(std::string tab_id) override;
    // One drained perf snapshot of the tab: built, numbered, kept for the drawer and the tools, and
    // announced to the main window when it changed anything.
    void ingest_perf_snapshot(const std::string& tab_id, const nlohmann::json& snapshot, std::int64_t now);
    std::shared_ptr<capture::PerfStore> perf_store() override { return m_capture_hub.feed().perf_store(); }
    // A request of the tab's drawer feed, by sequence number or request id (capture_host.cpp).
    std::optional<devmcp::DrawerRequest> find_drawer_request(const std::string& tab_id,
                                                             const devmcp::RequestRef& ref) override;
    // Navigation marks outside a drain: into the drawer's feed, and the page-load records they move to
    // a new navigation into the store and to the drawer.
    void ingest_nav_marks(const std::string& tab_id, const std::vector<capture::NavMark>& marks);
    // The drawer starts watching a tab: its first navigation mark when the feed has none, then a drain.
    asio::awaitable<void> watch_and_drain(std::string tab_id);
    // Sends a drain's feed changes to the drawer when it watches the tab.
    void emit_tab_activity(const std::string& tab_id, const capture::FeedDelta& delta) const;

    // The capture feed (capture_host.cpp): the one hub, and one drain of a tab with its follow-up
    // (source maps, resource notices to subscribed sessions, the drawer's devtools:errors event).
    capture::CaptureHub* capture_hub() override { return &m_capture_hub; }
    // Lends the page-script installation the capture script and the hub's clean-ups; called by create().
    void attach_capture_feed();
    // The drain timer: 250 ms between passes; a pass drains the watched tabs, and every eighth pass
    // every tab with capture installed. Runs until the host is gone; start_host() starts it.
    void start_capture_drains();
    asio::awaitable<devmcp::TabNetwork> tab_network(std::string tab_id, bool drain_first) override;

private:
    DevModeHost(Paths paths, devmcp::Settings settings, std::optional<devmcp::DevEndpoint> endpoint,
                std::optional<std::string> endpoint_error,
                std::string capture_binding);

    const Paths m_paths;
    const std::optional<devmcp::DevEndpoint> m_endpoint;
    // Why there is no endpoint although ORVANE_DEV_DIR is set (it is relative).
    const std::optional<std::string> m_endpoint_error;
    const std::string m_capture_binding;

    mutable std::shared_mutex m_settings_mutex;
    devmcp::Settings m_settings;

    base::AsyncMutex m_listener_mutex;
    std::optional<devmcp::McpListenerHandle> m_listener;

    // Stops the running listener; the caller holds the listener slot.
    void stop_listener_locked();
    // Tells every connected session that what it may reach changed; never waits.
    void notify_sessions_settings_changed();
    base::Result<engine::WebviewHandle> tab_webview(const std::string& tab_id) const;
    void emit_to_main(std::string event, nlohmann::ordered_json payload) const;

    // The role objects, and the link to the tabs and the window they share.
    const std::shared_ptr<TabLink> m_link = std::make_shared<TabLink>();
    TabSharing m_sharing;
    HostTabPages m_pages;
    ActivityLog m_activity;

    // The performance store lives in the capture hub's feed, which fills it as it ingests.
    void forget_tab_perf(const std::string& tab_id);
    void reset_perf();

    mutable std::mutex m_status_mutex;
    bool m_listening = false;
    std::optional<std::string> m_listener_error;

    // The running socket's state, for lookups that must not wait for the listener slot.
    std::shared_ptr<devmcp::McpServerState> live_state() const;
    void set_live_state(std::shared_ptr<devmcp::McpServerState> state);
    std::optional<std::string> client_name_of(std::uint64_t session_id) const;
    void emit_client_event(const devmcp::SessionEvent&) const;
    mutable std::mutex m_live_mutex;
    std::shared_ptr<devmcp::McpServerState> m_live_state;

    mutable std::mutex m_sessions_mutex;
    std::vector<SessionInfo> m_session_cache;
    mutable std::mutex m_inprocess_mutex;
    std::vector<SessionInfo> m_inprocess_clients;

    // One pass over every tab, and the loop that runs passes one at a time while inputs keep changing.
    static asio::awaitable<void> page_scripts_pass(std::shared_ptr<DevModeHost> self);
    static asio::awaitable<void> run_page_script_passes(std::shared_ptr<DevModeHost> self);
    std::mutex m_passes_mutex;
    bool m_pass_running = false;
    bool m_pass_again = false;
    // A tab's script change that was decided and has not landed yet: the configuration to install,
    // or none to remove. The number tells the change a worker carried out from a later one.
    struct ScriptChange {
        std::optional<CaptureInstall> wanted;
        std::string label;
        std::uint64_t number = 0;
    };
    // Carries out the tab's latest change until none is left, one at a time, so that a later decision
    // always lands after an earlier one; the record follows what landed.
    static asio::awaitable<void> run_script_changes(std::shared_ptr<DevModeHost> self, std::string tab_id);
    // One change: registration or removal, then the push into the loaded document unless a later
    // change replaced this one meanwhile.
    asio::awaitable<void> install_tab_scripts(std::string tab_id, ScriptChange change,
                                              std::optional<CaptureInstall> previous);
    asio::awaitable<void> remove_tab_scripts(std::string tab_id, ScriptChange change);
    mutable std::mutex m_capture_mutex;
    CaptureScripts m_capture_scripts;
    mutable std::mutex m_installs_mutex;
    std::map<std::string, CaptureInstall> m_capture_installs;
    std::map<std::string, ScriptChange> m_installs_pending;
    std::set<std::string> m_script_workers;  // tabs whose changes are being carried out
    std::uint64_t m_script_changes = 0;
    mutable std::mutex m_watched_mutex;
    std::set<std::string> m_watched_tabs;

    capture::CaptureHub m_capture_hub;
    // Tells subscribed sessions and the drawer about the groups one drain created or changed.
    void ingest_drained_events(const std::string& tab_id, const std::vector<capture::ErrorGroup>& groups);
    void emit_devtools_errors(const std::string& tab_id, const capture::ErrorGroup& latest) const;
    capture::ErrorsEventThrottle m_errors_throttle;
};

// The developer-mode part of the application's setup step: builds the host from the data folder
// and ORVANE_DEV_DIR, publishes it process-wide and, when developer mode is on, starts the MCP
// socket in the background. Call once, from the main thread, when the shell is up; a second call
// keeps the first host and starts nothing.
std::shared_ptr<DevModeHost> start_host();

// The published host, or nullptr before start_host().
std::shared_ptr<DevModeHost> dev_mode_host();

// At exit, once the loop has ended: deletes the token file of the published host's endpoint and stops
// its socket, so the socket file does not stay behind. Waits a moment for a listener start or stop
// still under way.
void app_exit_cleanup();

// The bridge program shipped beside this executable, and a warning when it cannot be used.
std::pair<std::optional<std::filesystem::path>, std::optional<std::string>> bridge_exe_path();

}  // namespace orvane::devhost
