/*
 * Checks how listing arguments become a query, which network entries that query lets through, and
 * how entries are written as text lines and as JSON. Arguments are parsed from JSON literals as a
 * caller would send them, and the resulting query is applied to hand-built entries. Error messages
 * and most lines are compared in full, so a change of wording or spacing shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json_write.h"
#include "capture/listing.h"

namespace orvane::capture {
namespace {

// A resource gets no method, which the predicate test relies on. The default URL has a query
// string and a local origin, used by the substring filter and by the shortening of same-origin
// URLs.
NetEntry net(std::uint64_t seq, NetKind kind, std::uint16_t status, std::string url = "http://127.0.0.1:3000/api/users?x=1") {
    NetEntry e;
    e.seq = seq;
    e.kind = kind;
    e.status = status;
    e.url = std::move(url);
    if (kind != NetKind::resource) e.method = "GET";
    return e;
}

TEST(CaptureListing, NetworkArgumentErrorsAndDefaults) {
    struct Case {
        const char* args;
        const char* error;  // empty: accepted
    };
    // A status given as a string and one given as a number fail with different messages. Ranges
    // must run upwards, field names are case-sensitive, and a field that is not a string is
    // reported with an empty name. A null fields value is an error by itself but is accepted
    // beside verbose.
    const Case cases[] = {
        {R"({"kind":"nope"})", "kind must be fetch, xhr, resource or api"},
        {R"({"kind":["fetch"]})", ""},
        {R"({"status":"499-400"})", "status must be error, ok, a code (404), a class (5xx) or a range (400-499)"},
        {R"({"status":"0xx"})", "status must be error, ok, a code (404), a class (5xx) or a range (400-499)"},
        {R"({"status":""})", "status must be error, ok, a code (404), a class (5xx) or a range (400-499)"},
        {R"({"status":1000})", "status must be a code from 0 to 999"},
        {R"({"status":-1})", "status must be a code from 0 to 999"},
        {R"({"status":404.5})", "status must be a code from 0 to 999"},
        {R"({"status":true})", "status must be a string or a number"},
        {R"({"minDurationMs":-0.5})", "minDurationMs must be a non-negative number"},
        {R"({"minDurationMs":"5"})", "minDurationMs must be a non-negative number"},
        {R"({"method":"G3T"})", "method must be an HTTP method such as GET or POST"},
        {R"({"fields":null})", "fields must be an array of field names"},
        {R"({"fields":null,"verbose":true})", ""},
        {R"({"fields":["Timing"]})",
         "unknown field \"Timing\": use requestHeaders, responseHeaders, timing, requestBody, responseBody, bodyNote, ts"},
        {R"({"fields":[1]})",
         "unknown field \"\": use requestHeaders, responseHeaders, timing, requestBody, responseBody, bodyNote, ts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto parsed = parse_network_args(nlohmann::json::parse(c.args));
        // An empty expected message marks an accepted case. In the other branch the ASSERT ends
        // the test before error() is asked of a result that holds a value.
        if (*c.error == 0) {
            EXPECT_TRUE(parsed);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
    const auto limits = [](const char* args) { return parse_network_args(nlohmann::json::parse(args))->limit; };
    // Non-negative integers are clamped to 1 through 500, so 0 becomes 1 and 10000 becomes 500. A
    // negative number, or one written as 10.0, is not clamped but falls back to the default of
    // 100.
    EXPECT_EQ(limits(R"({"limit":0})"), 1u);
    EXPECT_EQ(limits(R"({"limit":10000})"), 500u);
    EXPECT_EQ(limits(R"({"limit":10.0})"), 100u);
    EXPECT_EQ(limits(R"({"limit":-1})"), 100u);
    // Status strings are trimmed and matched without regard to case, and spaces around the range's
    // dash are allowed.
    EXPECT_EQ(parse_status_filter(" 5XX ")->lo, 500);
    EXPECT_EQ(parse_status_filter("400 - 499")->hi, 499);
    EXPECT_EQ(parse_status_filter("Errors")->kind, StatusFilter::Kind::error);
    EXPECT_FALSE(parse_status_filter("400-1000"));
    // Unlike status strings, console levels must be in lower case.
    EXPECT_EQ(parse_console_args(nlohmann::json::parse(R"({"level":"WARN"})")).error(),
              "level must be log, info, warn, error or debug (or an array of them)");
}

TEST(CaptureListing, NetworkPredicate) {
    const auto query = [](const char* args) { return *parse_network_args(nlohmann::json::parse(args)); };
    // The predicate takes the lowered search text as a separate argument, so a caller can lower it
    // once for a whole listing. The cast to unsigned char is needed because tolower is undefined
    // for negative char values.
    const auto matches = [](const NetworkQuery& q, const NetEntry& e) {
        std::optional<std::string> lower;
        if (q.url_contains) {
            lower = *q.url_contains;
            for (char& c : *lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return network_query_matches(q, lower, e);
    };
    // Status 0 depends on the kind: for a fetch it counts as an error, for a resource it counts as
    // ok.
    const NetEntry fetch0 = net(5, NetKind::fetch, 0), resource0 = net(6, NetKind::resource, 0), ok = net(7, NetKind::xhr, 200);
    EXPECT_TRUE(matches(query(R"({"status":"error"})"), fetch0));
    EXPECT_FALSE(matches(query(R"({"status":"error"})"), resource0));
    EXPECT_TRUE(matches(query(R"({"status":"ok"})"), resource0));
    EXPECT_FALSE(matches(query(R"({"kind":"api"})"), resource0));
    EXPECT_TRUE(matches(query(R"({"urlContains":"API/Users"})"), ok));
    EXPECT_TRUE(matches(query(R"({"filter":"users","urlContains":7})"), ok));
    // since is exclusive: entry 7 does not come after 7. Asking for it by seq as well does not
    // lift that, because all conditions must hold.
    EXPECT_FALSE(matches(query(R"({"since":7})"), ok));
    EXPECT_FALSE(matches(query(R"({"seq":7,"since":7})"), ok));
    EXPECT_TRUE(matches(query(R"({"method":"get"})"), resource0)) << "an entry without a method is a GET";
    EXPECT_FALSE(matches(query(R"({"method":"POST"})"), ok));
    NetEntry with_error = net(8, NetKind::fetch, 404);
    with_error.error = "x";
    // An entry's error text does not take it out of a status range; its 404 still counts.
    EXPECT_TRUE(matches(query(R"({"status":"400-499"})"), with_error));
    // A minimum of 0 lets through an entry whose duration was never set.
    EXPECT_TRUE(matches(query(R"({"minDurationMs":0})"), ok));
    EXPECT_FALSE(matches(query(R"({"id":"a"})"), ok));
}

TEST(CaptureListing, LinesAndJsonForms) {
    ConsoleEntry c;
    c.seq = 4;
    c.level = ConsoleLevel::error;
    c.kind = "uncaught";
    c.text = "a\r\nb";
    c.line = 3;
    // The text is cut at its first line break, and the ellipsis shows that more follows.
    EXPECT_EQ(format_console_line(c), "4 error/uncaught a…") << "a line without a source shows no position";
    // A break at the very end hides nothing, so no ellipsis is added.
    c.text = "only\r\n";
    c.source = "http://127.0.0.1/app.js";
    c.column = 9;
    EXPECT_EQ(format_console_line(c), "4 error/uncaught only @http://127.0.0.1/app.js:3:9");
    // One character over the limit: 300 are kept and the ellipsis stands for the last.
    c.text = std::string(301, 'x');
    EXPECT_TRUE(format_console_line(c).find(std::string(300, 'x') + "… @") != std::string::npos);

    NetEntry own = net(9, NetKind::fetch, 0);
    own.error = "Failed \"to\" fetch";
    own.duration_ms = 12.5;
    // The origin is removed because it equals the one passed in, a failed request shows ERR in
    // place of a status, and the dash stands for an unknown size. 12.5 ms appears as 12ms here,
    // while the JSON form below keeps the fraction.
    EXPECT_EQ(format_network_line(own, std::string("http://127.0.0.1:3000")),
              R"(9 GET /api/users?x=1 ERR 12ms - fetch error="Failed \"to\" fetch")");
    NetEntry res = net(10, NetKind::resource, 0, "http://cdn.test/" + std::string(250, 'a'));
    res.timing = ResourceTiming{};
    res.timing->initiator_type = "img";
    // With no transfer size set, the decoded size is shown: 1048576 is 1024 × 1024, hence 1.0MB.
    // Once transfer_size is set it takes precedence, and 1023 and 1024 sit on either side of the
    // step from B to kB.
    res.timing->decoded_body_size = 1048576;
    const std::string line = format_network_line(res, std::string("http://127.0.0.1:3000"));
    EXPECT_NE(line.find("… - 0ms 1.0MB img"), std::string::npos) << line;
    res.timing->transfer_size = 1023;
    EXPECT_NE(format_network_line(res, std::nullopt).find(" 1023B img"), std::string::npos);
    res.timing->transfer_size = 1024;
    EXPECT_NE(format_network_line(res, std::nullopt).find(" 1.0kB img"), std::string::npos);

    const auto compact = network_entry_json(own, FieldSelection{});
    std::vector<std::string> keys;
    for (auto it = compact.begin(); it != compact.end(); ++it) keys.push_back(it.key());
    // The keys are expected in alphabetical order. The default selection has no ts, headers or
    // timing.
    EXPECT_EQ(keys, (std::vector<std::string>{"durationMs", "error", "failed", "initiator", "kind", "method", "seq", "size",
                                              "status", "url"}));
    EXPECT_EQ(base::write_json(compact["durationMs"]), "12.5");
    own.request_headers = {{"accept", "*/*"}};
    const auto named = network_entry_json(own, FieldSelection{FieldSelection::Kind::named, {"requestHeaders", "timing"}});
    EXPECT_TRUE(named.contains("requestHeaders"));
    // A field that was asked for but has no value on the entry is left out rather than written as
    // null.
    EXPECT_FALSE(named.contains("timing"));
    EXPECT_FALSE(console_entry_json(c, false).contains("ts"));
    EXPECT_TRUE(console_entry_json(c, true).contains("ts"));
}

}  // namespace
}  // namespace orvane::capture
