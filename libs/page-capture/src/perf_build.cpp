// Performance records from the page library's measurements. Everything the page sends is untrusted:
// nothing here fails; a bad value becomes a default, an absent field or no record.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "base/url.h"
#include "capture/perf.h"
#include "pagedata/page_text.h"
#include "pagedata/redact.h"

namespace orvane::capture {
namespace {

using Json = nlohmann::json;

constexpr double max_ms = 3'600'000;
constexpr double max_bytes = 1'000'000'000'000;
constexpr double max_count = 10'000'000;
constexpr std::int64_t plausible_past_ms = 2'592'000'000;  // 30 days
constexpr std::int64_t plausible_future_ms = 60'000;

std::optional<double> number_at(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<double> ms_rule(std::optional<double> v) {
    if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
    return std::round(std::min(*v, max_ms) * 10) / 10;
}

double byte_rule(std::optional<double> v) {
    if (!v || !std::isfinite(*v)) return 0;
    return std::round(std::clamp(*v, 0.0, max_bytes));
}

std::uint32_t count_rule(std::optional<double> v) {
    if (!v || !std::isfinite(*v)) return 0;
    return static_cast<std::uint32_t>(std::trunc(std::clamp(*v, 0.0, max_count)));
}

std::optional<double> cls_rule(std::optional<double> v) {
    if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
    return std::round(std::min(*v, 100.0) * 10000) / 10000;
}

std::int64_t plausible_time(std::optional<double> v, std::int64_t now_ms) {
    if (v && std::isfinite(*v) && *v > static_cast<double>(now_ms - plausible_past_ms) &&
        *v < static_cast<double>(now_ms + plausible_future_ms)) {
        return static_cast<std::int64_t>(std::trunc(*v));
    }
    return now_ms;
}

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Page addresses keep no secrets in their queries.
std::string page_url(std::string_view text) { return pagedata::redact_url(text); }

Rating rate(double value, double good_up_to, double poor_above) {
    if (value <= good_up_to) return Rating::good;
    return value <= poor_above ? Rating::needs_improvement : Rating::poor;
}

Vital vital_of(bool supported, const std::optional<double>& measured, double good_up_to, double poor_above) {
    if (!supported) return Vital{MetricStatus::unsupported, std::nullopt, std::nullopt};
    if (!measured) return Vital{MetricStatus::pending, std::nullopt, std::nullopt};
    return Vital{MetricStatus::measured, *measured, rate(*measured, good_up_to, poor_above)};
}

// The document id the page gave its record: 1 to 32 letters and digits.
std::optional<std::string> document_id_of(const Json& snapshot) {
    const auto doc = snapshot.find("doc");
    if (doc == snapshot.end() || !doc->is_string()) return std::nullopt;
    std::string id = pagedata::sanitize_page_text(doc->get_ref<const std::string&>(), 32, pagedata::LineBreaks::drop);
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_alnum)) return std::nullopt;
    return id;
}

NavTiming read_nav_timing(const Json& nav) {
    NavTiming timing;
    if (const auto type = nav.find("type"); type != nav.end() && type->is_string()) {
        const std::string& t = type->get_ref<const std::string&>();
        if (t == "reload" || t == "navigate" || t == "prerender" || t == "back_forward") timing.navType = t;
    }
    if (const auto redirect = ms_rule(number_at(nav, "redirect")); redirect && *redirect > 0) timing.redirectMs = redirect;
    timing.dnsMs = ms_rule(number_at(nav, "dns"));
    timing.connectMs = ms_rule(number_at(nav, "connect"));
    timing.tlsMs = ms_rule(number_at(nav, "tls"));
    timing.waitMs = ms_rule(number_at(nav, "wait"));
    timing.ttfbMs = ms_rule(number_at(nav, "ttfb"));
    timing.downloadMs = ms_rule(number_at(nav, "download"));
    timing.domInteractiveMs = ms_rule(number_at(nav, "domInteractive"));
    timing.domContentLoadedMs = ms_rule(number_at(nav, "dcl"));
    timing.loadMs = ms_rule(number_at(nav, "load"));
    timing.transferBytes = byte_rule(number_at(nav, "transfer"));
    timing.encodedBytes = byte_rule(number_at(nav, "encoded"));
    timing.decodedBytes = byte_rule(number_at(nav, "decoded"));
    if (const auto protocol = nav.find("protocol"); protocol != nav.end() && protocol->is_string()) {
        std::string text = pagedata::sanitize_page_text(protocol->get_ref<const std::string&>(), 16,
                                                        pagedata::LineBreaks::drop);
        const bool allowed = std::all_of(text.begin(), text.end(), [](char c) {
            return is_alnum(c) || c == '-' || c == '.' || c == '/';
        });
        if (!text.empty() && allowed) timing.protocol = std::move(text);
    }
    return timing;
}

// What the engine can measure, from the entry types the page observed (at most 64 read).
PerfSupport read_support(const Json& snapshot, bool has_memory) {
    std::vector<std::string> types;
    if (const auto it = snapshot.find("types"); it != snapshot.end() && it->is_array()) {
        for (std::size_t i = 0; i < it->size() && i < 64; ++i) {
            if ((*it)[i].is_string()) types.push_back((*it)[i].get<std::string>());
        }
    }
    const auto has_type = [&](std::string_view name) { return std::find(types.begin(), types.end(), name) != types.end(); };
    PerfSupport support;
    support.memory = has_memory;
    support.navigation = has_type("navigation");
    support.paint = has_type("paint");
    support.lcp = has_type("largest-contentful-paint");
    support.cls = has_type("layout-shift");
    support.inp = has_type("event");
    support.longTasks = has_type("longtask");
    return support;
}

// Resources by initiator type (the first 30 keys), largest transfer first, and their totals.
ResourceSummary read_resource_summary(const Json& res) {
    ResourceSummary summary;
    // nlohmann's plain objects iterate in ascending byte order of their keys.
    std::size_t looked_at = 0;
    for (const auto& [key, value] : res.items()) {
        if (looked_at++ == 30) break;
        std::string name = pagedata::sanitize_page_text(key, 32, pagedata::LineBreaks::drop);
        if (name.empty() || !value.is_object()) continue;
        summary.byType.push_back(ResourceTypeSummary{std::move(name), count_rule(number_at(value, "count")),
                                                     byte_rule(number_at(value, "transfer")),
                                                     byte_rule(number_at(value, "decoded")),
                                                     count_rule(number_at(value, "restricted"))});
    }
    std::sort(summary.byType.begin(), summary.byType.end(), [](const ResourceTypeSummary& a, const ResourceTypeSummary& b) {
        if (const auto order = std::strong_order(a.transferBytes, b.transferBytes); order != 0) return order > 0;
        if (a.count != b.count) return a.count > b.count;
        return a.initiatorType < b.initiatorType;
    });
    const auto saturating = [](std::uint32_t a, std::uint32_t b) { return b > UINT32_MAX - a ? UINT32_MAX : a + b; };
    for (const ResourceTypeSummary& t : summary.byType) {
        summary.count = saturating(summary.count, t.count);
        summary.restricted = saturating(summary.restricted, t.restricted);
        summary.transferBytes += t.transferBytes;
        summary.decodedBytes += t.decodedBytes;
    }
    return summary;
}

}  // namespace

