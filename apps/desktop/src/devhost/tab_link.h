#pragma once
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "devhost/tab_access.h"
#include "engine/transport.h"

namespace orvane::devhost {

// Where the developer-mode host finds the tab webviews, the engine that drives them and the main
// window. Attached once the shell is up; until then there are no tabs. Any thread; its lock is a leaf.
class TabLink {
public:
    void attach(std::shared_ptr<TabAccess> access, std::shared_ptr<engine::Transport> transport);
    std::shared_ptr<TabAccess> access() const;
    std::shared_ptr<engine::Transport> transport() const;
    // The tab's webview, or the refusal of a tab that is not there (test_runner::tab_unavailable_text).
    base::Result<engine::WebviewHandle> webview(const std::string& tab_id) const;
    // Dropped while no window is attached.
    void emit_to_main(std::string event, nlohmann::ordered_json payload) const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<TabAccess> m_access;
    std::shared_ptr<engine::Transport> m_transport;
};

}  // namespace orvane::devhost
