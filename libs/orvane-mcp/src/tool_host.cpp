// What the roles do in a program that has no tabs, capture or test runs: the bridge program and tests
// get these; the desktop's host overrides them.
#include "devmcp/tool_host.h"

#include "test_runner/host.h"

namespace orvane::devmcp {

nlohmann::ordered_json tab_info_json(const TabInfo& tab) {
    nlohmann::ordered_json out;
    out["id"] = tab.id;
    out["title"] = tab.title;
    out["url"] = tab.url;
    out["kind"] = tab.kind == TabKind::streaming ? "streaming" : "browser";
    out["shared"] = tab.shared;
    out["active"] = tab.active;
    out["profile"] = tab.profile;
    return out;
}

Settings ToolHost::settings_snapshot() const { return Settings{}; }

asio::awaitable<std::vector<std::filesystem::path>> ToolHost::fetch_client_project_roots(std::uint64_t session_id) {
    co_return client_project_roots(session_id);
}

// The roles of a program without tabs: stateless, so one of each serves every host.
TabPages& ToolHost::tab_pages() {
    static TabPages none;
    return none;
}

CaptureSource& ToolHost::capture_source() {
    static CaptureSource none;
    return none;
}

ActivityRecorder& ToolHost::activity_recorder() {
    static ActivityRecorder none;
    return none;
}

TestRuns& ToolHost::test_runs() {
    static TestRuns none;
    return none;
}

asio::awaitable<std::vector<TabInfo>> TabPages::list_tab_infos() { co_return std::vector<TabInfo>{}; }

asio::awaitable<base::Result<std::string>> TabPages::run_page_op(std::string tab_id, std::string, std::string,
                                                                 std::chrono::milliseconds) {
    co_return test_runner::tab_unavailable(tab_id);
}

asio::awaitable<base::Result<std::uint64_t>> TabPages::navigate_tab(std::string tab_id, NavigationKind, std::string) {
    co_return test_runner::tab_unavailable(tab_id);
}

std::uint64_t TabPages::last_navigation(const std::string&) { return 0; }

asio::awaitable<base::Result<std::string>> TabPages::open_tab(std::string) {
    co_return base::fail(base::ErrorCode::Unavailable,
                         "Orvane did not open the tab within 15 s (the window may be busy, or this build's UI does not "
                         "handle agent tab requests yet)");
}

asio::awaitable<base::Result<std::string>> TabPages::open_tab_for_chat(std::string url, std::string) {
    co_return co_await open_tab(std::move(url));
}

asio::awaitable<base::Result<std::pair<std::string, bool>>> TabPages::tab_page_state(std::string tab_id) {
    co_return test_runner::tab_unavailable(tab_id);
}

asio::awaitable<std::optional<std::string>> TabPages::load_failure(std::string) { co_return std::nullopt; }

asio::awaitable<RestoredTabSecrets> TabPages::wait_for_restored_tab_secrets(std::chrono::milliseconds,
                                                                             std::optional<std::string>,
                                                                             std::optional<std::string>) {
    co_return RestoredTabSecrets::known;
}

base::Result<void> CaptureSource::show_devtools(const nlohmann::ordered_json&) {
    return base::fail(base::ErrorCode::Unavailable, "could not reach Orvane's window: there is no window");
}

void ActivityRecorder::record_activity(std::uint64_t, const std::string&, const std::optional<std::string>&,
                               const std::optional<std::string>&) {}

void ActivityRecorder::record_script_activity(std::uint64_t session_id, const std::string& tool,
                                      const std::optional<std::string>& tab_id, const std::optional<std::string>& error,
                                      const std::string&) {
    record_activity(session_id, tool, tab_id, error);
}

void TabPages::remember_tab_action(const std::string&, const std::string&, const std::string&) {}

asio::awaitable<base::Result<std::pair<nlohmann::json, bool>>> TabPages::derive_page_record(std::string, std::string) {
    co_return base::fail(base::ErrorCode::Unavailable, "read_page failed: this program has no page deriver");
}

asio::awaitable<void> CaptureSource::drain_page_capture(std::string) { co_return; }

std::shared_ptr<capture::PerfStore> CaptureSource::perf_store() { return nullptr; }
capture::CaptureHub* CaptureSource::capture_hub() { return nullptr; }

std::optional<DrawerRequest> CaptureSource::find_drawer_request(const std::string&, const RequestRef&) { return std::nullopt; }

asio::awaitable<std::optional<TabInfo>> TabPages::find_tab_info(std::string tab_id) {
    std::optional<TabInfo> found;
    for (TabInfo& entry : co_await list_tab_infos()) {
        if (entry.id == tab_id) found = std::move(entry);
    }
    co_return found;
}

asio::awaitable<std::optional<std::string>> TabPages::tab_title(std::string tab_id) {
    std::optional<std::string> found;
    for (TabInfo& entry : co_await list_tab_infos()) {
        if (entry.id == tab_id) found = std::move(entry.title);
    }
    co_return found;
}

}  // namespace orvane::devmcp
