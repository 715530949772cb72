/*
 * Answers MCP requests by method name: handle_mcp_request compares the name, hands the params to a
 * coroutine or builds a small fixed answer, and falls through to a not-found error. Malformed
 * params and refused resources travel as RpcError values, while a tool's own failure is part of a
 * normal result. Sessions live in McpServerState under sessions_mutex, which is held for short
 * look-ups and never across a co_await. Resource URIs are tried as a test run first and as a tab's
 * errors otherwise, and access is judged from settings snapshots taken while the request runs.
 */
#include "devmcp/handler.h"

#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "capture/hub.h"
#include "devmcp/catalogue.h"
#include "devmcp/invoker.h"
#include "devmcp/prompts.h"
#include "pagedata/mask.h"
#include "pagedata/page_text.h"
#include "pagedata/secret_scope.h"
#include "test_records/listing.h"
#include "test_records/report_files.h"
#include "test_records/run_dirs.h"

namespace orvane::devmcp {
namespace {

// The error codes JSON-RPC 2.0 reserves. Refusals by the user's settings also go out as
// invalid_params; internal_error marks a blocking read that threw, or restored secrets that are
// not known yet.
constexpr int method_not_found = -32601;
constexpr int invalid_params = -32602;
constexpr int internal_error = -32603;

RpcResult not_found(std::string_view method) { return std::unexpected(RpcError{method_not_found, std::string(method)}); }

RpcResult bad_params(std::string message) { return std::unexpected(RpcError{invalid_params, std::move(message)}); }

// Returns a pointer into params, so it is valid while the caller keeps params alive and unchanged.
// Null means that params is no object or lacks the key; a key holding JSON null gives a non-null
// pointer, which is why callers test the type as well.
const nlohmann::json* member(const nlohmann::json& params, std::string_view key) {
    if (!params.is_object()) return nullptr;
    const auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
}

// The progress lines of one tools/call: numbered from 1 in the order reported, one line each, to the
// calling session. Sends go out on the session's strand in that order; a session that is gone drops them.
ProgressReporter progress_reporter(const RequestContext& context) {
    // Progress is opt-in: without a peer to send to, or a progressToken that is a string or an
    // integer, the caller gets an empty reporter.
    if (!context.peer || !context.meta.is_object()) return {};
    const auto token = context.meta.find("progressToken");
    if (token == context.meta.end() || !(token->is_string() || token->is_number_integer())) return {};
    // Held by shared_ptr so that copies of the returned callable share one count and one mutex; a
    // count per copy would repeat numbers. The peer is weak so that a reporter kept by a long call
    // does not keep its session's peer alive.
    struct Forwarder {
        std::weak_ptr<McpPeer> peer;
        nlohmann::json token;
        std::mutex mutex;
        std::uint32_t count = 0;
    };
    auto forwarder = std::make_shared<Forwarder>();
    forwarder->peer = context.peer;
    forwarder->token = *token;
    return [forwarder](const std::string& text) {
        auto peer = forwarder->peer.lock();
        if (!peer) return;
        nlohmann::ordered_json params;
        params["progressToken"] = forwarder->token;
        // Numbered and queued under one lock, so the numbers reach the client in order.
        const std::lock_guard lock(forwarder->mutex);
        params["progress"] = ++forwarder->count;
        params["message"] = pagedata::sanitize_page_text(text, 500, pagedata::LineBreaks::drop);
        peer->notify("notifications/progress", std::move(params));
    };
}

// An RPC error comes back only for malformed params. Whatever the invoker answers, a refusal or a
// failed tool included, becomes a result whose isError comes from tool_output_content. Taking
// params by value keeps the name and arguments pointers valid across the await.
asio::awaitable<RpcResult> call_tool(std::shared_ptr<McpServerState> state, std::uint64_t session_id,
                                     nlohmann::json params, RequestContext request) {
    const nlohmann::json* name = member(params, "name");
    if (name == nullptr || !name->is_string()) co_return bad_params("tools/call needs the tool name as a string");
    const nlohmann::json* arguments = member(params, "arguments");
    // Absent and null arguments both pass and become an empty object below; an array or a string
    // is refused here.
    if (arguments != nullptr && !arguments->is_null() && !arguments->is_object()) {
        co_return bad_params("tools/call arguments must be an object");
    }
    std::shared_ptr<SessionContext> context;
    {
        // The lock covers just this look-up and is released before the tool runs. The copied
        // shared_ptr keeps the session's tool context alive if the session is removed during the
        // call.
        const std::lock_guard lock(state->sessions_mutex);
        if (const auto it = state->sessions.find(session_id); it != state->sessions.end()) context = it->second.tools;
    }
    // An id with no stored session, or a session with no context, gets a fresh one that lasts for
    // this call.
    if (!context) context = std::make_shared<SessionContext>();
    context->session_id = session_id;
    // ToolCaller holds a bare pointer to the context, and invoke takes the caller by reference and
    // still reads it when it records the call at the end. Context, caller and invoker must
    // therefore all stay in this frame until the await below finishes.
    const ToolCaller caller{.kind = CallerKind::session,
                            .session = context.get(),
                            .session_id = session_id,
                            .progress = progress_reporter(request)};
    ToolInvoker invoker(*state->host);
    // Named before it is awaited, for the same g++ 12 reason as the gate in read_resource.
    auto running = invoker.invoke(caller, name->get<std::string>(),
                                  arguments != nullptr && arguments->is_object() ? *arguments : nlohmann::json::object());
    const ToolOutcome outcome = co_await std::move(running);
    auto [content, is_error] = tool_output_content(outcome);
    nlohmann::ordered_json result;
    result["content"] = std::move(content);
    result["isError"] = is_error;
    co_return result;
}

// Counted per session and checked before inserting: with 256 held, another URI is refused, while
// repeating one already held still succeeds.
constexpr std::size_t max_subscriptions = 256;

std::optional<std::string> parse_tab_errors_uri(std::string_view uri) {
    constexpr std::string_view prefix = "orvane://tabs/";
    constexpr std::string_view suffix = "/errors";
    if (!uri.starts_with(prefix) || !uri.ends_with(suffix) || uri.size() <= prefix.size() + suffix.size()) return std::nullopt;
    const std::string_view tab = uri.substr(prefix.size(), uri.size() - prefix.size() - suffix.size());
    // The id must be a single path segment, so "a/b" is no tab.
    if (tab.find('/') != std::string_view::npos) return std::nullopt;
    return std::string(tab);
}

// The text of a run's report once the strict report reader accepts it, or why it cannot be read.
base::Result<std::string> read_run_report_text(const std::filesystem::path& runs_dir, const std::string& id) {
    // The reader's parsed result serves to vet the report and to find its folder; the caller gets
    // the file's text as stored, not a re-serialised form.
    auto stored = test_records::read_run_report(runs_dir, id);
    if (!stored) return std::unexpected(std::move(stored).error());
    return base::read_file(stored->dir / "report.json");
}

// The tests group alone is not enough: the script group must be on as well. Listing, reading and
// subscribing share this test so that they agree on when runs are visible.
bool test_runs_on(const Settings& settings) { return settings.enabled && settings.groups.tests && settings.groups.script; }

// The URI comes from the client, so it is cleaned before it is echoed in the message.
RpcResult unknown_resource(std::string_view uri) {
    return bad_params("unknown resource " + pagedata::sanitize_page_text(uri, 120, pagedata::LineBreaks::drop));
}

// The tab of a tab-errors URI, when the errors tool could be called on it now.
asio::awaitable<std::expected<std::string, RpcError>> readable_errors_tab(McpServerState& state, std::string uri) {
    const auto tab_id = parse_tab_errors_uri(uri);
    if (!tab_id) co_return std::unexpected(unknown_resource(uri).error());
    const Settings settings = state.host->settings_snapshot();
    const std::optional<TabInfo> tab = co_await state.host->tab_pages().find_tab_info(*tab_id);
    // A tab that was not found is not refused separately: the empty optional goes through
    // tab_state_of, and check_tool_allowed decides.
    const auto allowed = check_tool_allowed(settings, "errors", *tab_id, tab_state_of(tab));
    if (!allowed) co_return std::unexpected(RpcError{invalid_params, tool_access_error_text(allowed.error())});
    co_return *tab_id;
}

asio::awaitable<RpcResult> list_resources(std::shared_ptr<McpServerState> state) {
    nlohmann::ordered_json resources = nlohmann::ordered_json::array();
    const Settings settings = state->host->settings_snapshot();
    // The inbox draws on both console and network, so either group is enough to offer it.
    if (settings.enabled && (settings.groups.console || settings.groups.network)) {
        for (const TabInfo& tab : co_await state->host->tab_pages().list_tab_infos()) {
            // The same rule that guards a read, so a tab whose read would be refused now is left
            // out of the list.
            if (!check_tool_allowed(settings, "errors", tab.id, TabState{tab.kind == TabKind::streaming, tab.shared})) continue;
            nlohmann::ordered_json entry;
            entry["uri"] = "orvane://tabs/" + tab.id + "/errors";
            entry["name"] = "errors-" + tab.id;
            entry["title"] = "Error Inbox of tab " + tab.id;
            entry["description"] =
                "Grouped errors of this tab, one line per group (same as the errors tool). Subscribe to be notified when a "
                "group appears or recurs.";
            entry["mimeType"] = "text/plain";
            resources.push_back(std::move(entry));
        }
    }
    const auto runs_dir = state->host->test_runs().test_runs_dir();
    // A fresh snapshot, as the settings may have changed while the tabs were awaited above.
    if (runs_dir && test_runs_on(state->host->settings_snapshot())) {
        std::vector<test_records::RunResult> runs;
        // The path is captured by copy, so the job does not depend on this frame's runs_dir.
        auto list = [dir = *runs_dir] { return test_records::list_run_results(dir, 10); };
        try {
            runs = co_await base::run_blocking(std::move(list));
        } catch (const std::exception&) {
            runs.clear();  // a failed listing lists no runs
        }
        for (const test_records::RunResult& run : runs) {
            nlohmann::ordered_json entry;
            entry["uri"] = test_records::test_run_uri(run.id);
            entry["name"] = "test-run-" + run.id;
            entry["title"] = "Test run " + run.id + " (" + std::string(test_records::status_name(run.status)) + ")";
            entry["description"] =
                "The run's report.json, rewritten after every step and action while it runs. Subscribe to follow a run live.";
            entry["mimeType"] = "application/json";
            resources.push_back(std::move(entry));
        }
    }
    nlohmann::ordered_json result;
    result["resources"] = std::move(resources);
    co_return result;
}

// Failures split in two: a read that throws is an internal_error, while a report that is missing
// or rejected comes back as invalid_params with the reader's message.
asio::awaitable<RpcResult> read_test_run(std::shared_ptr<McpServerState> state, std::string uri) {
    if (!test_runs_on(state->host->settings_snapshot())) co_return bad_params("test runs are turned off by the user");
    const auto runs_dir = state->host->test_runs().test_runs_dir();
    if (!runs_dir) co_return bad_params("no test runs folder");
    const std::optional<std::string> id = test_records::test_run_id_in_uri(uri);
    if (!id) co_return unknown_resource(uri);
    // Declared outside the try block so that it outlives it. This starting value is a placeholder:
    // the read either replaces it or throws, and the catch returns.
    base::Result<std::string> report = base::fail(base::ErrorCode::Internal, "");
    auto read = [dir = *runs_dir, id = *id] { return read_run_report_text(dir, id); };
    try {
        report = co_await base::run_blocking(std::move(read));
    } catch (const std::exception& e) {
        co_return std::unexpected(RpcError{internal_error, e.what()});
    }
    if (!report) co_return bad_params(report.error().message);
    // Cleaned first and fenced second, so the cleaning does not touch the fence itself.
    std::string text = pagedata::fence_untrusted(
        "a test run report (names, errors and evidence come from scripts and pages)",
        pagedata::sanitize_page_text(*report, 250000, pagedata::LineBreaks::keep));
    nlohmann::json content{{"uri", std::move(uri)}, {"mimeType", "text/plain"}, {"text", std::move(text)}};
    co_return nlohmann::json{{"contents", nlohmann::json::array({std::move(content)})}};
}

// The order matters: permission on the tab, then the wait for restored secrets, then the drain of
// pending errors, and the listing last. Listing before the wait could show text whose secrets are
// not yet known to the mask.
asio::awaitable<RpcResult> read_resource(std::shared_ptr<McpServerState> state, nlohmann::json params) {
    const nlohmann::json* uri = member(params, "uri");
    if (uri == nullptr || !uri->is_string()) co_return bad_params("the resource uri must be a string");
    const std::string text = uri->get<std::string>();
    if (test_records::test_run_id_in_uri(text)) co_return co_await read_test_run(state, text);
    auto tab = co_await readable_errors_tab(*state, text);
    if (!tab) co_return std::unexpected(std::move(tab.error()));
    // Made before it is awaited: g++ 12 destroys a temporary of a co_await expression twice.
    auto gate = refusal_until_restored_secrets_known(*state->host, *tab);
    if (auto not_yet = co_await std::move(gate))
        co_return std::unexpected(RpcError{internal_error, std::move(not_yet->message)});
    // Errors the page raised a moment ago are in the read.
    co_await state->host->capture_source().drain_page_capture(*tab);
    // Taken after the awaits, so the kinds shown follow the groups as they stand now. With network
    // on and console off, just the network kind is asked for.
    const Settings settings = state->host->settings_snapshot();
    // Stands in when the host has no capture hub, so that the read still answers with a listing
    // instead of dereferencing null.
    static capture::CaptureHub empty;
    capture::CaptureHub* hub = state->host->capture_source().capture_hub();
    const auto listing = capture::errors_listing((hub != nullptr ? *hub : empty).inbox(), *tab, capture::VisibleKinds{settings.groups.network, settings.groups.console}, 0, std::nullopt);
    // Masked as the tools' answers are, once the text is cleaned: the page may echo what a script typed
    // into it or into another tab.
    const std::string listed = pagedata::without_held_secrets(
        pagedata::sanitize_page_text(listing.text, 250000, pagedata::LineBreaks::keep));
    std::string body = pagedata::fence_untrusted(
        fmt::format("the Error Inbox of tab {} (messages, URLs and labels are page-controlled)", *tab), listed);
    body += "\n" + listing.footer;
    nlohmann::json content{{"uri", text}, {"mimeType", "text/plain"}, {"text", std::move(body)}};
    co_return nlohmann::json{{"contents", nlohmann::json::array({std::move(content)})}};
}

// Unsubscribing skips the access checks, so a session can still drop a tab that has closed or is
// no longer allowed. For a test run just the URI's form and the settings are checked; the run
// itself is not looked up.
asio::awaitable<RpcResult> subscribe(std::shared_ptr<McpServerState> state, std::uint64_t session_id, nlohmann::json params,
                                     bool add) {
    const nlohmann::json* uri = member(params, "uri");
    if (uri == nullptr || !uri->is_string()) co_return bad_params("the resource uri must be a string");
    const std::string text = uri->get<std::string>();
    if (add) {
        if (test_records::test_run_id_in_uri(text)) {
            if (!test_runs_on(state->host->settings_snapshot())) co_return bad_params("test runs are turned off by the user");
        } else {
            auto tab = co_await readable_errors_tab(*state, text);
            if (!tab) co_return std::unexpected(std::move(tab.error()));
        }
    }
    // Taken after the last co_await, as a mutex held over a suspension could be released on
    // another thread. The session is looked up here because it may have ended during the tab
    // check.
    const std::lock_guard lock(state->sessions_mutex);
    const auto it = state->sessions.find(session_id);
    // A session that is gone gets a plain success, and nothing is stored.
    if (it == state->sessions.end()) co_return nlohmann::json::object();
    auto& subscriptions = it->second.subscriptions;
    if (!add) {
        // Subscriptions are matched by exact URI text; removing one that is not held also
        // succeeds.
        subscriptions.erase(text);
    } else if (!subscriptions.contains(text)) {
        // Refused out loud: an agent told "subscribed" would wait for notices that never come.
        if (subscriptions.size() >= max_subscriptions)
            co_return bad_params(fmt::format("too many subscriptions: a session can hold at most {}", max_subscriptions));
        subscriptions.insert(text);
    }
    co_return nlohmann::json::object();
}

}  // namespace

// Parameters are taken by value so that the coroutine frame owns them across suspensions. Params
// is moved only in a branch that returns, so the comparisons further down never see it emptied.
asio::awaitable<RpcResult> handle_mcp_request(std::shared_ptr<McpServerState> state, std::uint64_t session_id,
                                              std::string method, nlohmann::json params, RequestContext context) {
    // A stateless request has no ping, and it is refused subscriptions below in the same way, as a
    // method that does not exist.
    if (method == "ping") co_return context.stateless ? not_found(method) : RpcResult(nlohmann::json::object());
    if (method == "tools/list") co_return nlohmann::json{{"tools", list_allowed_tools(state->host->settings_snapshot())}};
    if (method == "tools/call") co_return co_await call_tool(state, session_id, std::move(params), context);
    if (method == "prompts/list") co_return nlohmann::json{{"prompts", list_prompts()}};
    if (method == "prompts/get") {
        const nlohmann::json* name = member(params, "name");
        if (name == nullptr || !name->is_string()) co_return bad_params("prompts/get needs the prompt name as a string");
        // May be null when the request has no arguments; build_prompt takes the pointer as it is,
        // and its errors become invalid_params.
        const nlohmann::json* arguments = member(params, "arguments");
        auto prompt = build_prompt(name->get_ref<const std::string&>(), arguments);
        if (!prompt) co_return bad_params(std::move(prompt.error().message));
        co_return std::move(*prompt);
    }
    if (method == "completion/complete") {
        // Valid but empty, so a client asking for completions gets no suggestions rather than an
        // error.
        co_return nlohmann::json{{"completion", {{"values", nlohmann::json::array()}, {"total", 0}, {"hasMore", false}}}};
    }
    if (method == "resources/templates/list") co_return nlohmann::json{{"resourceTemplates", nlohmann::json::array()}};
    if (method == "resources/list") co_return co_await list_resources(state);
    if (method == "resources/read") co_return co_await read_resource(state, std::move(params));
    if (method == "resources/subscribe" || method == "resources/unsubscribe") {
        if (context.stateless) co_return not_found(method);
        co_return co_await subscribe(state, session_id, std::move(params), method == "resources/subscribe");
    }
    // Everything else, the methods of features the server does not declare included.
    co_return not_found(method);
}

// The closure owns a reference to the state and each call copies it into the coroutine, so a
// request still running keeps the state alive after the handler is destroyed. The lambda is no
// coroutine itself, so no suspended code depends on its captures.
RequestHandler make_request_handler(std::shared_ptr<McpServerState> state, std::uint64_t session_id) {
    return [state = std::move(state), session_id](std::string method, nlohmann::json params, RequestContext context) {
        return handle_mcp_request(state, session_id, std::move(method), std::move(params), std::move(context));
    };
}

}  // namespace orvane::devmcp
