#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async_mutex.h"
#include "base/result.h"
#include "capture/errors.h"
#include "capture/feed.h"
#include "capture/listing.h"
#include "capture/records.h"
#include "capture/sourcemaps.h"

namespace orvane::capture {
namespace asio = boost::asio;

// Everything developer mode captured from its tabs' pages: per tab a network ring and a console ring
// (1000 entries each, with dropped counts, last activity and in-flight count), the Error Inbox and the
// source-map cache. One per developer-mode host, built once and never rebuilt.
//
// Numbering: one atomic counter numbers every captured record of every tab (first number 1; 0 means
// "not numbered yet"); `next_seq()` takes a number, `current_seq()` reads the counter. A listing's
// cursor is the highest number below which every numbered record is already in the rings, so a
// reader that passes it back as `since` never skips a record that was numbered but not yet filed.
//
// Locks: the rings, the Error Inbox and the source-map cache each have their own mutex; every
// operation takes one at a time, never across a wait. Drains of one tab are serialised by the tab's
// drain gate (`drain_gate`), which a drain holds across its page calls.
//
// The DevTools drawer's feed (`feed()`) is filled by the same drain from the same numbered entries.

struct TabCapture {
    std::deque<NetEntry> network;
    std::deque<ConsoleEntry> console;
    std::uint64_t dropped_network = 0;
    std::uint64_t dropped_console = 0;
    std::int64_t last_activity = 0;
    std::uint32_t in_flight = 0;
};

struct EndpointStats {
    std::string endpoint;
    std::uint64_t count = 0;
    std::uint64_t errors = 0;
    double p50_ms = 0, p95_ms = 0, max_ms = 0, total_bytes = 0;
};

struct NetworkStats {
    std::uint64_t requests = 0;
    std::uint64_t dropped = 0;
    std::vector<EndpointStats> endpoints;
};

// Method (or initiator type for a resource entry) and the folded URL.
std::string endpoint_key(const NetEntry&);
EndpointStats endpoint_stats(std::string key, const std::vector<const NetEntry*>& entries);
// The pretty JSON text of the network_stats tool.
std::string serialize_network_stats(const NetworkStats&);

class CaptureHub {
public:
    CaptureHub() = default;
    CaptureHub(const CaptureHub&) = delete;
    CaptureHub& operator=(const CaptureHub&) = delete;

    std::uint64_t next_seq();
    std::uint64_t current_seq() const;

    // Numbers the drain's marks (sorted by time), pending, finished and console entries, in that order.
    void number_drained_entries(PageDrain& drain);
    // Counters and rings of the tab, then the error events into the Error Inbox; answers the groups
    // that the events created or changed.
    std::vector<ErrorGroup> apply_drain_to_inbox(const std::string& tab, PageDrain drain, std::int64_t now);
    void merge_resource_timings(const std::string& tab, const ResourceDrain& drain, std::int64_t now);

    // The tab's rings and counters and its performance records.
    void clear_tab_capture(const std::string& tab);
    // That, and the tab's Error Inbox groups and its DevTools feed.
    void forget_tab_capture(const std::string& tab);
    void reset_capture_hub(const std::set<std::string>& keep);

    // In-flight requests and ms since the last request activity; (0, max) for an unknown tab.
    std::pair<std::uint32_t, std::int64_t> tab_page_info(const std::string& tab, std::int64_t now) const;
    std::pair<std::vector<ConsoleEntry>, std::uint64_t> list_console_messages(const std::string& tab,
                                                                              const ConsoleQuery&) const;
    std::pair<std::vector<NetEntry>, std::uint64_t> list_network_requests(const std::string& tab,
                                                                          const NetworkQuery&) const;
    NetworkStats network_stats_for_tab(const std::string& tab) const;

    ErrorInbox& inbox() { return m_inbox; }
    const ErrorInbox& inbox() const { return m_inbox; }
    SourceMapCache& source_maps() { return m_source_maps; }
    FeedStore& feed() { return m_feed; }
    const FeedStore& feed() const { return m_feed; }

