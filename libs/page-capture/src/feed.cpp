/*
 * Turns what a recorded page reports into a bounded activity feed per tab: navigations, requests,
 * console lines and performance records. One ingest method takes the page's own drain, the other
 * the engine's resource timings; either can come first, so each looks for rows or leftovers of the
 * other and joins them. Rows carry sequence numbers, and the list methods return those above the
 * number a reader passes in. Both ingest methods return a FeedDelta of what they changed, which
 * the JSON functions at the end can turn into a message. One mutex guards the tab state, and the
 * helpers that take a TabFeed expect their caller to hold it.
 */
#include "capture/feed.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "base/unicode.h"
#include "capture/errors.h"
#include "pagedata/page_text.h"
#include "pagedata/redact.h"
#include "record_json.h"

namespace orvane::capture {
namespace {

constexpr std::size_t max_error_links = 50;
constexpr std::size_t max_navigations = 200;
constexpr std::size_t max_requests = 1000;
constexpr std::size_t max_console = 2000;
constexpr std::size_t max_waiting = 200;
// Counted in bytes, not characters. The ellipsis that marks a cut comes on top of this budget.
constexpr std::size_t max_body_preview = 8192;
constexpr std::int64_t console_link_window_ms = 50;
// A load's mark and the performance record of the same document can differ by this much and still
// be paired.
constexpr std::int64_t perf_mark_window_ms = 2;
constexpr std::string_view canceled_text = "canceled: the page navigated away";
constexpr std::string_view no_response_text = "no response (network error, CORS or canceled)";
constexpr std::string_view not_loaded_text =
    "not loaded: the page reported the error, the web engine gives no status code";

using TabFeed = FeedStore::TabFeed;

// Drops at most one old element per push, so a ring stays within its cap only while all its growth
// goes through here. The cap must be at least 1, since pop_front on an empty deque is undefined.
template <class T>
void push_bounded(std::deque<T>& ring, T value, std::size_t cap) {
    if (ring.size() >= cap) ring.pop_front();
    ring.push_back(std::move(value));
}

bool fetch_like(std::string_view initiator_type) { return initiator_type == "fetch" || initiator_type == "xmlhttprequest"; }

// Subtracts the smaller from the larger, so the result is not negative and the arguments can come
// in either order.
std::int64_t distance(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

// A body preview cut to a byte budget on a character boundary, marked when cut.
std::string body_preview(const std::string& body) {
    if (body.size() <= max_body_preview) return body;
    // body[end] is the first byte to be left out. While it is a UTF-8 continuation byte the cut
    // would split a character, so it moves back to the lead byte and drops the whole character.
    // With a three-byte character at 8190 to 8192, the cut goes from 8192 to 8190. The size test
    // above makes body[8192] a valid index.
    std::size_t end = max_body_preview;
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
    return body.substr(0, end) + "…";
}

// Without details the phases stay unset and only the restricted flag is raised, so a reader can
// tell an unknown phase from one that took 0 ms.
RequestTiming feed_timing(const ResourceTiming& timing) {
    RequestTiming out;
    if (timing.detailed) {
        out.queue_ms = timing.queue;
        out.dns_ms = timing.dns;
        out.connect_ms = timing.connect;
        out.tls_ms = timing.tls;
        out.ttfb_ms = timing.ttfb;
        out.download_ms = timing.download;
    } else {
        out.restricted = true;
    }
    return out;
}

// Takes the first size above zero, in the order transfer, encoded, decoded. Zero counts as
// unknown: a transfer size of 0 with an encoded size of 5120 gives 5120, and three zeros give no
// size at all.
std::optional<double> timing_size(const ResourceTiming& timing) {
    for (const double size : {timing.transfer_size, timing.encoded_body_size, timing.decoded_body_size}) {
        if (size > 0) return size;
    }
    return std::nullopt;
}

// Compares names exactly, and the callers pass lower-case ones, so a header stored under another
// case is not found. The pointer leads into the given list and is valid only as long as that list
// is unchanged.
const std::string* first_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (key == name) return &value;
    }
    return nullptr;
}

std::optional<double> content_length(const HeaderList& headers) {
    const std::string* value = first_header(headers, "content-length");
    if (value == nullptr) return std::nullopt;
    const std::string_view text = base::trim_white_space(*value);
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The number must fill the whole trimmed text, so a value such as "12, 12" is refused instead
    // of being read as 12.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // from_chars also reads "inf", "nan" and negative numbers without an error, so these need a
    // test of their own.
    if (!std::isfinite(number) || number < 0) return std::nullopt;
    return number;
}

// The navigation in force at time `ts`: the latest mark at or before it (a mark that arrives late
// does not take over later times), else the latest navId.
std::uint64_t nav_id_at(const TabFeed& feed, std::int64_t ts) {
    const FeedNavigation* best = nullptr;
    for (const FeedNavigation& nav : feed.navigations) {
        // With equal times the later mark in the ring wins. Given marks at 100 (id 1) and 300 (id
        // 2), a time of 200 belongs to id 1 and a time of 350 to id 2.
        if (nav.ts <= ts && (best == nullptr || nav.ts >= best->ts)) best = &nav;
    }
    // A time before the first mark gets the latest id. In a tab that has had no navigation that is
    // 0, the value seed_first_navigation looks for when it hands such requests to the first load.
    return best != nullptr ? best->nav_id : feed.nav_counter;
}

FeedNavigation record_navigation(TabFeed& feed, std::uint64_t seq, NavKind kind, const std::string& url, std::int64_t ts,
                                 const std::function<std::uint64_t()>& next_seq) {
    // A seq of 0 stands for "not numbered yet" and draws a fresh one. The counter goes up before
    // use, so the first id is 1 and 0 stays free to mean no navigation.
    FeedNavigation nav{url, seq != 0 ? seq : next_seq(), ++feed.nav_counter, ts, kind};
    // A mark can bring a number of its own that is lower than one already seen, so the tab's
    // highest number is only ever raised.
    feed.last_seq = std::max(feed.last_seq, nav.seq);
    feed.current_url = url;
    push_bounded(feed.navigations, nav, max_navigations);
    return nav;
}

// The page's own mark of the document whose address was seeded (a load begun no later than the seed)
// takes the seeded mark's place, with the page's time and kind; the seeded mark waits for one mark only.
std::optional<FeedNavigation> adopt_seeded_mark(TabFeed& feed, const NavMark& mark) {
    // The seeded id is cleared before the checks, so a mark that fails them, even a spa step,
    // still uses up the one chance. A later load of the same address then gets a navigation of its
    // own.
    const auto seeded_id = std::exchange(feed.seeded_nav_id, std::nullopt);
    if (!seeded_id || mark.kind == NavKind::spa) return std::nullopt;
    const auto seeded = std::ranges::find(feed.navigations, *seeded_id, &FeedNavigation::nav_id);
    // The seeded address was stored redacted, so the mark's address must be redacted before they
    // are compared. The mark can also be gone from the ring, through its cap. With a seed at 1000,
    // a mark at 950 is adopted and moves the time to 950, while one at 1200 is a new load.
    if (seeded == feed.navigations.end() || seeded->url != pagedata::redact_url(mark.url) || mark.ts > seeded->ts)
        return std::nullopt;
    // Only time and kind change. The nav_id stays, so requests already filed under the seeded mark
    // still belong to it.
    seeded->ts = mark.ts;
    seeded->kind = mark.kind;
    return *seeded;
}

// Keeps the last version of each request, in the order of those last versions: the same as
// replacing each earlier version as the later one came, in one pass.
void keep_last_versions(std::vector<FeedRequest>& list) {
    // The views point at the ids inside the list, so the list must not change until the stale
    // flags are complete.
    std::unordered_set<std::string_view> seen;
    std::vector<bool> stale(list.size(), false);
    // Runs from the back, so the first sight of an id is its last version and anything found later
    // is stale. For ids A, B, A, C only the first A is stale, which leaves B, A, C.
    for (std::size_t i = list.size(); i-- > 0;) stale[i] = !seen.insert(list[i].id).second;
    std::size_t at = 0;
    // Element and flag are matched by a running index, which relies on one call per element from
    // front to back. The index is captured by reference because the algorithm may copy the
    // predicate.
    std::erase_if(list, [&](const FeedRequest&) { return stale[at++]; });
}

// The delta collects every version and keeps the last ones when the merge ends.
void push_feed_request(TabFeed& feed, FeedRequest request, FeedDelta& delta, const std::function<std::uint64_t()>& next_seq) {
    // Held by pointer: a request that changes state leaves the middle of a ring of 1,000.
    const auto old = std::find_if(feed.requests.rbegin(), feed.requests.rend(), [&](const auto& r) { return r->id == request.id; });
    // A reverse iterator's base is one past the element it refers to, so it must advance by one
    // first for erase to hit the row that was found.
    if (old != feed.requests.rend()) feed.requests.erase(std::next(old).base());
    // A caller that changes a listed row sets seq to 0 to have it numbered anew, which is how
    // readers who ask for rows since a number see the row again.
    if (request.seq == 0) request.seq = next_seq();
    feed.last_seq = std::max(feed.last_seq, request.seq);
    // Copied before the move below empties the request.
    delta.requests.push_back(request);
    push_bounded(feed.requests, std::make_unique<FeedRequest>(std::move(request)), max_requests);
}

// Finds the load a performance record belongs to, then stores the record unless nothing in it
// changed. The marks come first, then an id kept per document for a tab without marks, and last
// the navigation in force at the record's time.
void store_feed_perf_record(TabFeed& feed, PerfRecord record, FeedDelta& delta, const std::function<std::uint64_t()>& next_seq) {
    std::optional<std::uint64_t> nav;
    for (auto it = feed.navigations.rbegin(); it != feed.navigations.rend() && !nav; ++it) {
        // Looks for a load mark on either side of the record's time. A record at 999 for a load
        // marked at 1000 would otherwise fall to the load before it, as nav_id_at takes only marks
        // at or before the time. Spa steps are left out, since they start no new document.
        if (it->kind != NavKind::spa && distance(it->ts, record.ts) <= perf_mark_window_ms) nav = it->nav_id;
    }
    if (!nav && feed.navigations.empty()) {
        // The id is only a proposal here, and the counter moves on below only if the record's
        // document was not known. Later snapshots with the same record id then find the same
        // navigation id, even when the counter has advanced since.
        const auto [known, added] = feed.document_nav_ids.emplace(record.id, feed.nav_counter + 1);
        if (added) ++feed.nav_counter;
        nav = known->second;
    }
    record.navId = nav ? *nav : nav_id_at(feed, record.ts);
    // This runs after navId is set, so a record that only moves to another load counts as changed.
    // It runs before next_seq, so a repeated snapshot uses no number and adds nothing to the
    // delta.
    if (std::ranges::any_of(feed.perf, [&](const PerfRecord& kept) { return perf_snapshot_unchanged(kept, record); })) return;
    record.seq = next_seq();
    feed.last_seq = std::max(feed.last_seq, record.seq);
    upsert_perf_record(feed.perf, record);
    // Removing the earlier version first keeps one record per id in the delta, placed where its
    // last change came.
    std::erase_if(delta.perf, [&](const PerfRecord& r) { return r.id == record.id; });
    delta.perf.push_back(std::move(record));
}

// Takes the request link of the same method and URL nearest to the request's end.
std::optional<std::string> take_request_link(ErrorLinks& links, const FeedRequest& request) {
    // Links are compared with the end of the call, start plus duration. A call begun at 1000 that
    // took 250.4 ms ends at 1250, so a link at 1260 beats one at 1100. Without a duration the
    // start is used.
    const std::int64_t end = request.start_ts + std::llround(request.duration_ms.value_or(0));
    auto best = links.requests.end();
    for (auto it = links.requests.begin(); it != links.requests.end(); ++it) {
        if (it->method != request.method || it->url != request.url) continue;
        // The strict comparison leaves a tie with the link that comes first in the list.
        if (best == links.requests.end() || distance(it->ts, end) < distance(best->ts, end)) best = it;
    }
    if (best == links.requests.end()) return std::nullopt;
    std::string id = std::move(best->id);
    // A link is used up once taken, so two calls with the same method and URL cannot both claim
    // one error. What stays in the list is what list_calls_from_errors later works from.
    links.requests.erase(best);
    return id;
}

// Takes the first link of the fitting kind within 50 ms, in list order and not by nearness, and
// removes it so that the next equal line gets the next link.
std::optional<std::string> take_console_link(ErrorLinks& links, const ConsoleEntry& entry) {
    ErrorKind wanted = ErrorKind::console;
    if (entry.kind == "uncaught") wanted = ErrorKind::exception;
    if (entry.kind == "unhandledrejection") wanted = ErrorKind::rejection;
    const auto it = std::ranges::find_if(links.console, [&](const ErrorLinks::Console& link) {
        return link.kind == wanted && distance(link.ts, entry.ts) <= console_link_window_ms;
    });
    if (it == links.console.end()) return std::nullopt;
    std::string id = std::move(it->id);
    links.console.erase(it);
    return id;
}

FeedConsoleEntry feed_console_entry(const TabFeed& feed, const ConsoleEntry& entry, ErrorLinks& links) {
    FeedConsoleEntry out;
    out.seq = entry.seq;
    out.nav_id = nav_id_at(feed, entry.ts);
    // The navigation may have left the ring or may never have been marked, in which case the tab's
    // current address is used.
    const auto nav = std::find_if(feed.navigations.rbegin(), feed.navigations.rend(),
                                  [&](const FeedNavigation& n) { return n.nav_id == out.nav_id; });
    out.page_url = nav != feed.navigations.rend() ? nav->url : feed.current_url;
    // The entry's own source counts only when a line comes with it; a missing column becomes 0.
    // Otherwise the place of the call is used, if there is one.
    if (entry.source && entry.line) {
        out.source = ConsoleSource{*entry.source, *entry.line, entry.column.value_or(0)};
    } else if (entry.at) {
        out.source = ConsoleSource{entry.at->url, entry.at->line, entry.at->col};
    }
    // Text and stack are redacted before they are stored, so same_message compares redacted texts.
    out.text = pagedata::redact_text(entry.text);
    if (entry.stack) out.stack = pagedata::redact_text(*entry.stack);
    // Taking a link changes the list, so lines of other levels must not use up one meant for an
    // error.
    if (entry.level == ConsoleLevel::error) out.error_group_id = take_console_link(links, entry);
    out.level = entry.level;
    out.ts = entry.ts;
    return out;
}

// Decides whether a line only raises the count of the one before it. Time and stack are not
// compared. A line without an error group joins a row that has one, but a line with a different
// group starts a new row, as its link would be lost in the count.
bool same_message(const FeedConsoleEntry& earlier, const FeedConsoleEntry& entry) {
    return earlier.level == entry.level && earlier.text == entry.text && earlier.source == entry.source &&
           earlier.nav_id == entry.nav_id && (!entry.error_group_id || earlier.error_group_id == entry.error_group_id);
}

// From the URL's extension, before any query or fragment.
std::optional<ResourceKind> extension_kind(std::string_view url) {
    const std::string path = base::to_ascii_lower(url.substr(0, url.find_first_of("?#")));
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::string_view ext = std::string_view(path).substr(dot + 1);
    // If the path has no extension, the last dot can sit in the host or in a folder name. For
    // "a.b/c" the text after the dot is "b/c", and the slash shows that it is not an extension.
    if (ext.find('/') != std::string_view::npos) return std::nullopt;
    const auto one_of = [&](std::initializer_list<std::string_view> names) { return std::ranges::find(names, ext) != names.end(); };
    if (one_of({"js", "mjs", "cjs"})) return ResourceKind::script;
    if (one_of({"css"})) return ResourceKind::stylesheet;
    if (one_of({"png", "jpg", "jpeg", "gif", "svg", "ico", "bmp", "webp", "avif"})) return ResourceKind::image;
    if (one_of({"ttf", "otf", "eot", "woff", "woff2"})) return ResourceKind::font;
    return std::nullopt;
}

nlohmann::ordered_json request_timing_json(const RequestTiming& timing) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    put_opt(out, "queueMs", timing.queue_ms);
    put_opt(out, "dnsMs", timing.dns_ms);
    put_opt(out, "connectMs", timing.connect_ms);
    put_opt(out, "tlsMs", timing.tls_ms);
    put_opt(out, "ttfbMs", timing.ttfb_ms);
    put_opt(out, "downloadMs", timing.download_ms);
    // Written only when true, so a missing key means that the phases were not withheld.
    if (timing.restricted) out["restricted"] = true;
    return out;
}

}  // namespace

