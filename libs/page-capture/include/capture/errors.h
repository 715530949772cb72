#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/records.h"

namespace orvane::capture {

// The Error Inbox: per tab, page errors grouped by a key in which volatile parts (numbers, ids, hex,
// queries) are folded, at most 200 groups, each with its count, times, latest details and last five
// occurrences. Every filed event takes the next number of one inbox-wide counter that is never reset
// (not by clearing, forgetting or a reset of the hub), so a poller's `since` cursor never hides a new
// error. Thread-safe: one mutex over everything, never held across a wait; callers get deep copies.

struct ErrorOccurrence {
    std::int64_t ts = 0;
    std::string page_url;
    std::string message;  // first 300 characters
    std::optional<double> duration_ms;
    std::optional<std::uint16_t> status;
    std::optional<PageAction> action;
};

struct ErrorGroup {
    std::string id;  // 16 lower-case hex digits
    std::uint64_t seq = 0;
    ErrorKind kind = ErrorKind::console;
    std::string message;
    std::uint64_t count = 0;
    std::int64_t first_ts = 0;
    std::int64_t last_ts = 0;
    std::string page_url;
    std::optional<SourcePosition> source;
    std::optional<std::string> stack;
    std::optional<ErrorRequest> request;
    std::optional<PageAction> action;
};

struct ErrorGroupList {
    std::string tab;
    std::vector<ErrorGroup> groups;  // seq descending
    std::uint64_t latest_seq = 0;
};

struct TabErrorCounts {
    std::string tab;
    std::uint64_t total = 0;
    std::uint64_t unseen = 0;
};

struct ErrorLinks {
    struct Request { std::string method, url; std::int64_t ts = 0; std::string id; };
    struct Console { std::int64_t ts = 0; ErrorKind kind = ErrorKind::console; std::string id; };
    // `ts`: when the page reported it, which places it in the load it belongs to.
    struct Resource { std::string url, id; std::int64_t ts = 0; };
    std::vector<Request> requests;
    std::vector<Console> console;
    std::vector<Resource> resources;
};

std::string normalize_error_message(std::string_view message);
std::string normalize_error_url(std::string_view url);
// ":id" for all-digit, long hex-or-dash and digit-heavy path segments; other segments unchanged.
std::string normalize_path_segment(std::string_view segment);
// Origin, "/" and the folded path segments; nullopt when the text is no absolute URL.
std::optional<std::string> fold_url_path(std::string_view url);
std::string error_group_key(const ErrorEvent&);
std::string error_group_id(std::string_view key);
ErrorLinks group_error_events(const std::vector<ErrorEvent>&);
std::string error_group_line(const ErrorGroup&);

class ErrorInbox {
public:
    // Files the events; answers copies of the groups they created or changed, each once, in the order
    // of its last event, without groups evicted meanwhile.
    std::vector<ErrorGroup> group_into_inbox(const std::string& tab, std::vector<ErrorEvent> events);
    ErrorGroupList list_error_groups(const std::string& tab, std::uint64_t since) const;
    std::optional<std::pair<ErrorGroup, std::vector<ErrorOccurrence>>> get_error_group(const std::string& tab,
                                                                                     const std::string& id) const;
    std::pair<std::uint64_t, std::uint64_t> error_counts(const std::string& tab) const;
    std::vector<TabErrorCounts> errors_summary() const;
    void mark_errors_seen(const std::string& tab);
    void clear_error_groups(const std::string& tab);
    void forget_tab_errors(const std::string& tab);
    void clear_all_error_groups();
    // Stores a source-mapped position when the group still has exactly that source.
    void set_resolved(const std::string& tab, const std::string& id, const SourcePosition& resolved_from,
                      const ResolvedSource& resolved);

private:
    struct StoredGroup {
        ErrorGroup group;
        std::deque<ErrorOccurrence> recent;
    };
    struct TabErrors {
        std::unordered_map<std::string, StoredGroup> groups;
        std::uint64_t last_seq = 0;
        std::uint64_t seen_seq = 0;
    };
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, TabErrors> m_tabs;
    std::uint64_t m_counter = 0;
};

// At most one drawer error event per tab in any 250 ms: the first goes at once; within the window the
// newest group waits for one flush at the window's end. Thread-safe.
class ErrorsEventThrottle {
public:
    using Clock = std::chrono::steady_clock;
    struct Decision {
        bool emit_now = false;                     // send `latest` now
        std::optional<Clock::duration> flush_in;   // start one flush after this delay
    };
    Decision offer(const std::string& tab, const ErrorGroup& latest, Clock::time_point now);
    // At the flush: the group to send, if one is waiting; the window starts again.
    std::optional<ErrorGroup> flush(const std::string& tab, Clock::time_point now);

private:
    struct Entry {
        Clock::time_point last_emitted;
        std::optional<ErrorGroup> pending;
    };
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

// JSON forms, in field order (events and the feed); a tool result puts them in byte order once, with
// base::sorted().
nlohmann::ordered_json error_group_json(const ErrorGroup&);
nlohmann::ordered_json error_occurrence_json(const ErrorOccurrence&);
nlohmann::ordered_json page_action_json(const PageAction&);
nlohmann::ordered_json server_timing_json(const std::vector<ServerTimingEntry>&);

// The tool group a kind needs: "console" or "network".
std::string_view tool_group_of(ErrorKind);

// The errors listing, text and footer from one read of the Inbox.
struct ErrorsListing {
    nlohmann::json data;  // {groups, hidden, nextSeq}
    std::string text;
    std::string footer;
};
// The kinds of error the reader may see: the tool groups it was granted.
struct VisibleKinds {
    bool network = true;
    bool console = true;
};
ErrorsListing errors_listing(const ErrorInbox&, const std::string& tab, VisibleKinds visible, std::uint64_t since,
                             const std::optional<std::vector<ErrorKind>>& kinds);

}  // namespace orvane::capture
