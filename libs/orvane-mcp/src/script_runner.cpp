/*
 * Connects recorded test runs to the developer-mode host. ToolHostRunHost answers the runner's
 * questions about tabs, settings and captured traffic, while RunnerScriptTests passes one script's
 * test calls to the test_runner functions. RunnerTestRuns owns the single runner and a base host
 * without session or tool caller; script_tests adds a host per script that carries both. The
 * methods that list captured data await drain_page_capture before reading, so that what the page
 * has gathered so far is included. A replay is reserved first, looked up by its run id while it
 * runs, and released by the same id.
 */
#include "devmcp/script_runner.h"

#include "capture/errors.h"
#include "capture/hub.h"
#include "capture/listing.h"
#include "capture/perf.h"
#include "devmcp/catalogue.h"
#include "devmcp/invoker.h"
#include "devmcp/page_call.h"
#include "devmcp/replay.h"
#include "devmcp/tools.h"
#include "test_runner/host.h"
#include "test_runner/runner.h"

namespace orvane::devmcp {

namespace {

namespace asio = boost::asio;
using test_runner::CaptureSlice;
using test_runner::RunSettings;
using test_runner::TabEntry;

// These caps apply to one capture_slice call, so that a busy step does not fill its report with
// rows. matching_requests does not use them and works from its parsed filter alone.
constexpr std::uint64_t max_slice_requests = 500;
constexpr std::uint64_t max_slice_console = 30;

// What the catalogue's row of the tool says it is to a recorded test.
test_runner::ToolCallTraits call_traits(std::string_view tool) {
    const devmcp::ToolSpec* spec = devmcp::find_tool(tool);
    // A name that is not in the catalogue gives default traits, not an error; tool_call still
    // hands such a call on to the runner.
    if (spec == nullptr) return {};
    return {.marks_page = spec->traits.marks_page,
            .recorded_step = spec->traits.recorded_step,
            .paused_by_play = spec->traits.paused_by_play};
}

// The runner's view of the developer-mode host: its tool roles and the capture hub, plus, for one
// script run, that run's tool caller and session.
class ToolHostRunHost final : public test_runner::RunHost {
public:
    // The defaults describe the base host: session 0 and no tool caller. The host is held by
    // reference and must outlive this object.
    ToolHostRunHost(devmcp::ToolHost& host, std::shared_ptr<const RunnerHooks> hooks, std::uint64_t session_id = 0,
                    devmcp::ScriptToolCaller call_tool = {})
        : m_host(host), m_hooks(std::move(hooks)), m_session_id(session_id), m_call_tool(std::move(call_tool)) {}

    // Takes a fresh snapshot on each call, so a group switched off during a run shows the next
    // time the runner asks.
    RunSettings settings() override {
        const devmcp::Settings settings = m_host.settings_snapshot();
        return RunSettings{.enabled = settings.enabled,
                           .script = settings.groups.script,
                           .tests = settings.groups.tests,
                           .network = settings.groups.network,
                           .console = settings.groups.console,
                           .runs_keep = settings.testRunsKeep};
    }
    std::optional<std::filesystem::path> test_runs_dir() override { return m_host.test_runs().test_runs_dir(); }
    std::optional<std::string> client_name(std::uint64_t session_id) override {
        // Session 0 belongs to no client: it is the id the base host has, and its runs are shown
        // under the application's own name.
        if (session_id == 0) return std::string("Orvane");
        return m_hooks->client_name ? m_hooks->client_name(session_id) : std::nullopt;
    }