// These words go into the JSON as they are, so changing one changes what readers of the feed
// receive. The return after the switch covers a value outside the enumerators.
std::string_view name_of(ResourceKind kind) {
    switch (kind) {
    case ResourceKind::fetch: return "fetch";
    case ResourceKind::xhr: return "xhr";
    case ResourceKind::document: return "document";
    case ResourceKind::script: return "script";
    case ResourceKind::stylesheet: return "stylesheet";
    case ResourceKind::image: return "image";
    case ResourceKind::font: return "font";
    case ResourceKind::other: return "other";
    }
    return "other";
}

ResourceKind resource_kind_of(std::string_view url, std::string_view initiator_type) {
    if (initiator_type == "img" || initiator_type == "image") return ResourceKind::image;
    if (initiator_type == "frame" || initiator_type == "iframe" || initiator_type == "navigation") return ResourceKind::document;
    if (initiator_type == "script") return ResourceKind::script;
    const auto by_extension = extension_kind(url);
    if (initiator_type == "link") return by_extension.value_or(ResourceKind::stylesheet);
    return by_extension.value_or(ResourceKind::other);
}

// The added delta must be the later one, because for requests and performance records the version
// that comes last replaces the earlier one with the same id. Console entries and navigations are
// simply appended.
void merge_feed_delta(FeedDelta& into, FeedDelta add) {
    std::ranges::move(add.requests, std::back_inserter(into.requests));
    keep_last_versions(into.requests);
    std::ranges::move(add.entries, std::back_inserter(into.entries));
    std::ranges::move(add.navigations, std::back_inserter(into.navigations));
    for (PerfRecord& record : add.perf) {
        std::erase_if(into.perf, [&](const PerfRecord& r) { return r.id == record.id; });
        into.perf.push_back(std::move(record));
    }
}

