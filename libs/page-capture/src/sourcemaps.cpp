/*
 * Turns a position in a generated script into the original file, line, column and a short snippet
 * by way of version 3 source maps. resolve_group_sources drives the work: it picks a few error
 * groups, checks their scripts against the page's origin, gets a map for each through the cache
 * and writes the results to the inbox. A cache miss fetches the script, finds its
 * sourceMappingURL, loads the map inline or by a second fetch, and parses it. Failures are cached
 * as null maps, so a script without a usable map is not fetched again at once. Inside SourceMap
 * lines and columns count from zero; resolve_error_location converts from and to counting from
 * one.
 */
#include "capture/sourcemaps.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "base/ip_address.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/race.h"
#include "base/unicode.h"
#include "capture/errors.h"
#include "pagedata/page_text.h"

namespace orvane::capture {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t script_limit = 10'485'760;
// Applies both to a fetched map and to the decoded bytes of an inline one.
constexpr std::uint64_t map_limit = 5'242'880;

// Reads one base64 VLQ value; false on a malformed or overlong value.
bool read_vlq(std::string_view text, std::size_t& pos, std::int64_t& value) {
    // Each digit carries five value bits, lowest group first, and bit 32 says that another digit
    // follows. The lowest bit of the result is the sign. "gB" gives digits 32 and 1, so the result
    // is 32 and the value 16; "D" is 3, so the value is -1.
    std::uint64_t result = 0;
    int shift = 0;
    while (true) {
        if (pos >= text.size()) return false;
        const int digit = base::base64_value(text[pos++]);
        if (digit < 0 || shift > 60) return false;
        result |= static_cast<std::uint64_t>(digit & 31) << shift;
        shift += 5;
        if ((digit & 32) == 0) break;
    }
    const bool negative = (result & 1) != 0;
    // The shift leaves at most 63 bits, so the cast cannot turn negative and the negation below
    // cannot overflow.
    const auto magnitude = static_cast<std::int64_t>(result >> 1);
    value = negative ? -magnitude : magnitude;
    return true;
}

bool fits_u32(std::int64_t v) { return v >= 0 && v <= std::numeric_limits<std::uint32_t>::max(); }

std::string clean_line(std::string_view text) {
    return pagedata::sanitize_page_text(text, 300, pagedata::LineBreaks::drop);
}

// Both layers of failure become one error text: the outer one is the timeout, the inner one the
// fetcher's own error. The fetcher is held by reference and must live until the coroutine ends,
// while the URL is owned by it.
asio::awaitable<std::expected<std::string, std::string>> fetch_with_limit(const SourceFetcher& fetcher, base::Url url,
                                                                          std::uint64_t limit) {
    auto fetched = co_await base::within(2000ms, fetcher.fetch(std::move(url), limit));
    if (!fetched) co_return std::unexpected(std::string("timed out"));
    if (!*fetched) co_return std::unexpected(std::move(fetched->error()));
    // The fetcher is given the limit too, but the size is checked here again so that callers can
    // rely on it whatever the fetcher does.
    if ((**fetched).size() > limit) co_return std::unexpected(fmt::format("larger than {} bytes", limit));
    co_return std::move(**fetched);
}

}  // namespace

