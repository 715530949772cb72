#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "capture/hub.h"
#include "capture/perf.h"
#include "devhost/host.h"
#include "devmcp/tool_host.h"

namespace orvane::devtools {
namespace asio = boost::asio;

// The capture feed of the developer-mode host (its capture-source role): the one capture hub, drains
// of a tab's page through the page engine and what follows a drain (source maps, resource notices to
// subscribed sessions, the drawer's events), the performance records, and the timer that drains the
// watched tabs. Built over the host's roles by attach_capture_drains(); any thread.
class CaptureDrains final : public devmcp::CaptureSource, public std::enable_shared_from_this<CaptureDrains> {
public:
    explicit CaptureDrains(devhost::HostRoles roles);

    // One drain of the tab: capture rings, Error Inbox and source maps, and the page measurements into
    // the performance records.
    asio::awaitable<void> drain_page_capture(std::string tab_id) override;
    capture::CaptureHub* capture_hub() override { return &m_hub; }
    std::shared_ptr<capture::PerfStore> perf_store() override { return m_hub.feed().perf_store(); }
    asio::awaitable<devmcp::TabNetwork> tab_network(std::string tab_id, bool drain_first) override;
    std::optional<devmcp::DrawerRequest> find_drawer_request(const std::string& tab_id,
                                                             const devmcp::RequestRef& ref) override;
    base::Result<void> show_devtools(const nlohmann::ordered_json& payload) override;

    // The drawer watches a tab or stops; a watched tab gets its first navigation mark when the feed
    // has none, then a drain.
    void set_tab_watched(const std::string& tab_id, bool watched);
    // The tab's address as its webview has it ("" when it has none): where the kept secrets' gate
    // looks for what a drawer list of it could show.
    asio::awaitable<std::string> tab_address(std::string tab_id) const;
    asio::awaitable<void> watch_and_drain(std::string tab_id);
    // One drained perf snapshot of the tab: built, numbered, kept for the drawer and the tools, and
    // announced to the main window when it changed anything.
    void ingest_perf_snapshot(const std::string& tab_id, const nlohmann::json& snapshot, std::int64_t now);
    // Navigation marks outside a drain: into the drawer's feed, and the page-load records they move to
    // a new navigation into the store and to the drawer.
    void ingest_nav_marks(const std::string& tab_id, const std::vector<capture::NavMark>& marks);

    // The drain timer: 250 ms between passes; a pass drains the watched tabs, and every eighth pass
    // every tab with capture installed. Runs until the drains are gone.
    void start();

private:
    // Lends the page scripts the capture script and the hub's clean-ups.
    void lend_capture_scripts();
    // Sends a drain's feed changes to the drawer when it watches the tab.
    void emit_tab_activity(const std::string& tab_id, const capture::FeedDelta& delta) const;
    // Tells subscribed sessions and the drawer about the groups one drain created or changed.
    void ingest_drained_events(const std::string& tab_id, const std::vector<capture::ErrorGroup>& groups);
    void emit_devtools_errors(const std::string& tab_id, const capture::ErrorGroup& latest) const;
    bool visible_to_agent(const std::string& tab_id) const;

    friend std::shared_ptr<CaptureDrains> attach_capture_drains(devhost::DevModeHost& host);
    friend std::shared_ptr<CaptureDrains> start_capture_drains();

    const devhost::HostRoles m_roles;
    capture::CaptureHub m_hub;
    capture::ErrorsEventThrottle m_errors_throttle;
};

// Builds the drains over the host's roles and makes them its capture source; the page scripts then
// carry the capture script. A host that has its capture source already keeps it (answered again).
std::shared_ptr<CaptureDrains> attach_capture_drains(devhost::DevModeHost& host);

// The developer-mode part of start-up that start_host() runs before the socket listens: attaches the
// drains to the published host and starts their timer. A second call starts nothing.
std::shared_ptr<CaptureDrains> start_capture_drains();

// The drains of the published host, or nullptr before start_capture_drains().
std::shared_ptr<CaptureDrains> capture_drains();

}  // namespace orvane::devtools