// Takes over seq and updatedTs from the stored record before comparing, so two snapshots that
// differ only in these count as equal. Comparing the URL first spares the copy for records of
// other pages.
bool perf_snapshot_unchanged(const PerfRecord& stored, const PerfRecord& fresh) {
    if (stored.url != fresh.url) return false;
    PerfRecord copy = fresh;
    copy.seq = stored.seq;
    copy.updatedTs = stored.updatedTs;
    return copy == stored;
}

// Builds a row from the page's record of a call. It leaves seq and the error link to
// take_page_requests, which also adds an engine timing that came earlier.
FeedRequest build_feed_request(const NetEntry& entry, std::string id, std::uint64_t nav_id, bool pending) {
    FeedRequest out;
    out.id = std::move(id);
    out.nav_id = nav_id;
    out.method = entry.method.value_or("GET");
    out.url = entry.url;
    out.kind = entry.kind == NetKind::xhr ? ResourceKind::xhr : ResourceKind::fetch;
    out.start_ts = entry.ts;
    out.pending = pending;
    out.request_headers = entry.request_headers;
    out.response_headers = entry.response_headers;
    out.action = entry.action;
    out.initiator = entry.at;
    if (entry.request_body) out.request_body_preview = body_preview(*entry.request_body);
    if (entry.response_body) out.response_body_preview = body_preview(*entry.response_body);
    if (entry.timing) out.timing = feed_timing(*entry.timing);
    if (const std::string* value = first_header(entry.response_headers, "server-timing")) {
        // An empty result is not stored, so a row that has server timing has at least one metric.
        auto metrics = parse_server_timing(*value, 16);
        if (!metrics.empty()) out.server_timing = std::move(metrics);
    }
    // A waiting call has no outcome yet. Returning here keeps its status, duration, size and
    // failure unset; without this, its status of 0 would be read as a failure below.
    if (pending) return out;
    if (entry.status != 0) out.status = entry.status;
    out.status_text = entry.status_text;
    out.duration_ms = entry.duration_ms;
    if (entry.error) {
        out.failed = entry.error;
    } else if (entry.status == 0 && entry.kind != NetKind::resource) {
        out.failed = std::string(no_response_text);
    }
    if (entry.timing) out.size_bytes = timing_size(*entry.timing);
    // The engine's size is preferred, and the header is only a fallback for when no timing gave
    // one.
    if (!out.size_bytes) out.size_bytes = content_length(entry.response_headers);
    return out;
}

