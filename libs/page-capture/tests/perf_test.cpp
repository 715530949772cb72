// Performance records: their JSON forms, reading them back from a report, and building them from the
// page library's snapshots.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "base/json.h"
#include "base/json_write.h"
#include "capture/perf.h"

namespace orvane::capture {
namespace {

using nlohmann::json;

// A fixed clock handed to build_perf_record, so updatedTs and the fallback for ts can be compared
// exactly. The snapshot's timeOrigin lies just under a second before it.
constexpr std::int64_t now_ms = 1'760'000'000'000;

// A full snapshot with entry types listed for each metric, and with decimals that the builder has
// to round. Each call parses a new object, so a test may change its copy freely.
json snapshot() {
    return json::parse(R"({
      "doc": "abc123", "url": "http://127.0.0.1:8080/shop?q=1", "timeOrigin": 1759999999000.7, "phase": "loaded",
      "types": ["navigation", "paint", "largest-contentful-paint", "layout-shift", "event", "longtask", "resource"],
      "nav": {"type": "reload", "redirect": 0, "dns": 0, "connect": 1.26, "wait": 40.04, "ttfb": 182.04, "download": 3,
              "domInteractive": 300, "dcl": 310.5, "load": 420, "transfer": 2048, "encoded": 1800, "decoded": 4096,
              "protocol": "http/1.1"},
      "fp": 500, "fcp": 1800.04, "lcp": 2600, "lcpEl": "img http://127.0.0.1:8080/hero.png", "cls": 0.123456,
      "inp": 120, "interactions": 3, "longTasks": {"count": 2, "total": 170, "max": 120, "blocking": 70},
      "res": {"script": {"count": 2, "transfer": 1000, "decoded": 3000, "restricted": 0},
              "img": {"count": 1, "transfer": 5000, "decoded": 5000, "restricted": 1}},
      "mem": {"used": 1048576, "total": 2097152, "limit": 4194304}
    })");
}

TEST(PerfRecord, BuildsAndWritesInDeclaredOrderOrSorted) {
    const auto record = build_perf_record(snapshot(), now_ms);
    ASSERT_TRUE(record);
    // The text is compared whole, so key order, number form and rounding all count. The timeOrigin
    // ending in 000.7 is cut to 000, connect 1.26 becomes 1.3, and cls 0.123456 keeps four
    // decimals as 0.1235. A redirect of 0 is left out while a dns of 0 is written. In byType, img
    // precedes script because it transferred more, and the totals are sums over both: 5000 + 1000
    // = 6000.
    EXPECT_EQ(base::write_json(perf_record_json(*record)),
              R"({"seq":0,"navId":0,"url":"http://127.0.0.1:8080/shop?q=1","ts":1759999999000,"updatedTs":1760000000000,)"
              R"("phase":"loaded","support":{"navigation":true,"paint":true,"lcp":true,"cls":true,"inp":true,"longTasks":true,"memory":true},)"
              R"("navigation":{"navType":"reload","dnsMs":0.0,"connectMs":1.3,"waitMs":40.0,"ttfbMs":182.0,"downloadMs":3.0,)"
              R"("domInteractiveMs":300.0,"domContentLoadedMs":310.5,"loadMs":420.0,"transferBytes":2048.0,"encodedBytes":1800.0,)"
              R"("decodedBytes":4096.0,"protocol":"http/1.1"},"fpMs":500.0,)"
              R"("vitals":{"ttfb":{"status":"measured","value":182.0,"rating":"good"},)"
              R"("fcp":{"status":"measured","value":1800.0,"rating":"good"},)"
              R"("lcp":{"status":"measured","value":2600.0,"rating":"needs-improvement"},)"
              R"("cls":{"status":"measured","value":0.1235,"rating":"needs-improvement"},)"
              R"("inp":{"status":"measured","value":120.0,"rating":"good"}},)"
              R"("lcpElement":"img http://127.0.0.1:8080/hero.png","interactions":3,)"
              R"("longTasks":{"count":2,"totalMs":170.0,"maxMs":120.0,"blockingMs":70.0},)"
              R"("resources":{"count":3,"transferBytes":6000.0,"decodedBytes":8000.0,"restricted":1,"byType":[)"
              R"({"initiatorType":"img","count":1,"transferBytes":5000.0,"decodedBytes":5000.0,"restricted":1},)"
              R"({"initiatorType":"script","count":2,"transferBytes":1000.0,"decodedBytes":3000.0,"restricted":0}]},)"
              R"("memory":{"usedBytes":1048576.0,"totalBytes":2097152.0,"limitBytes":4194304.0},"id":"abc123"})");
    // Sorting reaches into nested objects: fpMs leads the top level, and inside vitals cls comes
    // before fcp with its own keys sorted as well.
    const std::string sorted = base::write_json(base::sorted(perf_record_json(*record)));
    EXPECT_TRUE(sorted.starts_with(R"({"fpMs":500.0,"id":"abc123","interactions":3,"lcpElement")")) << sorted;
    EXPECT_NE(sorted.find(R"("vitals":{"cls":{"rating":"needs-improvement","status":"measured","value":0.1235},"fcp")"),
              std::string::npos);

    // The record reads back from a report as it was written.
    const auto read = read_perf_record_text(base::write_json_pretty(perf_record_json(*record)));
    ASSERT_TRUE(read) << read.error().message;
    // Comparing the whole record catches a field that the writer or the reader forgets, as long as
    // the snapshot gives it a value other than the default.
    EXPECT_EQ(*read, *record);
}

TEST(PerfRecord, AbsentPartsAreLeftOutNeverNull) {
    // A document id alone is enough for a record. Without timeOrigin, ts falls back to now, and
    // without types each vital is unsupported. Optional parts such as navigation, longTasks and
    // memory get no key, while interactions and resources are written in their zero form.
    const auto record = build_perf_record(json{{"doc", "x1"}}, now_ms);
    ASSERT_TRUE(record);
    EXPECT_EQ(base::write_json(perf_record_json(*record)),
              R"({"seq":0,"navId":0,"url":"","ts":1760000000000,"updatedTs":1760000000000,"phase":"loading",)"
              R"("support":{"navigation":false,"paint":false,"lcp":false,"cls":false,"inp":false,"longTasks":false,"memory":false},)"
              R"("vitals":{"ttfb":{"status":"unsupported"},"fcp":{"status":"unsupported"},"lcp":{"status":"unsupported"},)"
              R"("cls":{"status":"unsupported"},"inp":{"status":"unsupported"}},"interactions":0,)"
              R"("resources":{"count":0,"transferBytes":0.0,"decodedBytes":0.0,"restricted":0,"byType":[]},"id":"x1"})");
    // The history entry carries the resource totals, not the list by type. Its navigation type and
    // load time have no key here because the record has no navigation part.
    const PerfHistoryEntry entry = make_history_entry("t1", *record);
    EXPECT_EQ(base::write_json(perf_history_entry_json(entry)),
              R"({"tabId":"t1","navId":0,"seq":0,"url":"","ts":1760000000000,"phase":"loading","vitals":{"ttfb":{"status":"unsupported"},)"
              R"("fcp":{"status":"unsupported"},"lcp":{"status":"unsupported"},"cls":{"status":"unsupported"},)"
              R"("inp":{"status":"unsupported"}},"transferBytes":0.0,"resourceCount":0})");
}

TEST(PerfRecord, ReadingRefusesWhatTheReportRulesRefuse) {
    json base_record = perf_record_json(*build_perf_record(snapshot(), now_ms));
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        const char* error;  // nullptr: reads
    };
    // Types are strict and extra data is tolerated: 3.0 is refused where an unsigned integer is
    // wanted, yet a byte count accepts the integer 1024. Null means absent for the optional fpMs
    // but is an error for id, which may be missing altogether. The value 2^32 is one more than 32
    // unsigned bits hold. With both vitals and resources gone, the error names vitals.
    const Case cases[] = {
        {"null id", [](json& r) { r["id"] = nullptr; }, "`id` of PerfRecord must be a string"},
        {"absent id reads empty", [](json& r) { r.erase("id"); }, nullptr},
        {"null fpMs is absent", [](json& r) { r["fpMs"] = nullptr; }, nullptr},
        {"seq 3.0", [](json& r) { r["seq"] = 3.0; }, "`seq` of PerfRecord must be an unsigned integer"},
        {"interactions -1", [](json& r) { r["interactions"] = -1; }, "`interactions` of PerfRecord is out of range"},
        {"interactions 2^32", [](json& r) { r["interactions"] = 4294967296ULL; }, "out of range"},
        {"integer bytes", [](json& r) { r["resources"]["transferBytes"] = 1024; }, nullptr},
        {"capital phase", [](json& r) { r["phase"] = "Loaded"; },
         R"(`phase` of PerfRecord is "Loaded", not one of "loading", "loaded", "final")"},
        {"unknown keys skipped", [](json& r) { r["vitals"]["ttfb"]["extra"] = {1, 2}; r["more"] = nullptr; }, nullptr},
        {"no resources", [](json& r) { r.erase("resources"); }, "PerfRecord is missing the key `resources`"},
        {"neither vitals nor resources", [](json& r) { r.erase("resources"); r.erase("vitals"); },
         "PerfRecord is missing the key `vitals`"},
        {"vital without status", [](json& r) { r["vitals"]["lcp"].erase("status"); }, "Vital is missing the key `status`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case changes its own copy, so one broken field cannot affect the next case.
        json r = base_record;
        c.change(r);
        const auto read = read_perf_record(r);
        if (c.error == nullptr) {
            EXPECT_TRUE(read) << read.error().message;
        } else {
            ASSERT_FALSE(read);
            // The expected text only has to occur in the message, which is why a case may give
            // just "out of range".
            EXPECT_NE(read.error().message.find(c.error), std::string::npos) << read.error().message;
        }
    }
    // This case has to start from text, because a parsed json object cannot hold one key twice.
    // The library keeps the last duplicate by default, so the reader must notice the repeat while
    // parsing.
    const auto twice = read_perf_record_text(R"({"vitals":{"cls":{"status":"pending"},"cls":{"status":"pending"}}})");
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().message.find("cls"), std::string::npos) << twice.error().message;
    // The table only showed that a record without an id reads; this shows that the id then becomes
    // the empty string.
    const auto absent_id = read_perf_record([&] { json r = base_record; r.erase("id"); return r; }());
    ASSERT_TRUE(absent_id);
    EXPECT_EQ(absent_id->id, "");
}

