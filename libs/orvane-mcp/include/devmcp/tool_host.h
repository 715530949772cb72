#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "devmcp/drawer.h"
#include "devmcp/settings.h"
#include "devmcp/keys.h"
#include "devmcp/script_tests.h"

namespace orvane::capture {
class CaptureHub;
class PerfStore;
}  // namespace orvane::capture

namespace orvane::devmcp {
namespace asio = boost::asio;

enum class TabKind { browser, streaming };

// How the read of what an earlier run kept for the tabs it restores stands: until it is known, a
// restored tab (or another page of its site) can show a secret that nothing masks.
enum class RestoredTabSecrets {
    known,       // read back, or nothing was kept: every answer is masked with it
    reading,     // still being read (the keyring may be waiting for its password)
    unreadable,  // the keyring did not hand it out (no answer, refused, gone)
    locked,      // the keyring is locked: the user dismissed its password dialog, which is not asked again
};

// One listed tab. Key order of its JSON form: id, title, url, kind, shared, active, profile.
struct TabInfo {
    std::string id;
    std::string title;
    std::string url;
    TabKind kind = TabKind::browser;
    bool shared = false;
    bool active = false;
    nlohmann::ordered_json profile = {{"kind", "default"}};
};
nlohmann::ordered_json tab_info_json(const TabInfo&);

// A request of a tab's DevTools feed, as devtools_show selects it.
struct DrawerRequest {
    std::string id;
    std::uint64_t seq = 0;
    std::string method;
    std::string url;
    std::optional<int> status;
};

enum class NavigationKind { navigate, back, forward, reload, hard_reload };

// The page at one moment: its address and the page library's document id (empty when unknown).
struct PageMark {
    std::string url;
    std::string doc;
};

// Input sent from outside the page, which the page sees as trusted: a left click at a point of the
// viewport (CSS pixels), or key strokes in order, each sent once the page took the one before, or
// queued: handed on at once (the engine still delivers them in order) while the caller asks the page
// when they arrived.
struct NativeClick {
    double x = 0;
    double y = 0;
    int clicks = 1;
};
struct QueuedKeyStrokes {
    std::vector<KeyStroke> strokes;
};
using NativeInput = std::variant<NativeClick, std::vector<KeyStroke>, QueuedKeyStrokes>;
// The key strokes of an input that is not a click, queued or not.
inline const std::vector<KeyStroke>& key_strokes_of(const NativeInput& input) {
    if (const auto* queued = std::get_if<QueuedKeyStrokes>(&input)) return queued->strokes;
    return std::get<std::vector<KeyStroke>>(input);
}

// The capture feed's network figures of a tab: fetch/XHR calls in flight and milliseconds since the
// last one started or ended (the largest value when the feed holds no record of the tab).
struct TabNetwork {
    std::uint32_t inflight = 0;
    std::int64_t quiet_ms = INT64_MAX;
};

// The roles a program lends tools. Each answers as a program without tabs by default; every call
// may come from any runtime thread.

// The tabs: which are open, their pages' operations, navigation, native input and pictures.
class TabPages {
public:
    virtual ~TabPages() = default;
    // Every tab, shared or not, sorted by id, each with its page's title; never fails.
    virtual asio::awaitable<std::vector<TabInfo>> list_tab_infos();
    // The one tab with this id as the list would show it, but without its title and focus (only the
    // list reads those); none when there is no such tab. By default looked up in the whole list.
    virtual asio::awaitable<std::optional<TabInfo>> find_tab_info(std::string tab_id);
    // The title of the tab's page, cleaned as the list shows it; none when there is no such tab or
    // its page does not answer in time. By default looked up in the whole list.
    virtual asio::awaitable<std::optional<std::string>> tab_title(std::string tab_id);
    // Whether the tab's document is still loading and its address, as the engine reports them.
    virtual asio::awaitable<base::Result<std::pair<std::string, bool>>> tab_page_state(std::string tab_id);
    // Why the tab's page could not be loaded, while the error page that says so stands in for it;
    // none while the tab shows a page of its own (and by default).
    virtual asio::awaitable<std::optional<std::string>> load_failure(std::string tab_id);
    // Calls one page-library operation in the tab and answers its reply text unparsed.
    virtual asio::awaitable<base::Result<std::string>> run_page_op(std::string tab_id, std::string op,
                                                                   std::string args_json,
                                                                   std::chrono::milliseconds limit);
    // The page's one derived record and whether it has a declared type (anything but a plain web
    // page), or the deriver's refusal. Runs the derivation off the runtime's threads.
    virtual asio::awaitable<base::Result<std::pair<nlohmann::json, bool>>> derive_page_record(std::string url,
                                                                                              std::string html);
    // A remembered "page before" of a tab's last action, for waits that compare against it.
    virtual void remember_tab_action(const std::string& tab_id, const std::string& url, const std::string& doc);
    virtual std::optional<PageMark> remembered_tab_action(const std::string& tab_id);
    // Issues a navigation of the tab; does not wait for it to land. Answers its number among the
    // navigations issued to the tab (counted from 1; 0 where none are counted).
    virtual asio::awaitable<base::Result<std::uint64_t>> navigate_tab(std::string tab_id, NavigationKind kind,
                                                                      std::string url);
    // The number of the last navigation issued to the tab (0 when none was or none are counted): a
    // navigation whose number is no longer the last was replaced by another.
    virtual std::uint64_t last_navigation(const std::string& tab_id);
    // Asks the UI for a new shared tab at `url` and waits until it opened; answers the tab id.
    virtual asio::awaitable<base::Result<std::string>> open_tab(std::string url);
    // The same for a browser chat: the request names the chat as its owner and the tab is not shared
    // with coding agents.
    virtual asio::awaitable<base::Result<std::string>> open_tab_for_chat(std::string url, std::string chat_id);
    // Sends native input to the tab; answers whether the tab's view was on screen when it went.
    virtual asio::awaitable<base::Result<bool>> send_native_input(std::string tab_id, NativeInput input);
    // PNG of the tab's viewport, or of the page from the top down to at most 16384 CSS pixels.
    virtual asio::awaitable<base::Result<std::vector<std::uint8_t>>> screenshot(std::string tab_id, bool full_page);
    // Waits for the secrets an earlier run kept for the tabs it restores to be read back, as far as
    // what the wait is about could show them, at most `limit` from when the read began, and says how
    // that read stands then. About the tab `tab_id` where it is now (its address looked up), or at `url`
    // when given; without a tab, about a page at `url`, or about every tab. Known at once by default
    // (a program that restores no tabs).
    virtual asio::awaitable<RestoredTabSecrets> wait_for_restored_tab_secrets(std::chrono::milliseconds limit,
                                                                              std::optional<std::string> tab_id,
                                                                              std::optional<std::string> url);
};

// What the page capture gathered: console, network and error data, performance records, the drawer.
class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Pulls what the tab's page buffered into the capture hub; waits for it. Failures are logged,
    // never reported: the caller goes on with what the hub holds.
    virtual asio::awaitable<void> drain_page_capture(std::string tab_id);
    // The capture hub of console, network and error data; nullptr when the program captures nothing.
    virtual capture::CaptureHub* capture_hub();
    // The capture hub's performance store; nullptr in a program without one.
    virtual std::shared_ptr<capture::PerfStore> perf_store();
    // The tab's network figures, after draining its capture first when asked.
    virtual asio::awaitable<TabNetwork> tab_network(std::string tab_id, bool drain_first);
    // The first request of the tab's DevTools feed with that sequence number or request id.
    virtual std::optional<DrawerRequest> find_drawer_request(const std::string& tab_id, const RequestRef& ref);
    // Asks the UI to show the tab's DevTools drawer; the payload is the event's.
    virtual base::Result<void> show_devtools(const nlohmann::ordered_json& payload);
};