namespace {

// A failed or slow request that the page reported while only its errors were recorded: the Error
// Inbox lists it, so the network list has its row too, from what the error holds.
FeedRequest request_of_error(const ErrorEvent& event, std::string id, std::uint64_t nav_id) {
    // The caller must have checked that the event holds a request.
    const ErrorRequest& req = *event.request;
    FeedRequest out;
    out.id = std::move(id);
    out.nav_id = nav_id;
    out.method = req.method;
    out.url = req.url;
    out.start_ts = event.ts;
    out.duration_ms = req.duration_ms;
    out.status = req.status;
    // Errors of kind http and slow did get a response, so only a network error sets the failure
    // text.
    if (event.kind == ErrorKind::network) out.failed = std::string(no_response_text);
    out.request_headers = req.request_headers;
    out.response_headers = req.response_headers;
    if (req.body_preview) out.response_body_preview = req.body_preview;
    if (req.server_timing) out.server_timing = req.server_timing;
    out.action = event.action;
    out.error_group_id = error_group_id(error_group_key(event));
    out.size_bytes = content_length(out.response_headers);
    return out;
}

// A row from the engine's timing of a request alone; the caller sets its kind.
FeedRequest request_of_timing(const NetEntry& entry, const RequestTiming& timing, std::optional<double> size,
                              std::string id, std::uint64_t nav_id) {
    FeedRequest out;
    out.id = std::move(id);
    out.nav_id = nav_id;
    if (entry.status != 0) out.status = entry.status;
    out.url = entry.url;
    out.duration_ms = entry.duration_ms;
    out.start_ts = entry.ts;
    // May be 0, in which case push_feed_request draws a number.
    out.seq = entry.seq;
    out.size_bytes = size;
    out.timing = timing;
    return out;
}

}  // namespace

// The callback is called while m_mutex is held, so it should be quick and must not call into this
// store. It must not return 0, which marks a row as not numbered, and its numbers should grow,
// since readers ask for what came after a number.
FeedStore::FeedStore(std::function<std::uint64_t()> next_seq) : m_next_seq(std::move(next_seq)) {}

// Creates the feed on first use. The ingest and seed methods come through here with the lock held;
// the readers use find instead, so asking about an unknown tab does not create one.
FeedStore::TabFeed& FeedStore::tab_feed(const std::string& tab) { return m_tabs[tab]; }

// Called after the ingest methods have released m_mutex, with only the records that changed. The
// drawer can read them in either case; the caller decides about agents.
void FeedStore::store_perf(const std::string& tab, const FeedDelta& delta, bool agents_may_read) {
    m_perf->store_perf_records(tab, delta.perf, PerfVisibility{.agents = agents_may_read, .drawer = true});
}