// Returns nullopt on success and an error text otherwise. raw must point to an nlohmann::json.
// sources and contents are shared by all sections of a map and may already hold part of this
// section when an error is returned, so the caller has to drop the whole map then.
std::optional<std::string> SourceMap::parse_section(const void* raw, Section& into, std::vector<std::string>& sources,
                                                    std::vector<std::optional<std::string>>& contents) {
    const auto& json = *static_cast<const nlohmann::json*>(raw);
    if (!json.is_object()) return "a source map must be a JSON object";
    const auto version = json.find("version");
    if (version == json.end() || !version->is_number_integer() || version->get<std::int64_t>() != 3)
        return "only version 3 source maps are supported";
    const auto src = json.find("sources");
    if (src == json.end() || !src->is_array()) return "the source map has no sources list";
    // Source numbers in the mappings count from zero within this section; this base shifts them
    // into the shared list. With 3 sources already stored, source 1 of this section becomes 4.
    into.first_source = static_cast<std::uint32_t>(sources.size());
    const auto content = json.find("sourcesContent");
    for (std::size_t i = 0; i < src->size(); ++i) {
        const auto& name = (*src)[i];
        // A name that is not a string still takes a slot, and each name gets exactly one entry in
        // contents, so one index serves both lists and later sources keep their numbers.
        sources.push_back(name.is_string() ? name.get<std::string>() : std::string());
        if (content != json.end() && content->is_array() && i < content->size() && (*content)[i].is_string()) {
            contents.emplace_back((*content)[i].get<std::string>());
        } else {
            contents.emplace_back(std::nullopt);
        }
    }
    const auto mappings = json.find("mappings");
    if (mappings == json.end() || !mappings->is_string()) return "the source map has no mappings";
    const std::string& text = mappings->get_ref<const std::string&>();
    std::int64_t source = 0, line = 0, col = 0;
    // Each ';' opens a further generated line, so even empty mappings yield one line.
    into.lines.emplace_back();
    std::size_t pos = 0;
    const auto source_count = static_cast<std::int64_t>(src->size());
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == ';') {
            into.lines.emplace_back();
            ++pos;
            continue;
        }
        if (c == ',') {
            ++pos;
            continue;
        }
        std::int64_t gen_col = 0;
        // The generated column restarts on every line.
        const std::int64_t previous = into.lines.back().empty() ? 0 : into.lines.back().back().gen_col;
        if (!read_vlq(text, pos, gen_col)) return "malformed mappings";
        gen_col += previous;
        Segment segment;
        if (!fits_u32(gen_col)) return "malformed mappings";
        segment.gen_col = static_cast<std::uint32_t>(gen_col);
        // A segment may consist of the generated column alone. It then keeps the default source
        // and marks generated code that has no original.
        if (pos < text.size() && text[pos] != ',' && text[pos] != ';') {
            std::int64_t d_source = 0, d_line = 0, d_col = 0;
            if (!read_vlq(text, pos, d_source) || !read_vlq(text, pos, d_line) || !read_vlq(text, pos, d_col))
                return "malformed mappings";
            source += d_source;
            line += d_line;
            col += d_col;
            if (pos < text.size() && text[pos] != ',' && text[pos] != ';') {
                std::int64_t d_name = 0;  // names are not used; the field is only read past
                if (!read_vlq(text, pos, d_name)) return "malformed mappings";
            }
            // The range is checked against this section's own count before the base is added, so a
            // section cannot point at the sources of another one.
            if (source < 0 || source >= source_count || !fits_u32(line) || !fits_u32(col)) return "malformed mappings";
            segment.source = source + into.first_source;
            segment.line = static_cast<std::uint32_t>(line);
            segment.col = static_cast<std::uint32_t>(col);
        }
        into.lines.back().push_back(segment);
    }
    // Column differences may be negative, while lookup searches by binary search and needs
    // ascending order. Sorting has to wait until here because the last segment in text order is
    // the base for the next column. It must be stable, since lookup takes the first of several
    // segments at one column.
    for (auto& segments : into.lines) std::ranges::stable_sort(segments, {}, &Segment::gen_col);
    return std::nullopt;
}

// Accepts a plain map or one split into sections; a plain map becomes a single section, so lookup
// has one form to deal with. Any bad section fails the whole parse.
std::expected<SourceMap, std::string> SourceMap::parse(std::string_view bytes) {
    // Some servers put this prefix before JSON to keep it from running as a script. The rest of
    // that line is dropped with it; without a line feed nothing remains to parse.
    if (bytes.starts_with(")]}'")) {
        const std::size_t feed = bytes.find('\n');
        bytes = feed == std::string_view::npos ? std::string_view() : bytes.substr(feed + 1);
    }
    auto read = base::parse_json(bytes);
    if (!read) return std::unexpected("the source map is not valid JSON (" + read.error().message + ")");
    const nlohmann::json json = std::move(*read);
    SourceMap map;
    const auto sections = json.is_object() ? json.find("sections") : json.end();
    if (json.is_object() && sections != json.end()) {
        if (!sections->is_array()) return std::unexpected(std::string("sections must be a list"));
        for (const auto& entry : *sections) {
            Section section;
            const auto offset = entry.is_object() ? entry.find("offset") : entry.end();
            const auto inner = entry.is_object() ? entry.find("map") : entry.end();
            if (offset == entry.end() || inner == entry.end() || !offset->is_object())
                return std::unexpected(std::string("a section needs an offset and a map"));
            // A missing member reads as -1 and is rejected by the next check.
            const auto l = offset->value("line", -1);
            const auto c = offset->value("column", -1);
            if (l < 0 || c < 0) return std::unexpected(std::string("a section offset needs a line and a column"));
            section.line = static_cast<std::uint32_t>(l);
            section.col = static_cast<std::uint32_t>(c);
            if (auto error = parse_section(&*inner, section, map.m_sources, map.m_contents)) return std::unexpected(*error);
            map.m_sections.push_back(std::move(section));
        }
    } else {
        Section section;
        if (auto error = parse_section(&json, section, map.m_sources, map.m_contents)) return std::unexpected(*error);
        map.m_sections.push_back(std::move(section));
    }
    return map;
}

