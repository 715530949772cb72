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

nlohmann::json tool_error_result(std::string text) {
    return {{"content", nlohmann::json::array({{{"type", "text"}, {"text", std::move(text)}}})}, {"isError", true}};
}

RpcResult call_tool(const McpServerState& state, const nlohmann::json& params) {
    const nlohmann::json* name = member(params, "name");
    if (name == nullptr || !name->is_string()) return bad_params("tools/call needs the tool name as a string");
    const nlohmann::json* arguments = member(params, "arguments");
    if (arguments != nullptr && !arguments->is_null() && !arguments->is_object()) {
        return bad_params("tools/call arguments must be an object");
    }
    std::string tab_id;
    if (const nlohmann::json* tab = arguments != nullptr ? member(*arguments, "tabId") : nullptr; tab && tab->is_string()) {
        tab_id = tab->get<std::string>();
    }
    // No tab is listed to agents yet, so every tab a call names is one the list does not hold.
    const auto allowed = check_tool_allowed(state.host->settings_snapshot(), name->get_ref<const std::string&>(), tab_id,
                                            std::nullopt);
    if (!allowed) return tool_error_result(tool_access_error_text(allowed.error()));
    return tool_error_result(fmt::format("Orvane cannot run the {} tool yet: this build has no tool runner", (*allowed)->name));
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
    if (method == "tools/call") co_return call_tool(*state, params);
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
