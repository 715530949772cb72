// The performance texts: number forms, the record text, previous-load lines, the comparison with the
// median of earlier loads and the page_performance report.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json_write.h"
#include "capture/perf.h"
#include "capture/perf_text.h"

namespace orvane::capture {
namespace {

using nlohmann::json;

// The rating is taken as given, not worked out from the value: measured(2600) is good here,
// although build_perf_record rates an LCP of 2600 needs-improvement. Texts print whatever rating
// the vital holds.
Vital measured(double v, Rating rating = Rating::good) { return Vital{MetricStatus::measured, v, rating}; }

TEST(PerfText, NumberForms) {
    // The unit is chosen from the unrounded value: 999.6 is below 1000, so it stays in
    // milliseconds and then prints as 1000 ms, while 1000 itself switches to seconds.
    EXPECT_EQ(format_metric_value(MetricKind::lcp, 999.6), "1000 ms");
    EXPECT_EQ(format_metric_value(MetricKind::lcp, 1000), "1.00 s");
    // An exact half goes to the even neighbour, so 2.5 prints as 2.
    EXPECT_EQ(format_metric_value(MetricKind::ttfb, 2.5), "2 ms");
    EXPECT_EQ(format_metric_value(MetricKind::fcp, 1050), "1.05 s");
    EXPECT_EQ(format_metric_value(MetricKind::cls, 0.0004), "0.000");
    EXPECT_EQ(format_metric_value(MetricKind::cls, 0.042), "0.042");
    EXPECT_EQ(format_bytes(1023.6), "1024 B");
    EXPECT_EQ(format_bytes(1536), "1.5 kB");
    // Bytes follow the same rule: one byte short of a megabyte is still shown in kB, even though
    // it rounds to 1024.0.
    EXPECT_EQ(format_bytes(1048575), "1024.0 kB");
    EXPECT_EQ(format_bytes(1048576), "1.0 MB");
    // A default-constructed Vital is pending, which the helpers below rely on for metrics they
    // leave unset.
    EXPECT_EQ(format_vital("INP", MetricKind::inp, Vital{}), "INP pending");
    EXPECT_EQ(format_vital("CLS", MetricKind::cls, Vital{MetricStatus::unsupported, {}, {}}), "CLS unsupported");
    EXPECT_EQ(format_vital("LCP", MetricKind::lcp, measured(2610, Rating::needs_improvement)), "LCP 2.61 s needs-improvement");
}

// Gaps are left on purpose: INP is pending, long tasks and memory are unsupported, and connect and
// ttfb stay unset in the navigation timing.
PerfRecord loaded_record() {
    PerfRecord r;
    r.navId = 3;
    r.seq = 41;
    r.url = "http://127.0.0.1/shop";
    r.phase = PerfPhase::loaded;
    // The flags are positional: navigation, paint, lcp, cls, inp, longTasks, memory. The last two
    // are off, which gives the two unsupported lines in the text.
    r.support = PerfSupport{true, true, true, true, true, false, false};
    r.vitals = Vitals{measured(182), measured(1050), measured(2610, Rating::needs_improvement), measured(0.004), Vital{}};
    NavTiming n;
    n.dnsMs = 0;
    n.waitMs = 40;
    n.loadMs = 2950;
    n.transferBytes = 2048;
    n.decodedBytes = 4096;
    n.protocol = "h2";
    r.navigation = n;
    r.fpMs = 900;
    r.lcpElement = "img http://127.0.0.1/hero.png";
    r.interactions = 0;
    r.resources.count = 12;
    r.resources.transferBytes = 1468006;
    r.resources.decodedBytes = 3000000;
    r.resources.restricted = 2;
    // Twelve types from 12 kB down to 1 kB, added largest first, are more than the text lists.
    for (int i = 0; i < 12; ++i) r.resources.byType.push_back({fmt::format("type{}", i), 1, 1024.0 * (12 - i), 0, 0});
    r.id = "doc1";
    return r;
}

TEST(PerfText, RecordText) {
    // Eight of the twelve types are listed, type0 to type7, while the total still says 12. Unset
    // timings are skipped, but dns 0 is printed. Sizes divide by 1024 twice: 3,000,000 bytes are
    // 2.86 MB, shown as 2.9.
    EXPECT_EQ(render_perf_record(loaded_record()),
              "navId 3 · seq 41 · navigate · loaded · http://127.0.0.1/shop\n"
              "vitals: TTFB 182 ms good · FCP 1.05 s good · LCP 2.61 s needs-improvement · CLS 0.004 good · INP pending\n"
              "navigation: dns 0 ms · wait 40 ms · load 2.95 s · document 2.0 kB transferred (4.0 kB decoded) · h2\n"
              "first paint 900 ms\n"
              "LCP element: img http://127.0.0.1/hero.png\n"
              "interactions: 0\n"
              "long tasks: unsupported\n"
              "resources: 12 · 1.4 MB transferred · 2.9 MB decoded · 2 cross-origin without Timing-Allow-Origin (sizes withheld) · "
              "type0 1×12.0 kB, type1 1×11.0 kB, type2 1×10.0 kB, type3 1×9.0 kB, type4 1×8.0 kB, type5 1×7.0 kB, "
              "type6 1×6.0 kB, type7 1×5.0 kB\n"
              "memory: unsupported\n");

    PerfRecord bare;
    bare.support.navigation = true;
    // Three states of the navigation line are told apart: an empty timing says that nothing is
    // timed yet, a missing timing gives no line although it is supported, and no support is stated
    // outright.
    bare.navigation = NavTiming{};
    EXPECT_NE(render_perf_record(bare).find("navigation: (no timing yet) · document 0 B transferred (0 B decoded)\n"),
              std::string::npos);
    bare.navigation.reset();
    EXPECT_EQ(render_perf_record(bare).find("navigation:"), std::string::npos);
    bare.support.navigation = false;
    // A count of 4 does not bring an interactions line by itself, while loaded_record, with INP
    // support on, gets one even for 0.
    bare.interactions = 4;
    bare.longTasks = LongTasks{2, 170, 120, 70};
    bare.memory = Memory{1048576, 2097152, 0};
    const std::string text = render_perf_record(bare);
    EXPECT_NE(text.find("navigation: unsupported\n"), std::string::npos);
    EXPECT_EQ(text.find("interactions"), std::string::npos);
    EXPECT_NE(text.find("long tasks: 2 · total 170 ms · max 120 ms · blocking 70 ms\n"), std::string::npos);
    EXPECT_NE(text.find("JS heap: 1.0 MB used of 2.0 MB\n"), std::string::npos);
}

TEST(PerfText, PreviousLoadLines) {
    PerfHistoryEntry e = make_history_entry("t1", loaded_record());
    e.ts = 1741079702000;
    EXPECT_EQ(render_vitals_line(e),
              "2025-03-04 09:15:02 UTC navigate navId 3 TTFB 182 ms good · FCP 1.05 s good · LCP 2.61 s needs-improvement · "
              "CLS 0.004 good · INP pending · load 2.95 s · 1.4 MB");
    e.vitals = Vitals{};
    // Unsupported vitals are left out of this line, unlike in format_vital, which spells them out.
    // With all five gone the list is empty, which explains the two spaces in the expected text. A
    // missing navigation type is shown as navigate.
    for (Vital* v : {&e.vitals.ttfb, &e.vitals.fcp, &e.vitals.lcp, &e.vitals.cls, &e.vitals.inp}) v->status = MetricStatus::unsupported;
    e.navType.reset();
    e.loadMs.reset();
    EXPECT_EQ(render_vitals_line(e), "2025-03-04 09:15:02 UTC navigate navId 3  · 1.4 MB");
}

// Metrics not passed stay pending, so such an entry does not count as an earlier value for them.
PerfHistoryEntry previous(std::optional<double> lcp, std::optional<double> cls = std::nullopt) {
    PerfHistoryEntry e;
    if (lcp) e.vitals.lcp = measured(*lcp);
    if (cls) e.vitals.cls = measured(*cls);
    return e;
}

TEST(PerfText, ComparisonUsesTheMedianAndTheTolerance) {
    PerfRecord r;
    r.vitals.lcp = measured(2600);
    // 2600 is 100 above the median of 2500, or 4 percent, which is within the tolerance and
    // therefore the same.
    auto c = compare_with_previous_loads(r, {previous(2500)});
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(base::write_json(c[0]),
              R"({"deltaPct":4.0,"median":2500.0,"metric":"LCP","previousLoads":1,"value":2600.0,"verdict":"same"})");
    r.vitals.lcp = measured(215);
    EXPECT_EQ(compare_with_previous_loads(r, {previous(100), previous(300)})[0]["verdict"], "same");  // median 200, tolerance 20
    r.vitals.lcp = measured(225);
    // The third entry has no LCP and is not counted, so the median stays at 200. The value is 25
    // above it, more than the tolerance of 20, and 25 / 200 gives 12.5 percent.
    c = compare_with_previous_loads(r, {previous(100), previous(300), previous(std::nullopt)});
    EXPECT_EQ(c[0]["verdict"], "worse");
    EXPECT_EQ(c[0]["previousLoads"], 2);
    EXPECT_EQ(c[0]["deltaPct"], 12.5);
    // The tolerance works downwards too: 179 is 21 below 200, just beyond it, and lower is better.
    r.vitals.lcp = measured(179);
    EXPECT_EQ(compare_with_previous_loads(r, {previous(200)})[0]["verdict"], "better");

    PerfRecord cls;
    cls.vitals.cls = measured(0.02);
    c = compare_with_previous_loads(cls, {previous(std::nullopt, 0.0)});
    // A median of 0 allows no percentage, so the delta is null, but a verdict is still given from
    // the plain difference.
    EXPECT_TRUE(c[0]["deltaPct"].is_null());
    EXPECT_EQ(c[0]["verdict"], "worse");
    cls.vitals.cls = measured(0.06);
    // A step of 0.01 is 20 percent of 0.05 and still the same, so CLS also has an absolute
    // allowance. A step of 0.02 above was already worse.
    EXPECT_EQ(compare_with_previous_loads(cls, {previous(std::nullopt, 0.05)})[0]["verdict"], "same");
    // No value on either side: no comparison for the metric.
    EXPECT_TRUE(compare_with_previous_loads(PerfRecord{}, {previous(100)}).empty());
    EXPECT_TRUE(compare_with_previous_loads(cls, {previous(100)}).empty());
}

// Only LCP is measured, so a comparison built from these records has at most one entry.
PerfRecord record_at(std::uint64_t nav_id, std::string url, std::int64_t ts, double lcp) {
    PerfRecord r;
    r.navId = nav_id;
    r.seq = nav_id * 10;
    r.url = std::move(url);
    r.ts = ts;
    r.support.lcp = true;
    r.vitals.lcp = measured(lcp);
    r.id = fmt::format("doc{}", nav_id);
    return r;
}

TEST(PerfText, ReportChoosesTheRecordAndComparesWithOtherLoads) {
    PerfStore store;
    // Tab t1 loaded /a three times and /b once; tab t2 loaded /a once, later.
    const std::vector<PerfRecord> t1 = {record_at(1, "http://h/a", 1000, 2000), record_at(2, "http://h/b", 2000, 900),
                                        record_at(3, "http://h/a?x", 3000, 2100), record_at(4, "http://h/a", 4000, 3000)};
    store.store_perf_records("t1", t1, PerfVisibility{.agents = true, .drawer = true});
    store.store_perf_records("t2", {record_at(9, "http://h/a", 5000, 2200)}, PerfVisibility{.agents = true, .drawer = true});

    // With neither navId nor url given, the newest document of the tab is chosen, here navId 4.
    auto report = render_page_performance("t1", t1, store, std::nullopt, std::nullopt, 5);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->data["record"]["navId"], 4);
    EXPECT_NE(report->text.find("\nprevious loads of http://h/a (newest first):\n- "), std::string::npos) << report->text;
    EXPECT_NE(report->text.find("compared with previous loads: LCP 3.00 s vs median 2.10 s of 3: worse\n"), std::string::npos)
        << report->text;
    EXPECT_NE(report->text.find("\n4 documents measured in this tab (navId: url, newest first): 4: http://h/a · 3: "),
              std::string::npos);
    // The chosen load is not compared with itself and /b is another page. That leaves navId 3,
    // whose query is ignored, navId 1, and the load from t2.
    EXPECT_EQ(report->data["history"].size(), 3u);
    EXPECT_EQ(report->data["history"][0]["tabId"], "t2");  // newer loads from other tabs count too
    EXPECT_EQ(report->data["documents"][0]["navId"], 4);
    // The earlier values 2000, 2100 and 2200 have the median 2100; 3000 is 900 above it, and 900 /
    // 2100 gives 42.9 percent.
    EXPECT_EQ(base::write_json(report->data["comparison"]),
              R"([{"deltaPct":42.9,"median":2100.0,"metric":"LCP","previousLoads":3,"value":3000.0,"verdict":"worse"}])");

