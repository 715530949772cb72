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
// The call alone, for a world that has the library already: it answers null (no text) where the
// library is missing, which the library's own calls never do, and then the caller sends
// page_op_call_source(). Saves compiling the whole library on every call.
std::string_view page_op_installed_call_source();

// One page-library operation with the reply parsed; page-quoting errors come back fenced.
asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> call_page_library(TabPages& pages, std::string tab_id,
                                                                               std::string op, nlohmann::json args,
                                                                               std::chrono::milliseconds limit);

}  // namespace orvane::devmcp
