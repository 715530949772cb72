#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "capture/perf.h"
#include "capture/records.h"

namespace orvane::test_runner {

namespace asio = boost::asio;

// What the runner reads of the developer-mode settings: a copy, taken at once.
struct RunSettings {
    bool enabled = false;
    bool script = false;
    bool tests = false;
    bool network = false;
    bool console = false;
    std::uint64_t runs_keep = 50;  // testRunsKeep as stored; read through runs_keep()
};
// testRunsKeep as the end of a run applies it: 0 keeps 1, at most 1000.
std::uint64_t runs_keep(const RunSettings&);

// "tab {tab} does not exist or is not shared with AI": the refusal of a tab that is gone or that the tools
// may not use, the one text of it for the runner, the tools and the desktop's tab pages. The id is
// whatever the caller was given: it is cut to 80 characters and cleaned of line breaks and controls.
std::string tab_unavailable_text(std::string_view tab);
// The same refusal as the error a call answers (NotFound).
std::unexpected<base::Error> tab_unavailable(std::string_view tab);

// A tab as the tool invoker finds it: no title, which only tab_title reads.
struct TabEntry {
    std::string id;
    std::string url;
};

// What the capture feed holds of a tab after a cursor, for step evidence.
struct CaptureSlice {
    // The newest 500 requests after the cursor, in listing order, with the listing's one-line form
    // of each (addresses relative to the tab's origin).
    std::vector<capture::NetEntry> requests{};
    std::vector<std::string> request_lines{};
    // The newest 30 error and warning console entries after the cursor.
    std::vector<capture::ConsoleEntry> console{};
    // The errors listing's object; its "groups" are most recently changed first.
    nlohmann::json error_groups = nlohmann::json::object();
};

// What one of the script's tool calls answers: the tool's value, members in the order the tool gave
// them. `typed_secret` is the value a credential fill typed when it was a secret or a code, even when
// the typing failed: the run masks it from then on.
struct ToolAnswer {
    base::Result<nlohmann::ordered_json> value;
    std::optional<std::string> typed_secret{};
};

// The program around the runner: the developer-mode host and the MCP server, as the runner needs
// them. Implemented by the MCP layer (and by fakes in tests). Calls come from the runtime's workers;
// none may block a worker: file and page work is awaited.
class RunHost {
public:
    virtual ~RunHost() = default;

    virtual RunSettings settings() = 0;
    // The "test-runs" folder of the data folder; nothing without a data folder.
    virtual std::optional<std::filesystem::path> test_runs_dir() = 0;
    // The MCP client of a session; "Orvane" for session 0; nothing when the session named none.
    virtual std::optional<std::string> client_name(std::uint64_t session_id) = 0;

    // Whether the named tool may act on the tab under the current settings, by the tool invoker's own
    // rule and lookup of that one tab: the tab's entry, or the refusal's text.
    virtual asio::awaitable<base::Result<TabEntry>> check_tool_on_tab(std::string tool, std::string tab) = 0;
    // The title of the tab's page; none when it does not answer. Read only where evidence shows it.
    virtual asio::awaitable<std::optional<std::string>> tab_title(std::string tab) = 0;
    // The address of the document the tab shows, asked of the page engine.
    virtual asio::awaitable<base::Result<std::string>> page_url(std::string tab) = 0;
    // PNG bytes of the tab (the whole page when asked); unbounded: the runner bounds it.
    virtual asio::awaitable<base::Result<std::string>> capture_png(std::string tab, bool full_page) = 0;
    // Drains the tab's capture once and answers the feed's sequence number and the tab's latest Error
    // Inbox sequence number.
    virtual asio::awaitable<std::pair<std::uint64_t, std::uint64_t>> capture_marks(std::string tab) = 0;
    // Drains the tab's capture once and lists what came after the cursors; groups off are empty.
    virtual asio::awaitable<CaptureSlice> capture_slice(std::string tab, std::uint64_t since_seq,
                                                        std::uint64_t errors_since_seq, bool network,
                                                        bool console) = 0;
    // {"group", "samples"} of an Error Inbox group still shown under the settings; nothing otherwise.
    virtual asio::awaitable<std::optional<nlohmann::json>> error_detail(std::string tab, std::string id) = 0;
    // Drains the tab's capture once and lists its requests with a network-listing filter (the
    // listing's own argument object): the one-line form of each match, oldest first, a request to the
    // tab's own origin shown by its path; or the listing's refusal of the filter.
    virtual asio::awaitable<base::Result<std::vector<std::string>>> matching_requests(std::string tab,
                                                                                      nlohmann::json filter) = 0;
    // Drains the tab's capture once and lists the tab's Error Inbox groups after `since` that the
    // settings let tools see, only of `kinds` when given: the listing's group objects.
    virtual asio::awaitable<std::vector<nlohmann::json>> error_groups_since(
        std::string tab, std::uint64_t since, std::optional<std::vector<std::string>> kinds) = 0;
    // The tab's performance records after a drain.
    virtual asio::awaitable<std::vector<capture::PerfRecord>> perf_records(std::string tab) = 0;
    // One operation of the page library in the tab, bounded by `limit`.
    virtual asio::awaitable<base::Result<nlohmann::json>> call_page_library(std::string tab, std::string operation,
                                                                            nlohmann::json arguments,
                                                                            std::chrono::milliseconds limit) = 0;

    // Runs one tool for the script, `default_tab` standing in when the arguments name no tab: the
    // tool's value, or its error text (refusals included), and the secret a credential fill typed.
    virtual asio::awaitable<ToolAnswer> call_tool(std::string tool, nlohmann::json arguments,
                                                  std::optional<std::string> default_tab) = 0;

    // One developer-mode activity (audit line and event). Never fails.
    virtual void record_activity(std::string tool, std::optional<std::string> tab, std::optional<std::string> error,
                                 std::string session_text) = 0;
    // An event to the main window. Dropped when it cannot be sent.
    virtual void emit_event(std::string name, nlohmann::ordered_json payload) = 0;
    // Tells the sessions subscribed to the resource that it changed, without waiting.
    virtual void resource_updated(std::string uri) = 0;
    // Tells every session that the list of resources changed (a new run's resource), without waiting.
    virtual void resource_list_changed() {}

    // Unix milliseconds; 0 before 1970. Tests replace it.
    virtual std::int64_t now_unix_ms();
};

}  // namespace orvane::test_runner
