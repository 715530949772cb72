#include "devhost/host.h"

#include <unistd.h>

#include <chrono>
#include <future>

#include "base/logging.h"
#include "base/paths.h"
#include "base/runtime.h"
#include "devhost/server_info.h"
#include "capture/hub.h"
#include "devhost/settings_file.h"
#include "recorded_tests/paths.h"

namespace orvane::devhost {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::logger("orvane_desktop::devmcp"); }

// Commands, sessions and the exit hook reach the host without being handed it, so it lives in one
// process-wide cell that is filled once and never replaced.
struct HostCell {
    std::mutex mutex;
    std::shared_ptr<DevModeHost> host;
};
HostCell& host_cell() {
    static HostCell cell;
    return cell;
}

std::optional<std::filesystem::path> in_data_dir(std::string_view name) {
    auto data = base::data_dir();
    if (!data) return std::nullopt;
    return *data / name;
}

// The recorded tests of the desktop: the process's test runner over the host's roles, the data
// folder's test folders, and the window and the sessions the runner reports to. The host lives until
// the process ends; the hooks read its live parts at each call.
class DesktopTestRuns final : public devmcp::RunnerTestRuns {
public:
    DesktopTestRuns(devmcp::ToolHost& host, std::shared_ptr<SessionStatus> status, std::shared_ptr<TabLink> link)
        : RunnerTestRuns(host, hooks(status, link)), m_status(std::move(status)), m_link(std::move(link)) {}

    std::optional<std::filesystem::path> test_runs_dir() const override { return recorded_tests::test_runs_dir(); }
    std::optional<std::filesystem::path> tests_dir() const override { return recorded_tests::tests_dir(); }
    std::optional<std::string> client_label(std::uint64_t session_id) const override {
        if (session_id == 0) return std::string("Orvane");
        return m_status->client_name_of(session_id);
    }
    void emit_tests_event(const std::string& name, const nlohmann::ordered_json& payload) override {
        m_link->emit_to_main(name, payload);
    }

private:
    static devmcp::RunnerHooks hooks(const std::shared_ptr<SessionStatus>& status,
                                     const std::shared_ptr<TabLink>& link) {
        devmcp::RunnerHooks hooks;
        hooks.client_name = [status](std::uint64_t session_id) -> std::optional<std::string> {
            const auto state = status->live_state();
            if (!state) return std::nullopt;
            const std::lock_guard sessions(state->sessions_mutex);
            const auto it = state->sessions.find(session_id);
            return it == state->sessions.end() ? std::nullopt : it->second.client_name;
        };
        hooks.emit_event = [link](std::string event, nlohmann::ordered_json payload) {
            link->emit_to_main(std::move(event), std::move(payload));
        };
        hooks.resource_updated = [status](const std::string& uri) {
            if (const auto state = status->live_state()) devmcp::notify_resource_updated(*state, uri);
        };
        hooks.resource_list_changed = [status] {
            if (const auto state = status->live_state()) devmcp::notify_sessions_resources_changed(*state);
        };
        return hooks;
    }

    const std::shared_ptr<SessionStatus> m_status;
    const std::shared_ptr<TabLink> m_link;
};

}  // namespace

DevModeHost::DevModeHost(Paths paths, devmcp::Settings settings, std::optional<devmcp::DevEndpoint> endpoint,
                         std::optional<std::string> endpoint_error, std::string capture_binding)
    : m_paths(std::move(paths)),
      m_endpoint(std::move(endpoint)),
      m_endpoint_error(std::move(endpoint_error)),
      m_settings(std::make_shared<HostSettings>(settings)),
      m_status(std::make_shared<SessionStatus>(
          SessionStatus::Fixed{m_endpoint ? std::optional(m_endpoint->pipe_name) : std::nullopt, m_paths.audit_log_path},
          m_settings, m_sharing, m_link)),
      m_pages(std::make_shared<HostTabPages>(m_link, m_sharing, [status = m_status] { status->emit(); })),
      m_scripts(std::make_shared<PageScripts>(m_link, m_settings, m_sharing, std::move(capture_binding))),
      m_activity(m_paths.audit_log_path,
                 [status = m_status](std::uint64_t session_id) { return status->client_name_of(session_id); },
                 [link = m_link](std::string event, nlohmann::ordered_json payload) {
                     link->emit_to_main(std::move(event), std::move(payload));
                 }),
      m_tests(std::make_unique<DesktopTestRuns>(*this, m_status, m_link)) {}