    report = render_page_performance("t1", t1, store, 1, std::string("http://h/b"), 2);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->data["record"]["navId"], 1);  // navId wins over url
    // Three other loads of /a would qualify, and the limit of 2 cuts the list.
    EXPECT_EQ(report->data["history"].size(), 2u);

    report = render_page_performance("t1", t1, store, std::nullopt, std::string("http://h/b?q"), 0);
    ASSERT_TRUE(report);
    // The url is matched by page key, so /b?q finds the document loaded as /b. That page was
    // loaded only once, which leaves no other load to list.
    EXPECT_EQ(report->data["record"]["navId"], 2);
    EXPECT_TRUE(report->data["history"].empty());
    EXPECT_EQ(report->text.find("previous loads"), std::string::npos);

    // A valid address that this tab has not loaded is an answer, not an error: the report succeeds
    // with a null record. An unknown navId fails instead.
    report = render_page_performance("t1", t1, store, std::nullopt, std::string("http://h/never"), 5);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->text.starts_with("(no document of this tab on that page)\n"));
    EXPECT_TRUE(report->data["record"].is_null());
}

TEST(PerfText, ReportErrorsAndTheEmptyTab) {
    PerfStore store;
    auto report = render_page_performance("t1", {}, store, std::nullopt, std::nullopt, 5);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->text,
              "(no performance data for this tab yet: it is measured for every document while the tab is shared, from the "
              "first tool call on)\n");
    // All four keys are present even with no data, so a reader of the JSON need not test for
    // missing ones.
    EXPECT_EQ(base::write_json(report->data), R"({"comparison":[],"documents":[],"history":[],"record":null})");

    report = render_page_performance("t1", {}, store, 3, std::nullopt, 5);
    ASSERT_FALSE(report);
    // The message lists the navIds that would work, or says none, so that the caller can correct
    // the request.
    EXPECT_EQ(report.error(), "no performance record for navId 3 in tab t1 (navIds with one: none)");
    report = render_page_performance("t1", {record_at(1, "http://h/a", 1, 1), record_at(2, "http://h/a", 2, 1)}, store, 7,
                                     std::nullopt, 5);
    EXPECT_EQ(report.error(), "no performance record for navId 7 in tab t1 (navIds with one: 1, 2)");
    for (const char* url : {"shop.example/a", "file:///etc/passwd", "about:blank"}) {
        SCOPED_TRACE(url);
        // The tab has no records, so navId 1 would fail too. Getting the url error shows that the
        // address is checked before the record is looked up.
        report = render_page_performance("t1", {}, store, 1, std::string(url), 5);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error(), std::string(url) + " is not an http(s) page URL");
    }
    // The exact length is pinned, so rewording the note means changing this number as well.
    EXPECT_EQ(page_performance_note().size(), 358u);
}

}  // namespace
}  // namespace orvane::capture
