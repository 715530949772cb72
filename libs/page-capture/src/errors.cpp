/*
 * Folds captured error events into deduplicated groups per tab and renders those groups as JSON
 * and text. An event is reduced to a key of its kind plus normalized URL or message, and a hash of
 * that key is the group id, so repeats land in one group. ErrorInbox stamps each event with a
 * sequence number from one counter shared by its tabs; listing cursors, unseen counts and eviction
 * all compare those numbers. Readers get copies made under the inbox lock. ErrorsEventThrottle has
 * its own lock and relies on its caller to call flush once the delay returned by offer has passed.
 */
#include "capture/errors.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "record_json.h"
#include "base/regex.h"
#include "base/unicode.h"
#include "base/url.h"

namespace orvane::capture {
namespace {

using OJson = nlohmann::ordered_json;

// Filled by position in key_patterns(), so the order of the fields must match the order of the
// initializers there. All five share one type, and a swap would still compile while changing the
// group keys.
struct KeyPatterns {
    base::Regex uuid, hex_literal, long_hex, number, white;
};

const KeyPatterns& key_patterns() {
    // Compiled once, on the first call; C++ makes the initialization of a local static
    // thread-safe. Each compile result is dereferenced unchecked, so a pattern edited here must be
    // valid.
    static const KeyPatterns p{
        *base::Regex::compile(R"((?i)\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)"),
        *base::Regex::compile(R"((?i)\b0x[0-9a-f]+\b)"),
        *base::Regex::compile(R"((?i)\b[0-9a-f]{8,}\b)"),
        *base::Regex::compile(R"(\d+(?:\.\d+)?)"),
        *base::Regex::compile(R"(\s+)"),
    };
    return p;
}

std::string replaced(const base::Regex& re, const std::string& text,
                     const std::function<std::string(const base::RegexMatch&)>& fn) {
    auto out = re.replace_all(text, fn);
    // A failed replacement gives the text back unchanged, so a key can still be built, just with
    // that one pattern not applied.
    if (!out) return text;
    return std::move(*out);
}

// Drops a carriage return only when a newline follows it: "a\r\nb" gives "a", while a lone "a\r"
// with no newline keeps its last character.
std::string first_line(std::string_view text) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    return std::string(line);
}

// With neither character present, find_first_of returns npos and substr keeps the whole URL.
std::string before_query(std::string_view url) { return std::string(url.substr(0, url.find_first_of("?#"))); }

OJson action_json(const PageAction& action) {
    OJson out = OJson::object();
    out["kind"] = name_of(action.kind);
    out["label"] = action.label;
    put_opt(out, "role", action.role);
    out["ts"] = action.ts;
    return out;
}

// The generated position is written even when a resolved one exists; the authored position is
// nested beside it and does not replace it.
OJson source_json(const SourcePosition& source) {
    OJson out = OJson::object();
    out["url"] = source.url;
    out["line"] = source.line;
    out["col"] = source.col;
    if (source.resolved) {
        OJson resolved = OJson::object();
        resolved["file"] = source.resolved->file;
        resolved["line"] = source.resolved->line;
        resolved["col"] = source.resolved->col;
        put_opt(resolved, "snippet", source.resolved->snippet);
        put_opt(resolved, "snippetStart", source.resolved->snippet_start);
        out["resolved"] = std::move(resolved);
    }
    return out;
}

// An array rather than an object, so entries that share a name are all kept, in their given order.
OJson timing_list_json(const std::vector<ServerTimingEntry>& entries) {
    OJson list = OJson::array();
    for (const auto& entry : entries) {
        OJson item = OJson::object();
        item["name"] = entry.name;
        put_opt(item, "dur", entry.dur);
        put_opt(item, "desc", entry.desc);
        list.push_back(std::move(item));
    }
    return list;
}

OJson request_json(const ErrorRequest& request) {
    OJson out = OJson::object();
    out["method"] = request.method;
    out["url"] = request.url;
    put_opt(out, "status", request.status);
    put_opt(out, "durationMs", request.duration_ms);
    out["requestHeaders"] = headers_json(request.request_headers);
    out["responseHeaders"] = headers_json(request.response_headers);
    put_opt(out, "responseBodyPreview", request.body_preview);
    // An absent list leaves the key out, while a present but empty list is written as an empty
    // array.
    if (request.server_timing) out["serverTiming"] = timing_list_json(*request.server_timing);
    return out;
}

// Keys appear in the order they are assigned, because ordered_json keeps insertion order. Source,
// request and action are left out when the group has none.
OJson group_json(const ErrorGroup& group) {
    OJson out = OJson::object();
    out["id"] = group.id;
    out["seq"] = group.seq;
    out["kind"] = name_of(group.kind);
    out["message"] = group.message;
    out["count"] = group.count;
    out["firstTs"] = group.first_ts;
    out["lastTs"] = group.last_ts;
    out["pageUrl"] = group.page_url;
    if (group.source) out["source"] = source_json(*group.source);
    put_opt(out, "stack", group.stack);
    if (group.request) out["request"] = request_json(*group.request);
    if (group.action) out["action"] = action_json(*group.action);
    return out;
}

// Wording for the text line; the JSON uses name_of instead. A key action reads as "Enter". The
// return after the switch covers a value outside the enumerators.
std::string_view action_display(ActionKind kind) {
    switch (kind) {
    case ActionKind::click: return "click";
    case ActionKind::submit: return "submit";
    case ActionKind::key: return "Enter";
    case ActionKind::navigate: return "navigate";
    }
    return "click";
}

// Leaves the resolved part out of the comparison. A stored, already resolved source therefore
// matches a fresh event from the same place, which is what lets group_into_inbox keep the
// resolution and set_resolved spot a changed position.
bool same_position(const SourcePosition& a, const SourcePosition& b) {
    return a.url == b.url && a.line == b.line && a.col == b.col;
}

}  // namespace

