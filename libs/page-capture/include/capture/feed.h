#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/errors.h"
#include "capture/records.h"
#include "capture/perf.h"

namespace orvane::capture {

// The DevTools drawer's view of a tab: requests with their pending/finished lifecycle, console
// entries with repeats collapsed, navigations and page-load records, each tied to the navigation in
// force at its own time and linked to its Error Inbox group. Filled by the drain from the same
// numbered entries as the agents' rings; read by the drawer's commands and `devtools:activity`.

enum class ResourceKind : std::uint8_t { fetch, xhr, document, script, stylesheet, image, font, other };
std::string_view name_of(ResourceKind);

// The drawer's kind of a loaded resource, from its URL's extension and its initiator type.
ResourceKind resource_kind_of(std::string_view url, std::string_view initiator_type);

struct RequestTiming {
    std::optional<double> queue_ms, dns_ms, connect_ms, tls_ms, ttfb_ms, download_ms;
    bool restricted = false;
    bool operator==(const RequestTiming&) const = default;
};

struct FeedRequest {
    std::uint64_t seq = 0;
    std::string id;
    std::uint64_t nav_id = 0;
    std::string method = "GET";
    std::string url;
    std::optional<std::uint16_t> status;
    std::optional<std::string> status_text;
    ResourceKind kind = ResourceKind::fetch;
    std::int64_t start_ts = 0;
    std::optional<double> duration_ms;
    std::optional<double> size_bytes;
    bool pending = false;
    std::optional<std::string> failed;
    HeaderList request_headers;
    HeaderList response_headers;
    std::optional<std::string> request_body_preview;
    std::optional<std::string> response_body_preview;
    std::optional<std::vector<ServerTimingEntry>> server_timing;
    std::optional<RequestTiming> timing;
    std::optional<PageAction> action;
    std::optional<std::string> initiator;
    std::optional<std::string> error_group_id;
};

struct ConsoleSource {
    std::string url;
    std::uint32_t line = 0;
    std::uint32_t col = 0;
    bool operator==(const ConsoleSource&) const = default;
};

struct FeedConsoleEntry {
    std::uint64_t seq = 0;
    std::uint64_t nav_id = 0;
    ConsoleLevel level = ConsoleLevel::log;
    std::string text;
    std::int64_t ts = 0;
    std::optional<ConsoleSource> source;
    std::optional<std::string> stack;
    std::string page_url;
    std::uint32_t count = 1;
    std::optional<std::string> error_group_id;
};

struct FeedNavigation {
    std::string url;
    std::uint64_t seq = 0;
    std::uint64_t nav_id = 0;
    std::int64_t ts = 0;
    NavKind kind = NavKind::load;
};

// What one drain (or one pass of merges) added to or changed in a tab's feed.
struct FeedDelta {
    std::vector<FeedRequest> requests;
    std::vector<FeedConsoleEntry> entries;
    std::vector<FeedNavigation> navigations;
    std::vector<PerfRecord> perf;
    bool empty() const { return requests.empty() && entries.empty() && navigations.empty() && perf.empty(); }
};

// Later changes of the same request or page load replace earlier ones; entries and marks add up.
void merge_feed_delta(FeedDelta& into, FeedDelta add);

// True when `fresh` says nothing that `stored` did not: same URL and every field equal but for the
// sequence number and update time.
bool perf_snapshot_unchanged(const PerfRecord& stored, const PerfRecord& fresh);

// A drained fetch or XHR request in the drawer's form (seq 0, no error group).
FeedRequest build_feed_request(const NetEntry&, std::string id, std::uint64_t nav_id, bool pending);

enum class ActivityKind : std::uint8_t { network, console, perf, all };

class FeedStore {
public:
    explicit FeedStore(std::function<std::uint64_t()> next_seq);
    FeedStore(const FeedStore&) = delete;
    FeedStore& operator=(const FeedStore&) = delete;

