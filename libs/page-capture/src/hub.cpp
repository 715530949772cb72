#include "capture/hub.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/json_write.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "capture/capture_script_js.h"
#include "pagedata/page_text.h"

namespace orvane::capture {
namespace {

constexpr std::size_t ring_cap = 1000;
constexpr std::int64_t day_ms = 86'400'000;
// How long a new document's resource rows wait for the page's mark of its load.
constexpr std::int64_t unmarked_document_wait_ms = 15'000;

std::int64_t now_unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Page text in a log line: no line breaks, no escape sequences, bounded.
std::string loggable(std::string_view text) {
    return pagedata::sanitize_page_text(text, 500, pagedata::LineBreaks::drop);
}

bool fetch_like(const ResourceTiming& timing) {
    return timing.initiator_type == "fetch" || timing.initiator_type == "xmlhttprequest";
}

// The batch name the capture script writes as the last member of its drain text.
std::optional<std::string> trailing_batch(std::string_view text) {
    constexpr std::string_view marker = "\"batch\":\"";
    const std::size_t at = text.rfind(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t start = at + marker.size();
    const std::size_t end = text.find('"', start);
    if (end == std::string_view::npos || end - start > 64) return std::nullopt;
    return std::string(text.substr(start, end - start));
}

}  // namespace

std::uint64_t CaptureHub::next_seq() { return m_seq.fetch_add(1) + 1; }
std::uint64_t CaptureHub::current_seq() const { return m_seq.load(); }

void CaptureHub::begin_filing(std::uint64_t first) { m_filing.insert(first); }

void CaptureHub::end_filing(std::uint64_t first) {
    const std::lock_guard lock(m_filing_mutex);
    if (auto it = m_filing.find(first); it != m_filing.end()) m_filing.erase(it);
}

std::uint64_t CaptureHub::safe_cursor() const {
    const std::lock_guard lock(m_filing_mutex);
    if (!m_filing.empty()) return *m_filing.begin() - 1;
    return m_seq.load();
}

FilingScope::FilingScope(CaptureHub& hub) : m_hub(hub) {
    const std::lock_guard lock(hub.m_filing_mutex);
    m_first = hub.m_seq.load() + 1;
    hub.begin_filing(m_first);
}

FilingScope::~FilingScope() { m_hub.end_filing(m_first); }

void CaptureHub::number_drained_entries(PageDrain& drain) {
    std::ranges::stable_sort(drain.navs, {}, &NavMark::ts);
    for (auto& mark : drain.navs) mark.seq = next_seq();
    for (auto& entry : drain.pend) entry.seq = next_seq();
    for (auto& entry : drain.net) entry.seq = next_seq();
    for (auto& entry : drain.con) entry.seq = next_seq();
}

std::vector<ErrorGroup> CaptureHub::apply_drain_to_inbox(const std::string& tab, PageDrain drain, std::int64_t now) {
    if (drain.dropped_err > 0) {
        base::log::logger("orvane_mcp::hub")
            ->debug("devmcp: the page dropped error events between drains{}",
                    base::log::fields({{"tab", loggable(tab)}, {"dropped", std::to_string(drain.dropped_err), false}}));
    }
    std::vector<ErrorEvent> events = std::move(drain.errs);
    {
        const std::lock_guard lock(m_rings_mutex);
        TabCapture& capture = m_rings[tab];
        capture.dropped_network += drain.dropped_net;
        capture.dropped_console += drain.dropped_con;
        capture.in_flight = drain.inflight;
        capture.last_activity = std::max(capture.last_activity,
                                         now - static_cast<std::int64_t>(std::min<std::uint64_t>(drain.activity_age_ms, day_ms)));
        for (NetEntry& entry : drain.net) {
            for (auto it = capture.network.rbegin(); it != capture.network.rend(); ++it) {
                if (it->kind == NetKind::resource && it->url == entry.url && it->timing && fetch_like(*it->timing)) {
                    entry.timing = std::move(it->timing);
                    capture.network.erase(std::next(it).base());
                    break;
                }
            }
            if (entry.seq == 0) entry.seq = next_seq();
            if (capture.network.size() >= ring_cap) {
                capture.network.pop_front();
                ++capture.dropped_network;
            }
            capture.network.push_back(std::move(entry));
        }
        for (ConsoleEntry& entry : drain.con) {
            if (entry.seq == 0) entry.seq = next_seq();
            if (capture.console.size() >= ring_cap) {
                capture.console.pop_front();
                ++capture.dropped_console;
            }
            capture.console.push_back(std::move(entry));
        }
    }
    return m_inbox.group_into_inbox(tab, std::move(events));
}

void CaptureHub::merge_resource_timings(const std::string& tab, const ResourceDrain& drain, std::int64_t now) {
    const std::lock_guard lock(m_rings_mutex);
    TabCapture& capture = m_rings[tab];
    capture.dropped_network += drain.dropped;
    capture.last_activity = std::max(capture.last_activity,
                                     now - static_cast<std::int64_t>(std::min<std::uint64_t>(drain.last_resource_age_ms, day_ms)));
    for (const NetEntry& resource : drain.resources) {
        if (!resource.timing) continue;
        const std::string& initiator = resource.timing->initiator_type;
        if (initiator == "navigation") continue;
        if (fetch_like(*resource.timing)) {
            auto match = std::find_if(capture.network.rbegin(), capture.network.rend(), [&](const NetEntry& e) {
                return (e.kind == NetKind::fetch || e.kind == NetKind::xhr) && e.url == resource.url && !e.timing;
            });
            if (match != capture.network.rend()) {
                match->timing = resource.timing;
                continue;
            }
        }
        NetEntry entry = resource;
        if (entry.seq == 0) entry.seq = next_seq();
        if (capture.network.size() >= ring_cap) {
            capture.network.pop_front();
            ++capture.dropped_network;
        }
        capture.network.push_back(std::move(entry));
    }
}

void CaptureHub::clear_tab_capture(const std::string& tab) {
    {
        const std::lock_guard lock(m_rings_mutex);
        m_rings.erase(tab);
    }
    // A tab shared again must not list the documents it showed before; the page-load history keeps them.
    m_feed.perf_store()->forget_tab(tab);
}

void CaptureHub::forget_tab_capture(const std::string& tab) {
    clear_tab_capture(tab);
    m_inbox.forget_tab_errors(tab);
    m_feed.forget_tab(tab);
    const std::lock_guard lock(m_gates_mutex);
    m_gates.erase(tab);
}

void CaptureHub::reset_capture_hub(const std::set<std::string>& keep) {
    {
        const std::lock_guard lock(m_rings_mutex);
        m_rings.clear();
    }
    m_inbox.clear_all_error_groups();
    m_source_maps.clear();
    m_feed.keep_only(keep);
}

std::pair<std::uint32_t, std::int64_t> CaptureHub::tab_page_info(const std::string& tab, std::int64_t now) const {
    const std::lock_guard lock(m_rings_mutex);
    const auto it = m_rings.find(tab);
    if (it == m_rings.end()) return {0, std::numeric_limits<std::int64_t>::max()};
    return {it->second.in_flight, now - it->second.last_activity};
}

std::pair<std::vector<ConsoleEntry>, std::uint64_t> CaptureHub::list_console_messages(const std::string& tab,
                                                                                      const ConsoleQuery& query) const {
    const std::uint64_t cursor = safe_cursor();
    std::vector<ConsoleEntry> out;
    {
        const std::lock_guard lock(m_rings_mutex);
        const auto it = m_rings.find(tab);
        if (it == m_rings.end()) return {out, cursor};
        for (const ConsoleEntry& entry : it->second.console) {
            // Entries numbered above the cursor wait for the next call, which the cursor lets through.
            if (entry.seq <= cursor && console_query_matches(query, entry)) out.push_back(entry);
        }
    }
    const std::uint64_t limit = query.limit == 0 ? 100 : query.limit;
    if (out.size() > limit) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(limit));
    return {std::move(out), cursor};
}

std::pair<std::vector<NetEntry>, std::uint64_t> CaptureHub::list_network_requests(const std::string& tab,
                                                                                  const NetworkQuery& query) const {
    const std::uint64_t cursor = safe_cursor();
    std::vector<NetEntry> out;
    std::optional<std::string> url_lower;
    if (query.url_contains) url_lower = base::to_ascii_lower(*query.url_contains);
    {
        const std::lock_guard lock(m_rings_mutex);
        const auto it = m_rings.find(tab);
        if (it == m_rings.end()) return {out, cursor};
        for (const NetEntry& entry : it->second.network) {
            if (entry.seq <= cursor && network_query_matches(query, url_lower, entry)) out.push_back(entry);
        }
    }
    const std::uint64_t limit = query.limit == 0 ? 100 : query.limit;
    if (out.size() > limit) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(limit));
    return {std::move(out), cursor};
}

