/*
 * Guards two shared pointers with one mutex and hands out copies, so a caller can go on using what
 * it fetched even if attach replaces it meanwhile.
 */
#include "devhost/tab_link.h"

#include "test_runner/host.h"

namespace orvane::devhost {

void TabLink::attach(std::shared_ptr<TabAccess> access, std::shared_ptr<engine::Transport> transport) {
    const std::lock_guard lock(m_mutex);
    m_access = std::move(access);
    m_transport = std::move(transport);
}

std::shared_ptr<TabAccess> TabLink::access() const {
    const std::lock_guard lock(m_mutex);
    return m_access;
}

std::shared_ptr<engine::Transport> TabLink::transport() const {
    const std::lock_guard lock(m_mutex);
    return m_transport;
}

base::Result<engine::WebviewHandle> TabLink::webview(const std::string& tab_id) const {
    // Looked up before the lock is taken, so that no other code runs under it.
    const auto label = lookup_tab_by_id(tab_id);
    const std::lock_guard lock(m_mutex);
    if (!label || !m_transport) {
        return test_runner::tab_unavailable(tab_id);
    }
    return engine::WebviewHandle{m_transport, *label};
}

void TabLink::emit_to_main(std::string event, nlohmann::ordered_json payload) const {
    // access() has released the lock by the time it returns, so the window is called with none
    // held.
    if (const auto window = access()) (void)window->emit_to_main(std::move(event), std::move(payload));
}

}  // namespace orvane::devhost
