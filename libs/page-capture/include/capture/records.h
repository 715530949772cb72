#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "pagedata/page_text.h"

namespace orvane::capture {

// The checked records of what the capture script and the page library hand over. Everything a page
// drains is untrusted: the readers below type-check, clamp, cut and redact every field again, drop an
// element only when its identity is missing, and never fail on anything else. All readers are pure.

using HeaderList = std::vector<std::pair<std::string, std::string>>;

enum class NetKind : std::uint8_t { fetch, xhr, resource };
enum class ConsoleLevel : std::uint8_t { log, info, warn, error, debug };
enum class ActionKind : std::uint8_t { click, submit, key, navigate };
enum class NavKind : std::uint8_t { load, reload, spa };
enum class ErrorKind : std::uint8_t { console, exception, rejection, http, network, slow, resource };

std::string_view name_of(NetKind);
std::string_view name_of(ConsoleLevel);
std::string_view name_of(ActionKind);
std::string_view name_of(NavKind);
std::string_view name_of(ErrorKind);
std::optional<ErrorKind> parse_error_kind(std::string_view name);
bool is_request_kind(ErrorKind);

// The user action that came just before a request or an error.
struct PageAction {
    ActionKind kind = ActionKind::click;
    std::string label;                // at most 80 characters
    std::optional<std::string> role;  // 1 to 32 of [A-Za-z0-9-]
    std::int64_t ts = 0;
};

// A source-mapped position; line and col are 1-based.
struct ResolvedSource {
    std::string file;
    std::uint32_t line = 0;
    std::uint32_t col = 0;
    std::optional<std::vector<std::string>> snippet;
    std::optional<std::uint32_t> snippet_start;
    bool operator==(const ResolvedSource&) const = default;
};

// A script position as the browser reported it; `resolved` is set only by the source-map step.
struct SourcePosition {
    std::string url;
    std::uint32_t line = 0;
    std::uint32_t col = 0;
    std::optional<ResolvedSource> resolved;
};

struct ResourceTiming {
    std::string initiator_type;
    std::string next_hop_protocol;
    double dns = 0, connect = 0, tls = 0, ttfb = 0, download = 0, queue = 0;
    double transfer_size = 0, encoded_body_size = 0, decoded_body_size = 0;
    bool detailed = false;
};

// One checked request: fetch, XHR, or a resource timing of the page library.
struct NetEntry {
    std::string url;
    HeaderList request_headers;
    HeaderList response_headers;
    std::optional<std::string> method;
    std::optional<std::string> request_body;
    std::optional<std::string> response_body;
    std::optional<std::string> body_note;
    std::optional<std::string> error;
    std::optional<ResourceTiming> timing;
    std::optional<std::string> rid;
    std::optional<std::string> status_text;
    std::optional<PageAction> action;
    std::optional<std::string> at;
    std::uint64_t seq = 0;  // 0 = not numbered yet
    std::int64_t ts = 0;
    double duration_ms = 0;
    std::uint16_t status = 0;
    bool body_truncated = false;
    NetKind kind = NetKind::fetch;
};

struct ConsoleEntry {
    std::string text;
    std::optional<std::string> kind;  // "uncaught" or "unhandledrejection"
    std::optional<std::string> source;
    std::optional<std::string> stack;
    std::optional<SourcePosition> at;
    std::optional<std::uint32_t> line;
    std::optional<std::uint32_t> column;
    std::uint64_t seq = 0;
    std::int64_t ts = 0;
    ConsoleLevel level = ConsoleLevel::log;
};

struct NavMark {
    std::string url;
    std::uint64_t seq = 0;
    std::int64_t ts = 0;
    NavKind kind = NavKind::load;
};

struct ServerTimingEntry {
    std::string name;
    std::optional<double> dur;
    std::optional<std::string> desc;
};

struct ErrorRequest {
    std::string method = "GET";
    std::string url;
    std::optional<std::uint16_t> status;
    std::optional<double> duration_ms;
    HeaderList request_headers;
    HeaderList response_headers;
    std::optional<std::string> body_preview;
    std::optional<std::vector<ServerTimingEntry>> server_timing;
};

struct ErrorEvent {
    ErrorKind kind = ErrorKind::console;
    std::int64_t ts = 0;
    std::string message;
    std::string page_url;
    std::optional<SourcePosition> source;
    std::optional<std::string> stack;
    std::optional<ErrorRequest> request;
    std::optional<PageAction> action;
};

// What one call of the capture script's drain() handed over.
struct PageDrain {
    std::vector<NetEntry> net;
    std::vector<ConsoleEntry> con;
    std::vector<ErrorEvent> errs;
    std::vector<NetEntry> pend;
    std::vector<NavMark> navs;
    std::uint64_t dropped_net = 0;
    std::uint64_t dropped_con = 0;
    std::uint64_t activity_age_ms = 0;
    std::uint64_t dropped_err = 0;
    std::uint32_t inflight = 0;
    // The page's name for this hand-over; the next drain confirms it so the page lets it go.
    std::string batch;
};

// What the page library's drainResources handed over. `perf` is the page's performance snapshot as
// drained (absent when it did not change); the performance store reads it.
struct ResourceDrain {
    std::optional<nlohmann::json> perf;
    std::vector<NetEntry> resources;
    std::uint64_t dropped = 0;
    std::uint64_t last_resource_age_ms = 0;
    std::string batch;  // the page library's name for this hand-over
    std::int64_t time_origin = 0;  // when the drained document began (Unix ms); 0 when not said
};

// A drain refused as a whole.
struct DrainError {
    bool too_large = false;
    std::size_t bytes = 0;
    std::string message;  // the JSON reader's, for a text that is not JSON
    std::string text() const;
};

inline constexpr std::size_t max_drain_bytes = 16'777'216;

// A page time stamp inside (now - 30 days, now + 60 s), fraction dropped; anything else gives now.
std::int64_t page_time(const nlohmann::json* value, std::int64_t now);

// Member readers of a JSON object: 0 / nullopt / empty when absent or of another type.
double number_field(const nlohmann::json& object, std::string_view key);
std::optional<std::string> text_field(const nlohmann::json& object, std::string_view key, std::size_t cap,
                                      pagedata::LineBreaks);
HeaderList header_list_field(const nlohmann::json& object, std::string_view key);

// The first "url:line:col" frame of a stack text whose line is at least 1.
struct StackFrame {
    std::string url;
    std::uint32_t line = 0;
    std::uint32_t col = 0;
};
std::optional<StackFrame> first_stack_frame(std::string_view stack);

std::optional<PageAction> parse_error_action(const nlohmann::json& element, std::int64_t reference, std::int64_t now);
std::optional<SourcePosition> read_caller_frame(const nlohmann::json& element);
std::optional<NetEntry> read_net_entry(const nlohmann::json& element, std::int64_t now);
std::optional<ConsoleEntry> read_console_entry(const nlohmann::json& element, std::int64_t now);
std::optional<NavMark> read_nav_mark(const nlohmann::json& element, std::int64_t now);
std::optional<NetEntry> read_resource_entry(const nlohmann::json& element, std::int64_t now);
// One element of a drain's `errs` array (see errors.h for the grouping).
std::optional<ErrorEvent> parse_error_event(const nlohmann::json& element, std::int64_t now);
std::vector<ServerTimingEntry> parse_server_timing(std::string_view header_value, std::size_t max_entries);

std::variant<PageDrain, DrainError> parse_page_drain(std::string_view text, std::int64_t now);
ResourceDrain parse_resource_drain(const nlohmann::json& value, std::int64_t now);

}  // namespace orvane::capture
