/*
 * Feeds hand-written JSON to the readers that turn a page's captured records into typed values,
 * and pins down what they keep, clamp, mask or refuse. Single records come first, then
 * parse_page_drain, which takes a whole drain as text and answers a PageDrain or a DrainError, and
 * last the redaction helpers and navigation marks. The record readers take the current time as an
 * argument, so a fixed clock makes expected time stamps exact. The tests share no changing state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "capture/records.h"
#include "pagedata/redact.h"

namespace orvane::capture {
namespace {

constexpr std::int64_t now = 1'760'000'000'000;

// Throws on malformed text, so a slip in a literal fails the test instead of passing as a refused
// element.
nlohmann::json parse(std::string_view text) { return nlohmann::json::parse(text); }

TEST(CaptureRecords, NetEntryFieldsAreCheckedClampedAndRedacted) {
    struct Case {
        const char* element;
        bool kept;
        const char* method;
        std::uint16_t status;
        double duration;
    };
    // A wrong kind or a URL that is no string drops the element; other bad fields fall back.
    // Status loses its fraction and is held to 0 to 999, so 404.9 gives 404, 1200 gives 999 and
    // the string "404" gives 0. Duration is held to 0 to 3'600'000 ms. A method is upper-cased,
    // but GET1 with its digit and the 17-letter one become GET. Kinds are case-sensitive: Fetch is
    // refused.
    const Case cases[] = {
        {R"({"kind":"fetch","url":"http://a/","method":"post","status":404.9,"duration":5000000})", true, "POST", 404, 3'600'000},
        {R"({"kind":"xhr","url":"","method":"GET1","status":-5,"duration":-1})", true, "GET", 0, 0},
        {R"({"kind":"fetch","url":"http://a/","method":"ABCDEFGHIJKLMNOPQ","status":1200})", true, "GET", 999, 0},
        {R"({"kind":"fetch","url":"http://a/","status":"404"})", true, "GET", 0, 0},
        {R"({"kind":"Fetch","url":"http://a/"})", false, "", 0, 0},
        {R"({"kind":"resource","url":"http://a/"})", false, "", 0, 0},
        {R"({"kind":"fetch","url":42})", false, "", 0, 0},
        {R"([1,2])", false, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        const auto entry = read_net_entry(parse(c.element), now);
        // Must stop the test on a mismatch, because the checks further down dereference the
        // optional.
        ASSERT_EQ(entry.has_value(), c.kept);
        if (!c.kept) continue;
        EXPECT_EQ(entry->method, c.method);
        EXPECT_EQ(entry->status, c.status);
        EXPECT_DOUBLE_EQ(entry->duration_ms, c.duration);
        EXPECT_EQ(entry->seq, 0u);
    }

    // Two time stamps depend on the clock, so the text is spliced. The entry's own ts is 31 days
    // old and becomes now, which puts the click at now - 100 just before the request.
    const auto entry = read_net_entry(parse(R"({"kind":"fetch","url":"http://u:p@127.0.0.1/a?token=abc&page=2#x",
        "ts":)" + std::to_string(now - 31LL * 86'400'000) + R"(,"rid":"ab\tc",
        "requestHeaders":[["Authorization","Bearer abcdefghijk"],["X-Ok"],["Accept","text/html"],["bad name","v"]],
        "requestBody":"{\"password\":\"hunter2\",\"code\":\"payment_gateway_error\"}",
        "action":{"kind":"click","label":"Save","role":"button","ts":)" + std::to_string(now - 100) + "}}"),
                                      now);
    ASSERT_TRUE(entry);
    // The user name and password before the host are dropped, and the token's value is masked in
    // percent-encoded form; page=2 and the fragment stay.
    EXPECT_EQ(entry->url, "http://127.0.0.1/a?token=%5Bredacted%5D&page=2#x");
    EXPECT_EQ(entry->ts, now) << "a time stamp 31 days old is replaced by the drain's clock";
    EXPECT_EQ(entry->rid, "abc");
    // Four pairs go in and two come out: X-Ok has no value and "bad name" contains a space. Names
    // come back in lower case.
    ASSERT_EQ(entry->request_headers.size(), 2u);
    EXPECT_EQ(entry->request_headers[0], (std::pair<std::string, std::string>{"authorization", "[redacted]"}));
    EXPECT_EQ(entry->request_headers[1], (std::pair<std::string, std::string>{"accept", "text/html"}));
    // Masking goes by key: password loses its value, code keeps its text. The body is written back
    // with sorted keys, so code comes first here although it came second in the input.
    EXPECT_EQ(entry->request_body, R"({"code":"payment_gateway_error","password":"[redacted]"})");
    ASSERT_TRUE(entry->action) << "the click came 100 ms before the request";
    EXPECT_EQ(entry->action->label, "Save");
}

TEST(CaptureRecords, TimeWindowAndHeaderCap) {
    const auto ts = [](std::int64_t t) { return nlohmann::json(t); };
    EXPECT_EQ(page_time(nullptr, now), now);
    const nlohmann::json late = ts(now + 60'000), almost = ts(now + 59'999), frac = 1.5e12 + 0.7;
    // The future edge is exclusive: a time 60'000 ms ahead falls back to the clock, one 59'999 ms
    // ahead is kept.
    EXPECT_EQ(page_time(&late, now), now);
    EXPECT_EQ(page_time(&almost, now), now + 59'999);

    nlohmann::json element = {{"h", nlohmann::json::array()}};
    for (int i = 0; i < 10; ++i) element["h"].push_back(nlohmann::json::array({"", "x"}));
    // The ten pairs with an empty name do not use up the cap of 64. If they did, 54 headers would
    // remain; instead 64 come back, starting at h0.
    for (int i = 0; i < 100; ++i) element["h"].push_back(nlohmann::json::array({"h" + std::to_string(i), "v"}));
    const auto headers = header_list_field(element, "h");
    ASSERT_EQ(headers.size(), 64u);
    EXPECT_EQ(headers.front().first, "h0");
}

TEST(CaptureRecords, ConsoleEntryLevelsLinesAndFrames) {
    // An unknown level refuses the whole entry, while the unknown kind "Uncaught" below just
    // leaves kind empty.
    EXPECT_FALSE(read_console_entry(parse(R"({"level":"ERROR","text":"x"})"), now));
    const auto entry = read_console_entry(
        parse(R"j({"level":"error","kind":"Uncaught","text":"a\tb\u0007","line":0.5,"column":2e9,
                  "at":"Error\n    at f (http://127.0.0.1:8080/app.js?v=1:10:5)"})j"),
        now);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->level, ConsoleLevel::error);
    EXPECT_FALSE(entry->kind);
    EXPECT_EQ(entry->text, "a\tb");
    EXPECT_EQ(entry->line, 0u) << "0.5 is above 0 and keeps its whole part";
    EXPECT_EQ(entry->column, 1'000'000'000u);
    ASSERT_TRUE(entry->at);
    // The last two numbers are line and column, so "v=1:10:5" splits into v=1, 10 and 5, and the
    // port stays in the URL.
    EXPECT_EQ(entry->at->url, "http://127.0.0.1:8080/app.js?v=1");
    EXPECT_EQ(entry->at->line, 10u);
    EXPECT_EQ(entry->at->col, 5u);
}

TEST(CaptureRecords, DrainParseBoundsAndRefusals) {
    // Size is checked before the JSON is read: blanks alone would fail as JSON too, yet the answer
    // is the size error. The limit itself is 16777216 bytes.
    const auto refused = parse_page_drain(std::string(max_drain_bytes + 1, ' '), now);
    ASSERT_TRUE(std::holds_alternative<DrainError>(refused));
    EXPECT_EQ(std::get<DrainError>(refused).text(), "drain too large (16777217 bytes)");
    const auto broken = parse_page_drain("{", now);
    ASSERT_TRUE(std::holds_alternative<DrainError>(broken));
    EXPECT_TRUE(std::get<DrainError>(broken).text().starts_with("drain is not valid JSON: "));
    // The outer object counts as level 1 and its text up to the colon fills 7 columns. 126
    // brackets reach level 127, so the 127th, at column 7 + 127 = 134, is one too deep.
    const auto deep = parse_page_drain(R"({"net":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}", now);
    ASSERT_TRUE(std::holds_alternative<DrainError>(deep));
    EXPECT_EQ(std::get<DrainError>(deep).text(), "drain is not valid JSON: nesting deeper than 127 levels at line 1 column 134");
    // A bare null counts as a drain, not as an error.
    ASSERT_TRUE(std::holds_alternative<PageDrain>(parse_page_drain("null", now)));

    nlohmann::json drain = {{"net", nlohmann::json::array()}, {"inflight", -5}, {"droppedNet", "7"},
                            {"droppedCon", 2.7}, {"lastActivityMsAgo", 1e20}, {"batch", "doc-b1"}};
    // The cap of 1000 counts elements looked at, not elements kept: the 10 bad ones fall within
    // the first 1000 and leave 990. The header cap above works the other way round.
    for (int i = 0; i < 1500; ++i)
        drain["net"].push_back(i < 10 ? nlohmann::json{{"kind", "bad"}} : nlohmann::json{{"kind", "fetch"}, {"url", "http://a/"}});
    const auto parsed = std::get<PageDrain>(parse_page_drain(drain.dump(), now));
    EXPECT_EQ(parsed.net.size(), 990u);
    // A bad counter does not fail the drain: -5 and the string "7" read as 0, 2.7 as 2, and 1e20
    // is cut to the upper bound.
    EXPECT_EQ(parsed.inflight, 0u);
    EXPECT_EQ(parsed.dropped_net, 0u);
    EXPECT_EQ(parsed.dropped_con, 2u);
    EXPECT_EQ(parsed.activity_age_ms, 1'000'000'000'000u);
    EXPECT_EQ(parsed.batch, "doc-b1");
    const auto capped = std::get<PageDrain>(parse_page_drain(R"({"inflight":20000})", now));
    EXPECT_EQ(capped.inflight, 10'000u);
}

// A drain is read by the fast reader when it can and by the strict reader otherwise; the strict
// reader's refusals hold either way, and both read a drain the same.
TEST(CaptureRecords, DrainReadersRefuseAndReadAlike) {
    // Columns count from 1 and name the offending spot. In the invalid UTF-8 row the text's
    // opening quote is at 31, the letter a at 32 and the bad byte at 33; for the lone surrogate
    // the backslash at 32 is named. The two bracket rows sit on either side of the depth limit.
    const struct {
        std::string text;
        std::string error;  // empty: read
    } refusals[] = {
        {R"({"net":)" + std::string(127, '[') + std::string(127, ']') + "}",
         "nesting deeper than 127 levels at line 1 column 134"},
        {R"({"net":)" + std::string(126, '[') + std::string(126, ']') + "}", ""},
        {"{\"con\":[{\"level\":\"log\",\"text\":\"a\xff\"}]}", "invalid UTF-8 in string at line 1 column 33"},
        {R"({"con":[{"level":"log","text":"\ud800"}]})", "lone surrogate in hex escape at line 1 column 32"},
        {"{\"con\":[{\"level\":\"log\",\"text\":\"a\x01\"}]}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 33"},
        {R"({"inflight":1e400})", "number out of range at line 1 column 13"},
        {R"({"inflight":123456789012345678901234})", ""},  // past 64 bits: a double to the strict reader
        {R"({} x)", "trailing characters at line 1 column 4"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.text.substr(0, 60));
        const auto read = parse_page_drain(c.text, now);
        if (c.error.empty()) {
            EXPECT_TRUE(std::holds_alternative<PageDrain>(read));
        } else {
            ASSERT_TRUE(std::holds_alternative<DrainError>(read));
            // The message is the bare reason; text(), used in the test above, puts "drain is not
            // valid JSON: " in front of it.
            EXPECT_EQ(std::get<DrainError>(read).message, c.error);
        }
    }

    // A repeated key reads as its last value, and an integer past 64 bits anywhere sends the whole
    // drain to the strict reader: both readings must match.
    const std::string body = R"j("net":[{"kind":"fetch","url":"http://a/first","url":"http://a/second","status":200,
        "requestHeaders":[["Accept","text/html"],["Authorization","Bearer x.y.z"],["X-Only"],[5,"v"],["ok",7]],
        "duration":-0,"at":"at f (http://127.0.0.1:1/app.js:3:4)"}],
        "con":[{"level":"log","text":"one","at":"at f (http://127.0.0.1:1/app.js:3:4)"},{"level":"log","text":"two","level":"warn"}],
        "errs":[{"kind":"http","request":{"method":"get","url":"http://a/x","status":503,"durationMs":7}}],
        "navs":[{"kind":"load","url":"http://a/"}],"batch":"b-1","batch":"b-2")j";
    // The body has no outer braces so that one more member can be appended. That member is the
    // sole difference between the two inputs.
    const auto fast = std::get<PageDrain>(parse_page_drain("{" + body + "}", now));
    const auto strict = std::get<PageDrain>(parse_page_drain("{" + body + R"(,"big":123456789012345678901234})", now));
    // Both drains are held against fixed values, not against each other, so a mistake shared by
    // both readers fails too.
    for (const PageDrain* drain : {&fast, &strict}) {
        ASSERT_EQ(drain->net.size(), 1u);
        EXPECT_EQ(drain->net[0].url, "http://a/second");
        // A pair needs a string as its name and a second element, so ["X-Only"] and [5,"v"] go. A
        // value that is no string reads as empty, which keeps ["ok",7].
        EXPECT_EQ(drain->net[0].request_headers,
                  (HeaderList{{"accept", "text/html"}, {"authorization", "[redacted]"}, {"ok", ""}}));
        EXPECT_EQ(drain->net[0].duration_ms, 0.0);
        // The comparison above cannot see the sign, because -0.0 equals 0.0.
        EXPECT_FALSE(std::signbit(drain->net[0].duration_ms)) << "-0 reads as 0 in both readers";
        // A request keeps its position as one text with the "at f (" stripped, while a console
        // entry splits the same input into URL, line and column.
        EXPECT_EQ(drain->net[0].at, std::optional<std::string>("http://127.0.0.1:1/app.js:3:4"));
        ASSERT_EQ(drain->con.size(), 2u);
        EXPECT_EQ(drain->con[1].level, ConsoleLevel::warn);
        ASSERT_TRUE(drain->con[0].at);
        EXPECT_EQ(drain->con[0].at->line, 3u);
        ASSERT_EQ(drain->errs.size(), 1u);
        EXPECT_EQ(drain->errs[0].message, "GET /x → 503");
        ASSERT_EQ(drain->navs.size(), 1u);
        EXPECT_EQ(drain->batch, "b-2");
    }
}

TEST(CaptureRecords, ResourceEntryPhasesOnlyWhenDetailed) {
    // Without detailedTiming the phases dns and ttfb read as 0 even though the page sent them; the
    // transfer size does not depend on the flag.
    const auto plain = read_resource_entry(parse(R"({"url":"http://a/x.js","initiatorType":"script","dns":5,"ttfb":9,
        "transferSize":300,"responseStatus":200})"), now);
    ASSERT_TRUE(plain && plain->timing);
    EXPECT_EQ(plain->kind, NetKind::resource);
    EXPECT_FALSE(plain->method);
    EXPECT_EQ(plain->timing->dns, 0);
    EXPECT_EQ(plain->timing->ttfb, 0);
    EXPECT_EQ(plain->timing->transfer_size, 300);
    const auto detailed = read_resource_entry(parse(R"({"url":"http://a/","detailedTiming":true,"dns":5})"), now);
    EXPECT_EQ(detailed->timing->dns, 5);
}

TEST(CaptureRecords, ErrorEventMessagesOfRequestKinds) {
    struct Case {
        const char* element;
        const char* message;
    };
    // Request kinds build their message from the request: a missing method reads as GET, a missing
    // status as 0, and the host is left out. 1234.5 ms rounds up to 1235. IMG is lower-cased, but
    // my-img is replaced by the word resource. A blank exception message falls back to the kind.
    const Case cases[] = {
        {R"({"kind":"http","request":{"method":"get","url":"http://127.0.0.1:9/api/x?q=1","status":500,"statusText":"Server Error"}})",
         "GET /api/x?q=1 → 500 Server Error"},
        {R"({"kind":"http","request":{"url":"http://127.0.0.1/a"}})", "GET /a → 0"},
        {R"({"kind":"network","message":"","request":{"method":"POST","url":"http://127.0.0.1/b"}})",
         "POST /b failed: network error"},
        {R"({"kind":"slow","request":{"url":"http://127.0.0.1/c","durationMs":1234.5}})", "GET /c took 1235 ms"},
        {R"({"kind":"resource","tag":"IMG","request":{"url":"http://127.0.0.1/i.png"}})", "<img> failed to load: /i.png"},
        {R"({"kind":"resource","tag":"my-img","request":{"url":"http://127.0.0.1/i.png"}})", "<resource> failed to load: /i.png"},
        {R"({"kind":"exception","message":"  \n "})", "exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        const auto event = parse_error_event(parse(c.element), now);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->message, c.message);
    }
    EXPECT_FALSE(parse_error_event(parse(R"({"kind":"http"})"), now)) << "a request kind needs its request";
    EXPECT_FALSE(parse_error_event(parse(R"({"kind":"Console"})"), now));

    // The event names no source of its own, so the position comes from the frame in its stack.
    const auto from_stack = parse_error_event(
        parse(R"({"kind":"exception","message":"boom","stack":"Error: boom\n    at http://127.0.0.1:5/app.min.js:1:120"})"), now);
    ASSERT_TRUE(from_stack && from_stack->source);
    EXPECT_EQ(from_stack->source->line, 1u);
    EXPECT_EQ(from_stack->source->col, 120u);
    const auto timing = parse_error_event(parse(R"({"kind":"http","request":{"url":"http://x/","status":503,
        "responseHeaders":[["Server-Timing","db;dur=53.2;desc=\"Query\", , cache;dur=abc"]]}})"), now);
    ASSERT_TRUE(timing && timing->request->server_timing);
    // The blank piece between the two commas is dropped. The cache entry stays, without a dur,
    // because abc is no number.
    ASSERT_EQ(timing->request->server_timing->size(), 2u);
    EXPECT_EQ((*timing->request->server_timing)[0].dur, 53.2);
    EXPECT_EQ((*timing->request->server_timing)[0].desc, "Query");
    EXPECT_FALSE((*timing->request->server_timing)[1].dur);
}

TEST(CaptureRedaction, UrlsBodiesAndHeaderPairs) {
    EXPECT_EQ(pagedata::redact_url("http://127.0.0.1/p#access_token=abc"), "http://127.0.0.1/p#[redacted]");
    EXPECT_EQ(pagedata::redact_url("data:text/plain;base64,AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA").size(),
              64u + 3u) << "64 characters and the ellipsis";
    EXPECT_EQ(pagedata::redact_url("not a url\n"), "not a url");
    // The mask is percent-encoded in a form body and plain in free text, so each result keeps its
    // own syntax.
    EXPECT_EQ(pagedata::redact_body("user=ann&password=x1&code=123").text, "user=ann&password=%5Bredacted%5D&code=123");
    EXPECT_EQ(pagedata::redact_body("sent Bearer abcdefghijkl").text, "sent Bearer [redacted]");
    const auto big = pagedata::redact_body(std::string(70'000, 'a') + " é");
    EXPECT_TRUE(big.truncated);
    EXPECT_LE(big.text.size(), 65536u);
    // A body nested past the reader's cap is masked as text, never built into a tree and written back.
    const std::string deep = R"({"items":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    const auto deep_body = pagedata::redact_body(deep);
    EXPECT_TRUE(deep_body.truncated);
    EXPECT_TRUE(deep_body.text.starts_with(R"({"items":[[[)")) << deep_body.text.substr(0, 40);
    EXPECT_FALSE(pagedata::read_header_pair(nlohmann::json::array({"X-Ok"})));
    // A masked name yields a pair even without a value, after the blanks around it are trimmed;
    // X-Ok alone yields none.
    EXPECT_EQ(pagedata::read_header_pair(nlohmann::json::array({" Cookie "}))->second, "[redacted]");
}

// Navigation marks: three kinds, a URL as text (redacted), a time within the window or the drain's.
TEST(CaptureRedaction, NavigationMarks) {
    const std::int64_t now = 1'760'000'000'000;
    const std::int64_t day = 86'400'000;
    // Fractions of a millisecond are cut off: now - 999.3 is 1'759'999'999'000.7, which becomes
    // now - 1000. A time outside the window, or a missing one, reads as now, but a bad kind or URL
    // gives no mark.
    const struct {
        nlohmann::json element;
        std::optional<std::int64_t> ts;  // nullopt: no mark
    } cases[] = {
        {{{"kind", "load"}, {"url", "http://a/?token=abc"}, {"ts", now - 999.3}}, now - 1000},
        {{{"kind", "spa"}, {"url", "http://a/"}, {"ts", now - 31 * day}}, now},
        {{{"kind", "reload"}, {"url", "http://a/"}, {"ts", now + 120'000}}, now},
        {{{"kind", "reload"}, {"url", "http://a/"}}, now},
        {{{"kind", "Load"}, {"url", "http://a/"}}, std::nullopt},
        {{{"kind", "load"}, {"url", 5}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element.dump());
        const auto mark = read_nav_mark(c.element, now);
        ASSERT_EQ(mark.has_value(), c.ts.has_value());
        if (mark) {
            EXPECT_EQ(mark->ts, *c.ts);
        }
    }
    EXPECT_EQ(read_nav_mark(cases[0].element, now)->url, "http://a/?token=%5Bredacted%5D");
}

}  // namespace
}  // namespace orvane::capture