    // Three checks in a fixed order: may the tool be used on this tab, does the tab exist, and are
    // the secrets of its current site known. The first that fails decides the error the runner
    // sees.
    asio::awaitable<base::Result<TabEntry>> check_tool_on_tab(std::string tool, std::string tab) override {
        const devmcp::Settings settings = m_host.settings_snapshot();
        const std::optional<devmcp::TabInfo> found = co_await m_host.tab_pages().find_tab_info(tab);
        const auto allowed = devmcp::check_tool_allowed(settings, tool, tab, devmcp::tab_state_of(found));
        if (!allowed)
            co_return base::fail(base::ErrorCode::InvalidData, devmcp::tool_access_error_text(allowed.error()));
        // The permission check receives a state made from the lookup even when that found nothing,
        // so its success does not prove that the tab exists. This test must come before found is
        // dereferenced below.
        if (!found) co_return test_runner::tab_unavailable(tab);
        // What the runner reads of a tab itself (a step's address, title, picture and requests) is held
        // back as the tools' answers are, where the tab is now: a step may have taken it onto a site
        // whose kept secrets are not known.
        auto gate = devmcp::refusal_until_restored_secrets_known(m_host, found->id, found->url);
        if (auto refused = co_await std::move(gate)) co_return std::unexpected(base::Error(std::move(*refused)));
        // The address is the one read before the gate was awaited; a caller that needs the address
        // after a navigation uses page_url, which asks the page state again.
        co_return TabEntry{.id = found->id, .url = found->url};
    }

    asio::awaitable<std::optional<std::string>> tab_title(std::string tab) override {
        co_return co_await m_host.tab_pages().tab_title(std::move(tab));
    }

    asio::awaitable<base::Result<std::string>> page_url(std::string tab) override {
        auto state = co_await m_host.tab_pages().tab_page_state(tab);
        if (!state) co_return std::unexpected(std::move(state).error());
        // The page state is a pair, and its first half is the address.
        co_return state->first;
    }

    asio::awaitable<base::Result<std::string>> capture_png(std::string tab, bool full_page) override {
        auto png = co_await m_host.tab_pages().screenshot(tab, full_page);
        if (!png) co_return std::unexpected(std::move(png).error());
        // The string is a byte container here. PNG data contains zero bytes, so its length must be
        // taken from size(), not from a C string function.
        co_return std::string(png->begin(), png->end());
    }

    // Returns the pair of positions that capture_slice takes as its lower bounds. Draining first
    // gives events that happened before the mark their numbers now; otherwise they could be
    // counted as part of what follows.
    asio::awaitable<std::pair<std::uint64_t, std::uint64_t>> capture_marks(std::string tab) override {
        co_await m_host.capture_source().drain_page_capture(tab);
        capture::CaptureHub* hub = m_host.capture_source().capture_hub();
        // Without a hub both marks are zero, which fits capture_slice: it returns an empty slice
        // in that case.
        if (hub == nullptr) co_return std::pair<std::uint64_t, std::uint64_t>{0, 0};
        // Two marks are needed because requests and console messages are selected by the hub's
        // sequence, and error groups by the inbox's. The group list itself is not used, only its
        // latest_seq.
        co_return std::pair<std::uint64_t, std::uint64_t>{hub->current_seq(),
                                                          hub->inbox().list_error_groups(tab, 0).latest_seq};
    }

    // The network and console flags come from the caller, and a part not asked for stays at its
    // default in the slice. since_seq bounds requests and messages, errors_since_seq bounds the
    // error groups.
    asio::awaitable<CaptureSlice> capture_slice(std::string tab, std::uint64_t since_seq,
                                                std::uint64_t errors_since_seq, bool network, bool console) override {
        co_await m_host.capture_source().drain_page_capture(tab);
        CaptureSlice slice;
        capture::CaptureHub* hub = m_host.capture_source().capture_hub();
        if (hub == nullptr) co_return slice;
        if (network) {
            capture::NetworkQuery query;
            query.since = since_seq;
            query.limit = max_slice_requests;
            // The origin is looked up now, so after a step that moved the tab to another site the
            // lines are shortened against the new site.
            const auto origin = co_await tab_origin(tab);
            slice.requests = hub->list_network_requests(tab, query).first;
            // Adds one line per request in the same order, so request_lines[i] describes
            // requests[i].
            for (const auto& entry : slice.requests)
                slice.request_lines.push_back(capture::format_network_line(entry, origin));
        }
        if (console) {
            capture::ConsoleQuery query;
            // Filtering by level in the query, not afterwards, keeps ordinary log output from
            // using up the 30 rows meant for errors and warnings.
            query.levels = std::vector<capture::ConsoleLevel>{capture::ConsoleLevel::error,
                                                              capture::ConsoleLevel::warn};
            query.since = since_seq;
            query.limit = max_slice_console;
            slice.console = hub->list_console_messages(tab, query).first;
        }
        // Error groups can stem from either source, so one flag is enough to ask for them. With
        // network on and console off, VisibleKinds{true, false} limits the listing to the network
        // kinds.
        if (network || console) {
            slice.error_groups = capture::errors_listing(hub->inbox(), tab, capture::VisibleKinds{network, console},
                                                         errors_since_seq, std::nullopt)
                                     .data;
        }
        co_return slice;
    }

