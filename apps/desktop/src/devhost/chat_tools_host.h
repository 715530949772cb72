#pragma once
#include <memory>

#include "base/result.h"
#include "devhost/host.h"
#include "devmcp/chat_bridge.h"

namespace orvane::devhost {

// The in-process tool host of a developer-mode host: where browser chats reach the page tools. One
// per host, built on first use and kept as long as the host is the published one.
std::shared_ptr<devmcp::InProcessToolHost> inprocess_tool_host(const std::shared_ptr<DevModeHost>& host);

// The published host's in-process tool host, or "Developer mode is not initialised yet".
base::Result<std::shared_ptr<devmcp::InProcessToolHost>> devmcp_host();

}  // namespace orvane::devhost
