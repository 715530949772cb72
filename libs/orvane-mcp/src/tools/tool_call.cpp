// The pieces of one tool call: its session's memory, its arguments, and running its tool's body.
#include <algorithm>

#include <fmt/format.h>

#include "devmcp/tools.h"

namespace orvane::devmcp {

// Reads a non-negative integer. An unsigned value above INT64_MAX is capped to it; -1, 3.0 and "3"
// all give nullopt, so callers cannot tell them from an absent key.
std::optional<std::int64_t> count_arg(const nlohmann::json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX));
    const auto value = it->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return value;
}

std::optional<std::string> string_arg(const nlohmann::json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<TabState> tab_state_of(const std::optional<TabInfo>& tab) {
    if (!tab) return std::nullopt;
    return TabState{tab->kind == TabKind::streaming, tab->shared};
}

// After this the next snapshot_diff of the tab finds no baseline and answers with a full snapshot.
void SessionContext::forget_tab(const std::string& tab_id) {
    const std::lock_guard lock(mutex);
    snapshot_baselines.erase(tab_id);
}

// The call is taken by value: the coroutine frame owns it, so the reference given to the body
// stays valid until the body finishes.
asio::awaitable<ToolOutcome> dispatch_tool_call(ToolCall call) {
    const ToolBody body = call.tool.body;
    if (body == nullptr) co_return std::unexpected(fmt::format("{} is not implemented", call.tool.name));
    co_return co_await body(call);
}

}  // namespace orvane::devmcp