std::string endpoint_key(const NetEntry& entry) {
    std::string method = entry.method ? *entry.method : entry.timing ? entry.timing->initiator_type : "GET";
    const auto folded = fold_url_path(entry.url);
    return method + " " + (folded ? *folded : std::string(base::truncate_chars(entry.url, 120)));
}

EndpointStats endpoint_stats(std::string key, const std::vector<const NetEntry*>& entries) {
    EndpointStats out;
    out.endpoint = std::move(key);
    out.count = entries.size();
    std::vector<double> durations;
    durations.reserve(entries.size());
    for (const NetEntry* entry : entries) {
        durations.push_back(entry->duration_ms);
        if (request_failed(*entry)) ++out.errors;
        if (entry->timing) out.total_bytes += entry->timing->transfer_size;
    }
    std::ranges::sort(durations, [](double a, double b) { return std::strong_order(a, b) < 0; });
    const auto at = [&](double q) {
        const auto n = static_cast<double>(durations.size());
        auto pos = static_cast<std::size_t>(std::ceil(q * n));
        pos = std::clamp<std::size_t>(pos, 1, durations.size());
        return durations[pos - 1];
    };
    if (!durations.empty()) {
        out.p50_ms = at(0.5);
        out.p95_ms = at(0.95);
        out.max_ms = durations.back();
    }
    return out;
}

