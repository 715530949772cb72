#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "devmcp/protocol/mcp_peer.h"
#include "devmcp/server_state.h"

namespace orvane::devmcp {

// Serves one MCP request of one session: the method table of the developer-mode server. Reads the
// settings through one snapshot per request and holds no lock across a wait.
asio::awaitable<RpcResult> handle_mcp_request(std::shared_ptr<McpServerState> state, std::uint64_t session_id,
                                              std::string method, nlohmann::json params, RequestContext context);

// The handler bound to one session, as the connection takes it.
RequestHandler make_request_handler(std::shared_ptr<McpServerState> state, std::uint64_t session_id);

}  // namespace orvane::devmcp
