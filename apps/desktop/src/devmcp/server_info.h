#pragma once
#include <string_view>

#include "devmcp/mcp_peer.h"

namespace orvane::devmcp {

// The name, version and instructions every MCP session receives when it initialises.
ServerInfo server_info();

// The instructions text alone.
std::string_view server_instructions();

}  // namespace orvane::devmcp