NetworkStats CaptureHub::network_stats_for_tab(const std::string& tab) const {
    NetworkStats out;
    const std::lock_guard lock(m_rings_mutex);
    const auto it = m_rings.find(tab);
    if (it == m_rings.end()) return out;
    std::unordered_map<std::string, std::vector<const NetEntry*>> groups;
    for (const NetEntry& entry : it->second.network) groups[endpoint_key(entry)].push_back(&entry);
    for (auto& [key, entries] : groups) out.endpoints.push_back(endpoint_stats(key, entries));
    std::ranges::stable_sort(out.endpoints, [](const EndpointStats& a, const EndpointStats& b) {
        if (a.count != b.count) return a.count > b.count;
        return std::strong_order(a.p95_ms, b.p95_ms) > 0;
    });
    if (out.endpoints.size() > 100) out.endpoints.resize(100);
    out.requests = it->second.network.size();
    out.dropped = it->second.dropped_network;
    return out;
}

std::string serialize_network_stats(const NetworkStats& stats) {
    nlohmann::ordered_json out;
    out["requests"] = stats.requests;
    out["dropped"] = stats.dropped;
    out["endpoints"] = nlohmann::ordered_json::array();
    for (const EndpointStats& e : stats.endpoints) {
        nlohmann::ordered_json item;
        item["endpoint"] = e.endpoint;
        item["count"] = e.count;
        item["errors"] = e.errors;
        item["p50Ms"] = e.p50_ms;
        item["p95Ms"] = e.p95_ms;
        item["maxMs"] = e.max_ms;
        item["totalBytes"] = e.total_bytes;
        out["endpoints"].push_back(std::move(item));
    }
    return base::write_json_pretty(out);
}

std::shared_ptr<CaptureHub::DrainGate> CaptureHub::drain_gate(const std::string& tab) {
    const std::lock_guard lock(m_gates_mutex);
    auto& gate = m_gates[tab];
    if (!gate) gate = std::make_shared<DrainGate>();
    return gate;
}

std::string_view drain_snippet() {
    return "const d = Object.getOwnPropertyDescriptor(window, key); return (d && d.value && typeof d.value.drain === "
           "'function') ? d.value.drain(confirm) : null;";
}

std::string_view configure_snippet() {
    return "const d = Object.getOwnPropertyDescriptor(window, key); if (d && d.value && typeof d.value.configure === "
           "'function') { d.value.configure(JSON.parse(cfg)); return true; } return false;";
}

