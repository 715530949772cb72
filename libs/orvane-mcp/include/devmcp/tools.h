#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/url.h"
#include "devmcp/catalogue.h"
#include "devmcp/settings.h"
#include "devmcp/tool_host.h"

namespace orvane::devmcp {

// A session's last whole-page snapshot of one tab.
struct SnapshotBaseline {
    std::string doc;
    std::string tree;
    nlohmann::json options;
};

// What one calling session keeps between its tool calls.
struct SessionContext {
    std::uint64_t session_id = 0;
    std::mutex mutex;
    std::map<std::string, SnapshotBaseline> snapshot_baselines;
    // A closed tab's baseline goes with it, so the map never outgrows the open tabs.
    void forget_tab(const std::string& tab_id);
};

struct ToolCaller;

// One call as a tool body sees it. Bodies reach the program through the roles they use; the host
// itself only for calls that run other tools.
struct ToolCall {
    ToolHost& host;
    SessionContext& session;
    const ToolSpec& tool;
    std::string tab_id;
    std::optional<TabInfo> tab;  // the named tab, looked up alone; its title is not read
    Settings settings;
    nlohmann::json arguments;  // an object
    const ToolCaller* caller = nullptr;  // none: a coding agent's session without a policy
    // Where a body that opens a tab notes it: its answer is judged on where that tab ended. None when
    // the caller judges nothing.
    std::optional<std::string>* opened_tab = nullptr;
    TabPages& pages = host.tab_pages();
    CaptureSource& capture = host.capture_source();
};

// What the availability rule reads of a tab.
std::optional<TabState> tab_state_of(const std::optional<TabInfo>& tab);

// Runs the body of the call's tool; a tool without one answers "<name> is not implemented". Never throws.
asio::awaitable<ToolOutcome> dispatch_tool_call(ToolCall call);

// The MCP content items of an outcome and its error flag.
std::pair<nlohmann::ordered_json, bool> tool_output_content(const ToolOutcome&);

// The URL rules of navigate and open_tab: the normalised URL or the refusal sentence.
std::expected<std::string, std::string> check_url_for_open(std::string_view text);
// The "url" text member of an object when check_url_for_open accepts it.
std::optional<std::string> openable_url_member(const nlohmann::json& value);

// An environment a script or a replay runs against: a name and the base URL its paths resolve on.
struct EnvRecord {
    std::string name;
    base::Url base_url;
    bool is_protected = false;
};
// An env argument that is itself an http(s) URL with a host and no credentials: the env "url".
// Nothing sends the caller on to the project's env names.
std::optional<EnvRecord> env_from_url(std::string_view text);

// The origin text ("scheme://host[:port]") of an http or https URL, or nullopt.
std::optional<std::string> http_origin_of(std::string_view url);
// Whether the URL's origin is in the allow-list; an empty list allows every URL.
bool origin_allowed(const std::set<std::string>& allowed, std::string_view url);
// A non-negative JSON integer argument; anything else reads as absent.
std::optional<std::int64_t> count_arg(const nlohmann::json& args, const char* key);
// A string argument; anything else reads as absent.
std::optional<std::string> string_arg(const nlohmann::json& args, const char* key);
// Waits up to 10 s for a freshly opened tab's page to be complete: true, false when the wait ran
// out, null when the engine stopped answering.
asio::awaitable<nlohmann::json> wait_tab_ready(TabPages& pages, std::string tab_id);

// Tool bodies, by group file.
asio::awaitable<ToolOutcome> tool_list_tabs(ToolCall& call);
asio::awaitable<ToolOutcome> tool_open_tab(ToolCall& call);
asio::awaitable<ToolOutcome> tool_devtools_show(ToolCall& call);
asio::awaitable<ToolOutcome> tool_snapshot(ToolCall& call);
asio::awaitable<ToolOutcome> tool_snapshot_diff(ToolCall& call);
asio::awaitable<ToolOutcome> tool_find(ToolCall& call);
asio::awaitable<ToolOutcome> tool_read_page(ToolCall& call);
asio::awaitable<ToolOutcome> tool_navigation(ToolCall& call, NavigationKind kind);
asio::awaitable<ToolOutcome> tool_batch(ToolCall& call);
asio::awaitable<ToolOutcome> tool_run_script(ToolCall& call);
asio::awaitable<ToolOutcome> tool_click(ToolCall& call);
asio::awaitable<ToolOutcome> tool_select(ToolCall& call);
asio::awaitable<ToolOutcome> tool_press_key(ToolCall& call);
asio::awaitable<ToolOutcome> tool_scroll(ToolCall& call);
asio::awaitable<ToolOutcome> tool_type(ToolCall& call);
asio::awaitable<ToolOutcome> tool_page_performance(ToolCall& call);
asio::awaitable<ToolOutcome> tool_wait_for(ToolCall& call);
asio::awaitable<ToolOutcome> tool_verify_text_visible(ToolCall& call);
asio::awaitable<ToolOutcome> tool_verify_element(ToolCall& call);
asio::awaitable<ToolOutcome> tool_verify_value(ToolCall& call);
asio::awaitable<ToolOutcome> tool_verify_url(ToolCall& call);
asio::awaitable<ToolOutcome> tool_evaluate(ToolCall& call);
asio::awaitable<ToolOutcome> tool_test_runs_list(ToolCall& call);
asio::awaitable<ToolOutcome> tool_test_run_get(ToolCall& call);
asio::awaitable<ToolOutcome> tool_screenshot(ToolCall& call);
asio::awaitable<ToolOutcome> tool_network_requests(ToolCall& call);
asio::awaitable<ToolOutcome> tool_network_stats(ToolCall& call);
asio::awaitable<ToolOutcome> tool_console_messages(ToolCall& call);
asio::awaitable<ToolOutcome> tool_errors(ToolCall& call);
asio::awaitable<ToolOutcome> tool_error_detail(ToolCall& call);

}  // namespace orvane::devmcp