// Takes and returns positions counted from zero. Returns nullopt before the first section, past
// the last line of the chosen section, before the first segment of a line, and on a segment
// without a source.
std::optional<SourceMap::Mapping> SourceMap::lookup(std::uint32_t line, std::uint32_t col) const {
    const Section* section = nullptr;
    // The last match in list order wins, not the greatest offset, so sections have to be listed by
    // ascending position.
    for (const Section& candidate : m_sections) {
        if (candidate.line < line || (candidate.line == line && candidate.col <= col)) section = &candidate;
    }
    if (section == nullptr) return std::nullopt;
    const std::uint32_t rel_line = line - section->line;
    const std::uint32_t rel_col = rel_line == 0 ? col - section->col : col;
    if (rel_line >= section->lines.size()) return std::nullopt;
    const auto& segments = section->lines[rel_line];
    // Finds the last segment at or before the column. With segments at 0, 4, 4 and 9, column 6
    // lands on 9, steps back to the second 4, and the loop below moves on to the first 4.
    auto it = std::ranges::upper_bound(segments, rel_col, {}, &Segment::gen_col);
    if (it == segments.begin()) return std::nullopt;
    --it;
    // Several mappings at one column: the first of them counts.
    while (it != segments.begin() && std::prev(it)->gen_col == it->gen_col) --it;
    if (it->source < 0) return std::nullopt;
    return Mapping{static_cast<std::uint32_t>(it->source), it->line, it->col};
}

// The name may be empty where the map listed something other than a string.
std::optional<std::string> SourceMap::source_name(std::uint32_t index) const {
    if (index >= m_sources.size()) return std::nullopt;
    return m_sources[index];
}

std::optional<std::string> SourceMap::source_line(std::uint32_t index, std::uint32_t line) const {
    if (index >= m_contents.size() || !m_contents[index]) return std::nullopt;
    const std::string& content = *m_contents[index];
    std::size_t start = 0;
    for (std::uint32_t i = 0; i < line; ++i) {
        const std::size_t feed = content.find('\n', start);
        if (feed == std::string::npos) return std::nullopt;
        start = feed + 1;
    }
    if (start > content.size()) return std::nullopt;
    const std::size_t end = content.find('\n', start);
    std::string_view text = std::string_view(content).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (text.ends_with('\r')) text.remove_suffix(1);
    return std::string(text);
}

// A fresh result with a null map means that loading failed recently, which differs from having no
// entry. Stale entries are left in place until they are replaced, evicted or cleared.
SourceMapCache::Lookup SourceMapCache::lookup(const std::string& key, Clock::time_point now) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) return {};
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - it->second.stored_at).count();
    // Age is cut to whole seconds, so a map serves for just under 30 seconds and a recorded
    // failure for just under 60.
    const bool fresh = it->second.map ? age <= 29 : age <= 59;
    if (!fresh) return {};
    return {true, it->second.map};
}

void SourceMapCache::store(std::string key, std::shared_ptr<const SourceMap> map, Clock::time_point now) {
    const std::lock_guard lock(m_mutex);
    // Replacing an existing key does not grow the table, so only a new key evicts. The map is held
    // by shared_ptr, so callers still using an evicted one keep it alive.
    if (m_entries.size() >= 64 && !m_entries.contains(key)) {
        const auto oldest = std::ranges::min_element(m_entries, {}, [](const auto& e) { return e.second.stored_at; });
        m_entries.erase(oldest);
    }
    m_entries.insert_or_assign(std::move(key), Entry{std::move(map), now});
}

void SourceMapCache::clear() {
    const std::lock_guard lock(m_mutex);
    m_entries.clear();
}

std::size_t SourceMapCache::size() const {
    const std::lock_guard lock(m_mutex);
    return m_entries.size();
}

std::string source_map_cache_key(const base::Url& script) {
    base::Url copy = script;
    copy.set_hash("");
    std::string href = copy.href();
    // Addresses that differ only by a trailing '#' share one entry.
    if (href.ends_with('#')) href.pop_back();
    return href;
}

