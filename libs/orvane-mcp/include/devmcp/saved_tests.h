#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "devmcp/tools.h"
#include "projects/resolution.h"
#include "test_records/catalogue.h"

namespace orvane::devmcp {

// The saved test a tool call names by its `id` and optional `project` arguments: the known projects of
// the calling session, the chosen one when `project` is given, then the lookup on the blocking pool.
// `known` receives the known projects when given.
asio::awaitable<std::expected<test_records::FoundSavedTest, std::string>> get_saved_test(
    ToolHost& host, std::uint64_t session_id, const nlohmann::json& args,
    std::vector<projects::KnownProject>* known = nullptr);

// The project a call picks among the known ones (none when nothing is known or asked for), picked
// on the blocking pool (it reads the projects' configurations).
asio::awaitable<std::expected<std::optional<projects::KnownProject>, std::string>> pick_known_project(
    std::vector<projects::KnownProject> known, std::optional<std::string> wanted);

// The roots of the known projects, in their order.
std::vector<std::filesystem::path> project_roots_of(const std::vector<projects::KnownProject>& known);

// One saved test as a line of test_list's text: the id, " [temporary]", " [readOnly]", the name, then
// " · " and the ticket, " · env " and the env, " · credentials " and the names, each when present.
std::string format_saved_test_line(const test_records::SavedTestEntry& entry);

asio::awaitable<ToolOutcome> tool_test_save(ToolCall& call);
asio::awaitable<ToolOutcome> tool_test_list(ToolCall& call);
asio::awaitable<ToolOutcome> tool_test_get(ToolCall& call);
asio::awaitable<ToolOutcome> tool_test_delete(ToolCall& call);
asio::awaitable<ToolOutcome> tool_test_history(ToolCall& call);

}  // namespace orvane::devmcp
