// Page scripts per tab: the capture script in the page's world and the page library in the isolated
// world, kept in line with the settings, the shared and the watched tabs.
#include <algorithm>

#include "base/logging.h"
#include "base/runtime.h"
#include "devhost/host.h"
#include "devmcp/page_call.h"
#include "engine/evaluate.h"
#include "engine/scripts.h"

namespace orvane::devhost {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view configure_snippet =
    "const d = Object.getOwnPropertyDescriptor(window, key); if (d && d.value && typeof d.value.configure === "
    "'function') { d.value.configure(JSON.parse(cfg)); return true; } return false;";

enum class CaptureMode { full, light, remove };

struct Decision {
    CaptureMode mode = CaptureMode::remove;
    CaptureInstall config;
};

Decision decide(const devmcp::Settings& settings, bool streaming, bool shared, bool watched) {
    const std::uint32_t slow = std::clamp<std::uint32_t>(settings.slowApiMs, 100, 120000);
    const bool network = settings.groups.network;
    auto full = [&](bool bodies) { return Decision{CaptureMode::full, {slow, bodies, true}}; };
    if (!settings.enabled) return !streaming && watched ? full(true) : Decision{};
    switch (settings.scope) {
        case devmcp::SharingScope::shared:
            if (streaming) return {};
            if (shared) return full(watched || network);
            if (watched) return full(true);
            return {CaptureMode::light, {slow, false, false}};
        case devmcp::SharingScope::browser:
            return streaming ? Decision{} : full(watched || network);
        case devmcp::SharingScope::browser_and_streaming: return full(watched || network);
    }
    return {};
}

// Runs one body in the page's own world; what it answers does not matter.
void eval_in_page(engine::WebviewHandle webview, std::string body, std::vector<engine::NamedArg> args) {
    base::spawn([](engine::WebviewHandle webview, std::string body, std::vector<engine::NamedArg> args)
                    -> asio::awaitable<void> {
        (void)co_await engine::engine_eval(std::move(webview), 3000ms, engine::World::Page, std::move(body),
                                           std::move(args));
    }(std::move(webview), std::move(body), std::move(args)),
                "devmcp: capture configuration");
}

}  // namespace

void DevModeHost::set_capture_scripts(CaptureScripts scripts) {
    {
        const std::lock_guard lock(m_capture_mutex);
        m_capture_scripts = std::move(scripts);
    }
    install_page_scripts();
}

std::map<std::string, CaptureInstall> DevModeHost::capture_installs() const {
    const std::lock_guard lock(m_installs_mutex);
    return m_capture_installs;
}

void DevModeHost::set_tab_watched(const std::string& tab_id, bool watched) {
    {
        const std::lock_guard lock(m_watched_mutex);
        if (watched) {
            m_watched_tabs.insert(tab_id);
        } else {
            m_watched_tabs.erase(tab_id);
        }
    }
    install_page_scripts();
}

std::set<std::string> DevModeHost::watched_tabs() const {
    const std::lock_guard lock(m_watched_mutex);
    return m_watched_tabs;
}

void DevModeHost::install_page_scripts() {
    base::spawn([](std::shared_ptr<DevModeHost> self) -> asio::awaitable<void> {
        std::shared_ptr<TabAccess> access;
        {
            const std::lock_guard lock(self->m_tabs_mutex);
            access = self->m_tab_access;
        }
        if (!access) co_return;
        const devmcp::Settings settings = self->settings_snapshot();
        std::vector<std::pair<TabLabel, std::string>> tabs;
        for (auto& label : co_await access->labels()) {
            if (auto parsed = parse_tab_label(label)) tabs.emplace_back(std::move(*parsed), std::move(label));
        }
        {
            // Records of tabs whose webviews are gone: nothing to remove from them.
            const std::lock_guard lock(self->m_installs_mutex);
            auto gone = [&](const auto& entry) {
                return std::ranges::none_of(tabs, [&](const auto& t) { return t.first.tab_id == entry.first; });
            };
            std::erase_if(self->m_capture_installs, gone);
            std::erase_if(self->m_installs_pending, gone);
        }
        const auto watched = self->watched_tabs();
        for (const auto& [tab, label] : tabs) {
            const bool is_watched = !tab.streaming && watched.contains(tab.tab_id);
            const Decision decision = decide(settings, tab.streaming, self->is_shared_tab(tab.tab_id), is_watched);
            std::optional<CaptureInstall> record;
            std::optional<CaptureInstall> pending;
            {
                const std::lock_guard lock(self->m_installs_mutex);
                if (auto it = self->m_capture_installs.find(tab.tab_id); it != self->m_capture_installs.end()) record = it->second;
                if (auto it = self->m_installs_pending.find(tab.tab_id); it != self->m_installs_pending.end()) pending = it->second;
            }
            if (decision.mode == CaptureMode::remove) {
                if (record || pending) self->remove_tab_scripts(tab.tab_id, label);
            } else if (record != decision.config && pending != decision.config) {
                self->install_tab_scripts(tab.tab_id, label, decision.config, record);
            }
        }
    }(shared_from_this()),
                "devmcp: page scripts");
}