std::string format_lcp_element(std::string_view text) {
    const std::string cleaned = pagedata::sanitize_page_text(text, 2100, pagedata::LineBreaks::drop);
    const std::size_t blank = cleaned.find(' ');
    if (blank == std::string::npos) return pagedata::sanitize_page_text(cleaned, 32, pagedata::LineBreaks::drop);
    return pagedata::sanitize_page_text(std::string_view(cleaned).substr(0, blank), 32, pagedata::LineBreaks::drop) +
           " " + page_url(std::string_view(cleaned).substr(blank + 1));
}

std::optional<PerfRecord> build_perf_record(const Json& snapshot, std::int64_t now_ms) {
    if (!snapshot.is_object()) return std::nullopt;
    std::optional<std::string> id = document_id_of(snapshot);
    if (!id) return std::nullopt;
    PerfRecord record;
    record.id = std::move(*id);

    if (const auto nav = snapshot.find("nav"); nav != snapshot.end() && nav->is_object()) record.navigation = read_nav_timing(*nav);
    const auto mem = snapshot.find("mem");
    const bool has_memory = mem != snapshot.end() && mem->is_object();
    if (has_memory) {
        record.memory = Memory{byte_rule(number_at(*mem, "used")), byte_rule(number_at(*mem, "total")),
                               byte_rule(number_at(*mem, "limit"))};
    }
    record.support = read_support(snapshot, has_memory);
    record.interactions = count_rule(number_at(snapshot, "interactions"));

    std::optional<double> ttfb;
    if (record.navigation) ttfb = record.navigation->ttfbMs;
    std::optional<double> lcp;
    if (const auto measured = ms_rule(number_at(snapshot, "lcp")); measured && *measured > 0) lcp = measured;
    std::optional<double> inp = ms_rule(number_at(snapshot, "inp"));
    if (record.interactions == 0) inp.reset();
    record.vitals.ttfb = vital_of(record.support.navigation, ttfb, 800, 1800);
    record.vitals.fcp = vital_of(record.support.paint, ms_rule(number_at(snapshot, "fcp")), 1800, 3000);
    record.vitals.lcp = vital_of(record.support.lcp, lcp, 2500, 4000);
    record.vitals.cls = vital_of(record.support.cls, cls_rule(number_at(snapshot, "cls")), 0.1, 0.25);
    record.vitals.inp = vital_of(record.support.inp, inp, 200, 500);

    if (const auto tasks = snapshot.find("longTasks");
        record.support.longTasks && tasks != snapshot.end() && tasks->is_object()) {
        record.longTasks = LongTasks{count_rule(number_at(*tasks, "count")), ms_rule(number_at(*tasks, "total")).value_or(0),
                                     ms_rule(number_at(*tasks, "max")).value_or(0),
                                     ms_rule(number_at(*tasks, "blocking")).value_or(0)};
    }

    if (const auto phase = snapshot.find("phase"); phase != snapshot.end() && phase->is_string()) {
        if (*phase == "final") record.phase = PerfPhase::final;
        if (*phase == "loaded") record.phase = PerfPhase::loaded;
    }
    if (const auto el = snapshot.find("lcpEl"); el != snapshot.end() && el->is_string()) {
        std::string text = format_lcp_element(el->get_ref<const std::string&>());
        if (!text.empty()) record.lcpElement = std::move(text);
    }
    const auto url = snapshot.find("url");
    record.url = page_url(url != snapshot.end() && url->is_string() ? url->get_ref<const std::string&>() : std::string());
    record.ts = plausible_time(number_at(snapshot, "timeOrigin"), now_ms);
    record.updatedTs = now_ms;
    record.fpMs = ms_rule(number_at(snapshot, "fp"));
    if (const auto res = snapshot.find("res"); res != snapshot.end() && res->is_object()) record.resources = read_resource_summary(*res);
    return record;
}