std::shared_ptr<DevModeHost> DevModeHost::create(Paths paths) {
    const devmcp::Settings settings = paths.settings_path ? load_settings_file(*paths.settings_path) : devmcp::Settings{};

    std::optional<devmcp::DevEndpoint> endpoint;
    std::optional<std::string> endpoint_error;
    if (auto found = devmcp::dev_socket_dir()) {
        endpoint = std::move(*found);
    } else {
        endpoint_error = found.error().text();
        log()->warn("devmcp: no MCP socket folder{}", base::log::fields({{"error", *endpoint_error}}));
    }

    // The page-world name of the capture script changes with every launch, so pages cannot rely on it.
    const auto token = devmcp::new_dev_token();
    const std::string binding = token ? "__orvane_dev_" + token->substr(0, 16) : "__orvane_dev_capture";

    return std::shared_ptr<DevModeHost>(
        new DevModeHost(std::move(paths), settings, std::move(endpoint), std::move(endpoint_error), binding));
}

devmcp::ServerInfo DevModeHost::server_info() const { return devhost::server_info(); }

devmcp::CaptureSource& DevModeHost::capture_source() {
    const std::lock_guard lock(m_capture_mutex);
    // Once attached, a source is never replaced, so the reference stays good as long as the host.
    return m_capture ? *m_capture : m_no_capture;
}

capture::CaptureHub* DevModeHost::capture_hub() { return capture_source().capture_hub(); }

bool DevModeHost::attach_capture(std::shared_ptr<devmcp::CaptureSource> source) {
    const std::lock_guard lock(m_capture_mutex);
    if (m_capture) return false;
    m_capture = std::move(source);
    return true;
}

std::shared_ptr<devmcp::CaptureSource> DevModeHost::attached_capture() const {
    const std::lock_guard lock(m_capture_mutex);
    return m_capture;
}

HostRoles DevModeHost::roles() const { return {m_settings, m_link, m_sharing, m_pages, m_scripts, m_status}; }

asio::awaitable<void> DevModeHost::apply_listener_state() {
    const bool enabled = settings_snapshot().enabled;
    const auto guard = co_await m_listener_mutex.lock();
    if (enabled && m_listener) {
        devmcp::notify_sessions_tools_changed(*m_listener->state);
    } else if (enabled && !m_endpoint) {
        m_status->listener_failed(m_endpoint_error.value_or("no data directory for the MCP socket"));
    } else if (enabled) {
        // The start does blocking file and socket calls; they are short, and the listener slot
        // stays held across them so no second start can overlap.
        auto start = [self = shared_from_this()] {
            return devmcp::mcp_listener_start(self, *self->m_endpoint, self->m_paths.audit_log_path);
        };
        auto started = co_await base::run_blocking(std::move(start));
        if (started) {
            m_listener = std::move(*started);
            m_status->listener_started(m_listener->state);
        } else {
            const std::string text = started.error().text();
            log()->error("devmcp: could not start the MCP socket{}", base::log::fields({{"error", text}}));
            m_status->listener_failed(text);
        }
    } else if (m_listener) {
        stop_listener_locked();
    }
}

void DevModeHost::stop_listener_locked() {
    devmcp::mcp_listener_stop(*std::exchange(m_listener, std::nullopt));
    if (capture::CaptureHub* hub = capture_hub()) {
        hub->feed().perf_store()->clear_perf_store();
        hub->reset_capture_hub({});
    }
    m_status->listener_stopped();
}