namespace {

using NextSeq = std::function<std::uint64_t()>;

// A row of a file the load `nav_id` asked for at `url` (a stylesheet, an image, ...; not a call).
bool resource_row_of(const FeedRequest& r, std::string_view url, std::uint64_t nav_id) {
    return r.url == url && r.nav_id == nav_id && r.kind != ResourceKind::fetch && r.kind != ResourceKind::xhr;
}

// Each mark in time order; a load (not a page's own history step) cancels the calls of the loads
// before it and takes the performance records made at its start.
void take_navigation_marks(TabFeed& feed, std::vector<NavMark> marks, FeedDelta& delta, const NextSeq& next_seq) {
    // Page reports can be out of order, and a load must be recorded after the ones it follows for
    // the cancel step to work. The sort is stable, so marks with the same time keep the order they
    // came in.
    std::ranges::stable_sort(marks, {}, &NavMark::ts);
    for (const NavMark& mark : marks) {
        std::optional<FeedNavigation> adopted = adopt_seeded_mark(feed, mark);
        const FeedNavigation nav = adopted ? std::move(*adopted)
                                           : record_navigation(feed, mark.seq, mark.kind, mark.url, mark.ts, next_seq);
        if (mark.kind != NavKind::spa) {
            // Collected first, because push_feed_request erases from and appends to feed.requests
            // and would invalidate the loop's iterators.
            std::vector<FeedRequest> canceled;
            for (const auto& r : feed.requests) {
                // The comparison is strict, so a waiting call already filed under this load goes
                // on waiting. When load 2 begins, waiting calls of navigation 1 are canceled and
                // those of navigation 2 are not.
                if (r->pending && r->nav_id < nav.nav_id) canceled.push_back(*r);
            }
            for (FeedRequest& r : canceled) {
                r.failed = std::string(canceled_text);
                r.pending = false;
                r.seq = 0;
                push_feed_request(feed, std::move(r), delta, next_seq);
            }
            // These records came before their load's mark and were filed under another navigation.
            // The mark is in the ring by now, so storing them again finds it. They are copied out
            // first because storing changes feed.perf.
            std::vector<PerfRecord> moved;
            for (const PerfRecord& record : feed.perf) {
                if (distance(record.ts, mark.ts) <= perf_mark_window_ms && record.navId != nav.nav_id)
                    moved.push_back(record);
            }
            for (PerfRecord& record : moved) store_feed_perf_record(feed, std::move(record), delta, next_seq);
        }
        delta.navigations.push_back(nav);
    }
}

// The page's report that a stylesheet or image did not load marks the row of the load it came from: an
// earlier load of the page lists the same address with a status of its own. The engine's timing of it
// can come a drain before the report, or after it (or never, for a file the engine took from its memory
// cache): while the tab is recorded whole, a report without its row is listed from the report, and the
// timing joins that row when it comes.
void mark_unloaded_resources(TabFeed& feed, std::vector<ErrorLinks::Resource>& resources, bool full, FeedDelta& delta,
                             const NextSeq& next_seq) {
    for (ErrorLinks::Resource& link : resources) {
        const std::uint64_t nav_id = nav_id_at(feed, link.ts);
        // Searched from the newest row. A row that already has a status, a failure or an error
        // group has its outcome and is not taken.
        const auto listed = std::find_if(feed.requests.rbegin(), feed.requests.rend(), [&](const auto& r) {
            return resource_row_of(*r, link.url, nav_id) && !r->pending && !r->status && !r->failed &&
                   !r->error_group_id;
        });
        FeedRequest request;
        if (listed != feed.requests.rend()) {
            request = **listed;
        } else if (full) {
            // The err-, api- and res- ids share one counter per tab, so a number is not used twice
            // even across the prefixes.
            request.id = fmt::format("err-{}", ++feed.generated_ids);
            request.nav_id = nav_id;
            request.url = link.url;
            request.start_ts = link.ts;
            request.kind = resource_kind_of(link.url, "");
        } else {
            // With only errors recorded, the report makes no row here. It waits for
            // ingest_resource_entries, which attaches it when the engine's timing of the file
            // comes.
            push_bounded(feed.resource_error_links, std::move(link), max_error_links);
            continue;
        }
        // Keeping the id makes push_feed_request replace the found row, and the seq of 0 set below
        // gives the changed row a new number.
        request.failed = std::string(not_loaded_text);
        request.error_group_id = std::move(link.id);
        request.seq = 0;
        push_feed_request(feed, std::move(request), delta, next_seq);
    }
}

// The page's calls still waiting and those that finished; a finished one takes the engine's timing
// that came before it.
void take_page_requests(TabFeed& feed, const PageDrain& drain, ErrorLinks& links, FeedDelta& delta,
                        const NextSeq& next_seq) {
    for (const NetEntry& entry : drain.pend) {
        // Without an id the finished call could not replace this row, and it would stay listed as
        // waiting.
        if (!entry.rid) continue;
        // A late report of a waiting call must not overwrite its finished row. Canceled rows count
        // as finished here too, so such a report does not bring them back.
        const bool finished = std::ranges::any_of(feed.requests,
                                                  [&](const auto& r) { return r->id == *entry.rid && !r->pending; });
        if (finished) continue;
        FeedRequest request = build_feed_request(entry, *entry.rid, nav_id_at(feed, entry.ts), true);
        request.seq = entry.seq;
        push_feed_request(feed, std::move(request), delta, next_seq);
    }
    for (const NetEntry& entry : drain.net) {
        // With the page's id the row replaces its waiting version. A call without one gets an id
        // of its own and is listed as new.
        std::string id = entry.rid ? *entry.rid : fmt::format("api-{}", ++feed.generated_ids);
        FeedRequest request = build_feed_request(entry, std::move(id), nav_id_at(feed, entry.ts), false);
        request.seq = entry.seq;
        // Needs the start and duration set by build_feed_request to find the nearest link.
        request.error_group_id = take_request_link(links, request);
        if (!request.timing) {
            // The newest waiting timing for the same URL is taken and removed, so that it serves
            // one call. A size from the response headers is kept, and the timing's size only fills
            // a gap.
            const auto waiting = std::find_if(feed.waiting.rbegin(), feed.waiting.rend(),
                                              [&](const TabFeed::WaitingTiming& w) { return w.url == request.url; });
            if (waiting != feed.waiting.rend()) {
                request.timing = waiting->timing;
                if (!request.size_bytes) request.size_bytes = waiting->size;
                feed.waiting.erase(std::next(waiting).base());
            }
        }
        push_feed_request(feed, std::move(request), delta, next_seq);
    }
}

// The page's console lines, a run of the same message counted as one entry.
void take_console_entries(TabFeed& feed, const PageDrain& drain, ErrorLinks& links, FeedDelta& delta,
                          const NextSeq& next_seq) {
    // Runs are counted within one drain: lines A, A, B, A give three rows, the first with two
    // lines in it. A run that goes on in the next drain starts a new row there.
    std::vector<FeedConsoleEntry> entries;
    for (const ConsoleEntry& entry : drain.con) {
        FeedConsoleEntry made = feed_console_entry(feed, entry, links);
        if (!entries.empty() && same_message(entries.back(), made)) {
            auto& count = entries.back().count;
            // Stays at the maximum instead of wrapping round to 0.
            if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
            continue;
        }
        entries.push_back(std::move(made));
    }
    for (FeedConsoleEntry& entry : entries) {
        // Numbers are drawn after the runs are counted, so a line that was folded into a row does
        // not use one up.
        if (entry.seq == 0) entry.seq = next_seq();
        feed.last_seq = std::max(feed.last_seq, entry.seq);
        delta.entries.push_back(entry);
        push_bounded(feed.console, std::move(entry), max_console);
    }
}

// A failed or slow call whose error came without the page's record of the call (it was made while only
// errors were recorded) is listed from its error alone.
void list_calls_from_errors(TabFeed& feed, const std::vector<ErrorEvent>& errors, ErrorLinks& links, FeedDelta& delta,
                            const NextSeq& next_seq) {
    for (const ErrorEvent& event : errors) {
        if (!event.request ||
            (event.kind != ErrorKind::http && event.kind != ErrorKind::network && event.kind != ErrorKind::slow)) {
            continue;
        }
        const std::string id = error_group_id(error_group_key(event));
        const auto left = std::ranges::find_if(links.requests, [&](const ErrorLinks::Request& l) {
            return l.id == id && l.ts == event.ts && l.method == event.request->method && l.url == event.request->url;
        });
        // No link left means that take_page_requests gave it to a row of the page's own, or that
        // an earlier event here used it. Listing the call again would show it twice.
        if (left == links.requests.end()) continue;
        links.requests.erase(left);
        FeedRequest request = request_of_error(event, fmt::format("err-{}", ++feed.generated_ids),
                                               nav_id_at(feed, event.ts));
        push_feed_request(feed, std::move(request), delta, next_seq);
    }
}

}  // namespace