TEST(PerfBuild, DocumentIdsAndSupportDecideWhatIsMeasured) {
    // The refused ids are an empty one, one with a hyphen and one of 33 characters.
    for (const char* doc : {"", "abc-12", "abcdefghijabcdefghijabcdefghijabc"}) {
        SCOPED_TRACE(doc);
        EXPECT_FALSE(build_perf_record(json{{"doc", doc}}, now_ms));
    }
    // A number is not converted to an id, and a snapshot that is no object gives no record.
    EXPECT_FALSE(build_perf_record(json{{"doc", 12}}, now_ms));
    EXPECT_FALSE(build_perf_record(json::array(), now_ms));

    json s = snapshot();
    // Support is decided by this list and outranks the values: without layout-shift, the cls of
    // 0.05 set below still ends up unsupported. A supported metric without a usable value, such as
    // an lcp of 0, is pending instead.
    s["types"] = {"navigation", "paint", "largest-contentful-paint", "event"};
    s["cls"] = 0.05;
    s["lcp"] = 0;
    s["interactions"] = 0;
    const auto r = build_perf_record(s, now_ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->vitals.cls.status, MetricStatus::unsupported);
    EXPECT_EQ(r->vitals.lcp.status, MetricStatus::pending);
    EXPECT_EQ(r->vitals.inp.status, MetricStatus::pending);  // INP 120 without interactions
    EXPECT_FALSE(r->longTasks);                               // sent, but "longtask" is not supported

    s["types"].push_back("layout-shift");
    s["cls"] = 0;
    // Zero is a real measurement for CLS, meaning that nothing shifted, whereas an LCP of 0 counts
    // as not yet known. Treating both alike would leave a stable page pending.
    EXPECT_EQ(build_perf_record(s, now_ms)->vitals.cls, (Vital{MetricStatus::measured, 0.0, Rating::good}));
}