std::optional<std::string> page_key_of_url(std::string_view url) {
    const auto parsed = base::Url::parse(url);
    if (!parsed) return std::nullopt;
    const base::Origin origin = parsed->origin();
    // file: URLs have an opaque origin in the standard, whatever a parser keeps for them.
    if (origin.is_opaque() || parsed->scheme() == "file") return std::nullopt;
    std::string path = parsed->pathname();
    if (parsed->scheme() == "blob") {
        const auto inner = base::Url::parse(path);
        if (!inner) return std::nullopt;
        path = inner->pathname();
    }
    return origin.serialize() + path;
}

std::optional<std::uint64_t> nav_id_of_record(const std::vector<std::pair<std::uint64_t, std::int64_t>>& marks,
                                              std::int64_t ts) {
    if (marks.empty()) return std::nullopt;
    for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
        if (std::llabs(it->second - ts) <= 2) return it->first;
    }
    for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
        if (it->second <= ts) return it->first;
    }
    return marks.front().first;
}

void upsert_perf_record(std::deque<PerfRecord>& list, const PerfRecord& record) {
    for (PerfRecord& kept : list) {
        if (kept.id == record.id) {
            kept = record;
            return;
        }
    }
    if (list.size() >= max_records_per_tab) list.pop_front();
    list.push_back(record);
}

std::optional<PerfRecord> ingest_perf_record(std::deque<PerfRecord>& kept, PerfRecord record,
                                             const std::function<std::uint64_t()>& next_seq) {
    for (const PerfRecord& old : kept) {
        if (old.id != record.id) continue;
        PerfRecord a = old;
        a.seq = record.seq;
        a.updatedTs = record.updatedTs;
        if (a == record) return std::nullopt;
        break;
    }
    record.seq = next_seq();
    upsert_perf_record(kept, record);
    return record;
}

}  // namespace orvane::capture
