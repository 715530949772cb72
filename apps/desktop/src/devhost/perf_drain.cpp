// The performance half of a capture drain: the page library's measurements become numbered records
// in the drawer's feed and in the performance store that the tools read.
#include <algorithm>

#include "base/logging.h"
#include "base/time_text.h"
#include "devhost/host.h"

namespace orvane::devhost {

void DevModeHost::ingest_perf_snapshot(const std::string& tab_id, const nlohmann::json& snapshot, std::int64_t now) {
    capture::ResourceDrain drained;
    drained.perf = snapshot;
    const capture::FeedDelta delta = m_capture_hub.feed().ingest_resource_entries(tab_id, drained, now, /*agents_may_read=*/true);
    if (delta.perf.empty()) return;
    emit_to_main("devtools:activity", capture::tab_activity_json(tab_id, delta));
}

void DevModeHost::ingest_nav_marks(const std::string& tab_id, const std::vector<capture::NavMark>& marks) {
    capture::PageDrain drained;
    drained.navs = marks;
    capture::FeedDelta delta = m_capture_hub.feed().ingest_network_console(tab_id, drained, false, {}, /*agents_may_read=*/true);
    if (delta.perf.empty()) return;
    delta.navigations.clear();
    emit_to_main("devtools:activity", capture::tab_activity_json(tab_id, delta));
}

void DevModeHost::emit_tab_activity(const std::string& tab_id, const capture::FeedDelta& delta) const {
    if (delta.empty() || !watched_tabs().contains(tab_id)) return;
    emit_to_main("devtools:activity", capture::tab_activity_json(tab_id, delta));
}

void DevModeHost::forget_tab_perf(const std::string& tab_id) { m_capture_hub.feed().perf_store()->forget_tab(tab_id); }

void DevModeHost::reset_perf() {
    m_capture_hub.feed().perf_store()->clear_perf_store();
}

}  // namespace orvane::devhost