std::string build_capture_script(std::string_view binding_name, const CaptureConfig& config) {
    std::string key;
    base::append_json_string(key, binding_name);
    nlohmann::ordered_json cfg;
    cfg["bodies"] = config.bodies;
    cfg["full"] = config.full;
    cfg["slowApiMs"] = config.slow_api_ms;
    std::string text(capture_script_js);
    const auto replace_line = [&](std::string_view placeholder, const std::string& value) {
        if (const std::size_t at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), value);
    };
    replace_line("const KEY = __ORVANE_DEVMCP_KEY__;", "const KEY = " + key + ";");
    replace_line("const CFG = __ORVANE_DEVMCP_CFG__;", "const CFG = " + base::write_json(cfg) + ";");
    return text;
}

std::string capture_config_json(const CaptureConfig& config) {
    nlohmann::json out;
    out["bodies"] = config.bodies;
    out["enabled"] = true;
    out["full"] = config.full;
    out["slowApiMs"] = config.slow_api_ms;
    return base::write_json(out);
}

asio::awaitable<DrainOutcome> drain_page_capture(CaptureHub& hub, std::string tab, DrainFlags flags, DrainPage page) {
    const auto gate = hub.drain_gate(tab);
    const auto guard = co_await gate->mutex.lock();
    const std::int64_t now = now_unix_ms();
    const auto log = base::log::logger("orvane_mcp::server");
    DrainOutcome out;

    if (page.page_drain) {
        auto answer = co_await page.page_drain(gate->filed_batch);
        if (!answer) {
            log->debug("devmcp: page drain failed{}",
                       base::log::fields({{"tab_id", loggable(tab)}, {"error", loggable(answer.error().message)}}));
        } else if (*answer) {
            auto parsed = parse_page_drain(**answer, now);
            if (auto* refused = std::get_if<DrainError>(&parsed)) {
                log->warn("devmcp: discarded a page capture drain{}",
                          base::log::fields({{"tab_id", loggable(tab)}, {"error", loggable(refused->text())}}));
                // A hand-over that can never be read is confirmed anyway, so the page does not offer it for ever.
                if (auto batch = trailing_batch(**answer)) gate->filed_batch = std::move(*batch);
            } else {
                PageDrain& drain = std::get<PageDrain>(parsed);
                // Filed from here on without a wait: an abandoned drain cannot lose what the page handed over.
                gate->filed_batch = drain.batch;
                const FilingScope filing(hub);
                if (flags.agent || flags.full) hub.number_drained_entries(drain);
                out.delta = hub.feed().ingest_network_console(tab, drain, flags.full, group_error_events(drain.errs), flags.agent);
                if (!flags.agent) {
                    drain.net.clear();
                    drain.con.clear();
                }
                out.groups = hub.apply_drain_to_inbox(tab, std::move(drain), now);
            }
        }
    }

    if ((flags.agent || flags.full) && page.resource_drain) {
        auto reply = co_await page.resource_drain(gate->filed_resource_batch);
        if (reply) {
            if (auto value = pagedata::parse_page_op_result(*reply)) {
                const nlohmann::json plain(*value);
                ResourceDrain resources = parse_resource_drain(plain, now);
                // A drain can reach a new document between the page's drain and this one: its rows wait,
                // handed over again, until the page's mark of that load is filed, or they would be listed
                // under the load before. A document whose mark never comes is listed after a while.
                const bool early = flags.full && resources.time_origin > 0 &&
                                   now - resources.time_origin < unmarked_document_wait_ms &&
                                   !hub.feed().document_marked(tab, resources.time_origin);
                if (early) {
                    resources.resources.clear();
                } else {
                    gate->filed_resource_batch = resources.batch;
                }
                const auto unanswered = [](const NetEntry& e) {
                    return e.status == 0 && e.timing && e.timing->initiator_type == "navigation";
                };
                if (page.document_status && std::ranges::any_of(resources.resources, unanswered)) {
                    if (const auto document = co_await page.document_status()) {
                        for (NetEntry& entry : resources.resources) {
                            if (unanswered(entry) && entry.url == document->url) entry.status = document->status;
                        }
                    }
                }
                const FilingScope filing(hub);
                for (NetEntry& entry : resources.resources) entry.seq = hub.next_seq();
                if (flags.full) merge_feed_delta(out.delta, hub.feed().ingest_resource_entries(tab, resources, now, flags.agent));
                if (flags.agent) hub.merge_resource_timings(tab, resources, now);
            }
        }
    }
    co_return out;
}

}  // namespace orvane::capture