    // The per-tab gate that serialises drains of one tab, and the name of the page's last hand-over
    // that the host has filed (sent back to the page as its confirmation). Held across page calls.
    struct DrainGate {
        base::AsyncMutex mutex;
        std::string filed_batch;           // guarded by `mutex`
        std::string filed_resource_batch;  // the same for the page library's resource drain
    };
    std::shared_ptr<DrainGate> drain_gate(const std::string& tab);

private:
    // The cursor: the smallest number still being filed, minus one; the counter when none is.
    std::uint64_t safe_cursor() const;
    void begin_filing(std::uint64_t first);
    void end_filing(std::uint64_t first);

    std::atomic<std::uint64_t> m_seq{0};
    mutable std::mutex m_filing_mutex;
    std::multiset<std::uint64_t> m_filing;  // first numbers of batches numbered but not yet in the rings

    mutable std::mutex m_rings_mutex;
    std::unordered_map<std::string, TabCapture> m_rings;
    ErrorInbox m_inbox;
    SourceMapCache m_source_maps;
    FeedStore m_feed{[this] { return next_seq(); }};

    std::mutex m_gates_mutex;
    std::unordered_map<std::string, std::shared_ptr<DrainGate>> m_gates;

    friend class FilingScope;
};

// Keeps the numbers of one drain counted as "being filed" until the drain's entries are in the rings.
class FilingScope {
public:
    explicit FilingScope(CaptureHub& hub);
    ~FilingScope();
    FilingScope(const FilingScope&) = delete;
    FilingScope& operator=(const FilingScope&) = delete;

private:
    CaptureHub& m_hub;
    std::uint64_t m_first;
};

// What one drain learns from the tab and what it may do with it.
struct DrainFlags {
    bool agent = false;  // coding agents see the tab: its network and console reach the rings
    bool full = false;   // the capture script keeps network and console (not errors only)
};

// The page side of a drain. `page_drain` runs the capture script's drain in the page's own world,
// passing the name of the last hand-over the host filed; its answer is the drained text, or nullopt
// when the page has no capture object. `resource_drain` runs the page library's drainResources with
// the name of the last resource hand-over the host filed, and answers its reply text.
struct DrainPage {
    std::function<asio::awaitable<base::Result<std::optional<std::string>>>(std::string confirm)> page_drain;
    std::function<asio::awaitable<base::Result<std::string>>(std::string confirm)> resource_drain;
    // The address and HTTP status of the document shown, which the engine's timing of it lacks.
    struct DocumentStatus {
        std::string url;
        std::uint16_t status = 0;
    };
    std::function<asio::awaitable<std::optional<DocumentStatus>>()> document_status;
};

// What one drain brought: the Error Inbox groups it created or changed, and its changes to the
// drawer's feed.
struct DrainOutcome {
    std::vector<ErrorGroup> groups;
    FeedDelta delta;
};

// One drain of one tab. Serialised per tab; what the page handed over is filed before any further
// wait, and the page lets it go only once a later drain confirms it, so an abandoned or failed drain
// loses nothing. `now` is the drain's clock reading.
asio::awaitable<DrainOutcome> drain_page_capture(CaptureHub& hub, std::string tab, DrainFlags flags, DrainPage page);

// The drain snippet (main world; arguments `key` and `confirm`) and the configure snippet (`key`, `cfg`).
std::string_view drain_snippet();
std::string_view configure_snippet();

// A tab's capture configuration: what its capture script is installed with, and what a push into an
// already loaded document sets.
struct CaptureConfig {
    std::uint32_t slow_api_ms = 1500;
    bool bodies = false;  // request and response bodies are kept
    bool full = false;    // network and console too, not errors only
    bool operator==(const CaptureConfig&) const = default;
};
// The capture script with its two placeholder lines replaced.
std::string build_capture_script(std::string_view binding_name, const CaptureConfig&);
// {"bodies":…,"enabled":true,"full":…,"slowApiMs":…} for the configure snippet.
std::string capture_config_json(const CaptureConfig&);

}  // namespace orvane::capture