FeedDelta FeedStore::ingest_network_console(const std::string& tab, const PageDrain& drain, bool full, ErrorLinks links,
                                            bool agents_may_read) {
    FeedDelta delta;
    {
        // The lock covers the whole ingest of the feed, so readers see the drain's changes
        // together. Storing the performance records happens after it is released.
        const std::lock_guard lock(m_mutex);
        TabFeed& feed = tab_feed(tab);
        take_navigation_marks(feed, drain.navs, delta, m_next_seq);
        // After the marks, so that a report of a load that begins in this drain finds that load.
        mark_unloaded_resources(feed, links.resources, full, delta, m_next_seq);
        // These two take their links out of the list, so they must run before
        // list_calls_from_errors, which treats a link still present as a call without a row.
        if (full) {
            take_page_requests(feed, drain, links, delta, m_next_seq);
            take_console_entries(feed, drain, links, delta, m_next_seq);
        }
        list_calls_from_errors(feed, drain.errs, links, delta, m_next_seq);
    }
    // One drain can push a call several times, for example as waiting and then as finished; the
    // reader gets just the last version.
    keep_last_versions(delta.requests);
    store_perf(tab, delta, agents_may_read);
    return delta;
}

FeedDelta FeedStore::ingest_resource_entries(const std::string& tab, const ResourceDrain& drain, std::int64_t now,
                                             bool agents_may_read) {
    FeedDelta delta;
    std::optional<PerfRecord> record;
    // Built before the lock is taken, so other users of the store do not wait for it.
    if (drain.perf) record = build_perf_record(*drain.perf, now);
    {
        const std::lock_guard lock(m_mutex);
        TabFeed& feed = tab_feed(tab);
        // Comes before the resources: in a tab without marks it can raise the navigation counter,
        // and nav_id_at then files the resources under the same id as the record.
        if (record) store_feed_perf_record(feed, std::move(*record), delta, m_next_seq);
        for (const NetEntry& entry : drain.resources) {
            if (!entry.timing) continue;
            const RequestTiming timing = feed_timing(*entry.timing);
            const std::optional<double> size = timing_size(*entry.timing);
            if (fetch_like(entry.timing->initiator_type)) {
                // The newest finished call with this URL that has no timing yet. Waiting calls are
                // passed over, as their timing is matched when they finish.
                const auto match = std::find_if(feed.requests.rbegin(), feed.requests.rend(), [&](const auto& r) {
                    return (r->kind == ResourceKind::fetch || r->kind == ResourceKind::xhr) && !r->pending && !r->timing &&
                           r->url == entry.url;
                });
                if (match != feed.requests.rend()) {
                    // Taken out of the ring before it is pushed again; the match must not be used
                    // after the erase.
                    FeedRequest request = std::move(**match);
                    feed.requests.erase(std::next(match).base());
                    request.timing = timing;
                    if (!request.size_bytes) request.size_bytes = size;
                    push_feed_request(feed, std::move(request), delta, m_next_seq);
                    continue;
                }
                // A call of the load shown before recording began has no record of the page's to wait
                // for: the engine's timing is all there is of it.
                const std::uint64_t nav_id = nav_id_at(feed, entry.ts);
                if (!feed.unrecorded_nav_id || nav_id != *feed.unrecorded_nav_id) {
                    // The page's record of this call may come in a later drain, where
                    // take_page_requests picks the timing up by URL.
                    push_bounded(feed.waiting, TabFeed::WaitingTiming{timing, entry.url, size}, max_waiting);
                    continue;
                }
                FeedRequest request =
                    request_of_timing(entry, timing, size, fmt::format("res-{}", ++feed.generated_ids), nav_id);
                request.kind = entry.timing->initiator_type == "fetch" ? ResourceKind::fetch : ResourceKind::xhr;
                push_feed_request(feed, std::move(request), delta, m_next_seq);
                continue;
            }
            const std::uint64_t nav_id = nav_id_at(feed, entry.ts);
            // The row listed from the page's report that this file of the same load did not load.
            const auto reported = std::find_if(feed.requests.rbegin(), feed.requests.rend(), [&](const auto& r) {
                return resource_row_of(*r, entry.url, nav_id) && !r->timing && r->error_group_id && r->failed;
            });
            // Using the reported row's id makes the push below replace it, so the file has one row
            // with both the error and the timing.
            FeedRequest request = request_of_timing(entry, timing, size,
                                                    reported != feed.requests.rend()
                                                        ? (*reported)->id
                                                        : fmt::format("res-{}", ++feed.generated_ids),
                                                    nav_id);
            if (reported != feed.requests.rend()) request.error_group_id = (*reported)->error_group_id;
            const auto link = std::ranges::find_if(feed.resource_error_links, [&](const ErrorLinks::Resource& l) {
                // The load of the held report is worked out again now, so a mark that came after
                // the report is taken into account.
                return l.url == entry.url && nav_id_at(feed, l.ts) == nav_id;
            });
            if (!request.error_group_id && link != feed.resource_error_links.end()) {
                request.error_group_id = link->id;
                feed.resource_error_links.erase(link);
            }
            request.kind = resource_kind_of(entry.url, entry.timing->initiator_type);
            // A status of 404 gives "HTTP 404". A file with a status below 400 gets no failure
            // text, even if an error group is attached.
            if (entry.status >= 400) {
                request.failed = fmt::format("HTTP {}", entry.status);
            } else if (entry.status == 0 && request.error_group_id) {
                // A stylesheet or image the page reported as not loaded: the engine's timing has no status for it.
                request.failed = std::string(not_loaded_text);
            }
            std::string initiator = pagedata::sanitize_page_text(entry.timing->initiator_type, 32,
                                                                 pagedata::LineBreaks::drop);
            // An initiator with nothing left after cleaning is left out instead of being stored as
            // an empty string.
            if (!initiator.empty()) request.initiator = std::move(initiator);
            push_feed_request(feed, std::move(request), delta, m_next_seq);
        }
    }
    keep_last_versions(delta.requests);
    store_perf(tab, delta, agents_may_read);
    return delta;
}