// Builds the message part of a group key from the first line that is not blank, with variable
// parts turned into "#". "Timeout after 1500 ms for user 42" becomes "Timeout after # ms for user
// #". A message with only blank lines gives an empty string.
std::string normalize_error_message(std::string_view message) {
    std::string line;
    std::size_t start = 0;
    while (start <= message.size()) {
        std::size_t end = message.find('\n', start);
        if (end == std::string_view::npos) end = message.size();
        std::string_view candidate = message.substr(start, end - start);
        if (candidate.ends_with('\r')) candidate.remove_suffix(1);
        if (!base::trim_white_space(candidate).empty()) {
            // Cut before the replacements, so messages that differ only beyond the first 300
            // characters of this line share a key.
            line = std::string(base::truncate_chars(candidate, 300));
            break;
        }
        if (end == message.size()) break;
        start = end + 1;
    }
    const auto& p = key_patterns();
    const auto hash = [](const base::RegexMatch&) { return std::string("#"); };
    // Order matters: the specific patterns go before the general ones. If numbers went first,
    // "0x1F" would become "#x#F" and no longer match the hex pattern, and a UUID would break into
    // pieces that vary with its digits.
    line = replaced(p.uuid, line, hash);
    line = replaced(p.hex_literal, line, hash);
    line = replaced(p.long_hex, line, [](const base::RegexMatch& m) {
        const std::string_view text = m.text();
        // Needs at least one digit, so a run of letters that happens to be hex, such as
        // "deadbeef", stays as text while "deadbee7" becomes "#".
        return std::ranges::any_of(text, [](char c) { return c >= '0' && c <= '9'; }) ? std::string("#") : std::string(text);
    });
    line = replaced(p.number, line, hash);
    line = std::string(base::trim_white_space(line));
    return replaced(p.white, line, [](const base::RegexMatch&) { return std::string(" "); });
}