// The result is a view into script, which must outlive it. Only a marker that starts within the
// last 65536 bytes is found, and the last one wins over earlier ones of any form.
std::optional<std::string_view> find_source_mapping_url(std::string_view script) {
    std::size_t region_start = 0;
    if (script.size() > 65536) {
        // The cut may fall inside a UTF-8 character; stepping back over continuation bytes lets
        // the region start on a whole one.
        region_start = script.size() - 65536;
        while (region_start > 0 && (static_cast<unsigned char>(script[region_start]) & 0xC0) == 0x80) --region_start;
    }
    const std::string_view region = script.substr(region_start);
    std::size_t best = std::string_view::npos;
    for (const std::string_view marker : {"//# sourceMappingURL=", "//@ sourceMappingURL=", "/*# sourceMappingURL="}) {
        const std::size_t at = region.rfind(marker);
        if (at != std::string_view::npos && (best == std::string_view::npos || at > best)) best = at;
    }
    if (best == std::string_view::npos) return std::nullopt;
    // All three markers are 21 bytes long, so one offset fits whichever was found.
    const std::string_view rest = region.substr(best + 21);
    std::size_t end = 0;
    while (end < rest.size()) {
        const base::Utf8Char c = base::decode_utf8_at(rest, end);
        if (c.code == U'*' || base::is_white_space(c.code)) break;
        end += c.length;
    }
    if (end == 0) return std::nullopt;
    return rest.substr(0, end);
}

std::optional<std::string> decode_inline_source_map(std::string_view url) {
    if (!url.starts_with("data:")) return std::nullopt;
    const std::size_t comma = url.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view header = url.substr(5, comma - 5);
    const std::string_view payload = url.substr(comma + 1);
    // For "data:application/json;base64,e30=" the header is "application/json;base64" and the
    // payload decodes to "{}".
    if (header.ends_with(";base64")) {
        const auto bytes = base::base64_decode(base::trim_white_space(payload));
        if (!bytes) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    }
    const std::string_view field = payload.substr(0, payload.find('&'));
    // The form parser does the percent decoding. It splits at the first '=', so key and value are
    // joined again below: "%7B%7D" is all key and gives "{}".
    const auto pairs = base::form_urlencoded_parse(field);
    if (pairs.empty()) return std::string();
    std::string out = pairs.front().first;
    if (field.find('=') != std::string_view::npos) out += "=" + pairs.front().second;
    return out;
}

std::optional<ResolvedSource> resolve_error_location(const SourceMap& map, std::uint32_t line, std::uint32_t col) {
    if (line == 0) return std::nullopt;
    const auto mapping = map.lookup(line - 1, col == 0 ? 0 : col - 1);
    if (!mapping) return std::nullopt;
    const auto name = map.source_name(mapping->source);
    if (!name) return std::nullopt;
    ResolvedSource out;
    out.file = pagedata::sanitize_page_text(*name, 300, pagedata::LineBreaks::drop);
    // Adding 1 to the largest value would wrap to 0, so it stays as it is.
    const auto saturating = [](std::uint32_t v) { return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1; };
    out.line = saturating(mapping->line);
    out.col = saturating(mapping->col);
    const std::uint32_t first = mapping->line == 0 ? 0 : mapping->line - 1;
    std::vector<std::string> snippet;
    for (std::uint32_t l = first; l <= mapping->line + 1 && l >= first; ++l) {
        if (auto text = map.source_line(mapping->source, l)) snippet.push_back(clean_line(*text));
        if (l == std::numeric_limits<std::uint32_t>::max()) break;
    }
    if (!snippet.empty()) {
        out.snippet = std::move(snippet);
        out.snippet_start = out.line == 1 ? 1 : out.line - 1;
    }
    return out;
}

bool is_local_http_url(const base::Url& url) {
    if (url.scheme() != "http" && url.scheme() != "https") return false;
    return base::is_loopback_host(base::to_ascii_lower(url.hostname()), base::LocalhostSubdomains::Included);
}

bool is_local_http_url_text(std::string_view text) {
    const auto url = base::Url::parse(text);
    return url && is_local_http_url(*url);
}

// Returns indices into groups, in list order. Each one returned has a source, which
// resolve_group_sources relies on when it dereferences it.
std::vector<std::size_t> pick_groups_to_resolve(const std::vector<ErrorGroup>& groups, std::size_t cap) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < groups.size() && out.size() < cap; ++i) {
        const auto& source = groups[i].source;
        if (source && !source->resolved && is_local_http_url_text(source->url)) out.push_back(i);
    }
    return out;
}