// Also true when the tab is unknown or has no marks, so false means that there are marks but all
// of them are of earlier documents.
bool FeedStore::document_marked(const std::string& tab, std::int64_t time_origin) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_tabs.find(tab);
    if (it == m_tabs.end() || it->second.navigations.empty()) return true;
    // The page's mark takes the document's time origin, rounded as the page library rounds it.
    return std::ranges::any_of(it->second.navigations,
                               [&](const FeedNavigation& n) { return n.ts >= time_origin - 1; });
}

std::vector<FeedNavigation> FeedStore::list_navigations(const std::string& tab, std::uint64_t since) const {
    std::vector<FeedNavigation> out;
    const std::lock_guard lock(m_mutex);
    const auto it = m_tabs.find(tab);
    if (it == m_tabs.end()) return out;
    std::ranges::copy_if(it->second.navigations, std::back_inserter(out), [&](const FeedNavigation& n) { return n.seq > since; });
    return out;
}

namespace {
template <class T>
void keep_newest(std::vector<T>& list, std::uint64_t limit) {
    // Cuts from the front, so the list must already run from oldest to newest.
    if (list.size() > limit) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(limit));
}
}  // namespace

std::pair<std::vector<FeedConsoleEntry>, std::uint64_t> FeedStore::list_console_since(const std::string& tab, std::uint64_t since,
                                                                                      std::optional<std::uint64_t> limit) const {
    std::vector<FeedConsoleEntry> out;
    std::uint64_t last = 0;
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_tabs.find(tab);
        if (it == m_tabs.end()) return {out, 0};
        std::ranges::copy_if(it->second.console, std::back_inserter(out), [&](const FeedConsoleEntry& e) { return e.seq > since; });
        // The highest number over all kinds of rows in the tab, not just console lines. Reading it
        // under the same lock as the rows means that no line can slip in between and be skipped
        // when the reader asks again from this number.
        last = it->second.last_seq;
    }
    // A limit of 0 is raised to 1; without a limit the ring's own cap applies.
    keep_newest(out, limit ? std::max<std::uint64_t>(*limit, 1) : max_console);
    return {std::move(out), last};
}

std::pair<std::vector<FeedRequest>, std::uint64_t> FeedStore::list_network_since(const std::string& tab, std::uint64_t since,
                                                                                 std::optional<std::uint64_t> limit) const {
    std::vector<FeedRequest> out;
    std::uint64_t last = 0;
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_tabs.find(tab);
        if (it == m_tabs.end()) return {out, 0};
        for (const auto& r : it->second.requests) {
            if (r->seq > since) out.push_back(*r);
        }
        last = it->second.last_seq;
    }
    // The ring is in the order of the pushes, but a row may carry a number given to it earlier.
    // Sorting must come before keep_newest, which treats the end of the list as the newest.
    std::ranges::stable_sort(out, {}, &FeedRequest::seq);
    keep_newest(out, limit ? std::max<std::uint64_t>(*limit, 1) : max_requests);
    return {std::move(out), last};
}

std::pair<std::vector<PerfRecord>, std::uint64_t> FeedStore::list_perf_since(const std::string& tab, std::uint64_t since) const {
    std::vector<PerfRecord> out;
    std::uint64_t last = 0;
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_tabs.find(tab);
        if (it == m_tabs.end()) return {out, 0};
        std::ranges::copy_if(it->second.perf, std::back_inserter(out), [&](const PerfRecord& r) { return r.seq > since; });
        last = it->second.last_seq;
    }
    std::ranges::stable_sort(out, {}, &PerfRecord::seq);
    return {std::move(out), last};
}

// Reads the record store and not the tab feeds, so it takes no lock here and its answer does not
// depend on which tabs are open.
std::vector<PerfHistoryEntry> FeedStore::list_perf_history(std::string_view url, std::size_t limit) const {
    return m_perf->previous_page_loads(url, limit, PerfReader::drawer);
}

