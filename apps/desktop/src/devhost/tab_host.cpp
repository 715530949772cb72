// The developer-mode host's changes that touch several roles: settings, sharing, opened and closed tabs.
#include "base/logging.h"
#include "base/runtime.h"
#include "capture/hub.h"
#include "devhost/host.h"
#include "devhost/kept_secrets.h"
#include "devhost/settings_file.h"

namespace orvane::devhost {

void DevModeHost::attach_tabs(std::shared_ptr<TabAccess> access, std::shared_ptr<engine::Transport> transport) {
    m_link->attach(std::move(access), std::move(transport));
}

base::Result<void> DevModeHost::set_tab_shared(const std::string& tab_id, bool shared) {
    if (!lookup_tab_by_id(tab_id)) return base::fail(base::ErrorCode::InvalidData, tab_id + " is not a tab");
    (void)m_sharing->set(tab_id, shared);
    m_scripts->install();
    notify_sessions_settings_changed();
    m_link->emit_to_main("devmcp:tab-shared", {{"tabId", tab_id}, {"shared", shared}});
    m_status->emit();
    return {};
}

void DevModeHost::notify_sessions_settings_changed() {
    // The tool list changes only with the settings, and apply_listener_state() announces that; what
    // changes here is which tabs' resources the sessions may read.
    base::spawn([](std::shared_ptr<DevModeHost> self) -> asio::awaitable<void> {
        const auto guard = co_await self->m_listener_mutex.lock();
        if (self->m_listener) devmcp::notify_sessions_resources_changed(*self->m_listener->state);
    }(shared_from_this()),
                "devmcp: sessions notified");
}

bool DevModeHost::tab_visible_to_agent(const std::string& tab_id) const {
    return m_sharing->visible_to_agent(tab_id, settings_snapshot());
}

void DevModeHost::on_tab_opened(const std::string& tab_id) {
    m_pages->on_tab_opened(tab_id);
    if (settings_snapshot().enabled || !m_scripts->watched_tabs().empty()) m_scripts->install();
    // A tab an agent opened is shared from the start: its resource is new to every session.
    if (tab_visible_to_agent(tab_id)) notify_sessions_settings_changed();
}

void DevModeHost::on_tab_closed(const std::string& tab_id) {
    m_pages->on_tab_closed(tab_id);
    // Snapshot baselines of the tab go with it, in every session.
    if (const auto state = m_status->live_state()) {
        std::vector<std::shared_ptr<devmcp::SessionContext>> contexts;
        {
            const std::lock_guard lock(state->sessions_mutex);
            for (const auto& [id, entry] : state->sessions) contexts.push_back(entry.tools);
        }
        for (const auto& context : contexts) context->forget_tab(tab_id);
    }
    m_scripts->on_tab_closed(tab_id);
    notify_sessions_settings_changed();
    const bool was_shared = m_sharing->set(tab_id, false);
    if (capture::CaptureHub* hub = capture_hub()) hub->feed().perf_store()->forget_tab(tab_id);
    // What scripts typed into the tab goes, and a restored tab's kept secrets no longer hold up its site.
    kept_tab_closed(tab_id);
    if (was_shared) m_status->emit();
}

asio::awaitable<base::Result<nlohmann::ordered_json>> DevModeHost::change_settings(devmcp::Settings settings) {
    auto save = [path = m_paths.settings_path, settings] { return save_settings(path, settings); };
    auto saved = co_await base::run_blocking(std::move(save));
    if (!saved) co_return std::unexpected(saved.error());
    m_settings->set(settings);
    co_await apply_listener_state();
    m_scripts->install();
    notify_sessions_settings_changed();
    base::log::logger("orvane_desktop::devmcp")
        ->info("devmcp: settings changed{}", base::log::fields({{"enabled", settings.enabled ? "true" : "false", false},
                                                               {"scope", std::string(devmcp::to_string(settings.scope))}}));
    m_status->emit();
    co_return m_status->build();
}

asio::awaitable<base::Result<void>> DevModeHost::disconnect_all() {
    {
        const auto guard = co_await m_listener_mutex.lock();
        if (m_listener) {
            auto state = m_listener->state;
            auto rotate = [state] { return devmcp::rotate_token(*state); };
            auto rotated = co_await base::run_blocking(std::move(rotate));
            if (!rotated) co_return base::fail(base::ErrorCode::Io, rotated.error().text());
        }
    }
    m_status->forget_sessions();
    m_status->emit();
    co_return base::Result<void>{};
}

}  // namespace orvane::devhost
