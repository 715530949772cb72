#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/url.h"
#include "capture/records.h"

namespace orvane::capture {
namespace asio = boost::asio;

class ErrorInbox;
struct ErrorGroup;

// A parsed revision-3 source map (plain or indexed). Immutable once parsed; shared between lookups.
class SourceMap {
public:
    // Accepts the optional protective first line. The error names what is wrong.
    static std::expected<SourceMap, std::string> parse(std::string_view bytes);

    struct Mapping {
        std::uint32_t source = 0;
        std::uint32_t line = 0;  // 0-based
        std::uint32_t col = 0;   // 0-based
    };
    // The mapping at or before the 0-based generated position on its line; nullopt when there is none
    // or it names no source.
    std::optional<Mapping> lookup(std::uint32_t line, std::uint32_t col) const;
    std::optional<std::string> source_name(std::uint32_t index) const;
    // Line `line` (0-based) of the source's embedded content; nullopt past its end or without content.
    std::optional<std::string> source_line(std::uint32_t index, std::uint32_t line) const;

private:
    struct Segment {
        std::uint32_t gen_col = 0;
        std::int64_t source = -1;
        std::uint32_t line = 0;
        std::uint32_t col = 0;
    };
    struct Section {
        std::uint32_t line = 0, col = 0;  // offset
        std::vector<std::vector<Segment>> lines;
        std::uint32_t first_source = 0;  // index of its first source in the merged list
    };
    std::vector<Section> m_sections;
    std::vector<std::string> m_sources;
    std::vector<std::optional<std::string>> m_contents;
    static std::optional<std::string> parse_section(const void* json, Section& into, std::vector<std::string>& sources,
                                                    std::vector<std::optional<std::string>>& contents);
};

// Loaded maps and known absences, keyed by script URL without fragment: at most 64 entries, a map
// fresh for 30 s and an absence for 60 s. Thread-safe; the lock is never held across a fetch.
class SourceMapCache {
public:
    using Clock = std::chrono::steady_clock;
    struct Lookup {
        bool fresh = false;                     // a fresh entry exists
        std::shared_ptr<const SourceMap> map;   // null for a fresh absence
    };
    Lookup lookup(const std::string& key, Clock::time_point now = Clock::now()) const;
    void store(std::string key, std::shared_ptr<const SourceMap> map, Clock::time_point now = Clock::now());
    void clear();
    std::size_t size() const;

private:
    struct Entry {
        std::shared_ptr<const SourceMap> map;
        Clock::time_point stored_at;
    };
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
};

std::string source_map_cache_key(const base::Url& script);
// The URL after the last sourceMappingURL marker in the last 64 KiB of the script; nullopt when none.
std::optional<std::string_view> find_source_mapping_url(std::string_view script);
std::optional<std::string> decode_inline_source_map(std::string_view url);
// The authored position of a 1-based generated line and column (0 = none given).
std::optional<ResolvedSource> resolve_error_location(const SourceMap&, std::uint32_t line, std::uint32_t col);
// Whether a URL is http(s) on this machine: localhost, *.localhost, an IPv4 127.x address or ::1.
// Names ending in ".local" are not loopback.
bool is_local_http_url(const base::Url&);
bool is_local_http_url_text(std::string_view);

// What the source-map step needs of the host: the tab's page URL, and a GET of a local URL whose
// body is at most `limit` bytes (the failure text otherwise).
struct SourceFetcher {
    std::function<asio::awaitable<std::expected<std::string, std::string>>()> page_url;
    std::function<asio::awaitable<std::expected<std::string, std::string>>(base::Url, std::uint64_t limit)> fetch;
};

// The first three groups with an unresolved source on a local http(s) URL, by position.
std::vector<std::size_t> pick_groups_to_resolve(const std::vector<ErrorGroup>& groups, std::size_t cap);
asio::awaitable<std::shared_ptr<const SourceMap>> resolve_source_map(SourceMapCache&, const SourceFetcher&,
                                                                      const base::Url& script);
// Resolves up to three of a drain's groups and stores the positions in the Inbox.
asio::awaitable<void> resolve_group_sources(SourceMapCache&, ErrorInbox&, SourceFetcher, std::string tab,
                                            std::vector<ErrorGroup> groups);

}  // namespace orvane::capture
