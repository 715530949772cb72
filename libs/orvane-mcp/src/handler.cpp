#include "devmcp/handler.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "devmcp/catalogue.h"
#include "devmcp/prompts.h"

namespace orvane::devmcp {
namespace {

constexpr int method_not_found = -32601;
constexpr int invalid_params = -32602;

RpcResult not_found(std::string_view method) { return std::unexpected(RpcError{method_not_found, std::string(method)}); }

RpcResult bad_params(std::string message) { return std::unexpected(RpcError{invalid_params, std::move(message)}); }

const nlohmann::json* member(const nlohmann::json& params, std::string_view key) {
    if (!params.is_object()) return nullptr;
    const auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
}

asio::awaitable<RpcResult> call_tool(std::shared_ptr<McpServerState> state, std::uint64_t session_id,
                                     nlohmann::json params) {
    const nlohmann::json* name = member(params, "name");
    if (name == nullptr || !name->is_string()) co_return bad_params("tools/call needs the tool name as a string");
    const nlohmann::json* arguments = member(params, "arguments");
    if (arguments != nullptr && !arguments->is_null() && !arguments->is_object()) {
        co_return bad_params("tools/call arguments must be an object");
    }
    const std::string tool_name = name->get<std::string>();
    std::optional<std::string> named_tab;
    if (const nlohmann::json* tab = arguments != nullptr ? member(*arguments, "tabId") : nullptr; tab && tab->is_string()) {
        named_tab = tab->get<std::string>();
    }
    const std::string tab_id = named_tab.value_or("");
    const Settings settings = state->host->settings_snapshot();
    std::vector<TabInfo> tabs = co_await state->host->list_tab_infos();
    const std::optional<TabInfo> tab = find_listed_tab(tabs, named_tab);
    const auto allowed = check_tool_allowed(settings, tool_name, tab_id, tab_state_of(tab));
    ToolOutcome outcome = std::unexpected(std::string());
    if (!allowed) {
        outcome = std::unexpected(tool_access_error_text(allowed.error()));
    } else {
        std::shared_ptr<SessionContext> context;
        {
            const std::lock_guard lock(state->sessions_mutex);
            if (const auto it = state->sessions.find(session_id); it != state->sessions.end()) context = it->second.tools;
        }
        if (!context) context = std::make_shared<SessionContext>();
        context->session_id = session_id;
        // Named first: g++ 12 destroys a temporary built inside a co_await expression twice.
        ToolCall tool_call{*state->host, *context, **allowed, tab_id, tab, std::move(tabs), settings,
                           arguments != nullptr && arguments->is_object() ? *arguments : nlohmann::json::object()};
        auto running = dispatch_tool_call(std::move(tool_call));
        outcome = co_await std::move(running);
    }
    std::optional<std::string> error;
    if (!outcome) {
        error = outcome.error();
    } else if (const auto* failure = std::get_if<FailureOutput>(&*outcome)) {
        error = failure->message;
    }
    state->host->record_activity(session_id, tool_name, named_tab, error);
    auto [content, is_error] = tool_output_content(outcome);
    co_return nlohmann::json{{"content", nlohmann::json::parse(content.dump())}, {"isError", is_error}};
}

RpcResult subscribe(McpServerState& state, std::uint64_t session_id, const nlohmann::json& params, bool add) {
    const nlohmann::json* uri = member(params, "uri");
    if (uri == nullptr || !uri->is_string()) return bad_params("the resource uri must be a string");
    const std::string& text = uri->get_ref<const std::string&>();
    if (add) {
        // Nothing is listed or readable yet, so there is nothing to subscribe to.
        return bad_params("unknown resource " + sanitize_client_text(text, 120));
    }
    const std::lock_guard lock(state.sessions_mutex);
    if (const auto it = state.sessions.find(session_id); it != state.sessions.end()) it->second.subscriptions.erase(text);
    return nlohmann::json::object();
}

}  // namespace

asio::awaitable<RpcResult> handle_mcp_request(std::shared_ptr<McpServerState> state, std::uint64_t session_id,
                                              std::string method, nlohmann::json params, RequestContext context) {
    if (method == "ping") co_return context.stateless ? not_found(method) : RpcResult(nlohmann::json::object());
    if (method == "tools/list") co_return nlohmann::json{{"tools", list_allowed_tools(state->host->settings_snapshot())}};
    if (method == "tools/call") co_return co_await call_tool(state, session_id, std::move(params));
    if (method == "prompts/list") co_return nlohmann::json{{"prompts", list_prompts()}};
    if (method == "prompts/get") {
        const nlohmann::json* name = member(params, "name");
        if (name == nullptr || !name->is_string()) co_return bad_params("prompts/get needs the prompt name as a string");
        const nlohmann::json* arguments = member(params, "arguments");
        auto prompt = build_prompt(name->get_ref<const std::string&>(), arguments);
        if (!prompt) co_return bad_params(std::move(prompt.error().message));
        co_return std::move(*prompt);
    }
    if (method == "completion/complete") {
        co_return nlohmann::json{{"completion", {{"values", nlohmann::json::array()}, {"total", 0}, {"hasMore", false}}}};
    }
    if (method == "resources/templates/list") co_return nlohmann::json{{"resourceTemplates", nlohmann::json::array()}};
    // Tab errors and test runs are the only resources, and neither can be listed yet.
    if (method == "resources/list") co_return nlohmann::json{{"resources", nlohmann::json::array()}};
    if (method == "resources/read") {
        const nlohmann::json* uri = member(params, "uri");
        if (uri == nullptr || !uri->is_string()) co_return bad_params("the resource uri must be a string");
        co_return bad_params("unknown resource " + sanitize_client_text(uri->get_ref<const std::string&>(), 120));
    }
    if (method == "resources/subscribe" || method == "resources/unsubscribe") {
        if (context.stateless) co_return not_found(method);
        co_return subscribe(*state, session_id, params, method == "resources/subscribe");
    }
    // Everything else, the methods of features the server does not declare included.
    co_return not_found(method);
}

RequestHandler make_request_handler(std::shared_ptr<McpServerState> state, std::uint64_t session_id) {
    return [state = std::move(state), session_id](std::string method, nlohmann::json params, RequestContext context) {
        return handle_mcp_request(state, session_id, std::move(method), std::move(params), std::move(context));
    };
}

}  // namespace orvane::devmcp