// Where tool calls leave their trace: one audit line and one activity event per call.
class ActivityRecorder {
public:
    virtual ~ActivityRecorder() = default;
    virtual void record_activity(std::uint64_t session_id, const std::string& tool,
                                 const std::optional<std::string>& tab_id, const std::optional<std::string>& error);
    // The same for a call that a script made; `via` names the run ("run_script:" and its id). By
    // default the record goes without it.
    virtual void record_script_activity(std::uint64_t session_id, const std::string& tool,
                                        const std::optional<std::string>& tab_id,
                                        const std::optional<std::string>& error, const std::string& via);
};

// The recorded tests: the runner (script runs' test state, the table of running replays and the
// folders live runs recorded into), the folders saved tests and their runs live in, the Tests
// panel's events and the label a run names its starter by. The defaults answer as a program that
// records no tests.
class TestRuns {
public:
    virtual ~TestRuns() = default;
    // The folder that holds one folder per recorded test run; none without a data folder.
    virtual std::optional<std::filesystem::path> test_runs_dir() const { return std::nullopt; }
    // The folder of temporary saved tests; none without a data folder.
    virtual std::optional<std::filesystem::path> tests_dir() const { return std::nullopt; }
    // The label a session's client gave itself; "Orvane" for session 0 (a call from inside the
    // program), none when the session named none.
    virtual std::optional<std::string> client_label(std::uint64_t session_id) const {
        return session_id == 0 ? std::optional<std::string>("Orvane") : std::nullopt;
    }
    // The test state of a script run that is starting; nullptr in a program that records no tests.
    // `run` names the script run (session, run id, default tab, credentials, progress: the runner
    // fills in its own parts), `play` the saved test a replay plays (its control is the one reserved
    // under the run id), and `call_tool` runs the script's tool calls.
    virtual std::shared_ptr<ScriptTests> script_tests(const test_runner::RunContext& /*run*/,
                                                      const std::optional<test_runner::PlayContext>& /*play*/,
                                                      const ScriptToolCaller& /*call_tool*/) {
        return nullptr;
    }
    // Enters a replay in the table of running tests: the refusal's text when a run of the test is in
    // it and the reservation is exclusive, or when the program replays no tests.
    virtual std::expected<void, std::string> reserve_replay(const ReplayReservation&) {
        return std::unexpected(std::string("this Orvane does not replay saved tests"));
    }
    // Takes a replay out of the table (a failed preparation, or the end of its run).
    virtual void release_replay(const std::string& /*run_id*/) {}
    // Stops a replay of the table as the user's stop does (its report says stopped); false when the
    // table has no run of that id.
    virtual bool stop_replay(const std::string& /*run_id*/) { return false; }
    // The run folder a live run id (a replay's id) recorded into; none when it recorded none.
    virtual std::optional<std::string> run_folder_of(const std::string& /*live_id*/) const { return std::nullopt; }
    // An event of the saved tests ("tests:open") to the main window; dropped without a window.
    virtual void emit_tests_event(const std::string& /*name*/, const nlohmann::ordered_json& /*payload*/) {}
};

