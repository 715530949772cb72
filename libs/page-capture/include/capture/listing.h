/*
 * Carries a listing call from its JSON arguments to its output. A parser yields either a typed
 * query or an error text; the match predicates then test one ring entry at a time against that
 * query, and the format and JSON functions render a single entry each. Nothing here holds state or
 * takes a lock, so the caller owns the entries and the cursor.
 */
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/records.h"

namespace orvane::capture {

// Listing arguments of console_messages and network_requests, the entry predicates the hub applies,
// and the text lines and JSON objects of listed entries. Pure functions.

struct ConsoleQuery {
    std::optional<std::uint64_t> seq;
    std::optional<std::vector<ConsoleLevel>> levels;
    // Numbering starts at 1, so the default 0 lies below every numbered record; later calls pass
    // back the cursor of an earlier listing.
    std::uint64_t since = 0;
    std::uint64_t limit = 100;
    bool verbose = false;
};

struct StatusFilter {
    enum class Kind { none, error, ok, range } kind = Kind::none;
    std::uint16_t lo = 0;
    std::uint16_t hi = 0;
};

inline constexpr std::string_view selectable_fields[] = {"requestHeaders", "responseHeaders", "timing", "requestBody",
                                                         "responseBody",   "bodyNote",        "ts"};

// The names are owned strings, so a selection does not depend on the lifetime of the parsed JSON.
struct FieldSelection {
    enum class Kind { compact, named, full } kind = Kind::compact;
    std::vector<std::string> names;
};

struct NetworkQuery {
    // Unset is distinct from 0, as with the other optional filters here.
    std::optional<double> min_duration_ms;
    std::optional<std::uint64_t> seq;
    std::optional<std::string> url_contains;
    std::optional<std::vector<NetKind>> kinds;
    std::optional<std::string> method;
    std::optional<std::string> id;
    std::uint64_t since = 0;
    std::uint64_t limit = 100;
    StatusFilter status;
    FieldSelection fields;
    bool include_bodies = false;
};

std::expected<ConsoleQuery, std::string> parse_console_args(const nlohmann::json& args);
std::expected<NetworkQuery, std::string> parse_network_args(const nlohmann::json& args);
// The nullopt result stays distinct from Kind::none, which is itself a valid filter value.
std::optional<StatusFilter> parse_status_filter(std::string_view text);

bool request_failed(const NetEntry&);
bool console_query_matches(const ConsoleQuery&, const ConsoleEntry&);
// `url_lower` is the query's urlContains, ASCII-lower-cased once by the caller.
bool network_query_matches(const NetworkQuery&, const std::optional<std::string>& url_lower, const NetEntry&);

// The result has the type format_network_line takes as its origin, so a missing origin can be
// passed straight on.
std::optional<std::string> page_origin(std::string_view url);
std::string format_console_line(const ConsoleEntry&);
std::string format_network_line(const NetEntry&, const std::optional<std::string>& origin);
// A Rust-style quoted debug string: "\"a\\tb\"".
std::string quoted_debug(std::string_view text);

nlohmann::json console_entry_record(const ConsoleEntry&);
nlohmann::json console_entry_json(const ConsoleEntry&, bool verbose);
nlohmann::json network_entry_record(const NetEntry&);
nlohmann::json network_entry_json(const NetEntry&, const FieldSelection&);

}  // namespace orvane::capture
