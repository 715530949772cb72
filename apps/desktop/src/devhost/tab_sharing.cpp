#include "devhost/tab_sharing.h"

namespace orvane::devhost {

bool TabSharing::set(const std::string& tab_id, bool shared) {
    const std::lock_guard lock(m_mutex);
    return shared ? m_tabs.insert(tab_id).second : m_tabs.erase(tab_id) > 0;
}

bool TabSharing::contains(const std::string& tab_id) const {
    const std::lock_guard lock(m_mutex);
    return m_tabs.contains(tab_id);
}

std::vector<std::string> TabSharing::list() const {
    const std::lock_guard lock(m_mutex);
    return {m_tabs.begin(), m_tabs.end()};
}

}  // namespace orvane::devhost
