/*
 * Keeps performance records in two places under one mutex: the records of each tab, and a history
 * of loads by page key that stays when a tab is forgotten. Storing a batch feeds both, except that
 * records agents may not see go to the history alone. The history bounds itself by a cap on loads
 * per page and a queue of page keys. Its own methods take no lock and rely on the store holding
 * one.
 */
#include <cstdlib>

#include "capture/perf.h"

namespace orvane::capture {

void PerfHistory::record_load(const std::string& tab_id, const PerfRecord& record, PerfVisibility visible) {
    const auto key = page_key_of_url(record.url);
    if (!key) return;
    PerfHistoryEntry entry = make_history_entry(tab_id, record);
    std::vector<Load>& loads = m_loads_by_page[*key];
    for (Load& load : loads) {
        // Two reports from one tab less than 3 apart in ts are the same load: 1000 and 1002 merge,
        // 1000 and 1003 stay two loads.
        if (load.entry.tabId == tab_id && std::llabs(load.entry.ts - record.ts) < 3) {
            load.entry = std::move(entry);
            // Visibility only widens: a load once shown to a reader stays shown when a later
            // report of it is not.
            load.visible.agents = load.visible.agents || visible.agents;
            load.visible.drawer = load.visible.drawer || visible.drawer;
            return;
        }
    }
    if (loads.size() >= max_loads_per_page) loads.erase(loads.begin());
    loads.push_back(Load{std::move(entry), visible});
    // A load dropped by the cap above leaves its key in the queue, so m_queued counts marks in the
    // queue, not stored loads.
    m_eviction_queue.push_back(*key);
    ++m_queued[*key];
    // A key that comes round again while its page has newer loads queued is only a stale mark: the page
    // goes when its newest queued load is the oldest in the queue. So the load just recorded, whose key
    // is at the back, is never the one evicted, and a page reloaded over and over keeps its history.
    while (m_eviction_queue.size() > max_queued_keys) {
        const std::string front = std::move(m_eviction_queue.front());
        m_eviction_queue.pop_front();
        const auto count = m_queued.find(front);
        if (count == m_queued.end() || --count->second > 0) continue;
        m_queued.erase(count);
        m_loads_by_page.erase(front);
    }
}

std::vector<PerfHistoryEntry> PerfHistory::previous_loads(std::string_view url, std::size_t limit, PerfReader reader) const {
    const auto key = page_key_of_url(url);
    if (!key) return {};
    const auto page = m_loads_by_page.find(*key);
    if (page == m_loads_by_page.end()) return {};
    if (limit == 0) limit = 1;
    std::vector<PerfHistoryEntry> out;
    // Walks from the back for the newest first; loads hidden from this reader do not use up the
    // limit.
    for (auto it = page->second.rbegin(); it != page->second.rend() && out.size() < limit; ++it) {
        if (reader == PerfReader::agents ? it->visible.agents : it->visible.drawer) out.push_back(it->entry);
    }
    return out;
}

void PerfHistory::clear() {
    m_eviction_queue.clear();
    m_queued.clear();
    m_loads_by_page.clear();
}

void PerfStore::store_perf_records(const std::string& tab_id, const std::vector<PerfRecord>& records,
                                   PerfVisibility visible) {
    if (records.empty()) return;
    const std::lock_guard lock(m_mutex);
    for (const PerfRecord& record : records) {
        m_history.record_load(tab_id, record, visible);
        if (visible.agents) upsert_perf_record(m_records_by_tab[tab_id], record);
    }
}

std::vector<PerfRecord> PerfStore::tab_perf_records(const std::string& tab_id) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_records_by_tab.find(tab_id);
    if (it == m_records_by_tab.end()) return {};
    return {it->second.begin(), it->second.end()};
}

std::vector<PerfHistoryEntry> PerfStore::previous_page_loads(std::string_view url, std::size_t limit,
                                                            PerfReader reader) const {
    const std::lock_guard lock(m_mutex);
    return m_history.previous_loads(url, limit, reader);
}

void PerfStore::forget_tab(const std::string& tab_id) {
    const std::lock_guard lock(m_mutex);
    m_records_by_tab.erase(tab_id);
}

void PerfStore::clear_perf_store() {
    const std::lock_guard lock(m_mutex);
    m_records_by_tab.clear();
    m_history.clear();
}

}  // namespace orvane::capture
