#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/oneshot.h"
#include "devhost/tab_link.h"
#include "devhost/tab_sharing.h"
#include "devmcp/tool_host.h"

namespace orvane::devhost {

// The tabs as tools reach them (the developer-mode host's tab-pages role): the tab list, one tab's
// page operations and state, navigation, native input, screenshots, page marks, and tabs opened at
// an agent's request. Owned by the host and living as long as it; any thread. Its two locks are
// leaves.
class HostTabPages final : public devmcp::TabPages {
public:
    // `shared_tabs_changed` runs, with no lock held, once a tab an agent asked for opened shared.
    HostTabPages(std::shared_ptr<const TabLink> link, std::shared_ptr<TabSharing> sharing,
                 std::function<void()> shared_tabs_changed);

    asio::awaitable<std::vector<devmcp::TabInfo>> list_tab_infos() override;
    asio::awaitable<std::optional<devmcp::TabInfo>> find_tab_info(std::string tab_id) override;
    asio::awaitable<std::optional<std::string>> tab_title(std::string tab_id) override;
    asio::awaitable<base::Result<std::pair<std::string, bool>>> tab_page_state(std::string tab_id) override;
    asio::awaitable<std::optional<std::string>> load_failure(std::string tab_id) override;
    asio::awaitable<base::Result<std::string>> run_page_op(std::string tab_id, std::string op, std::string args_json,
                                                           std::chrono::milliseconds limit) override;
    asio::awaitable<base::Result<std::pair<nlohmann::json, bool>>> derive_page_record(std::string url,
                                                                                      std::string html) override;
    void remember_tab_action(const std::string& tab_id, const std::string& url, const std::string& doc) override;
    std::optional<devmcp::PageMark> remembered_tab_action(const std::string& tab_id) override;
    asio::awaitable<base::Result<std::uint64_t>> navigate_tab(std::string tab_id, devmcp::NavigationKind kind,
                                                              std::string url) override;
    std::uint64_t last_navigation(const std::string& tab_id) override;
    asio::awaitable<base::Result<std::string>> open_tab(std::string url) override;
    asio::awaitable<base::Result<std::string>> open_tab_for_chat(std::string url, std::string chat_id) override;
    asio::awaitable<base::Result<bool>> send_native_input(std::string tab_id, devmcp::NativeInput input) override;
    asio::awaitable<base::Result<std::vector<std::uint8_t>>> screenshot(std::string tab_id, bool full_page) override;
    asio::awaitable<devmcp::RestoredTabSecrets> wait_for_restored_tab_secrets(
        std::chrono::milliseconds limit, std::optional<std::string> tab_id, std::optional<std::string> url) override;

    // The tab owner's hooks: a tab an agent waits for has opened; a closed tab's waits and marks go.
    void on_tab_opened(const std::string& tab_id);
    void on_tab_closed(const std::string& tab_id);

private:
    // Asks the UI for a new tab and waits for it; a tab for a chat is not shared with coding agents.
    asio::awaitable<base::Result<std::string>> request_open_tab(std::string url, std::optional<std::string> owner_chat);

    const std::shared_ptr<const TabLink> m_link;
    const std::shared_ptr<TabSharing> m_sharing;
    const std::function<void()> m_shared_tabs_changed;

    std::mutex m_pending_mutex;
    std::map<std::string, base::OneshotSender<bool>> m_pending_opens;
    // The page before each tab's last action, for wait_for(navigation), and the number of the last
    // navigation issued to each tab.
    std::mutex m_marks_mutex;
    std::map<std::string, devmcp::PageMark> m_tab_marks;
    std::map<std::string, std::uint64_t> m_navigations;
};

}  // namespace orvane::devhost