// What tools need of the program that holds the tabs: its settings and its roles. The desktop's
// developer-mode host implements it; the defaults answer as a program without tabs. Tools reach a
// role through the call, never the host itself.
class ToolHost {
public:
    virtual ~ToolHost() = default;
    // A copy of the current settings, taken under the host's read lock; developer mode off by default.
    virtual Settings settings_snapshot() const;
    virtual TabPages& tab_pages();
    virtual CaptureSource& capture_source();
    virtual ActivityRecorder& activity_recorder();
    virtual TestRuns& test_runs();
    // The project folders that connected coding agents reported as their roots: the calling session's
    // own, or every session's in ascending session order for session 0. None by default.
    virtual std::vector<std::filesystem::path> client_project_roots(std::uint64_t /*session_id*/) const { return {}; }
    // The same for one tool call: when the calling session's client declared roots and none were
    // fetched yet, asks the client first (at most 5 s) and keeps the answer. By default the cached ones.
    virtual asio::awaitable<std::vector<std::filesystem::path>> fetch_client_project_roots(std::uint64_t session_id);
};

// A host that plays every role itself, as test hosts and small programs do.
template <typename Host>
class HostWithOwnRoles : public Host, public TabPages, public CaptureSource, public ActivityRecorder, public TestRuns {
public:
    using Host::Host;
    TabPages& tab_pages() override { return *this; }
    CaptureSource& capture_source() override { return *this; }
    ActivityRecorder& activity_recorder() override { return *this; }
    TestRuns& test_runs() override { return *this; }
};

}  // namespace orvane::devmcp