// Empties the chosen lists but keeps the counters and the last sequence number, so later rows do
// not reuse ids or numbers that a reader has already seen.
void FeedStore::clear_tab_activity(const std::string& tab, ActivityKind kind) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_tabs.find(tab);
    if (it == m_tabs.end()) return;
    TabFeed& feed = it->second;
    const bool all = kind == ActivityKind::all;
    if (all || kind == ActivityKind::network) {
        feed.requests.clear();
        // Goes with the requests; a timing left here could be attached to a later call with the
        // same URL.
        feed.waiting.clear();
    }
    if (all || kind == ActivityKind::console) feed.console.clear();
    if (all || kind == ActivityKind::perf) feed.perf.clear();
    if (all) {
        feed.navigations.clear();
        // Both ids refer to a navigation that has just been removed.
        feed.seeded_nav_id.reset();
        feed.unrecorded_nav_id.reset();
    }
}

std::optional<FeedNavigation> FeedStore::seed_first_navigation(const std::string& tab, std::string_view url, std::int64_t now) {
    const std::lock_guard lock(m_mutex);
    TabFeed& feed = tab_feed(tab);
    // The counter is tested and not the list, so a tab whose marks were cleared, or that got its
    // id from a performance record, is not seeded again.
    if (feed.nav_counter != 0) return std::nullopt;
    FeedNavigation nav = record_navigation(feed, 0, NavKind::load, pagedata::redact_url(url), now, m_next_seq);
    feed.seeded_nav_id = nav.nav_id;
    // Marks this load as begun before recording, which lets ingest_resource_entries list its calls
    // from the engine's timing alone.
    feed.unrecorded_nav_id = nav.nav_id;
    // Requests listed from the page's errors before any mark belong to the load now marked.
    for (const auto& r : feed.requests) {
        if (r->nav_id == 0) r->nav_id = nav.nav_id;
    }
    return nav;
}

// Unlike clear_tab_activity this drops the counters too, so if the tab reports again its
// navigation ids start from 1.
void FeedStore::forget_tab(const std::string& tab) {
    const std::lock_guard lock(m_mutex);
    m_tabs.erase(tab);
}

// An empty set removes all tabs.
void FeedStore::keep_only(const std::set<std::string>& keep) {
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_tabs, [&](const auto& item) { return !keep.contains(item.first); });
}

nlohmann::ordered_json feed_request_json(const FeedRequest& r) {
    nlohmann::ordered_json out;
    out["seq"] = r.seq;
    out["id"] = r.id;
    out["navId"] = r.nav_id;
    out["method"] = r.method;
    out["url"] = r.url;
    put_opt(out, "status", r.status);
    put_opt(out, "statusText", r.status_text);
    out["kind"] = name_of(r.kind);
    out["startTs"] = r.start_ts;
    put_opt(out, "durationMs", r.duration_ms);
    put_opt(out, "sizeBytes", r.size_bytes);
    out["pending"] = r.pending;
    put_opt(out, "failed", r.failed);
    out["requestHeaders"] = headers_json(r.request_headers);
    out["responseHeaders"] = headers_json(r.response_headers);
    put_opt(out, "requestBodyPreview", r.request_body_preview);
    put_opt(out, "responseBodyPreview", r.response_body_preview);
    if (r.server_timing) out["serverTiming"] = server_timing_json(*r.server_timing);
    if (r.timing) out["timing"] = request_timing_json(*r.timing);
    if (r.action) out["action"] = page_action_json(*r.action);
    put_opt(out, "initiator", r.initiator);
    put_opt(out, "errorGroupId", r.error_group_id);
    return out;
}

nlohmann::ordered_json feed_console_entry_json(const FeedConsoleEntry& e) {
    nlohmann::ordered_json out;
    out["seq"] = e.seq;
    out["navId"] = e.nav_id;
    out["level"] = name_of(e.level);
    out["text"] = e.text;
    out["ts"] = e.ts;
    if (e.source) {
        nlohmann::ordered_json source;
        source["url"] = e.source->url;
        source["line"] = e.source->line;
        source["col"] = e.source->col;
        out["source"] = std::move(source);
    }
    put_opt(out, "stack", e.stack);
    out["pageUrl"] = e.page_url;
    out["count"] = e.count;
    put_opt(out, "errorGroupId", e.error_group_id);
    return out;
}

nlohmann::ordered_json feed_navigation_json(const FeedNavigation& n) {
    nlohmann::ordered_json out;
    out["seq"] = n.seq;
    out["navId"] = n.nav_id;
    out["url"] = n.url;
    out["ts"] = n.ts;
    out["kind"] = name_of(n.kind);
    return out;
}

nlohmann::ordered_json tab_activity_json(const std::string& tab, const FeedDelta& delta) {
    nlohmann::ordered_json out;
    out["tabId"] = tab;
    // An empty list gets no key, so a missing key means that nothing of that kind changed. The
    // page functions below differ: they write their array even when it is empty.
    const auto list = [&](const char* key, const auto& items, const auto& form) {
        if (items.empty()) return;
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const auto& item : items) array.push_back(form(item));
        out[key] = std::move(array);
    };
    list("requests", delta.requests, feed_request_json);
    list("entries", delta.entries, feed_console_entry_json);
    list("navigations", delta.navigations, feed_navigation_json);
    list("perf", delta.perf, perf_record_json);
    return out;
}

nlohmann::ordered_json console_page_json(const std::vector<FeedConsoleEntry>& entries, std::uint64_t last_seq) {
    nlohmann::ordered_json out;
    out["entries"] = nlohmann::ordered_json::array();
    for (const FeedConsoleEntry& e : entries) out["entries"].push_back(feed_console_entry_json(e));
    // The number for the reader to pass as "since" the next time. It can be higher than that of
    // the last entry, as it counts other kinds of rows too.
    out["lastSeq"] = last_seq;
    return out;
}

nlohmann::ordered_json request_page_json(const std::vector<FeedRequest>& requests, std::uint64_t last_seq) {
    nlohmann::ordered_json out;
    out["requests"] = nlohmann::ordered_json::array();
    for (const FeedRequest& r : requests) out["requests"].push_back(feed_request_json(r));
    out["lastSeq"] = last_seq;
    return out;
}

}  // namespace orvane::capture