// Replaces segments that look like identifiers with ":id", so "/users/42" and "/users/97" fold
// together. Ordinary words pass through unchanged.
std::string normalize_path_segment(std::string_view segment) {
    // all_of is true for an empty range, so without this return the empty segment after a trailing
    // slash would turn into ":id".
    if (segment.empty()) return {};
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (std::ranges::all_of(segment, digit)) return ":id";
    const auto hexish = [&](char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-'; };
    // Covers long hex ids and dashed UUIDs. The minimum of 16 characters keeps short hex-like
    // words such as "feed" or "cafe" readable.
    if (segment.size() >= 16 && std::ranges::all_of(segment, hexish)) return ":id";
    const auto digits = static_cast<std::size_t>(std::ranges::count_if(segment, digit));
    // Long mixed tokens count as ids when at least a third of their characters are digits. At 25
    // characters that takes 9 digits: 3 * 9 = 27 passes, 3 * 8 = 24 does not.
    if (segment.size() >= 25 && 3 * digits >= segment.size()) return ":id";
    return std::string(segment);
}

// Rebuilds the URL as origin plus folded path, which drops query and fragment: a path of
// "/users/42/orders/" ends as "/users/:id/orders/". A URL with an opaque path keeps just its
// origin and a slash. Returns nullopt when the text does not parse.
std::optional<std::string> fold_url_path(std::string_view text) {
    const auto url = base::Url::parse(text);
    if (!url) return std::nullopt;
    std::string out = url->origin().serialize() + "/";
    if (!url->has_opaque_path()) {
        const std::string path = url->pathname();
        std::string_view rest = path;
        if (rest.starts_with('/')) {
            rest.remove_prefix(1);
            std::size_t start = 0;
            bool first = true;
            // Uses <= so that a path ending in "/" gets one more pass with an empty segment, which
            // writes that last slash. The break on reaching the end stops the loop.
            while (start <= rest.size()) {
                std::size_t end = rest.find('/', start);
                if (end == std::string_view::npos) end = rest.size();
                if (!first) out += '/';
                out += normalize_path_segment(rest.substr(start, end - start));
                first = false;
                if (end == rest.size()) break;
                start = end + 1;
            }
        }
    }
    return out;
}

// Text that does not parse as a URL still gets a bounded key part: everything before the query or
// fragment, at most 200 characters.
std::string normalize_error_url(std::string_view url) {
    if (auto folded = fold_url_path(url)) return std::move(*folded);
    return std::string(base::truncate_chars(before_query(url), 200));
}

// Decides which events count as the same error, so any change here also changes the group ids.
// Request kinds are keyed by method and folded URL, resources by URL alone, and the rest by
// message and source line. An event without a request falls back to GET and an empty URL.
std::string error_group_key(const ErrorEvent& event) {
    const std::string method = event.request ? event.request->method : "GET";
    const std::string url = normalize_error_url(event.request ? event.request->url : std::string());
    switch (event.kind) {
    case ErrorKind::http:
        // The status is part of the key, so a 404 and a 500 from one endpoint form two groups. A
        // missing status counts as 0.
        return fmt::format("http|{}|{}|{}", method, url, event.request && event.request->status ? *event.request->status : 0);
    case ErrorKind::network: return fmt::format("network|{}|{}|network", method, url);
    case ErrorKind::slow: return fmt::format("slow|{}|{}|slow", method, url);
    case ErrorKind::resource: return fmt::format("resource|{}|resource", url);
    default: break;
    }
    std::string location;
    // Leaves out the column, so the same message from two places on one line is one group. The
    // query is cut too, but path segments are not folded as they are for request URLs.
    if (event.source) location = fmt::format("{}:{}", before_query(event.source->url), event.source->line);
    return fmt::format("{}|{}|{}", name_of(event.kind), normalize_error_message(event.message), location);
}

// Keeps the first 8 digest bytes as 16 lowercase hex digits. The id depends on the key alone, so
// the same error gets the same id in every tab and after a clear.
std::string error_group_id(std::string_view key) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest.data());
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

// Computes ids exactly as group_into_inbox does, without touching the inbox, so the links point at
// the groups the same events form there. Resource and request events that carry no request produce
// no link.
ErrorLinks group_error_events(const std::vector<ErrorEvent>& events) {
    ErrorLinks links;
    for (const ErrorEvent& event : events) {
        const std::string id = error_group_id(error_group_key(event));
        if (event.kind == ErrorKind::resource) {
            if (event.request) links.resources.push_back({event.request->url, id, event.ts});
        } else if (is_request_kind(event.kind)) {
            if (event.request) links.requests.push_back({event.request->method, event.request->url, event.ts, id});
        } else {
            links.console.push_back({event.ts, event.kind, id});
        }
    }
    return links;
}

// Produces a single line such as "<id> <kind> ×3 Save failed | after click "Save" (button) | at
// app.ts:12:4". The action and position parts appear only when the group has them, and a resolved
// position replaces the generated one.
std::string error_group_line(const ErrorGroup& group) {
    std::string out = fmt::format("{} {} ×{} {}", group.id, name_of(group.kind), group.count,
                                  base::truncate_chars(first_line(group.message), 200));
    if (group.action) {
        out += fmt::format(" | after {} \"{}\"", action_display(group.action->kind), group.action->label);
        if (group.action->role) out += fmt::format(" ({})", *group.action->role);
    }
    if (group.source) {
        if (group.source->resolved) {
            out += fmt::format(" | at {}:{}:{}", group.source->resolved->file, group.source->resolved->line,
                               group.source->resolved->col);
        } else {
            out += fmt::format(" | at {}:{}:{}", before_query(group.source->url), group.source->line, group.source->col);
        }
    }
    return out;
}

