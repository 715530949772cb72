/*
 * Turns performance records into the text and JSON of a page report. render_page_performance picks
 * one record by navId, by page or by newest timestamp, takes earlier loads of the same page from
 * the store and compares the record's vitals with their medians. One table of metrics sets the
 * order and names for rendering and comparison alike, and the comparison's JSON items are read
 * back to write its text line. A URL without a page key or an unknown navId is an error, while a
 * tab without records still gets a report.
 */
#include "capture/perf_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/time_text.h"
#include "pagedata/page_text.h"

namespace orvane::capture {
namespace {

constexpr std::string_view dot = " \u00b7 ";

// The member pointer lets one loop reach the same vital in a PerfRecord and in a PerfHistoryEntry,
// since both hold a Vitals.
struct MetricInfo {
    MetricKind kind;
    std::string_view name;
    const Vital Vitals::*field;
};

// The order here is the order of the vitals in the text and of the comparison items. Names must
// stay unique, because the report finds a metric's kind again by its name.
constexpr MetricInfo metrics[] = {
    {MetricKind::ttfb, "TTFB", &Vitals::ttfb}, {MetricKind::fcp, "FCP", &Vitals::fcp},
    {MetricKind::lcp, "LCP", &Vitals::lcp},    {MetricKind::cls, "CLS", &Vitals::cls},
    {MetricKind::inp, "INP", &Vitals::inp},
};

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// std::round takes halves away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
double round_half_away(double value) { return std::round(value); }

// Works on its own copy, since it sorts. The list must not be empty: the even branch reads index n
// / 2 - 1. {300, 100, 200} gives 200, and {100, 200, 300, 400} gives 250.
double median_of(std::vector<double> values) {
    // strong_order ranks NaN too; a plain less-than would break the ordering std::sort requires if
    // one got in.
    std::sort(values.begin(), values.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    const std::size_t n = values.size();
    if (n % 2 == 1) return values[n / 2];
    const double a = values[n / 2 - 1];
    const double b = values[n / 2];
    const double half_max = std::numeric_limits<double>::max() / 2;
    // Adding two values above half the largest double could overflow to infinity, so these are
    // halved before the sum.
    if (std::abs(a) > half_max || std::abs(b) > half_max) return a / 2 + b / 2;
    return (a + b) / 2;
}

nlohmann::json document_summary(const PerfRecord& r) {
    nlohmann::json out = nlohmann::json::object();
    out["navId"] = r.navId;
    out["phase"] = perf_phase_name(r.phase);
    out["seq"] = r.seq;
    out["ts"] = r.ts;
    out["url"] = r.url;
    return out;
}

}  // namespace

std::string format_ms(double value) {
    if (value >= 1000) return fmt::format("{:.2f} s", value / 1000);
    return fmt::format("{:.0f} ms", value);
}

// CLS is a score without a unit, so it keeps three decimals; the other metrics are times in
// milliseconds.
std::string format_metric_value(MetricKind kind, double value) {
    if (kind == MetricKind::cls) return fmt::format("{:.3f}", value);
    return format_ms(value);
}

// Steps are of 1024, not 1000: 1000 prints as "1000 B", 1536 as "1.5 kB" and 1572864 as "1.5 MB".
std::string format_bytes(double value) {
    if (value >= 1048576) return fmt::format("{:.1f} MB", value / 1048576);
    if (value >= 1024) return fmt::format("{:.1f} kB", value / 1024);
    return fmt::format("{:.0f} B", value);
}

std::string format_vital(std::string_view name, MetricKind kind, const Vital& vital) {
    if (vital.status == MetricStatus::unsupported) return fmt::format("{} unsupported", name);
    // A vital whose status says measured but which has no value also reads as pending, so the
    // dereference below always has a value.
    if (vital.status == MetricStatus::pending || !vital.value) return fmt::format("{} pending", name);
    return fmt::format("{} {} {}", name, format_metric_value(kind, *vital.value),
                       vital.rating ? rating_name(*vital.rating) : std::string_view());
}

std::string render_perf_record(const PerfRecord& r) {
    std::string out;
    out += fmt::format("navId {}{}seq {}{}{}{}{}{}{}\n", r.navId, dot, r.seq, dot,
                       r.navigation ? r.navigation->navType : std::string("navigate"), dot, perf_phase_name(r.phase), dot,
                       r.url);
    std::vector<std::string> vitals;
    // Unsupported and pending vitals are printed too, so this line names the whole table, unlike
    // the history lines.
    for (const MetricInfo& m : metrics) vitals.push_back(format_vital(m.name, m.kind, r.vitals.*m.field));
    out += "vitals: " + join(vitals, dot) + "\n";
    // Three cases: timing present gives the full line, no timing in an engine that supports it
    // gives no line at all, and no support is said in words.
    if (r.navigation) {
        const NavTiming& n = *r.navigation;
        const std::pair<std::string_view, const std::optional<double>*> phases[] = {
            {"redirect", &n.redirectMs},         {"dns", &n.dnsMs},
            {"connect", &n.connectMs},           {"tls", &n.tlsMs},
            {"wait", &n.waitMs},                 {"download", &n.downloadMs},
            {"domInteractive", &n.domInteractiveMs}, {"DOMContentLoaded", &n.domContentLoadedMs},
            {"load", &n.loadMs},
        };
        std::vector<std::string> parts;
        for (const auto& [label, value] : phases) {
            // A phase without a value is left out, not shown as 0 ms. With none left the line says
            // so but still gives the document's sizes.
            if (*value) parts.push_back(fmt::format("{} {}", label, format_ms(**value)));
        }
        out += fmt::format("navigation: {}{}document {} transferred ({} decoded){}\n",
                           parts.empty() ? std::string("(no timing yet)") : join(parts, dot), dot,
                           format_bytes(n.transferBytes), format_bytes(n.decodedBytes),
                           n.protocol ? std::string(dot) + *n.protocol : std::string());
    } else if (!r.support.navigation) {
        out += "navigation: unsupported\n";
    }
    if (r.fpMs) out += fmt::format("first paint {}\n", format_ms(*r.fpMs));
    if (r.lcpElement) out += fmt::format("LCP element: {}\n", *r.lcpElement);
    // The count is printed only where INP can be measured, so a zero means no interaction was
    // seen.
    if (r.support.inp) out += fmt::format("interactions: {}\n", r.interactions);
    if (r.longTasks) {
        out += fmt::format("long tasks: {}{}total {}{}max {}{}blocking {}\n", r.longTasks->count, dot,
                           format_ms(r.longTasks->totalMs), dot, format_ms(r.longTasks->maxMs), dot,
                           format_ms(r.longTasks->blockingMs));
    } else {
        out += "long tasks: unsupported\n";
    }
    std::string restricted;
    if (r.resources.restricted > 0) {
        restricted = fmt::format("{}{} cross-origin without Timing-Allow-Origin (sizes withheld)", dot, r.resources.restricted);
    }
    std::string types;
    if (!r.resources.byType.empty()) {
        std::vector<std::string> parts;
        // Only the first eight types are shown, in the order the record holds them; the totals on
        // the line come from the record and not from this list.
        for (std::size_t i = 0; i < r.resources.byType.size() && i < 8; ++i) {
            const ResourceTypeSummary& t = r.resources.byType[i];
            parts.push_back(fmt::format("{} {}\u00d7{}", t.initiatorType, t.count, format_bytes(t.transferBytes)));
        }
        types = std::string(dot) + join(parts, ", ");
    }
    out += fmt::format("resources: {}{}{} transferred{}{} decoded{}{}\n", r.resources.count, dot,
                       format_bytes(r.resources.transferBytes), dot, format_bytes(r.resources.decodedBytes), restricted,
                       types);
    if (r.memory) {
        out += fmt::format("JS heap: {} used of {}\n", format_bytes(r.memory->usedBytes), format_bytes(r.memory->totalBytes));
    } else {
        out += "memory: unsupported\n";
    }
    return out;
}

std::string render_vitals_line(const PerfHistoryEntry& e) {
    std::vector<std::string> vitals;
    for (const MetricInfo& m : metrics) {
        const Vital& vital = e.vitals.*m.field;
        // Left out here to keep one load on one short line; pending vitals stay.
        if (vital.status != MetricStatus::unsupported) vitals.push_back(format_vital(m.name, m.kind, vital));
    }
    return fmt::format("{} {} navId {} {}{}{}{}", base::utc_timestamp_text(e.ts), e.navType.value_or("navigate"), e.navId,
                       join(vitals, dot), e.loadMs ? fmt::format("{}load {}", dot, format_ms(*e.loadMs)) : std::string(),
                       dot, format_bytes(e.transferBytes));
}

// A metric gets an item only when the record and at least one earlier load have a value for it, so
// an empty result means there was nothing to compare.
std::vector<nlohmann::json> compare_with_previous_loads(const PerfRecord& record,
                                                        const std::vector<PerfHistoryEntry>& previous) {
    std::vector<nlohmann::json> out;
    for (const MetricInfo& m : metrics) {
        const std::optional<double>& value = (record.vitals.*m.field).value;
        if (!value) continue;
        std::vector<double> values;
        for (const PerfHistoryEntry& load : previous) {
            if (const auto& v = (load.vitals.*m.field).value) values.push_back(*v);
        }
        if (values.empty()) continue;
        const double median = median_of(values);
        const bool cls = m.kind == MetricKind::cls;
        // Differences within the tolerance count as noise. For times it is the larger of 20 ms and
        // 5% of the median: a median of 2000 allows 100, so 2080 is "same" and 2150 is "worse",
        // while a median of 300 would give 15 and stays at 20. CLS has a fixed 0.01.
        double tolerance = cls ? 0.01 : 20;
        if (!cls) {
            const double relative = 0.05 * std::abs(median);
            if (!std::isnan(relative)) tolerance = std::max(tolerance, relative);
        }
        const double diff = *value - median;
        nlohmann::json item = nlohmann::json::object();
        item["metric"] = m.name;
        item["value"] = *value;
        item["median"] = median;
        // Counts the loads that had this metric, which can be fewer than the loads passed in.
        item["previousLoads"] = values.size();
        // A median of zero, quite ordinary for CLS, allows no percentage, so the field is null;
        // the verdict still comes from the absolute difference.
        if (std::abs(median) > std::numeric_limits<double>::epsilon()) {
            // Rounding at a thousandth and dividing by ten leaves one decimal of a percent: 150
            // over a median of 2000 gives 75, then 7.5.
            item["deltaPct"] = round_half_away(diff / median * 1000) / 10;
        } else {
            item["deltaPct"] = nullptr;
        }
        // Lower is better for each metric in the table, so a negative difference is an
        // improvement. A new metric where higher is better would need its own rule here.
        item["verdict"] = std::abs(diff) <= tolerance ? "same" : (diff < 0 ? "better" : "worse");
        out.push_back(std::move(item));
    }
    return out;
}

// Nothing in this code rates a value by these numbers: format_vital prints the rating stored in
// the vital. A threshold changed elsewhere has to be changed in this text by hand.
std::string_view page_performance_note() {
    return "Ratings use the web-vitals thresholds (good \u2264 first, poor > second): TTFB 0.8/1.8 s, FCP 1.8/3 s, LCP "
           "2.5/4 s, CLS 0.1/0.25, INP 200/500 ms. unsupported = this engine (WebKit) cannot measure it; pending = not "
           "observed yet (INP needs an interaction, LCP a contentful paint). Offsets in ms from the navigation start. "
           "phase=final: the page was hidden or left.";
}

std::expected<PagePerformanceReport, std::string> render_page_performance(const std::string& tab_id,
                                                                          const std::vector<PerfRecord>& records,
                                                                          const PerfStore& store,
                                                                          std::optional<std::uint64_t> nav_id,
                                                                          std::optional<std::string> url,
                                                                          std::size_t history) {
    std::optional<std::string> url_key;
    // The URL is checked first, so a bad one fails the call even when nav_id is given and would
    // have decided the choice.
    if (url) {
        url_key = page_key_of_url(*url);
        if (!url_key)
            return std::unexpected(fmt::format("{} is not an http(s) page URL",
                                               pagedata::sanitize_page_text(*url, 80, pagedata::LineBreaks::drop)));
    }
    // The newest by ts; among equal ts the later one in the store's order.
    const auto newest_of = [&](auto&& accept) -> const PerfRecord* {
        const PerfRecord* best = nullptr;
        for (const PerfRecord& r : records) {
            if (accept(r) && (best == nullptr || r.ts >= best->ts)) best = &r;
        }
        return best;
    };
    const PerfRecord* chosen = nullptr;
    if (nav_id) {
        // Searched from the back, so the record stored last wins if a navId occurs twice.
        for (auto it = records.rbegin(); it != records.rend() && chosen == nullptr; ++it) {
            if (it->navId == *nav_id) chosen = &*it;
        }
        if (chosen == nullptr) {
            std::vector<std::string> ids;
            ids.reserve(records.size());
            for (const PerfRecord& r : records) ids.push_back(std::to_string(r.navId));
            return std::unexpected(fmt::format("no performance record for navId {} in tab {} (navIds with one: {})", *nav_id,
                                               tab_id, ids.empty() ? std::string("none") : join(ids, ", ")));
        }
    } else if (url_key) {
        // Compares page keys, not whole URLs, so addresses that share a key count as one page.
        // url_key holds a value here, so a record without a key never matches.
        chosen = newest_of([&](const PerfRecord& r) { return page_key_of_url(r.url) == url_key; });
    } else {
        chosen = newest_of([](const PerfRecord&) { return true; });
    }

    // With no matching document in the tab the requested URL still serves, so the report can list
    // loads of that page recorded from other tabs.
    const std::optional<std::string> history_url = chosen != nullptr ? std::optional(chosen->url) : url;
    std::vector<PerfHistoryEntry> previous;
    if (history > 0 && history_url) {
        // The chosen record is normally in the history as well, so one extra load is asked for:
        // with history 3, four are fetched, the record's own is skipped and three remain.
        for (PerfHistoryEntry& load : store.previous_page_loads(*history_url, history + 1, PerfReader::agents)) {
            // Must agree with the test in PerfHistory::record_load, which merges reports less than
            // 3 apart; otherwise a load could be compared with itself.
            const bool itself = chosen != nullptr && load.tabId == tab_id && std::llabs(load.ts - chosen->ts) <= 2;
            if (!itself && previous.size() < history) previous.push_back(std::move(load));
        }
    }
    std::vector<nlohmann::json> comparison;
    if (chosen != nullptr) comparison = compare_with_previous_loads(*chosen, previous);

    PagePerformanceReport report;
    if (chosen != nullptr) {
        report.text = render_perf_record(*chosen);
    } else if (!records.empty()) {
        report.text = "(no document of this tab on that page)\n";
    } else {
        report.text =
            "(no performance data for this tab yet: it is measured for every document while the tab is shared, from the "
            "first tool call on)\n";
    }
    if (!previous.empty()) {
        report.text += fmt::format("\nprevious loads of {} (newest first):\n", page_key_of_url(*history_url).value_or(""));
        for (const PerfHistoryEntry& load : previous) report.text += "- " + render_vitals_line(load) + "\n";
    }
    if (!comparison.empty()) {
        std::vector<std::string> parts;
        for (std::size_t i = 0; i < comparison.size(); ++i) {
            const nlohmann::json& c = comparison[i];
            // The result is used without a check against the end, which holds because the names in
            // comparison were taken from this same table.
            const auto kind = std::find_if(std::begin(metrics), std::end(metrics), [&](const MetricInfo& m) {
                                  return m.name == c["metric"].get<std::string>();
                              })->kind;
            parts.push_back(fmt::format("{} {} vs median {} of {}: {}", c["metric"].get<std::string>(),
                                        format_metric_value(kind, c["value"].get<double>()),
                                        format_metric_value(kind, c["median"].get<double>()),
                                        c["previousLoads"].get<std::size_t>(), c["verdict"].get<std::string>()));
        }
        report.text += "compared with previous loads: " + join(parts, dot) + "\n";
    }
    if (records.size() >= 2) {
        std::vector<std::string> docs;
        // The text names the ten last stored documents, though the count in front covers them all;
        // the JSON below lists every one.
        for (auto it = records.rbegin(); it != records.rend() && docs.size() < 10; ++it) {
            docs.push_back(fmt::format("{}: {}", it->navId, it->url));
        }
        report.text += fmt::format("\n{} documents measured in this tab (navId: url, newest first): {}\n", records.size(),
                                   join(docs, dot));
    }

    nlohmann::json data = nlohmann::json::object();
    data["comparison"] = nlohmann::json::array();
    // Moves the items out, so this has to come after the text above has read them.
    for (nlohmann::json& c : comparison) data["comparison"].push_back(std::move(c));
    data["documents"] = nlohmann::json::array();
    for (auto it = records.rbegin(); it != records.rend(); ++it) data["documents"].push_back(document_summary(*it));
    data["history"] = nlohmann::json::array();
    for (const PerfHistoryEntry& load : previous)
        data["history"].push_back(nlohmann::json(perf_history_entry_json(load)));
    // The key is there even with no chosen record, as null, so readers of the data need not test
    // for it.
    data["record"] = chosen != nullptr ? nlohmann::json(perf_record_json(*chosen)) : nlohmann::json(nullptr);
    report.data = std::move(data);
    return report;
}

}  // namespace orvane::capture