    // An empty result covers three cases that the caller cannot tell apart: no hub, an unknown id,
    // and a group whose kind the user has switched off.
    asio::awaitable<std::optional<nlohmann::json>> error_detail(std::string tab, std::string id) override {
        capture::CaptureHub* hub = m_host.capture_source().capture_hub();
        if (hub == nullptr) co_return std::nullopt;
        const auto found = hub->inbox().get_error_group(tab, id);
        if (!found) co_return std::nullopt;
        const devmcp::Settings settings = m_host.settings_snapshot();
        // Kinds that do not belong to the network group are governed by the console switch. The
        // switch is read at this moment, so an id obtained earlier stops giving details once its
        // group is off.
        const bool visible = capture::tool_group_of(found->first.kind) == "network" ? settings.groups.network
                                                                                    : settings.groups.console;
        if (!visible) co_return std::nullopt;
        nlohmann::json detail = nlohmann::json::object();
        detail["group"] = capture::error_group_json(found->first);
        // Created before the loop so that a group without samples yields an empty array and not
        // null.
        detail["samples"] = nlohmann::json::array();
        for (const auto& sample : found->second)
            detail["samples"].push_back(nlohmann::json(capture::error_occurrence_json(sample)));
        co_return detail;
    }

    asio::awaitable<base::Result<std::vector<std::string>>> matching_requests(std::string tab,
                                                                              nlohmann::json filter) override {
        // The filter is parsed before any waiting, so a bad one fails at once as InvalidData. A
        // missing hub is no error and gives an empty list.
        auto query = capture::parse_network_args(filter);
        if (!query) co_return base::fail(base::ErrorCode::InvalidData, std::move(query).error());
        co_await m_host.capture_source().drain_page_capture(tab);
        std::vector<std::string> lines;
        capture::CaptureHub* hub = m_host.capture_source().capture_hub();
        if (hub == nullptr) co_return lines;
        const auto origin = co_await tab_origin(tab);
        for (const auto& entry : hub->list_network_requests(tab, *query).first) {
            lines.push_back(capture::format_network_line(entry, origin));
        }
        co_return lines;
    }

    asio::awaitable<std::vector<nlohmann::json>> error_groups_since(
        std::string tab, std::uint64_t since, std::optional<std::vector<std::string>> kinds) override {
        co_await m_host.capture_source().drain_page_capture(tab);
        std::vector<nlohmann::json> groups;
        capture::CaptureHub* hub = m_host.capture_source().capture_hub();
        if (hub == nullptr) co_return groups;
        // Without kinds this stays empty, meaning no filter. When kinds are given, names that do
        // not parse are skipped; if none parse, the result is an empty list, which is a different
        // value from no filter.
        std::optional<std::vector<capture::ErrorKind>> wanted;
        if (kinds) {
            wanted.emplace();
            for (const auto& name : *kinds) {
                if (const auto kind = capture::parse_error_kind(name)) wanted->push_back(*kind);
            }
        }
        const devmcp::Settings settings = m_host.settings_snapshot();
        // Visibility is taken from the current settings here, unlike in capture_slice, where the
        // caller passes it in. Asking for a kind by name does not change these visibility flags.
        const auto listing = capture::errors_listing(
            hub->inbox(), tab, capture::VisibleKinds{settings.groups.network, settings.groups.console}, since, wanted);
        if (const auto it = listing.data.find("groups"); it != listing.data.end() && it->is_array()) {
            for (const auto& group : *it) groups.push_back(group);
        }
        co_return groups;
    }

    asio::awaitable<std::vector<capture::PerfRecord>> perf_records(std::string tab) override {
        co_await m_host.capture_source().drain_page_capture(tab);
        const auto store = m_host.capture_source().perf_store();
        // No store means no measurements, reported as an empty list so the caller needs no
        // separate case.
        if (!store) co_return std::vector<capture::PerfRecord>{};
        co_return store->tab_perf_records(tab);
    }