// Returns a copy of each group the batch touched and that is still stored, ordered by last change,
// so the final element has the highest sequence number. An empty batch returns early and creates
// no record for the tab.
std::vector<ErrorGroup> ErrorInbox::group_into_inbox(const std::string& tab, std::vector<ErrorEvent> events) {
    if (events.empty()) return {};
    const std::lock_guard lock(m_mutex);
    TabErrors& record = m_tabs[tab];
    std::vector<std::string> touched;
    for (ErrorEvent& event : events) {
        const std::string id = error_group_id(error_group_key(event));
        const std::uint64_t seq = ++m_counter;
        record.last_seq = seq;
        // Must be built before the branches below, which move the message, request and action out
        // of the event.
        ErrorOccurrence occurrence{event.ts,
                                   event.page_url,
                                   std::string(base::truncate_chars(event.message, 300)),
                                   event.request ? event.request->duration_ms : std::nullopt,
                                   event.request ? event.request->status : std::nullopt,
                                   event.action};
        if (auto it = record.groups.find(id); it != record.groups.end()) {
            ErrorGroup& group = it->second.group;
            ++group.count;
            group.seq = seq;
            group.first_ts = std::min(group.first_ts, event.ts);
            // Events can arrive out of time order. An older one still raises the count and
            // sequence number, but the details shown stay those of the latest timestamp; on a tie
            // the later arrival wins.
            if (event.ts >= group.last_ts) {
                group.last_ts = event.ts;
                group.message = std::move(event.message);
                group.page_url = std::move(event.page_url);
                group.stack = std::move(event.stack);
                group.request = std::move(event.request);
                group.action = std::move(event.action);
                // Keeps the stored source when the position is the same, because it may already
                // hold a resolved location that the incoming event would overwrite.
                if (!(group.source && event.source && same_position(*group.source, *event.source)))
                    group.source = std::move(event.source);
            }
            auto& recent = it->second.recent;
            // Leaves at most five occurrences, in order of arrival with the newest last.
            if (recent.size() > 4) recent.pop_front();
            recent.push_back(std::move(occurrence));
        } else {
            // Caps a tab at 200 groups. The one with the lowest sequence number goes, meaning the
            // one that has gone longest without recurring, not the one first seen.
            if (record.groups.size() > 199) {
                auto oldest = std::ranges::min_element(record.groups, {}, [](const auto& entry) { return entry.second.group.seq; });
                // The evicted group may have been touched earlier in this batch, and its id would
                // make the at() call below throw. This has to precede the erase, which destroys
                // the key being compared.
                std::erase(touched, oldest->first);
                record.groups.erase(oldest);
            }
            StoredGroup stored;
            stored.group = ErrorGroup{id,          seq,           event.kind, std::move(event.message), 1, event.ts, event.ts,
                                      std::move(event.page_url), std::move(event.source), std::move(event.stack),
                                      std::move(event.request), std::move(event.action)};
            stored.recent.push_back(std::move(occurrence));
            record.groups.emplace(id, std::move(stored));
        }
        // Moves a repeated id to the end instead of listing it twice: events for A, B, A leave B,
        // A.
        std::erase(touched, id);
        touched.push_back(id);
    }
    std::vector<ErrorGroup> out;
    out.reserve(touched.size());
    for (const std::string& id : touched) out.push_back(record.groups.at(id).group);
    return out;
}

// Lists groups with a sequence number strictly above the cursor, most recently changed first. A
// recurring group gets a new number: one stored at 3 that recurs as 9 shows up again for a cursor
// of 7.
ErrorGroupList ErrorInbox::list_error_groups(const std::string& tab, std::uint64_t since) const {
    ErrorGroupList out;
    out.tab = tab;
    const std::lock_guard lock(m_mutex);
    const auto it = m_tabs.find(tab);
    if (it == m_tabs.end()) return out;
    out.latest_seq = it->second.last_seq;
    for (const auto& [id, stored] : it->second.groups) {
        if (stored.group.seq > since) out.groups.push_back(stored.group);
    }
    std::ranges::sort(out.groups, std::greater{}, &ErrorGroup::seq);
    return out;
}

// The occurrences are the few kept for the group, oldest arrival first, so there can be fewer than
// its count.
std::optional<std::pair<ErrorGroup, std::vector<ErrorOccurrence>>> ErrorInbox::get_error_group(const std::string& tab,
                                                                                             const std::string& id) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_tabs.find(tab);
    if (it == m_tabs.end()) return std::nullopt;
    const auto group = it->second.groups.find(id);
    if (group == it->second.groups.end()) return std::nullopt;
    return std::pair{group->second.group, std::vector<ErrorOccurrence>(group->second.recent.begin(), group->second.recent.end())};
}

