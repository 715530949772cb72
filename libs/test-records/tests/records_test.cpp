/*
 * Checks the report format from both sides: what parse_report accepts or rejects, and what the
 * writers put out. The reading tests build JSON text from one minimal report by appending fields
 * or replacing a piece, and a table of ReadCase values runs each text through one parameterised
 * test. The writing tests start from sample_report or a nearly empty record, then compare exact
 * text or read the result back. The two sides lean on each other: a value that the reader would
 * reject, such as a null coordinate, must not come out of the writer.
 */
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/json_write.h"
#include "test_records/records.h"

namespace orvane::test_records {
namespace {

using base::JsonErrorKind;

// The eleven required keys of a report, and nothing else.
constexpr std::string_view minimal_fields =
    R"("version":1,"id":"20261104-153012-login","name":"Login","status":"passed","startedAt":5,"durationMs":0,)"
    R"("continueOnFailure":false,"record":"steps","totals":{"steps":0,"passed":0,"failed":0,"assertions":0,)"
    R"("assertionsFailed":0,"screenshots":0},"steps":[],"scriptRunId":"run-1")";

// The extra text goes straight after the last field, so it must begin with a comma, or be empty.
std::string report_with(std::string_view extra) { return "{" + std::string(minimal_fields) + std::string(extra) + "}"; }

// The minimal report with one piece of its text replaced.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    // Throws when the piece is absent; otherwise a case would quietly test the unchanged report.
    if (at == std::string::npos) throw std::logic_error("fixture text not found");
    // Replaces the first match only. For "passed" that is the status value, which comes before the
    // key of the same name in totals.
    return text.replace(at, from.size(), to);
}
std::string minimal_with(std::string_view from, std::string_view to) { return replaced(report_with(""), from, to); }

// A report holding one step whose fields are the minimal ones plus `extra`.
std::string report_with_step(std::string_view step_extra) {
    std::string text(minimal_fields);
    // 10 is the length of "steps":[] and the colon and brackets matter: the word also appears as
    // the record value and as a key in totals.
    text.replace(text.find(R"("steps":[])"), 10,
                 R"("steps":[{"index":1,"name":"a","status":"passed","startedAt":1,"endedAt":2,"durationMs":1)" +
                     std::string(step_extra) + "}]");
    return "{" + text + "}";
}

// One row of the reading table. The name becomes part of the test name, so it must be unique and
// hold only letters and digits.
struct ReadCase {
    std::string name;
    std::string text;
    std::optional<JsonErrorKind> error = std::nullopt;  // nullopt: reads
    // Left empty, it is found in any message, so the case then checks the kind alone.
    std::string named = {};              // a text the error message must hold
};

class ReportReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReportReadTest, FollowsTheReadingRules) {
    const ReadCase& c = GetParam();
    const auto report = parse_report(c.text);
    if (!c.error) {
        // The error may be asked for only when the read failed, hence the condition inside the
        // message.
        EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().message);
        return;
    }
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind, *c.error) << report.error().message;
    EXPECT_NE(report.error().message.find(c.named), std::string::npos) << report.error().message;
    // Each failure has to carry a line; 0 would mean that no position was recorded.
    EXPECT_NE(report.error().line, 0U);
}

