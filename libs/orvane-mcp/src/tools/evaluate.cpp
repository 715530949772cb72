// evaluate and screenshot: reads of a tab that the structured tools do not cover.
#include <fmt/format.h>

#include "devmcp/page_call.h"
#include "devmcp/tools.h"

namespace orvane::devmcp {

asio::awaitable<ToolOutcome> tool_evaluate(ToolCall& call) {
    const auto it = call.arguments.find("expression");
    if (it == call.arguments.end() || !it->is_string()) co_return std::unexpected("missing string argument `expression`");
    const std::string& expression = it->get_ref<const std::string&>();
    // The limit counts bytes, not characters, and a string of exactly 100000 bytes still passes.
    if (expression.size() > 100000) co_return std::unexpected("expression longer than 100000 bytes");
    nlohmann::json request = nlohmann::json::object();
    request["expression"] = expression;
    auto answer = co_await call_page_library(call.pages, call.tab_id, "evaluate", request, std::chrono::seconds(10));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    nlohmann::ordered_json result;
    // Without a `result` member, `result` stays null and the tool reports the text `null` instead
    // of an error.
    if (answer->is_object() && answer->contains("result")) result = (*answer)["result"];
    // Members in byte order at every level, as every object a tool builds.
    const nlohmann::json value(result);
    // With the `replace` handler, invalid UTF-8 in a page string becomes U+FFFD; the default
    // handler would make `dump` throw.
    co_return TextOutput{fmt::format("the value of an expression evaluated in tab {}", call.tab_id),
                         value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), ""};
}

asio::awaitable<ToolOutcome> tool_screenshot(ToolCall& call) {
    const auto it = call.arguments.find("fullPage");
    // Only the JSON boolean true asks for the full page. A missing argument, the string "true" or
    // the number 1 all count as false.
    const bool full_page = it != call.arguments.end() && *it == true;
    auto png = co_await call.pages.screenshot(call.tab_id, full_page);
    if (!png) co_return std::unexpected(std::move(png.error().message));
    co_return ImageOutput{std::move(*png)};
}

}  // namespace orvane::devmcp