// Returns the total first, then the number of groups that are new or recurred since the tab was
// last marked seen. An unknown tab gives zeros.
std::pair<std::uint64_t, std::uint64_t> ErrorInbox::error_counts(const std::string& tab) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_tabs.find(tab);
    if (it == m_tabs.end()) return {0, 0};
    const auto unseen = std::ranges::count_if(it->second.groups, [&](const auto& entry) {
        return entry.second.group.seq > it->second.seen_seq;
    });
    return {it->second.groups.size(), static_cast<std::uint64_t>(unseen)};
}

std::vector<TabErrorCounts> ErrorInbox::errors_summary() const {
    std::vector<std::string> tabs;
    {
        // Covers just the copying of names, since error_counts takes the same mutex itself. A tab
        // forgotten between the two steps is reported with zero counts.
        const std::lock_guard lock(m_mutex);
        for (const auto& [tab, record] : m_tabs) tabs.push_back(tab);
    }
    std::ranges::sort(tabs);
    std::vector<TabErrorCounts> out;
    for (const std::string& tab : tabs) {
        const auto [total, unseen] = error_counts(tab);
        out.push_back({tab, total, unseen});
    }
    return out;
}

// Later events get higher numbers, so a group becomes unseen again as soon as it recurs.
void ErrorInbox::mark_errors_seen(const std::string& tab) {
    const std::lock_guard lock(m_mutex);
    if (auto it = m_tabs.find(tab); it != m_tabs.end()) it->second.seen_seq = it->second.last_seq;
}

// Keeps the tab's record and its last sequence number, so a listing after the clear still reports
// a valid cursor. forget_tab_errors drops the record as well.
void ErrorInbox::clear_error_groups(const std::string& tab) {
    const std::lock_guard lock(m_mutex);
    if (auto it = m_tabs.find(tab); it != m_tabs.end()) {
        it->second.groups.clear();
        it->second.seen_seq = it->second.last_seq;
    }
}

void ErrorInbox::forget_tab_errors(const std::string& tab) {
    const std::lock_guard lock(m_mutex);
    m_tabs.erase(tab);
}

// Leaves m_counter running, so events stored later still get numbers above any cursor handed out
// before.
void ErrorInbox::clear_all_error_groups() {
    const std::lock_guard lock(m_mutex);
    m_tabs.clear();
}

// The group can be cleared, evicted or given another source while its map is loading, so a result
// is stored only if the source still has the position it was resolved from. The sequence number
// stays as it is, so resolving does not make a group unseen or list it again.
void ErrorInbox::set_resolved(const std::string& tab, const std::string& id, const SourcePosition& resolved_from,
                              const ResolvedSource& resolved) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_tabs.find(tab);
    if (it == m_tabs.end()) return;
    const auto group = it->second.groups.find(id);
    if (group == it->second.groups.end()) return;
    auto& source = group->second.group.source;
    if (!source || !same_position(*source, resolved_from)) return;
    source->resolved = resolved;
}

// Lets one event per tab through at once, then holds the latest for the rest of a 250 ms window.
// After an emission at 0 ms, an offer at 100 ms returns a flush delay of 150 ms; one at 180 ms
// replaces the held group and returns no delay, as a flush is already due.
ErrorsEventThrottle::Decision ErrorsEventThrottle::offer(const std::string& tab, const ErrorGroup& latest,
                                                         Clock::time_point now) {
    constexpr auto window = std::chrono::milliseconds(250);
    const std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(tab);
    if (it == m_entries.end() || now - it->second.last_emitted >= window) {
        // Also discards a group still held from the previous window, since the one offered now is
        // newer.
        m_entries[tab] = Entry{now, std::nullopt};
        return {true, std::nullopt};
    }
    Decision out;
    if (!it->second.pending) out.flush_in = window - (now - it->second.last_emitted);
    it->second.pending = latest;
    return out;
}

// Hands over the held group, leaves the slot empty and starts a new window. Returns nullopt when
// nothing is held.
std::optional<ErrorGroup> ErrorsEventThrottle::flush(const std::string& tab, Clock::time_point now) {
    const std::lock_guard lock(m_mutex);
    Entry& entry = m_entries[tab];
    entry.last_emitted = now;
    return std::exchange(entry.pending, std::nullopt);
}