// Well-formed nested empty arrays: 2 levels give [[]]. Under an unknown key 5000 levels are
// skipped without trouble, while 200 levels under debug, a value that is kept, fail on nesting.
std::string big_depth(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Many failing texts are deliberately incomplete. A bad value is reported where it stands, so
// {"status":1} fails on the status although version is missing too; missing keys come up only at
// the end of the object, the first in declared order. Null is accepted for optional fields, but
// not for lists, flags or fields that merely have a default. Records may also be arrays, which
// must reach the last required field and not run past the last declared one. 4294967296 is 2^32,
// one more than a 32-bit unsigned version can hold.
INSTANTIATE_TEST_SUITE_P(
    Records, ReportReadTest,
    testing::Values(
        ReadCase{"Minimal", report_with("")},
        ReadCase{"NullOptionals", report_with(R"(,"endedAt":null,"error":null,"tabId":null,"video":null,"evidence":null)")},
        ReadCase{"NullSummary", report_with(R"(,"summary":null)"), JsonErrorKind::WrongType},
        ReadCase{"NullAssertions", report_with(R"(,"assertions":null)"), JsonErrorKind::WrongType},
        ReadCase{"NullStopped", report_with(R"(,"stopped":null)"), JsonErrorKind::WrongType},
        ReadCase{"NullPerformance", report_with(R"(,"performance":null)"), JsonErrorKind::WrongType},
        ReadCase{"VersionFraction", minimal_with(R"("version":1,)", R"("version":1.0,)"), JsonErrorKind::WrongType},
        ReadCase{"VersionTooWide", minimal_with(R"("version":1,)", R"("version":4294967296,)"), JsonErrorKind::OutOfRange, "4294967296"},
        ReadCase{"VersionNegative", minimal_with(R"("version":1,)", R"("version":-1,)"), JsonErrorKind::OutOfRange},
        ReadCase{"DurationMinusZero", minimal_with(R"("durationMs":0)", R"("durationMs":-0)"), JsonErrorKind::WrongType},
        ReadCase{"DuplicateId", report_with(R"(,"id":"20261104-153012-login")"), JsonErrorKind::DuplicateKey, "id"},
        ReadCase{"DuplicateNullError", report_with(R"(,"error":null,"error":null)"), JsonErrorKind::DuplicateKey, "error"},
        ReadCase{"CapitalStatusSkipped", R"({"Status":"passed"})", JsonErrorKind::MissingKey, "version"},
        ReadCase{"MissingIdBeforeName", R"({"version":1})", JsonErrorKind::MissingKey, "id"},
        ReadCase{"UnknownKeyAnyShape", report_with(R"(,"x":{"a":[1,{"b":null}]},"y":"z")")},
        ReadCase{"UnknownKeyMalformed", report_with(R"(,"x":[1,])"), JsonErrorKind::Syntax},
        ReadCase{"UnknownKeyDeep", report_with(",\"deep\":" + big_depth(5000))},
        ReadCase{"DeepUnderField", report_with(",\"evidence\":{\"debug\":" + big_depth(200) + "}"), JsonErrorKind::Syntax, "nesting"},
        ReadCase{"StatusCapitals", R"({"status":"PASSED"})", JsonErrorKind::UnknownVariant, "`running`, `passed`, `failed`"},
        ReadCase{"StatusObject", minimal_with(R"("passed")", R"({"failed":null})")},
        ReadCase{"StatusObjectOne", R"({"status":{"passed":1}})", JsonErrorKind::WrongType},
        ReadCase{"StatusObjectEmpty", R"({"status":{}})", JsonErrorKind::Syntax},
        ReadCase{"StatusObjectTwo", R"({"status":{"passed":null,"failed":null}})", JsonErrorKind::Syntax},
        ReadCase{"StatusNumber", R"({"status":1})", JsonErrorKind::Syntax},
        ReadCase{"RecordUnknown", R"({"record":"screenshots"})", JsonErrorKind::UnknownVariant, "`off`, `steps`, `actions`, `video`"},
        ReadCase{"RecordNever", R"({"record":"never"})", JsonErrorKind::UnknownVariant},
        ReadCase{"TotalsWithoutScreenshots", minimal_with(R"(,"screenshots":0)", ""), JsonErrorKind::MissingKey, "screenshots"},
        ReadCase{"TotalsArray", minimal_with(R"({"steps":0,"passed":0,"failed":0,"assertions":0,"assertionsFailed":0,"screenshots":0})", "[0,0,0,0,0,0]")},
        ReadCase{"TotalsShortArray", R"({"totals":[0,0,0]})", JsonErrorKind::WrongLength, "3"},
        ReadCase{"TrailingSpace", report_with("") + " \n\r\t"},
        ReadCase{"TrailingText", report_with("") + " x", JsonErrorKind::Syntax},
        ReadCase{"Empty", "  ", JsonErrorKind::EndOfInput},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF" + report_with(""), JsonErrorKind::Syntax},
        ReadCase{"StringNotReport", R"("report")", JsonErrorKind::WrongType},
        ReadCase{"SignedBounds", report_with(R"(,"endedAt":9223372036854775807)")},
        ReadCase{"SignedTooBig", report_with(R"(,"endedAt":9223372036854775808)"), JsonErrorKind::OutOfRange},
        ReadCase{"UnsignedMax", minimal_with(R"("durationMs":0)", R"("durationMs":18446744073709551615)")},
        ReadCase{"NegativeStart", minimal_with(R"("startedAt":5)", R"("startedAt":-5)")},
        // Steps, evidence and the records inside them.
        ReadCase{"StepMinimal", report_with_step("")},
        ReadCase{"StepNullEvidence", report_with_step(R"(,"evidence":null)"), JsonErrorKind::WrongType},
        ReadCase{"StepTwoEvidence", report_with_step(R"(,"evidence":{},"evidence":{})"), JsonErrorKind::DuplicateKey, "evidence"},
        ReadCase{"StepNullActions", report_with_step(R"(,"actions":null)"), JsonErrorKind::WrongType},
        ReadCase{"StepIndexFraction", replaced(report_with_step(""), R"("index":1)", R"("index":2.0)"), JsonErrorKind::WrongType},
        ReadCase{"StepRunningWithoutEnd", R"({"steps":[{"index":1,"name":"a","status":"running","startedAt":1,"durationMs":0}]})", JsonErrorKind::MissingKey, "endedAt"},
        ReadCase{"StepArraySix", minimal_with(R"("steps":[])", R"("steps":[[1,"a","passed",1,2,1]])")},
        ReadCase{"StepArrayFive", R"({"steps":[[1,"a","passed",1,2]]})", JsonErrorKind::WrongLength, "5"},
        ReadCase{"StepArrayTwelve", R"({"steps":[[1,"a","passed",1,2,1,null,null,[],[],{},0]]})", JsonErrorKind::WrongLength},
        ReadCase{"ActionMinimal", report_with_step(R"(,"actions":[{"tool":"click","ok":true,"ms":5}])")},
        ReadCase{"ActionWithoutMs", report_with_step(R"(,"actions":[{"tool":"click","ok":true}])"), JsonErrorKind::MissingKey, "ms"},
        ReadCase{"ActionNullTs", report_with_step(R"(,"actions":[{"tool":"click","ok":true,"ms":5,"ts":null}])"), JsonErrorKind::WrongType},
        ReadCase{"ActionSecondTarget", report_with_step(R"(,"actions":[{"tool":"c","ok":true,"ms":5,"target":null,"target":"x"}])"), JsonErrorKind::DuplicateKey, "target"},
        ReadCase{"ActionMs1e3", report_with_step(R"(,"actions":[{"tool":"c","ok":true,"ms":1e3}])"), JsonErrorKind::WrongType},
        ReadCase{"PointArrayWithNull", report_with_step(R"(,"actions":[{"tool":"c","ok":true,"ms":5,"point":[10,20,800,600,null,5]}])")},
        ReadCase{"PointArrayThree", report_with_step(R"(,"actions":[{"tool":"c","ok":true,"ms":5,"point":[10,20,800]}])"), JsonErrorKind::WrongLength},
        ReadCase{"PointArrayNine", report_with_step(R"(,"actions":[{"tool":"c","ok":true,"ms":5,"point":[1,2,3,4,5,6,7,8,9]}])"), JsonErrorKind::WrongLength},
        ReadCase{"PointStringX", report_with_step(R"(,"actions":[{"tool":"c","ok":true,"ms":5,"point":{"x":"10","y":1,"vw":1,"vh":1}}])"), JsonErrorKind::WrongType},
        ReadCase{"PointNullIsUnreadable", report_with_step(R"(,"actions":[{"tool":"c","ok":true,"ms":5,"point":{"x":null,"y":1,"vw":1,"vh":1}}])"), JsonErrorKind::WrongType},
        ReadCase{"AssertionArraySix", report_with(R"(,"assertions":[["k","d",true,null,null,null]])"), JsonErrorKind::WrongLength},
        ReadCase{"AssertionArraySeven", report_with(R"(,"assertions":[["k","d",true,null,null,null,3]])")},
        ReadCase{"AssertionNumberExpected", report_with(R"(,"assertions":[{"kind":"k","description":"d","pass":true,"expected":3,"ts":1}])"), JsonErrorKind::WrongType},
        ReadCase{"EvidenceEmptyArray", report_with(R"(,"evidence":[])")},
        ReadCase{"EvidenceNullScreenshots", report_with(R"(,"evidence":{"screenshots":null})"), JsonErrorKind::WrongType},
        ReadCase{"NetworkEmpty", report_with(R"(,"evidence":{"network":{}})"), JsonErrorKind::MissingKey, "total"},
        ReadCase{"NetworkFourValues", report_with(R"(,"evidence":{"network":[3,1,[],[]]})")},
        ReadCase{"NetworkThreeValues", report_with(R"(,"evidence":{"network":[3,1,[]]})"), JsonErrorKind::WrongLength},
        ReadCase{"NetworkNullTruncated", report_with(R"(,"evidence":{"network":{"total":3,"failed":1,"lines":[],"failing":[],"truncated":null}})"), JsonErrorKind::WrongType},
        ReadCase{"ConsoleArray", report_with(R"(,"evidence":{"console":[["error",null,"boom"]]})")},
        ReadCase{"ConsoleArrayLevelOnly", report_with(R"(,"evidence":{"console":[["error"]]})"), JsonErrorKind::WrongLength, "2"},
        ReadCase{"ConsoleNumberKind", report_with(R"(,"evidence":{"console":[{"level":"error","text":"t","kind":1}]})"), JsonErrorKind::WrongType},
        ReadCase{"ErrorLineCountString", report_with(R"(,"evidence":{"errors":[{"id":"a","kind":"k","count":"3","message":"m"}]})"), JsonErrorKind::WrongType},
        ReadCase{"ErrorLineNoIdNoMessage", report_with(R"(,"evidence":{"errors":[{"kind":"k","count":3}]})"), JsonErrorKind::MissingKey, "id"},
        ReadCase{"ShotArrayFour", report_with(R"(,"evidence":{"screenshots":[["a.png","n",true,3]]})"), JsonErrorKind::WrongLength},
        ReadCase{"ShotArrayFive", report_with(R"(,"evidence":{"screenshots":[["a.png","n",true,3,4]]})")},
        ReadCase{"VideoNoBytes", report_with(R"(,"video":{"frames":[],"fps":4,"durationMs":0})"), JsonErrorKind::MissingKey, "bytes"},
        ReadCase{"VideoFpsFraction", report_with(R"(,"video":{"frames":[],"fps":2.5,"durationMs":0,"bytes":0})"), JsonErrorKind::WrongType},
        ReadCase{"VideoSnakeDuration", report_with(R"(,"video":{"frames":[],"fps":4,"duration_ms":0,"bytes":0})"), JsonErrorKind::MissingKey, "durationMs"},
        ReadCase{"VideoNullNotes", report_with(R"(,"video":{"frames":[],"fps":4,"durationMs":0,"bytes":0,"notes":null})"), JsonErrorKind::WrongType},
        ReadCase{"FrameWithoutTs", report_with(R"(,"video":{"frames":[{"file":"f.png"}],"fps":4,"durationMs":0,"bytes":0})"), JsonErrorKind::MissingKey, "ts"},
        ReadCase{"PerformanceNotRecord", report_with(R"(,"performance":[3])"), JsonErrorKind::WrongType}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(ReportRead, ArrayFormsOfTheReport) {
    // 19 values reach scriptRunId; the fields after it take their defaults.
    const std::string head = R"([1,"20261104-153012-a","a","passed",0,null,0,null,false,"off",[0,0,0,0,0,0],"",null,null,[],[],null,null)";
    // The 19th value completes the required fields; the six declared after it may be left off.
    const auto ok = parse_report(head + R"(,"run"])");
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
    EXPECT_FALSE(ok->stopped);
    EXPECT_TRUE(ok->performance.empty());

    const auto short_report = parse_report(head + "]");
    ASSERT_FALSE(short_report.has_value());
    EXPECT_EQ(short_report.error().kind, JsonErrorKind::WrongLength);
    // 18 values are present, and scriptRunId, counted from zero, is also place 18.
    EXPECT_NE(short_report.error().message.find("18"), std::string::npos) << short_report.error().message;

    // 18 values plus these 8 make 26, one more than the 25 that a report declares.
    const auto long_report = parse_report(head + R"(,"run",null,null,null,null,false,[],0])");
    ASSERT_FALSE(long_report.has_value());
    EXPECT_EQ(long_report.error().kind, JsonErrorKind::WrongLength);

    // Seven values stop at tabId, which has a default; the read fails at continueOnFailure, place 8.
    const auto seven = parse_report(R"([1,"i","n","passed",0,null,0])");
    ASSERT_FALSE(seven.has_value());
    // The place is counted from zero and is not the number of values given: seven values fill
    // places 0 to 6, tabId at 7 falls back to its default, and continueOnFailure at 8 has none.
    EXPECT_NE(seven.error().message.find("invalid length 8"), std::string::npos) << seven.error().message;
}

TEST(ReportRead, DefaultsOfAMinimalReport) {
    const auto report = parse_report(report_with_step(""));
    ASSERT_TRUE(report.has_value()) << report.error().message;
    EXPECT_EQ(report->summary, "");
    // One expression covers the ten optional fields; a single one that is set makes it true.
    EXPECT_FALSE(report->endedAt || report->tabId || report->error || report->failedAssertion || report->evidence ||
                 report->video || report->client || report->testId || report->ticket || report->env);
    EXPECT_FALSE(report->stopped);
    const Step& step = report->steps.at(0);
    // A step always has an evidence record, empty by default, whereas the evidence of the report
    // itself is optional and absent here.
    EXPECT_EQ(step.evidence, Evidence{});
    EXPECT_TRUE(step.actions.empty() && step.assertions.empty());
}

TEST(ReportRead, FreeValuesKeepTheLastRepeatedKeyAndAnyShape) {
    const auto report = parse_report(report_with(
        R"(,"evidence":{"debug":{"b":1,"a":2,"a":3},"errorDetails":[null,1,"s",{"k":[]}]})"));
    ASSERT_TRUE(report.has_value()) << report.error().message;
    // In a free value the repeated "a" keeps its last value, 3. A repeated key of a declared
    // record is an error instead.
    EXPECT_EQ(*report->evidence->debug, (nlohmann::json{{"a", 3}, {"b", 1}}));
    EXPECT_EQ(report->evidence->errorDetails.size(), 4U);
    // A null inside the list counts as an element and is not dropped.
    EXPECT_TRUE(report->evidence->errorDetails[0].is_null());

    const auto zero = parse_report(report_with(R"(,"evidence":{"debug":0})"));
    ASSERT_TRUE(zero.has_value());
    // Zero is a value like any other: debug must be present and equal 0, not be taken for absent.
    EXPECT_EQ(*zero->evidence->debug, 0);
}

TEST(ReportRead, ErrorPointsIntoTheNestedRecord) {
    // A malformed action in the third step makes the whole report unreadable, at that line.
    std::string text = report_with("");
    // The empty substr adds no text; it supplies a std::string, without which two string literals
    // would meet at a plus sign and not compile.
    text.replace(text.find(R"("steps":[])"), 10,
                 "\"steps\":[\n" + report_with_step("").substr(0, 0) +
                     R"({"index":1,"name":"a","status":"passed","startedAt":1,"endedAt":2,"durationMs":1},)" "\n"
                     R"({"index":2,"name":"b","status":"passed","startedAt":1,"endedAt":2,"durationMs":1},)" "\n"
                     R"({"index":3,"name":"c","status":"passed","startedAt":1,"endedAt":2,"durationMs":1,"actions":[{"tool":"x","ok":1,"ms":1}]}])");
    const auto report = parse_report(text);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind, JsonErrorKind::WrongType);
    EXPECT_EQ(report.error().line, 4U);
}

// Fills nearly every kind of record once, so that one round trip covers them together. ticket and
// env stay unset, as do the summary and the failed assertion of the report itself.
Report sample_report() {
    Report r;
    r.id = "20261104-153012-login";
    r.name = "Login ✓";
    r.status = Status::failed;
    r.startedAt = 1000;
    r.endedAt = 3000;
    r.durationMs = 2000;
    r.tabId = "t1";
    r.record = RecordMode::actions;
    // In key order: one step, none passed, one failed, one assertion, one failed, two screenshots.
    // The two are the evidence shot and the shot of the click action.
    r.totals = {1, 0, 1, 1, 1, 2};
    r.error = "boom";
    Step step;
    step.index = 1;
    step.name = "sign in";
    step.status = Status::failed;
    step.startedAt = 1000;
    step.endedAt = 2000;
    step.durationMs = 1000;
    step.assertions.push_back({"text", "h1 contains \"Hi\"", false, "Hi", "Bye", std::nullopt, 1500});
    // Copied from the list, so the assertion has to be added before this.
    step.failedAssertion = step.assertions.back();
    // The point carries all eight values; the last four are optional and are left out of the
    // shorter points below.
    step.actions.push_back(Action{.tool = "click", .target = "button \"Go\"", .ok = true, .ms = 5, .ts = 1200,
                                  .caption = "click «Go»", .point = Point{10, 20, 800, 600, 4, 2, 8, 19},
                                  .shot = "02-step1-click.png", .navigated = true});
    step.evidence.url = "https://example.test/";
    step.evidence.screenshots.push_back({"01-step1-failure.png", "failure", true, 1234, 1900});
    step.evidence.network = NetEvidence{2, 1, {"GET /a 500"}, {nlohmann::json{{"url", "/a"}, {"method", "GET"}}}, false};
    step.evidence.console.push_back({"error", "uncaught", "boom", "app.js:1:2"});
    step.evidence.errors.push_back({"0123456789abcdef", "exception", 2, "boom", "app.js:1:2", "click \"Go\""});
    // An empty object and an empty array must come back as what they are, neither dropped nor
    // turned into null.
    step.evidence.errorDetails.push_back(nlohmann::json{{"group", nlohmann::json::object()}, {"samples", nlohmann::json::array()}});
    step.evidence.debug = nlohmann::json{{"tabId", "t1"}, {"errorIds", {"0123456789abcdef"}}};
    step.evidence.notes.emplace_back("n");
    r.steps.push_back(step);
    r.video = Video{.file = "recording.png", .frames = {{"frames/0001.png", 1100}}, .durationMs = 900, .bytes = 10};
    r.scriptRunId = "s1";
    r.client = "agent";
    r.testId = "login";
    r.stopped = true;
    return r;
}

// Goes through both routes, text and in-memory JSON value. Comparing whole reports means that a
// field lost by either the writer or the reader shows up.
TEST(ReportWrite, RoundTripsThroughTextAndValue) {
    const Report r = sample_report();
    const auto from_text = parse_report(write_report_text(r));
    ASSERT_TRUE(from_text.has_value()) << from_text.error().message;
    EXPECT_EQ(*from_text, r);
    const auto from_value = read_report_value(report_json(r));
    ASSERT_TRUE(from_value.has_value()) << from_value.error().message;
    EXPECT_EQ(*from_value, r);
}

TEST(ReportWrite, FieldOrderInTextAndByteOrderInValue) {
    // Only the id is set, so the text shows which keys are written even when they hold nothing.
    Report r;
    r.id = "20261104-153012-a";
    const std::string text = write_report_text(r);
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"id\": "));
    // Unset optional fields are left out, as are a false stopped and an empty performance list.
    // The bare null at the end checks that nothing is written as null in their place.
    for (const char* absent : {"\"stopped\"", "\"performance\"", "\"endedAt\"", "\"tabId\"", "\"error\"", "\"failedAssertion\"",
                               "\"evidence\"", "\"video\"", "\"client\"", "\"testId\"", "\"ticket\"", "\"env\"", "null"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    // These are written even when empty, unlike the keys above.
    for (const char* present : {"\"summary\": \"\"", "\"assertions\": []", "\"steps\": []"})
        EXPECT_NE(text.find(present), std::string::npos) << present;
    // Sorting gives byte order, so assertions comes first, where the written text begins with
    // version.
    const std::string value = base::write_json(base::sorted(report_json(r)));
    EXPECT_TRUE(value.starts_with(R"({"assertions":[],"continueOnFailure":false,)")) << value;

    Report full = sample_report();
    const std::string full_text = write_report_text(full);
    // The sample has no env, so testId must come before stopped. Were env present, the left side
    // would be 0 and the comparison would hold without checking the order.
    EXPECT_LT(full_text.find("\"env\"") == std::string::npos ? full_text.find("\"testId\"") : 0, full_text.find("\"stopped\""));
}

TEST(ReportWrite, EmptyRecordsWriteOnlyTheirAlwaysKeys) {
    // The four lists are written even when empty, while url, network, errorDetails and debug are
    // left out.
    EXPECT_EQ(base::write_json(evidence_json(Evidence{})), R"({"screenshots":[],"console":[],"errors":[],"notes":[]})");
    // A false navigated is written, in contrast to a false stopped on the report.
    EXPECT_EQ(base::write_json(action_json(Action{.tool = "click", .ok = true, .ms = 5, .ts = 7})),
              R"({"tool":"click","ok":true,"ms":5,"ts":7,"navigated":false})");
    // Coordinates are floating point, so 10 comes out as 10.0. The four optional measures are left
    // out when unset.
    EXPECT_EQ(base::write_json(point_json(Point{10, 20, 1280, 720})), R"({"x":10.0,"y":20.0,"vw":1280.0,"vh":720.0})");
    // Free objects keep byte order in every form.
    NetEvidence net{.failing = {nlohmann::json{{"url", "u"}, {"durationMs", 1.5}, {"error", nullptr}}}};
    // The failing entry was built with url first but comes out in byte order, and its null error
    // stays, because a free object is written with whatever it holds.
    EXPECT_EQ(base::write_json(net_evidence_json(net)),
              R"({"total":0,"failed":0,"lines":[],"failing":[{"durationMs":1.5,"error":null,"url":"u"}],"truncated":false})");
}

TEST(ReportWrite, NonFinitePointIsDroppedSoTheReportStillReads) {
    Report r = sample_report();
    // JSON has no form for NaN or infinity. Written as null, x would make the whole report
    // unreadable, since a point does not accept a null coordinate.
    r.steps[0].actions[0].point->x = std::numeric_limits<double>::quiet_NaN();
    r.steps[0].actions[0].point->bw = std::numeric_limits<double>::infinity();
    const auto back = parse_report(write_report_text(r));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    // The whole point is given up, not just the bad coordinate, and the rest of the report still
    // reads.
    EXPECT_FALSE(back->steps[0].actions[0].point.has_value());
}

TEST(ReportWrite, InvalidUtf8NeverFailsAWrite) {
    Report r = sample_report();
    // 0xC3 opens a two-byte character, but 0x28, an opening parenthesis, cannot continue it.
    r.steps[0].evidence.console[0].text = "bad \xC3\x28 byte";
    const auto back = parse_report(write_report_text(r));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    // The stray byte becomes the replacement character U+FFFD, three bytes in UTF-8, and the
    // parenthesis after it is kept.
    EXPECT_EQ(back->steps[0].evidence.console[0].text, "bad \xEF\xBF\xBD( byte");
}

TEST(ReportWrite, RunResultKeys) {
    // Leaves the optional fields unset, so the key list below is the shortest row that can be
    // written.
    RunResult row{.id = "20261104-153012-a", .name = "a", .status = Status::passed, .dir = "/d", .reportHtml = "/d/report.html",
                  .reportJson = "/d/report.json"};
    std::vector<std::string> keys;
    // ordered_json keeps the keys in the order they were written; plain json would sort them and
    // hide a wrong order.
    const nlohmann::ordered_json written = run_result_json(row);
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "status", "startedAt", "durationMs", "totals", "summary", "dir",
                                              "reportHtml", "reportJson"}));
    row.stopped = true;
    row.error = "stopped by the user";
    // at throws when the key is absent, so this also shows that stopped appears once it is true.
    EXPECT_EQ(run_result_json(row).at("stopped"), true);
}

// Argument words are wider than the words in a stored report: never and always are accepted here
// as off and steps, while a report whose record is "never" does not read.
TEST(RecordMode, ParsesArgumentWords) {
    const std::pair<std::string_view, std::optional<RecordMode>> cases[] = {
        {"off", RecordMode::off},     {"never", RecordMode::off}, {"steps", RecordMode::steps}, {"always", RecordMode::steps},
        {"actions", RecordMode::actions}, {"video", RecordMode::video}, {"OFF", std::nullopt}, {"", std::nullopt}};
    // Matching is exact, so capitals and the empty word give no mode rather than a default.
    for (const auto& [text, mode] : cases) EXPECT_EQ(parse_record_mode(text), mode) << text;
}

}  // namespace
}  // namespace orvane::test_records
