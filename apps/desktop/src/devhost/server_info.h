#pragma once
#include <string_view>

#include "devmcp/protocol/mcp_peer.h"

namespace orvane::devhost {

// The name, version and instructions every MCP session receives when it initialises.
devmcp::ServerInfo server_info();

// The instructions text alone.
std::string_view server_instructions();

}  // namespace orvane::devhost