// These three expose the file-local builders, so a group's nested action has the same form as one
// serialized alone.
nlohmann::ordered_json error_group_json(const ErrorGroup& group) { return group_json(group); }
nlohmann::ordered_json page_action_json(const PageAction& action) { return action_json(action); }
nlohmann::ordered_json server_timing_json(const std::vector<ServerTimingEntry>& entries) {
    return timing_list_json(entries);
}

nlohmann::ordered_json error_occurrence_json(const ErrorOccurrence& occurrence) {
    OJson out = OJson::object();
    out["ts"] = occurrence.ts;
    out["pageUrl"] = occurrence.page_url;
    out["message"] = occurrence.message;
    put_opt(out, "status", occurrence.status);
    put_opt(out, "durationMs", occurrence.duration_ms);
    if (occurrence.action) out["action"] = action_json(*occurrence.action);
    return out;
}

// Uses the same split as the visibility test in errors_listing; the two must agree.
std::string_view tool_group_of(ErrorKind kind) { return is_request_kind(kind) ? "network" : "console"; }

// Builds the text, the data and the footer from one snapshot of the inbox, so they describe the
// same groups in the same order.
ErrorsListing errors_listing(const ErrorInbox& inbox, const std::string& tab, VisibleKinds visible, std::uint64_t since,
                             const std::optional<std::vector<ErrorKind>>& kinds) {
    const ErrorGroupList list = inbox.list_error_groups(tab, since);
    ErrorsListing out;
    nlohmann::json listed = nlohmann::json::array();
    std::uint64_t hidden = 0;
    std::vector<std::string> lines;
    for (const ErrorGroup& group : list.groups) {
        const bool allowed = is_request_kind(group.kind) ? visible.network : visible.console;
        if (!allowed) {
            // Counted before the kinds filter, so the hidden total includes groups the caller's
            // filter would have left out anyway.
            ++hidden;
            continue;
        }
        if (kinds && std::ranges::find(*kinds, group.kind) == kinds->end()) continue;
        lines.push_back(error_group_line(group));
        nlohmann::json item = nlohmann::json::object();
        item["id"] = group.id;
        item["kind"] = name_of(group.kind);
        item["count"] = group.count;
        item["message"] = std::string(base::truncate_chars(first_line(group.message), 300));
        if (group.action) {
            nlohmann::json action = nlohmann::json::object();
            action["kind"] = name_of(group.action->kind);
            action["label"] = group.action->label;
            // Absent values are written as explicit nulls here, so these keys exist in every
            // action and request object.
            action["role"] = group.action->role ? nlohmann::json(*group.action->role) : nlohmann::json();
            item["action"] = std::move(action);
        }
        if (group.source) {
            item["at"] = group.source->resolved ? fmt::format("{}:{}:{}", group.source->resolved->file,
                                                              group.source->resolved->line, group.source->resolved->col)
                                                : fmt::format("{}:{}:{}", group.source->url, group.source->line, group.source->col);
        }
        if (group.request) {
            nlohmann::json request = nlohmann::json::object();
            request["method"] = group.request->method;
            request["url"] = group.request->url;
            request["status"] = group.request->status ? nlohmann::json(*group.request->status) : nlohmann::json();
            request["durationMs"] = group.request->duration_ms ? nlohmann::json(*group.request->duration_ms) : nlohmann::json();
            item["request"] = std::move(request);
        }
        listed.push_back(std::move(item));
    }
    out.data = nlohmann::json::object();
    out.data["groups"] = std::move(listed);
    // The tab's latest number, not that of the last listed group, so the next cursor also moves
    // past hidden and filtered groups.
    out.data["nextSeq"] = list.latest_seq;
    out.data["hidden"] = hidden;
    if (lines.empty()) {
        // Reached as well when groups exist but were all hidden or filtered out; the footer
        // reports the hidden ones.
        out.text = since > 0 ? "(no new or recurring errors since that cursor)" : "(no errors captured in this tab)";
    } else {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) out.text += '\n';
            out.text += lines[i];
        }
    }
    out.footer = fmt::format(
        "nextSeq={0} (pass sinceSeq={0} to get only groups that are new or recurred after this). Most recently changed "
        "first. error_detail(id) has the stack, request and a redacted response preview.",
        list.latest_seq);
    if (hidden > 0)
        out.footer += fmt::format(
            " {} group(s) hidden: their kind needs a tool group (console or network) the user turned off.", hidden);
    return out;
}

}  // namespace orvane::capture