    asio::awaitable<base::Result<nlohmann::json>> call_page_library(std::string tab, std::string operation,
                                                                    nlohmann::json arguments,
                                                                    std::chrono::milliseconds limit) override {
        // The devmcp:: prefix is needed: inside the class the plain name would find this member
        // function instead of the free one. Any failure comes back as Internal with the page's
        // error text.
        auto reply = co_await devmcp::call_page_library(m_host.tab_pages(), std::move(tab), std::move(operation),
                                                        std::move(arguments), limit);
        if (!reply) co_return base::fail(base::ErrorCode::Internal, std::move(reply).error());
        co_return nlohmann::json(*reply);
    }

    asio::awaitable<test_runner::ToolAnswer> call_tool(std::string tool, nlohmann::json arguments,
                                                       std::optional<std::string> default_tab) override {
        // True for the base host, which is built without a caller. Testing it here turns a tool
        // call outside a script into an Unavailable answer instead of a call through an empty
        // function.
        if (!m_call_tool)
            co_return test_runner::ToolAnswer{
                .value = base::fail(base::ErrorCode::Unavailable, "no script is running")};
        auto calling = m_call_tool(std::move(tool), std::move(arguments), std::move(default_tab));
        co_return co_await std::move(calling);
    }

    void record_activity(std::string tool, std::optional<std::string> tab, std::optional<std::string> error,
                         std::string session_text) override {
        // The entry is filed under the session this host was made for, which is 0 for the base
        // host.
        m_host.activity_recorder().record_script_activity(m_session_id, tool, tab, error, session_text);
    }
    void emit_event(std::string name, nlohmann::ordered_json payload) override {
        // The hooks are optional, as are the two below: an unset one drops the notification. The
        // m_hooks pointer is not tested, so the host must be built with a non-null one.
        if (m_hooks->emit_event) m_hooks->emit_event(std::move(name), std::move(payload));
    }
    void resource_updated(std::string uri) override {
        if (m_hooks->resource_updated) m_hooks->resource_updated(std::move(uri));
    }
    void resource_list_changed() override {
        if (m_hooks->resource_list_changed) m_hooks->resource_list_changed();
    }

private:
    // The tab's own origin, by which the request lines shorten its addresses.
    asio::awaitable<std::optional<std::string>> tab_origin(std::string tab) {
        // Gives no origin when the tab cannot be found, for instance because it was closed; the
        // line formatter then receives the empty value.
        const auto info = co_await m_host.tab_pages().find_tab_info(tab);
        if (!info) co_return std::nullopt;
        co_return capture::page_origin(info->url);
    }

    devmcp::ToolHost& m_host;
    // The base host and the per-script hosts share this one constant set of callbacks.
    const std::shared_ptr<const RunnerHooks> m_hooks;
    const std::uint64_t m_session_id;
    const devmcp::ScriptToolCaller m_call_tool;
};

// One object serves one script run. Its calls all work on the same context and state, so what one
// call leaves there is found by the next one and by finish.
class RunnerScriptTests final : public devmcp::ScriptTests {
public:
    RunnerScriptTests(std::shared_ptr<ToolHostRunHost> host, test_runner::TestRunner& runner,
                      const test_runner::RunContext& run, std::optional<test_runner::PlayContext> play)
        : m_host(std::move(host)), m_ctx(run) {
        // The context arrives with the run's data and is completed here. host is a raw pointer, so
        // keep receives the shared pointer as well, which lets a copy of the context hold the host
        // alive.
        m_ctx.host = m_host.get();
        m_ctx.runner = &runner;
        m_ctx.keep = m_host;
        if (play) {
            // The control is looked up under the script run's id. For a replay, reserve_replay
            // must therefore have been called with that same id beforehand, or there is no control
            // to find.
            play->control = runner.running(run.script_run_id);
            m_state->play = std::move(play);
        }
    }