asio::awaitable<void> DevModeHost::stop_listener() {
    const auto guard = co_await m_listener_mutex.lock();
    if (m_listener) stop_listener_locked();
}

asio::awaitable<devmcp::TransportResult<void>> DevModeHost::rotate_token() {
    const auto guard = co_await m_listener_mutex.lock();
    if (!m_listener) co_return devmcp::TransportResult<void>{};
    auto state = m_listener->state;
    auto rotate = [state] { return devmcp::rotate_token(*state); };
    auto rotated = co_await base::run_blocking(std::move(rotate));
    co_return rotated;
}

bool DevModeHost::server_running() const { return m_status->live_state() != nullptr; }

std::vector<std::filesystem::path> DevModeHost::client_project_roots(std::uint64_t session_id) const {
    const auto state = m_status->live_state();
    if (!state) return {};
    return devmcp::cached_client_roots(*state, session_id);
}

asio::awaitable<std::vector<std::filesystem::path>> DevModeHost::fetch_client_project_roots(std::uint64_t session_id) {
    auto state = m_status->live_state();
    if (!state) co_return std::vector<std::filesystem::path>{};
    co_return co_await devmcp::resolve_client_roots(std::move(state), session_id);
}

std::shared_ptr<DevModeHost> start_host(const std::function<void(DevModeHost&)>& before_listening) {
    auto& cell = host_cell();
    std::shared_ptr<DevModeHost> host;
    {
        const std::lock_guard lock(cell.mutex);
        if (cell.host) return cell.host;
        cell.host = DevModeHost::create({in_data_dir("devmcp-settings.json"), in_data_dir("devmcp-audit.log")});
        host = cell.host;
    }
    if (before_listening) before_listening(*host);
    if (host->settings_snapshot().enabled) {
        base::spawn([](std::shared_ptr<DevModeHost> host) -> asio::awaitable<void> {
            co_await host->apply_listener_state();
        }(host),
                    "devmcp: listener start");
    }
    return host;
}

std::shared_ptr<DevModeHost> dev_mode_host() {
    auto& cell = host_cell();
    const std::lock_guard lock(cell.mutex);
    return cell.host;
}

void app_exit_cleanup() {
    const auto host = dev_mode_host();
    if (!host) return;
    // The token file and the socket belong to the instance that holds the socket's lock: a second
    // instance on the same folder, which never listened, must leave the first one's files alone.
    // The listener stop removes both while that lock is still held. The loop has ended, so waiting
    // here holds nothing up.
    auto stopped = std::make_shared<std::promise<void>>();
    auto done = stopped->get_future();
    base::spawn([](std::shared_ptr<DevModeHost> host, std::shared_ptr<std::promise<void>> stopped) -> asio::awaitable<void> {
        co_await host->stop_listener();
        stopped->set_value();
    }(host, stopped),
                "devmcp: listener stop at exit");
    if (done.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        log()->warn("devmcp: the MCP socket did not stop in time at exit");
    }
}


std::pair<std::optional<std::filesystem::path>, std::optional<std::string>> bridge_exe_path() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {std::nullopt, "cannot locate Orvane's own executable"};
    if (auto canonical = std::filesystem::canonical(exe, ec); !ec) exe = std::move(canonical);
    if (!exe.has_parent_path()) return {std::nullopt, std::nullopt};
    const std::filesystem::path folder = exe.parent_path();
    std::filesystem::path bridge = folder / "orvane-mcp";
    if (!std::filesystem::exists(bridge, ec)) {
        return {std::nullopt, "orvane-mcp was not found next to Orvane (" + folder.string() +
                                  "). This installation is missing its bundled bridge; reinstall Orvane."};
    }
    // A bridge linked in beside the program (a build tree) is named by the file it leads to, as the
    // bridge's own setup names itself in the coding tools' settings.
    if (auto target = std::filesystem::canonical(bridge, ec); !ec) bridge = std::move(target);
    return {std::move(bridge), std::nullopt};
}

}  // namespace orvane::devhost
