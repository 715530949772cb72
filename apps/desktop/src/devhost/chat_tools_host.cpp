#include "devhost/chat_tools_host.h"

#include <mutex>

namespace orvane::devhost {
namespace {

struct Slot {
    std::mutex mutex;
    std::weak_ptr<DevModeHost> owner;
    std::shared_ptr<devmcp::InProcessToolHost> tools;
};

// The chats' records must outlive every turn and command that reaches them without being handed
// the host, so the one in-process host is kept process-wide beside the published developer host.
Slot& slot() {
    static Slot instance;
    return instance;
}

}  // namespace

std::shared_ptr<devmcp::InProcessToolHost> inprocess_tool_host(const std::shared_ptr<DevModeHost>& host) {
    Slot& s = slot();
    const std::lock_guard lock(s.mutex);
    if (s.tools && s.owner.lock() == host) return s.tools;
    // The record of a host that is gone lists nothing.
    std::weak_ptr<DevModeHost> weak = host;
    devmcp::InProcessToolHost::ClientList clients{
        [weak](std::uint64_t id) {
            if (const auto locked = weak.lock()) locked->session_status().note_inprocess_client(id);
        },
        [weak](std::uint64_t id) {
            if (const auto locked = weak.lock()) locked->session_status().forget_inprocess_client(id);
        }};
    s.tools = std::make_shared<devmcp::InProcessToolHost>(host, host->audit_log_path(), std::move(clients));
    s.owner = host;
    return s.tools;
}

base::Result<std::shared_ptr<devmcp::InProcessToolHost>> devmcp_host() {
    const auto host = dev_mode_host();
    if (!host) return base::fail(base::ErrorCode::Unavailable, "Developer mode is not initialised yet");
    return inprocess_tool_host(host);
}

}  // namespace orvane::devhost