    asio::awaitable<devmcp::ScriptCallReply> test_op(std::string name, nlohmann::json arguments) override {
        auto answer = co_await test_runner::handle_test_op(m_ctx, m_state, std::move(name), std::move(arguments));
        // A script reply carries its error as plain text, so the message is kept and the error
        // code is dropped.
        if (!answer) co_return std::unexpected(std::move(answer).error().message);
        co_return nlohmann::ordered_json(*answer);
    }

    asio::awaitable<devmcp::ScriptCallReply> tool_call(std::string tool, nlohmann::json arguments) override {
        // Read into a variable first, because the next statement moves the tool name away and its
        // arguments have no fixed order of evaluation.
        const test_runner::ToolCallTraits traits = call_traits(tool);
        auto answer = co_await test_runner::handle_script_tool_call(m_ctx, m_state, std::move(tool), traits,
                                                                    std::move(arguments));
        if (!answer) co_return std::unexpected(std::move(answer).error().message);
        co_return std::move(*answer);
    }

    // Passes on the script's own error, if there was one, so that the runner closes the tests left
    // in the state knowing how the script ended.
    asio::awaitable<std::vector<nlohmann::json>> finish(std::optional<std::string> error) override {
        co_return co_await test_runner::finish_script_tests(m_ctx, m_state, std::move(error));
    }

    // Returns the scope held in the state, not a copy, so the caller and the test functions work
    // with the same one.
    std::shared_ptr<pagedata::SecretScope> secret_scope() const override { return m_state->scope; }

private:
    std::shared_ptr<ToolHostRunHost> m_host;
    test_runner::RunContext m_ctx;
    // Initialised here, before the constructor body runs, which already stores the play context in
    // it.
    std::shared_ptr<test_runner::ScriptTestState> m_state = std::make_shared<test_runner::ScriptTestState>();
};

}  // namespace

// The hooks are wrapped first because the base host takes them, and the runner takes the base host
// by reference. Members are initialised in the order the class declares them, so that declaration
// order has to stay hooks, base, runner.
RunnerTestRuns::RunnerTestRuns(ToolHost& host, RunnerHooks hooks)
    : m_host(host),
      m_hooks(std::make_shared<const RunnerHooks>(std::move(hooks))),
      m_base(std::make_shared<ToolHostRunHost>(host, m_hooks)),
      m_runner(*m_base) {}

RunnerTestRuns::~RunnerTestRuns() = default;

// Each script gets its own host with its session id and caller, while the hooks and the runner are
// shared. This keeps one script's tool calls from going through the caller of another.
std::shared_ptr<ScriptTests> RunnerTestRuns::script_tests(const test_runner::RunContext& run,
                                                          const std::optional<test_runner::PlayContext>& play,
                                                          const ScriptToolCaller& call_tool) {
    auto run_host = std::make_shared<ToolHostRunHost>(m_host, m_hooks, run.session_id, call_tool);
    return std::make_shared<RunnerScriptTests>(std::move(run_host), m_runner, run, play);
}

// Registers a replay before its script starts. If the runner turns it down, the caller gets the
// "already running" text for the test and holds no reservation; after success the reservation is
// given back through release_replay.
std::expected<void, std::string> RunnerTestRuns::reserve_replay(const ReplayReservation& reservation) {
    auto control = test_runner::RunControl::create(reservation.run_id, reservation.test_id, reservation.slow_mo_ms,
                                                   reservation.step_mode, reservation.stop);
    if (!m_runner.reserve_test(std::move(control), reservation.exclusive)) {
        return std::unexpected(already_running_text(reservation.test_id));
    }
    return {};
}

// Needs the run id used in reserve_replay, not the test id.
void RunnerTestRuns::release_replay(const std::string& run_id) { m_runner.unmark_test_running(run_id); }

bool RunnerTestRuns::stop_replay(const std::string& run_id) {
    const auto control = m_runner.running(run_id);
    // False tells the caller that no run with this id is registered, for example because it was
    // already released.
    if (!control) return false;
    // Signals the control and does nothing more here: the run is not unmarked, which is left to
    // release_replay.
    control->stop();
    return true;
}

std::optional<std::string> RunnerTestRuns::run_folder_of(const std::string& live_id) const {
    return m_runner.resolve_run_dir(live_id);
}

}  // namespace orvane::devmcp
