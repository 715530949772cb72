#pragma once
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devmcp/settings.h"

namespace orvane::devhost {

// The tabs the user shares with coding agents (a chat's own tab is not among them). Any thread; its
// lock is a leaf.
class TabSharing {
public:
    // Whether the set changed.
    bool set(const std::string& tab_id, bool shared);
    bool contains(const std::string& tab_id) const;
    // In byte order.
    std::vector<std::string> list() const;
    // Whether agents may see the tab under these settings: developer mode on, and the tab open and
    // within the sharing scope.
    bool visible_to_agent(const std::string& tab_id, const devmcp::Settings& settings) const;

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_tabs;
};

}  // namespace orvane::devhost
