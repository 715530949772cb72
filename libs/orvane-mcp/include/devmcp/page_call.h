#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "devmcp/tool_host.h"

namespace orvane::devmcp {

// The page library's text (opens with "/*orvane-devmcp:agent*/"); defines __orvaneDev when absent.
std::string_view page_library_source();
// The library, a line feed and "return await globalThis.__orvaneDev.call(op, args);".
const std::string& page_op_call_source();

// Control characters (tab and line feed too unless `keep_breaks`), zero-width and direction marks
// removed; at most `max_chars` characters kept, "…" appended when more followed.
std::string sanitize_page_text(std::string_view text, std::size_t max_chars, bool keep_breaks);

// Wraps page-derived text in a block that declares it untrusted, under a fresh random marker; the
// marker word inside the text is written with a zero, so the text cannot open or close a block.
std::string fence_untrusted(std::string_view label, std::string_view text);
// Whether a line (trimmed) is the opening sentence or a marker line of such a block.
bool is_fence_line(std::string_view line);

// Reads a page-library reply {ok, value} / {ok, error}.
std::expected<nlohmann::ordered_json, std::string> parse_page_op_result(std::string_view reply);

// One page-library operation with the reply parsed; page-quoting errors come back fenced.
asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> call_page_library(ToolHost& host, std::string tab_id,
                                                                               std::string op, nlohmann::json args,
                                                                               std::chrono::milliseconds limit);

}  // namespace orvane::devmcp
