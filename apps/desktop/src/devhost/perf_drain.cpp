// The performance half of a capture drain: the page library's measurements become numbered records
// in the performance store (read by tools) and in the DevTools drawer's own copy.
#include <algorithm>

#include "base/logging.h"
#include "base/time_text.h"
#include "devhost/host.h"
#include "devmcp/page_call.h"

namespace orvane::devhost {

namespace {

template <class Marks>
std::vector<std::pair<std::uint64_t, std::int64_t>> mark_times(const Marks& marks) {
    std::vector<std::pair<std::uint64_t, std::int64_t>> out;
    out.reserve(marks.size());
    for (const auto& m : marks) out.emplace_back(m.nav_id, m.ts);
    return out;
}

}  // namespace

void DevModeHost::ingest_perf_snapshot(const std::string& tab_id, const nlohmann::json& snapshot, std::int64_t now) {
    auto record = devmcp::build_perf_record(snapshot, now);
    if (!record) return;
    std::optional<devmcp::PerfRecord> changed;
    {
        const std::lock_guard lock(m_perf_feed_mutex);
        TabPerfFeed& feed = m_perf_feed[tab_id];
        if (const auto from_marks = devmcp::nav_id_of_record(mark_times(feed.marks), record->ts)) {
            record->navId = *from_marks;
        } else {
            // Without marks each new document of the tab is a navigation of its own.
            const auto [nav, added] = feed.nav_ids.emplace(record->id, feed.nav_counter + 1);
            if (added) ++feed.nav_counter;
            record->navId = nav->second;
        }
        // One counter numbers network entries, console entries and records alike.
        changed = devmcp::ingest_perf_record(feed.records, std::move(*record), [this] { return m_capture_hub.next_seq(); });
        if (changed) feed.last_seq = std::max(feed.last_seq, changed->seq);
    }
    if (changed) publish_perf_records(tab_id, {*changed});
}

void DevModeHost::publish_perf_records(const std::string& tab_id, const std::vector<devmcp::PerfRecord>& changed) {
    if (changed.empty()) return;
    {
        const std::lock_guard lock(m_perf_history_mutex);
        for (const devmcp::PerfRecord& record : changed) m_perf_history.record_load(tab_id, record);
    }
    m_perf_store->store_perf_records(tab_id, changed);
    nlohmann::ordered_json activity;
    activity["tabId"] = tab_id;
    activity["perf"] = nlohmann::ordered_json::array();
    for (const devmcp::PerfRecord& record : changed) activity["perf"].push_back(devmcp::perf_record_json(record));
    emit_to_main("devtools:activity", std::move(activity));
}

std::pair<std::vector<devmcp::PerfRecord>, std::uint64_t> DevModeHost::list_perf_since(const std::string& tab_id,
                                                                                       std::uint64_t since_seq) const {
    const std::lock_guard lock(m_perf_feed_mutex);
    const auto it = m_perf_feed.find(tab_id);
    if (it == m_perf_feed.end()) return {{}, 0};
    std::vector<devmcp::PerfRecord> out;
    for (const devmcp::PerfRecord& r : it->second.records) {
        if (r.seq > since_seq) out.push_back(r);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
    return {std::move(out), it->second.last_seq};
}

std::vector<devmcp::PerfHistoryEntry> DevModeHost::list_perf_history(const std::string& url, std::size_t limit) const {
    const std::lock_guard lock(m_perf_history_mutex);
    return m_perf_history.previous_loads(url, limit);
}

void DevModeHost::ingest_nav_marks(const std::string& tab_id, const std::vector<devmcp::capture::NavMark>& marks) {
    if (marks.empty()) return;
    std::vector<devmcp::PerfRecord> renumbered;
    {
        const std::lock_guard lock(m_perf_feed_mutex);
        TabPerfFeed& feed = m_perf_feed[tab_id];
        for (const devmcp::capture::NavMark& m : marks) {
            if (feed.marks.size() >= 200) feed.marks.pop_front();
            feed.marks.push_back({m.seq, ++feed.nav_counter, m.url, m.ts, std::string(devmcp::capture::name_of(m.kind))});
            feed.last_seq = std::max(feed.last_seq, m.seq);
        }
        // The page and resource halves of a drain are two calls: a document's measurements can arrive
        // before its own mark and take the previous navigation's id. Its mark puts that right.
        const auto times = mark_times(feed.marks);
        for (devmcp::PerfRecord& record : feed.records) {
            const auto nav = devmcp::nav_id_of_record(times, record.ts);
            if (!nav || *nav == record.navId) continue;
            record.navId = *nav;
            record.seq = m_capture_hub.next_seq();
            feed.last_seq = std::max(feed.last_seq, record.seq);
            renumbered.push_back(record);
        }
    }
    publish_perf_records(tab_id, renumbered);
}

nlohmann::json DevModeHost::list_navigations(const std::string& tab_id, std::uint64_t since_seq) const {
    nlohmann::json out = nlohmann::json::array();
    const std::lock_guard lock(m_perf_feed_mutex);
    const auto it = m_perf_feed.find(tab_id);
    if (it == m_perf_feed.end()) return out;
    for (const TabPerfFeed::Mark& m : it->second.marks) {
        if (m.seq > since_seq) {
            out.push_back({{"seq", m.seq}, {"navId", m.nav_id}, {"url", m.url}, {"ts", m.ts}, {"kind", m.kind}});
        }
    }
    return out;
}

void DevModeHost::clear_tab_perf(const std::string& tab_id) {
    const std::lock_guard lock(m_perf_feed_mutex);
    if (const auto it = m_perf_feed.find(tab_id); it != m_perf_feed.end()) it->second.records.clear();
}

void DevModeHost::forget_tab_perf(const std::string& tab_id) {
    {
        const std::lock_guard lock(m_perf_feed_mutex);
        m_perf_feed.erase(tab_id);
    }
    m_perf_store->forget_tab(tab_id);
}

void DevModeHost::reset_perf() {
    {
        const std::lock_guard lock(m_perf_feed_mutex);
        m_perf_feed.clear();
    }
    {
        const std::lock_guard lock(m_perf_history_mutex);
        m_perf_history.clear();
    }
    m_perf_store->clear_perf_store();
}

}  // namespace orvane::devhost
