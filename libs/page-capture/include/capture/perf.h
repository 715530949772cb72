#pragma once
#include <functional>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace orvane::capture {

// The performance record of one page load (one document) in a shared tab, as the page library
// measured it, checked and rated. Times are milliseconds (offsets from the document's time origin or
// durations); `ts` and `updatedTs` are Unix milliseconds.

enum class PerfPhase : std::uint8_t { loading, loaded, final };
enum class MetricStatus : std::uint8_t { measured, pending, unsupported };
enum class Rating : std::uint8_t { good, needs_improvement, poor };

std::string_view perf_phase_name(PerfPhase);
std::string_view metric_status_name(MetricStatus);
std::string_view rating_name(Rating);

struct Vital {
    MetricStatus status = MetricStatus::pending;
    std::optional<double> value;   // only when measured
    std::optional<Rating> rating;  // only when measured
    bool operator==(const Vital&) const = default;
};

struct Vitals {
    Vital ttfb, fcp, lcp, cls, inp;
    bool operator==(const Vitals&) const = default;
};

struct PerfSupport {
    bool navigation = false, paint = false, lcp = false, cls = false, inp = false, longTasks = false, memory = false;
    bool operator==(const PerfSupport&) const = default;
};

struct NavTiming {
    std::string navType = "navigate";
    std::optional<double> redirectMs, dnsMs, connectMs, tlsMs, waitMs, ttfbMs, downloadMs, domInteractiveMs,
        domContentLoadedMs, loadMs;
    double transferBytes = 0, encodedBytes = 0, decodedBytes = 0;
    std::optional<std::string> protocol;
    bool operator==(const NavTiming&) const = default;
};

struct LongTasks {
    std::uint32_t count = 0;
    double totalMs = 0, maxMs = 0, blockingMs = 0;
    bool operator==(const LongTasks&) const = default;
};

struct ResourceTypeSummary {
    std::string initiatorType;
    std::uint32_t count = 0;
    double transferBytes = 0, decodedBytes = 0;
    std::uint32_t restricted = 0;
    bool operator==(const ResourceTypeSummary&) const = default;
};

struct ResourceSummary {
    std::uint32_t count = 0;
    double transferBytes = 0, decodedBytes = 0;
    std::uint32_t restricted = 0;
    std::vector<ResourceTypeSummary> byType;
    bool operator==(const ResourceSummary&) const = default;
};

struct Memory {
    double usedBytes = 0, totalBytes = 0, limitBytes = 0;
    bool operator==(const Memory&) const = default;
};

struct PerfRecord {
    std::uint64_t seq = 0;
    std::uint64_t navId = 0;
    std::string url;
    std::int64_t ts = 0;
    std::int64_t updatedTs = 0;
    PerfPhase phase = PerfPhase::loading;
    PerfSupport support;
    std::optional<NavTiming> navigation;
    std::optional<double> fpMs;
    Vitals vitals;
    std::optional<std::string> lcpElement;
    std::uint32_t interactions = 0;
    std::optional<LongTasks> longTasks;
    ResourceSummary resources;
    std::optional<Memory> memory;
    std::string id;
    bool operator==(const PerfRecord&) const = default;
};

// One page load in the page-load history.
struct PerfHistoryEntry {
    std::string tabId;
    std::uint64_t navId = 0;
    std::uint64_t seq = 0;
    std::string url;
    std::int64_t ts = 0;
    PerfPhase phase = PerfPhase::loading;
    std::optional<std::string> navType;
    Vitals vitals;
    std::optional<double> domContentLoadedMs, loadMs;
    double transferBytes = 0;
    std::uint32_t resourceCount = 0;
};
PerfHistoryEntry make_history_entry(const std::string& tab_id, const PerfRecord& record);

// JSON forms, in field order (reports, events). A tool result built from them is put in byte order
// once, when finished (base::sorted()). Absent optional fields are left out, never null.
nlohmann::ordered_json perf_record_json(const PerfRecord&);
nlohmann::ordered_json perf_history_entry_json(const PerfHistoryEntry&);

// Reads a record back from a stored run report: exact keys, unknown keys skipped, required keys and
// types enforced, nothing recomputed. Duplicate keys are the text reader's to refuse.
base::Result<PerfRecord> read_perf_record(const nlohmann::json& value);
// Reads a JSON text holding one record, refusing a key given twice in one object.
base::Result<PerfRecord> read_perf_record_text(std::string_view text);