    // Navigation marks and error links always; pending and finished requests and console entries only
    // when `full`. The drain must have been numbered already (entries with seq 0 are numbered here).
    // Page-load records that change go to the performance store, for agents too when `agents_may_read`.
    FeedDelta ingest_network_console(const std::string& tab, const PageDrain&, bool full, ErrorLinks links,
                                     bool agents_may_read);
    // The page-load record of the resource drain's performance snapshot and its resource timings.
    FeedDelta ingest_resource_entries(const std::string& tab, const ResourceDrain&, std::int64_t now, bool agents_may_read);
    // Whether the tab's feed has the mark of the document that began at `time_origin` (Unix ms), or no
    // mark at all: the rows of a document drained before its mark would join the load before it.
    bool document_marked(const std::string& tab, std::int64_t time_origin) const;

    std::vector<FeedNavigation> list_navigations(const std::string& tab, std::uint64_t since) const;
    std::pair<std::vector<FeedConsoleEntry>, std::uint64_t> list_console_since(const std::string& tab, std::uint64_t since,
                                                                               std::optional<std::uint64_t> limit) const;
    std::pair<std::vector<FeedRequest>, std::uint64_t> list_network_since(const std::string& tab, std::uint64_t since,
                                                                          std::optional<std::uint64_t> limit) const;
    std::pair<std::vector<PerfRecord>, std::uint64_t> list_perf_since(const std::string& tab, std::uint64_t since) const;
    // The page's loads across tabs that the drawer watched, newest first, at most `limit`.
    std::vector<PerfHistoryEntry> list_perf_history(std::string_view url, std::size_t limit) const;
    // The one performance store, which the tools read too.
    std::shared_ptr<PerfStore> perf_store() const { return m_perf; }

    // Empties rings of the tab's feed; numbering and navigation ids go on where they were.
    void clear_tab_activity(const std::string& tab, ActivityKind);
    // The tab's first navigation mark, when the feed has recorded none yet.
    std::optional<FeedNavigation> seed_first_navigation(const std::string& tab, std::string_view url, std::int64_t now);

    void forget_tab(const std::string& tab);
    // Drops every tab's feed but those in `keep`.
    void keep_only(const std::set<std::string>& keep);

    struct TabFeed;

private:
    std::function<std::uint64_t()> m_next_seq;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, TabFeed> m_tabs;
    // Taken only after m_mutex is released.
    const std::shared_ptr<PerfStore> m_perf = std::make_shared<PerfStore>();

    TabFeed& tab_feed(const std::string& tab);
    void store_perf(const std::string& tab, const FeedDelta&, bool agents_may_read);
};

struct FeedStore::TabFeed {
    std::string current_url;
    std::deque<ErrorLinks::Resource> resource_error_links;
    std::deque<FeedNavigation> navigations;
    std::deque<std::unique_ptr<FeedRequest>> requests;
    std::deque<FeedConsoleEntry> console;
    std::deque<PerfRecord> perf;
    struct WaitingTiming {
        RequestTiming timing;
        std::string url;
        std::optional<double> size;
    };
    std::deque<WaitingTiming> waiting;
    std::uint64_t last_seq = 0;
    std::uint64_t nav_counter = 0;
    std::uint64_t generated_ids = 0;
    // The mark seeded from the tab's address, until the next mark arrives: the page's own mark of the
    // same document is that load, not a second one.
    std::optional<std::uint64_t> seeded_nav_id;
    // The load the tab showed when its drawer first looked: its page recorded no request of its own,
    // so its fetches and calls are listed from the engine's timing and the Error Inbox alone.
    std::optional<std::uint64_t> unrecorded_nav_id;
    // Until the tab records a navigation, each new document's record counts as a navigation of its own.
    std::map<std::string, std::uint64_t> document_nav_ids;
};

// The drawer's JSON forms: declared key order, absent optional fields left out.
nlohmann::ordered_json feed_request_json(const FeedRequest&);
nlohmann::ordered_json feed_console_entry_json(const FeedConsoleEntry&);
nlohmann::ordered_json feed_navigation_json(const FeedNavigation&);
nlohmann::ordered_json tab_activity_json(const std::string& tab, const FeedDelta&);
nlohmann::ordered_json console_page_json(const std::vector<FeedConsoleEntry>&, std::uint64_t last_seq);
nlohmann::ordered_json request_page_json(const std::vector<FeedRequest>&, std::uint64_t last_seq);

}  // namespace orvane::capture
