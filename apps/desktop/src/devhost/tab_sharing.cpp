/*
 * Keeps the shared tab ids in a set under a mutex and decides which tabs agents see. The set
 * matters only in the narrowest scope; the wider ones go by the tab's kind.
 */
#include "devhost/tab_sharing.h"

#include "devhost/tab_access.h"

namespace orvane::devhost {

bool TabSharing::set(const std::string& tab_id, bool shared) {
    const std::lock_guard lock(m_mutex);
    // Sharing a tab twice, or unsharing one that is not shared, gives false.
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

// Must not hold the mutex itself, as contains() locks it and it is not recursive.
bool TabSharing::visible_to_agent(const std::string& tab_id, const devmcp::Settings& settings) const {
    if (!settings.enabled) return false;
    const auto label = lookup_tab_by_id(tab_id);
    if (!label) return false;
    const bool streaming = parse_tab_label(*label)->streaming;
    switch (settings.scope) {
        case devmcp::SharingScope::shared: return !streaming && contains(tab_id);
        case devmcp::SharingScope::browser: return !streaming;
        case devmcp::SharingScope::browser_and_streaming: return true;
    }
    return false;
}

}  // namespace orvane::devhost