// Turns the page's perf snapshot (any JSON value) into a record with seq and navId 0, or nothing when
// the snapshot carries no usable document id. `now_ms` is the drain's time. Never fails.
std::optional<PerfRecord> build_perf_record(const nlohmann::json& snapshot, std::int64_t now_ms);
// The `lcpElement` text of the page's LCP element text (tag, blank, address); may be empty.
std::string format_lcp_element(std::string_view text);

// The page key of an address: its origin and path, without user info, query or fragment; none for a
// text that does not parse or whose origin is opaque.
std::optional<std::string> page_key_of_url(std::string_view url);

// A bounded list of a tab's records, oldest first, one per document id: a new version replaces the
// old in place; a new document pushes out the oldest of 50.
inline constexpr std::size_t max_records_per_tab = 50;
void upsert_perf_record(std::deque<PerfRecord>& list, const PerfRecord& record);

// The capture feed's ingest of one built record into a tab's kept list: drops it when the kept version
// of its document equals it but for seq and updatedTs, otherwise numbers it with `next_seq` and keeps
// it. Answers the numbered copy when it changed something.
std::optional<PerfRecord> ingest_perf_record(std::deque<PerfRecord>& kept, PerfRecord record,
                                             const std::function<std::uint64_t()>& next_seq);

// The navigation a record belongs to, from the tab's navigation marks (navId, time), oldest first:
// the newest mark within 2 ms of the record's start, else the newest at or before it, else the
// oldest; nullopt without marks.
std::optional<std::uint64_t> nav_id_of_record(const std::vector<std::pair<std::uint64_t, std::int64_t>>& marks,
                                              std::int64_t ts);

// Who may read a stored record: coding agents, through the tools, only from tabs shared with them;
// the user's DevTools drawer watches every drained tab.
struct PerfVisibility {
    bool agents = false;
    bool drawer = false;
    bool operator==(const PerfVisibility&) const = default;
};
enum class PerfReader : std::uint8_t { agents, drawer };

// Loads grouped by page across tabs, each with who may read it. Not synchronised: the owner locks.
class PerfHistory {
public:
    static constexpr std::size_t max_loads_per_page = 20;
    static constexpr std::size_t max_queued_keys = 200;

    // A load of the same tab within 3 ms of a kept one replaces it and keeps every reader of both.
    void record_load(const std::string& tab_id, const PerfRecord& record, PerfVisibility visible);
    // The page's loads that `reader` may read, newest first, at most `limit` (0 counts as 1).
    std::vector<PerfHistoryEntry> previous_loads(std::string_view url, std::size_t limit, PerfReader reader) const;
    void clear();
    std::size_t queued_keys() const { return m_eviction_queue.size(); }

private:
    struct Load {
        PerfHistoryEntry entry;
        PerfVisibility visible;
    };
    std::deque<std::string> m_eviction_queue;
    std::unordered_map<std::string, std::size_t> m_queued;  // how often each key is in the queue
    std::unordered_map<std::string, std::vector<Load>> m_loads_by_page;
};

// The one performance store: the page-load history of every drained tab, and the records of the tabs
// agents may read. Filled by the capture feed as it ingests a drain; read by the tools and the drawer.
// Behind one lock that no other lock is ever taken under. Everything goes in and out as copies;
// callable from any thread.
class PerfStore {
public:
    void store_perf_records(const std::string& tab_id, const std::vector<PerfRecord>& records, PerfVisibility visible);
    // The tab's records that agents may read, one per document, in the order they were first stored.
    std::vector<PerfRecord> tab_perf_records(const std::string& tab_id) const;
    // The page's loads across tabs that `reader` may read, newest first, at most `limit`.
    std::vector<PerfHistoryEntry> previous_page_loads(std::string_view url, std::size_t limit, PerfReader reader) const;
    // The tab's records go; its loads stay in the history.
    void forget_tab(const std::string& tab_id);
    void clear_perf_store();

private:
    mutable std::mutex m_mutex;
    PerfHistory m_history;
    std::unordered_map<std::string, std::deque<PerfRecord>> m_records_by_tab;
};

}  // namespace orvane::capture