TEST(PerfBuild, ValuesAreRoundedClampedAndRated) {
    struct Case {
        const char* key;
        json value;
        MetricStatus status;
        // Expected value and rating are looked at only in rows with the status measured; for
        // pending rows the test checks that there is no value.
        double expected;
        Rating rating;
    };
    // Rounding comes before rating: 1800.04 becomes 1800 and stays good, while 1800.06 becomes
    // 1800.1 and crosses the boundary. A value exactly on a boundary gets the better rating, as
    // 1800 and 3000 show. A cls of 250 is clamped to 100. Text and negative numbers count as no
    // value, so they give pending rather than zero.
    const Case cases[] = {
        {"fcp", 1800, MetricStatus::measured, 1800, Rating::good},
        {"fcp", 1800.04, MetricStatus::measured, 1800, Rating::good},
        {"fcp", 1800.06, MetricStatus::measured, 1800.1, Rating::needs_improvement},
        {"fcp", 3000, MetricStatus::measured, 3000, Rating::needs_improvement},
        {"fcp", 3000.1, MetricStatus::measured, 3000.1, Rating::poor},
        {"fcp", "12", MetricStatus::pending, 0, Rating::good},
        {"cls", 0.10004, MetricStatus::measured, 0.1, Rating::good},
        {"cls", 250, MetricStatus::measured, 100, Rating::poor},
        {"lcp", -5, MetricStatus::pending, 0, Rating::good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
        json s = snapshot();
        s[c.key] = c.value;
        const Vitals v = build_perf_record(s, now_ms)->vitals;
        // Keys other than fcp and cls fall through to lcp, so a row for a new metric needs its own
        // branch here or it would check the wrong vital.
        const Vital& got = std::string_view(c.key) == "fcp" ? v.fcp : std::string_view(c.key) == "cls" ? v.cls : v.lcp;
        EXPECT_EQ(got.status, c.status);
        if (c.status == MetricStatus::measured) {
            EXPECT_DOUBLE_EQ(*got.value, c.expected);
            EXPECT_EQ(got.rating, c.rating);
        } else {
            EXPECT_FALSE(got.value);
        }
    }
    json s = snapshot();
    // Later checks expect 5,000,000 ms to be clamped to one hour, 3,600,000 ms, which is still
    // measured and rated poor. An outsized value is limited, not thrown away.
    s["nav"]["ttfb"] = 5'000'000;
    // The type is matched with its case, so "Reload" is unknown and falls back to navigate. The
    // protocol has no fallback: with a space in it, it is dropped.
    s["nav"]["type"] = "Reload";
    s["nav"]["protocol"] = "h2 x";
    // A start 31 days back is not accepted, and ts becomes now. The LL suffix matters, because 31
    // times 86,400,000 does not fit a 32-bit int.
    s["timeOrigin"] = now_ms - 31LL * 86'400'000;
    auto r = build_perf_record(s, now_ms);
    EXPECT_EQ(r->vitals.ttfb, (Vital{MetricStatus::measured, 3'600'000.0, Rating::poor}));
    EXPECT_EQ(r->navigation->navType, "navigate");
    EXPECT_FALSE(r->navigation->protocol);
    EXPECT_FALSE(r->navigation->redirectMs);
    EXPECT_EQ(r->ts, now_ms);
    // Unlike the outsized value, a negative one is not clamped: the vital returns to pending and
    // the timing field stays empty.
    s["nav"]["ttfb"] = -1;
    // A start two minutes ahead of the clock is refused as well, so a record cannot be dated in
    // the future by this much.
    s["timeOrigin"] = now_ms + 120'000;
    r = build_perf_record(s, now_ms);
    EXPECT_EQ(r->vitals.ttfb.status, MetricStatus::pending);
    EXPECT_FALSE(r->navigation->ttfbMs);
    EXPECT_EQ(r->ts, now_ms);
}

TEST(PerfBuild, ResourceTypesAreBoundedAndOrdered) {
    json s = snapshot();
    s["res"] = json::object();
    // Two-digit names make text order equal to number order; unpadded, t10 would sort before t2.
    for (int i = 0; i < 31; ++i) s["res"][fmt::format("t{:02}", i)] = {{"count", 1}, {"transfer", 10}};
    s["res"]["\u200b\u200b"] = {{"count", 1}};  // sorts last but one, cleans to nothing
    s["res"]["a"] = {{"count", 2}, {"transfer", 10}};
    s["res"]["b"] = {{"count", 2}, {"transfer", 10}, {"decoded", 1234.5}};
    // Three kinds of bad number in one entry: text counts as 0, 1e20 bytes are clamped to 1e12,
    // and 2e7 restricted resources to 10,000,000.
    s["res"]["c"] = {{"count", "7"}, {"transfer", 1e20}, {"restricted", 2e7}};
    const auto r = build_perf_record(s, now_ms);
    ASSERT_EQ(r->resources.byType.size(), 30u);  // a, b, c and t00 … t26
    EXPECT_EQ(r->resources.byType[0], (ResourceTypeSummary{"c", 0, 1e12, 0, 10'000'000}));
    // The order is by transferred bytes, largest first, which puts c in front. All the others have
    // 10 bytes, and such ties are in name order.
    EXPECT_EQ(r->resources.byType[1].initiatorType, "a");
    EXPECT_EQ(r->resources.byType[2].initiatorType, "b");
    // A half byte is rounded up here, from 1234.5 to 1235.
    EXPECT_EQ(r->resources.byType[2].decodedBytes, 1235);
    EXPECT_EQ(r->resources.byType[3].initiatorType, "t00");
    EXPECT_EQ(r->resources.byType.back().initiatorType, "t26");
    // The total covers the kept types only: c adds 0, a and b add 2 each, and t00 to t26 add 1
    // each, which makes 31. The types t27 to t30 are missing from the sum too.
    EXPECT_EQ(r->resources.count, 2u + 2u + 27u);
}

TEST(PerfBuild, LcpElementText) {
    // The tag name has 33 characters and is cut after 32, with the ellipsis added behind them.
    EXPECT_EQ(format_lcp_element("IMGELEMENTWITHAVERYLONGTAGNAMEXYZ"), "IMGELEMENTWITHAVERYLONGTAGNAMEXY…");
    EXPECT_EQ(format_lcp_element("img http://h/a.png"), "img http://h/a.png");
    // Addresses lose their secrets: the page's own and the LCP element's.
    EXPECT_EQ(format_lcp_element("img http://h/a.png?token=abc"), "img http://h/a.png?token=%5Bredacted%5D");
    // The session value must be gone from the record itself, because the JSON and text forms are
    // made from its url.
    const auto record = build_perf_record(json{{"doc", "x1"}, {"url", "https://h/p?session=s3cret&q=1"}}, now_ms);
    EXPECT_EQ(record->url.find("s3cret"), std::string::npos) << record->url;
}

TEST(PerfIngest, AnUnchangedVersionIsDroppedAndAChangedOneRenumbered) {
    std::uint64_t counter = 10;
    // The counter is raised before it is returned, so the first number handed out is 11.
    const auto counter_next = [&] { return ++counter; };
    std::deque<PerfRecord> kept;
    PerfRecord r = *build_perf_record(snapshot(), now_ms);
    const auto first = ingest_perf_record(kept, r, counter_next);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->seq, 11u);
    // A newer updatedTs alone is not a change. If it were, an idle page would produce a new
    // version each time it is measured.
    r.updatedTs += 250;
    EXPECT_FALSE(ingest_perf_record(kept, r, counter_next));
    r.phase = PerfPhase::final;
    // The number 12 follows 11 directly, which shows that the dropped version did not use one up.
    EXPECT_EQ(ingest_perf_record(kept, r, counter_next)->seq, 12u);
    // The changed version has the same id, so it takes the place of the kept one instead of being
    // added.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].phase, PerfPhase::final);
}

}  // namespace
}  // namespace orvane::capture
