#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "capture/hub.h"
#include "devhost/host_settings.h"
#include "devhost/tab_link.h"
#include "devhost/tab_sharing.h"

namespace orvane::devhost {
namespace asio = boost::asio;

// The capture configuration a tab's capture script was installed with.
using CaptureInstall = capture::CaptureConfig;

// What the capture feed lends the page scripts for the scripts they install in tabs. Any member may
// be empty: without `script` tabs carry the page library alone.
struct CaptureScripts {
    // The capture script for the page's own world, with the binding name and configuration filled in.
    std::function<std::string(std::string_view binding, const CaptureInstall&)> script;
    // The configuration object of a push into a loaded document ("enabled" true and the three values).
    std::function<std::string(const CaptureInstall&)> config_json;
    // The tab's scripts were removed: its capture data goes.
    std::function<void(const std::string& tab_id)> forget_tab;
    // The tab is no longer visible to agents: what it collected while it was goes.
    std::function<void(const std::string& tab_id)> clear_feed;
};

// Page scripts per tab (the developer-mode host's page-scripts role): the capture script in the
// page's world and the page library in the isolated world, kept in line with the settings, the shared
// and the watched tabs. Owned by the host; any thread. Its three locks are leaves, and the capture
// feed's hooks run with none held.
class PageScripts : public std::enable_shared_from_this<PageScripts> {
public:
    PageScripts(std::shared_ptr<const TabLink> link, std::shared_ptr<const HostSettings> settings,
                std::shared_ptr<const TabSharing> sharing, std::string capture_binding);

    // The page-world name of the capture script; it changes with every launch.
    const std::string& capture_binding() const { return m_capture_binding; }
    // Brings every tab's scripts in line with the settings, the shared and watched tabs. Never waits:
    // registrations run in the background. Call it whenever one of those changes.
    void install();
    // Set by the capture feed once; until then tabs get the page library alone.
    void set_capture_scripts(CaptureScripts scripts);
    // The tabs whose scripts are registered, with their configuration (for the drains).
    std::map<std::string, CaptureInstall> capture_installs() const;
    // The tabs the DevTools drawer watches.
    void set_tab_watched(const std::string& tab_id, bool watched);
    std::set<std::string> watched_tabs() const;
    // A closed tab: it is no longer watched, and its records and capture data go.
    void on_tab_closed(const std::string& tab_id);

private:
    // A tab's script change that was decided and has not landed yet: the configuration to install,
    // or none to remove. The number tells the change a worker carried out from a later one.
    struct ScriptChange {
        std::optional<CaptureInstall> wanted;
        std::string label;
        std::uint64_t number = 0;
    };
    CaptureScripts capture_scripts() const;
    // One pass over every tab, and the loop that runs passes one at a time while inputs keep changing.
    static asio::awaitable<void> pass(std::shared_ptr<PageScripts> self);
    static asio::awaitable<void> run_passes(std::shared_ptr<PageScripts> self);
    // Carries out the tab's latest change until none is left, one at a time, so that a later decision
    // always lands after an earlier one; the record follows what landed.
    static asio::awaitable<void> run_changes(std::shared_ptr<PageScripts> self, std::string tab_id);
    // One change: registration or removal, then the push into the loaded document unless a later
    // change replaced this one meanwhile.
    asio::awaitable<void> install_tab(std::string tab_id, ScriptChange change, std::optional<CaptureInstall> previous);
    asio::awaitable<void> remove_tab(std::string tab_id, ScriptChange change);

    const std::shared_ptr<const TabLink> m_link;
    const std::shared_ptr<const HostSettings> m_settings;
    const std::shared_ptr<const TabSharing> m_sharing;
    const std::string m_capture_binding;

    std::mutex m_passes_mutex;
    bool m_pass_running = false;
    bool m_pass_again = false;
    mutable std::mutex m_capture_mutex;
    CaptureScripts m_capture_scripts;
    mutable std::mutex m_installs_mutex;
    std::map<std::string, CaptureInstall> m_capture_installs;
    std::map<std::string, ScriptChange> m_installs_pending;
    std::set<std::string> m_script_workers;  // tabs whose changes are being carried out
    std::uint64_t m_script_changes = 0;
    mutable std::mutex m_watched_mutex;
    std::set<std::string> m_watched_tabs;
};

}  // namespace orvane::devhost