// Returns null if no map could be loaded. cache, fetcher and script are references and must
// outlive the coroutine. No lock is held while fetching, so two calls that miss at the same time
// both load, and the later store stays.
asio::awaitable<std::shared_ptr<const SourceMap>> resolve_source_map(SourceMapCache& cache, const SourceFetcher& fetcher,
                                                                      const base::Url& script) {
    const std::string key = source_map_cache_key(script);
    if (const auto found = cache.lookup(key); found.fresh) co_return found.map;

    // This lambda is a coroutine that reads its captures through the closure, so the closure has
    // to stay alive until the await below has finished.
    const auto load = [&]() -> asio::awaitable<std::expected<SourceMap, std::string>> {
        auto body = co_await fetch_with_limit(fetcher, script, script_limit);
        if (!body) co_return std::unexpected(std::move(body.error()));
        // url is a view into this string, so the string must stay in scope until the map URL has
        // been resolved or decoded.
        const std::string text = base::decode_utf8_lossy(*body);
        const auto url = find_source_mapping_url(text);
        if (!url) co_return std::unexpected(std::string("no sourceMappingURL"));
        std::string bytes;
        if (url->size() >= 5 && url->starts_with("data:")) {
            auto decoded = decode_inline_source_map(*url);
            if (!decoded) co_return std::unexpected(std::string("undecodable inline map"));
            if (decoded->size() > map_limit) co_return std::unexpected(std::string("inline map too large"));
            bytes = std::move(*decoded);
        } else {
            const auto map_url = base::Url::parse(*url, &script);
            if (!map_url) co_return std::unexpected(std::string("the source map URL is not valid"));
            // The script's text chooses this address, so it is held to the script's origin and to
            // local hosts before anything is fetched.
            if (!map_url->origin().same_origin(script.origin()) || !is_local_http_url(*map_url))
                co_return std::unexpected(std::string("source map on another origin"));
            auto fetched = co_await fetch_with_limit(fetcher, *map_url, map_limit);
            if (!fetched) co_return std::unexpected(std::move(fetched.error()));
            bytes = std::move(*fetched);
        }
        co_return SourceMap::parse(bytes);
    };
    auto loaded = co_await load();
    if (!loaded) {
        base::log::logger("orvane_mcp::sourcemaps")
            ->debug("devmcp: no source map{}",
                    base::log::fields(
                        {{"script", pagedata::sanitize_page_text(script.href(), 500, pagedata::LineBreaks::drop)},
                         {"error", pagedata::sanitize_page_text(loaded.error(), 500, pagedata::LineBreaks::drop)}}));
        // Storing null makes later calls return at once while the entry is fresh, without fetching
        // the script again.
        cache.store(key, nullptr);
        co_return nullptr;
    }
    auto shared = std::make_shared<const SourceMap>(std::move(*loaded));
    cache.store(key, shared);
    co_return shared;
}

// tab, groups and fetcher are taken by value so that they live in the coroutine across its awaits;
// cache and inbox must outlive it. A group that cannot be resolved is skipped and the others still
// go ahead.
asio::awaitable<void> resolve_group_sources(SourceMapCache& cache, ErrorInbox& inbox, SourceFetcher fetcher,
                                            std::string tab, std::vector<ErrorGroup> groups) {
    const auto chosen = pick_groups_to_resolve(groups, 3);
    if (chosen.empty()) co_return;
    const auto page = co_await fetcher.page_url();
    if (!page) co_return;
    const auto page_url = base::Url::parse(*page);
    for (const std::size_t index : chosen) {
        const SourcePosition source = *groups[index].source;
        const auto script = base::Url::parse(source.url);
        if (!page_url || !script) continue;
        // The script must be local and share the origin of the page now open in the tab, so groups
        // from a page of another origin are not fetched.
        if (!is_local_http_url(*page_url) || !is_local_http_url(*script) || !page_url->origin().same_origin(script->origin()))
            continue;
        const auto map = co_await resolve_source_map(cache, fetcher, *script);
        if (!map) continue;
        const auto resolved = resolve_error_location(*map, source.line, source.col);
        if (!resolved) continue;
        // The position that was looked up goes along with the group id, since the groups here are
        // a copy and the inbox may have changed during the awaits.
        inbox.set_resolved(tab, groups[index].id, source, *resolved);
    }
}

}  // namespace orvane::capture
