#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "engine/attach.h"
#include "engine/transport.h"

namespace orvane::engine {

// Where a script runs: the page's own world (where the capture script lives) or the isolated
// world of the page library, which the page cannot see.
enum class World { Page, Isolated };

inline constexpr std::string_view isolated_world_name = "orvane-devmcp";

// A named argument of a page script. Values always reach the page as strings; callers that need
// structure pass JSON text and parse it in the page.
struct NamedArg {
    std::string name;
    std::string value;
};

// A JavaScript parameter name: ASCII letters, digits, "_" and "$", not starting with a digit, and
// none of the few reserved words a caller could plausibly pick.
bool is_js_param_name(std::string_view name);
// "async function(a, b) {\n" + body + "\n}", or "not a JS parameter name: " + the quoted name.
base::Result<std::string> function_source(std::span<const NamedArg> args, std::string_view body);
// The values as JSON string literals joined by ", ".
std::string inline_arguments(std::span<const NamedArg> args);
// [{"value": v}, ...] in the caller's order.
nlohmann::json call_arguments(std::span<const NamedArg> args);

base::Result<MethodCall> evaluate_params(std::string_view body, std::span<const NamedArg> args);
base::Result<MethodCall> call_function_on_params(std::int64_t context_id, std::string_view body,
                                                 std::span<const NamedArg> args);
MethodCall isolated_world_params(std::string frame_id);

// The main frame's id in a "Page.getFrameTree" reply.
std::optional<std::string> main_frame_id(const nlohmann::json& frame_tree);
// Reads an evaluation reply: the thrown exception's text (at most 500 characters) as the error,
// else the result when it is a string, else nothing.
base::Result<std::optional<std::string>> page_threw_text(const nlohmann::json& reply);
// The web engine's ways of saying an execution context is gone.
bool is_stale_context_error(std::string_view error);

// The isolated world's context id: the cached one, else a new world in the main frame.
asio::awaitable<base::Result<std::int64_t>> isolated_world_context(CdpPage page);

// Runs "async function(<names>) {<body>}" with the argument values in the chosen world and answers
// its result when that is a string. In the isolated world a stale context is retried exactly once
// with a new world. No time limit of its own.
asio::awaitable<base::Result<std::optional<std::string>>> call_in_world(CdpPage page, std::string body,
                                                                        std::vector<NamedArg> args, World world);

// call_in_world after attaching the tab, all within `limit`.
asio::awaitable<base::Result<std::optional<std::string>>> engine_eval(WebviewHandle webview,
                                                                      std::chrono::milliseconds limit, World world,
                                                                      std::string body, std::vector<NamedArg> args);

// engine_eval of `body`, and when that answers nothing, of `fallback` once, both sends within the one
// `limit`: a caller whose short call may meet a document that lacks what it calls sends the whole
// source along the second time, and its time-out is the engine's own.
asio::awaitable<base::Result<std::optional<std::string>>> engine_eval_with_fallback(WebviewHandle webview,
                                                                                    std::chrono::milliseconds limit,
                                                                                    World world, std::string body,
                                                                                    std::string fallback,
                                                                                    std::vector<NamedArg> args);

}  // namespace orvane::engine
