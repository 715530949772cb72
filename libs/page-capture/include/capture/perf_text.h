#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/perf.h"

namespace orvane::capture {

// The five web vitals, in their fixed order; CLS alone is unitless.
enum class MetricKind : std::uint8_t { ttfb, fcp, lcp, cls, inp };

// Below 1000: "850 ms"; from 1000: "1.25 s" (the test on the unrounded value). CLS: "0.042".
std::string format_metric_value(MetricKind, double value);
std::string format_ms(double value);
// "512 B", "1.5 kB", "2.0 MB" (powers of 1024).
std::string format_bytes(double value);
// "LCP 2.61 s needs-improvement", "INP pending", "CLS unsupported".
std::string format_vital(std::string_view name, MetricKind, const Vital&);

// The multi-line text of one record, every line ending with a line feed.
std::string render_perf_record(const PerfRecord&);
// One line (no line feed) for a previous load of the same page.
std::string render_vitals_line(const PerfHistoryEntry&);
// Each vital of the record against the median of the earlier loads' values: objects with the keys
// deltaPct, median, metric, previousLoads, value and verdict, in metric order; metrics without a
// value on either side are left out.
std::vector<nlohmann::json> compare_with_previous_loads(const PerfRecord&, const std::vector<PerfHistoryEntry>& previous);

// The ratings legend of page_performance.
std::string_view page_performance_note();

struct PagePerformanceReport {
    std::string text;
    nlohmann::json data;  // record, history, comparison, documents
};

// The page_performance answer for a tab: the chosen record (the newest, by navId, or the newest load
// of a page), its previous loads from every tab and their comparison, and the tab's documents.
// Answers an error sentence for an address without a page key or an unknown navId.
std::expected<PagePerformanceReport, std::string> render_page_performance(const std::string& tab_id,
                                                                          const std::vector<PerfRecord>& records,
                                                                          const PerfStore& store,
                                                                          std::optional<std::uint64_t> nav_id,
                                                                          std::optional<std::string> url,
                                                                          std::size_t history);

}  // namespace orvane::capture
