// The developer-mode host's tab hooks: sharing, opened and closed tabs, the drawer's show request.
#include "base/runtime.h"
#include "devhost/host.h"

namespace orvane::devhost {

void DevModeHost::attach_tabs(std::shared_ptr<TabAccess> access, std::shared_ptr<engine::Transport> transport) {
    m_link->attach(std::move(access), std::move(transport));
}

base::Result<void> DevModeHost::set_tab_shared(const std::string& tab_id, bool shared) {
    if (!lookup_tab_by_id(tab_id)) return base::fail(base::ErrorCode::InvalidData, tab_id + " is not a tab");
    (void)m_sharing.set(tab_id, shared);
    install_page_scripts();
    notify_sessions_settings_changed();
    emit_to_main("devmcp:tab-shared", {{"tabId", tab_id}, {"shared", shared}});
    emit_devmcp_status();
    return {};
}

void DevModeHost::notify_sessions_settings_changed() {
    base::spawn([](std::shared_ptr<DevModeHost> self) -> asio::awaitable<void> {
        const auto guard = co_await self->m_listener_mutex.lock();
        if (self->m_listener) devmcp::notify_sessions_tools_changed(*self->m_listener->state);
    }(shared_from_this()),
                "devmcp: sessions notified");
}

bool DevModeHost::is_shared_tab(const std::string& tab_id) const { return m_sharing.contains(tab_id); }

std::vector<std::string> DevModeHost::shared_tabs() const { return m_sharing.list(); }

bool DevModeHost::tab_visible_to_agent(const std::string& tab_id) const {
    const devmcp::Settings settings = settings_snapshot();
    if (!settings.enabled) return false;
    const auto label = lookup_tab_by_id(tab_id);
    if (!label) return false;
    const bool streaming = parse_tab_label(*label)->streaming;
    switch (settings.scope) {
        case devmcp::SharingScope::shared: return !streaming && is_shared_tab(tab_id);
        case devmcp::SharingScope::browser: return !streaming;
        case devmcp::SharingScope::browser_and_streaming: return true;
    }
    return false;
}

void DevModeHost::on_tab_opened(const std::string& tab_id) {
    m_pages.on_tab_opened(tab_id);
    if (settings_snapshot().enabled || !watched_tabs().empty()) install_page_scripts();
}

void DevModeHost::on_tab_closed(const std::string& tab_id) {
    m_pages.on_tab_closed(tab_id);
    // Snapshot baselines of the tab go with it, in every session.
    if (const auto state = live_state()) {
        std::vector<std::shared_ptr<devmcp::SessionContext>> contexts;
        {
            const std::lock_guard lock(state->sessions_mutex);
            for (const auto& [id, entry] : state->sessions) contexts.push_back(entry.tools);
        }
        for (const auto& context : contexts) context->forget_tab(tab_id);
    }
    {
        const std::lock_guard lock(m_watched_mutex);
        m_watched_tabs.erase(tab_id);
    }
    CaptureScripts capture;
    {
        const std::lock_guard lock(m_capture_mutex);
        capture = m_capture_scripts;
    }
    if (capture.forget_tab) capture.forget_tab(tab_id);
    {
        const std::lock_guard lock(m_installs_mutex);
        m_capture_installs.erase(tab_id);
        m_installs_pending.erase(tab_id);
    }
    notify_sessions_settings_changed();
    const bool was_shared = m_sharing.set(tab_id, false);
    forget_tab_perf(tab_id);
    if (was_shared) emit_devmcp_status();
}

void DevModeHost::emit_to_main(std::string event, nlohmann::ordered_json payload) const {
    m_link->emit_to_main(std::move(event), std::move(payload));
}

base::Result<engine::WebviewHandle> DevModeHost::tab_webview(const std::string& tab_id) const {
    return m_link->webview(tab_id);
}

base::Result<void> DevModeHost::show_devtools(const nlohmann::ordered_json& payload) {
    const std::shared_ptr<TabAccess> access = m_link->access();
    if (!access) return base::fail(base::ErrorCode::Unavailable, "could not reach Orvane's window: it is not open");
    auto sent = access->emit_to_main("devmcp:devtools-show", payload);
    if (!sent) return base::fail(sent.error().code, "could not reach Orvane's window: " + sent.error().message);
    return {};
}

}  // namespace orvane::devhost