void DevModeHost::install_tab_scripts(const std::string& tab_id, const std::string& label, const CaptureInstall& config,
                                      std::optional<CaptureInstall> previous) {
    std::shared_ptr<engine::Transport> transport;
    {
        const std::lock_guard lock(m_tabs_mutex);
        transport = m_transport;
    }
    if (!transport) return;
    {
        const std::lock_guard lock(m_installs_mutex);
        m_installs_pending[tab_id] = config;
    }
    CaptureScripts capture;
    {
        const std::lock_guard lock(m_capture_mutex);
        capture = m_capture_scripts;
    }
    std::string script = capture.script ? capture.script(m_capture_binding, config) : std::string();
    base::spawn([](std::shared_ptr<DevModeHost> self, engine::WebviewHandle webview, std::string tab_id,
                   CaptureInstall config, std::optional<CaptureInstall> previous, CaptureScripts capture,
                   std::string script) -> asio::awaitable<void> {
        auto installed = co_await engine::cdp_install(webview, script, std::string(devmcp::page_library_source()));
        bool withdrawn = false;
        {
            const std::lock_guard lock(self->m_installs_mutex);
            const auto pending = self->m_installs_pending.find(tab_id);
            // A later run that decided otherwise owns the record now; one that removed the scripts may
            // have done so before these landed.
            withdrawn = pending == self->m_installs_pending.end();
            if (!withdrawn && pending->second == config) {
                self->m_installs_pending.erase(pending);
                // A failed registration leaves no record, so the next run tries again.
                if (installed) {
                    self->m_capture_installs[tab_id] = config;
                } else {
                    self->m_capture_installs.erase(tab_id);
                }
            }
        }
        if (withdrawn && installed) (void)co_await engine::cdp_uninstall(webview);
        if (!installed || withdrawn) co_return;
        if (previous && capture.clear_feed && !self->tab_visible_to_agent(tab_id)) capture.clear_feed(tab_id);
        if (script.empty()) co_return;
        if (!previous || !capture.config_json) {
            eval_in_page(std::move(webview), script + "\nreturn null;", {});
        } else {
            eval_in_page(std::move(webview), std::string(configure_snippet),
                         {{"key", self->m_capture_binding}, {"cfg", capture.config_json(config)}});
        }
    }(shared_from_this(), engine::WebviewHandle{transport, label}, tab_id, config, previous, capture, std::move(script)),
                "devmcp: page scripts of a tab");
}

void DevModeHost::remove_tab_scripts(const std::string& tab_id, const std::string& label) {
    std::shared_ptr<engine::Transport> transport;
    {
        const std::lock_guard lock(m_tabs_mutex);
        transport = m_transport;
    }
    {
        const std::lock_guard lock(m_installs_mutex);
        m_capture_installs.erase(tab_id);
        m_installs_pending.erase(tab_id);
    }
    CaptureScripts capture;
    {
        const std::lock_guard lock(m_capture_mutex);
        capture = m_capture_scripts;
    }
    if (capture.forget_tab) capture.forget_tab(tab_id);
    if (!transport) return;
    const engine::WebviewHandle webview{transport, label};
    engine::cdp_uninstall_task(webview);
    eval_in_page(webview, std::string(configure_snippet), {{"key", m_capture_binding}, {"cfg", R"({"enabled":false})"}});
}

}  // namespace orvane::devhost
