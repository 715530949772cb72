/*
 * Feeds event streams to SseParser and compares the events that come out, with the weight on input
 * arriving in arbitrary pieces. The table tests run each stream through parse_all_cuts, which
 * needs a new parser per cut because a parser carries unfinished lines and events from one feed to
 * the next. The later tests build parsers with small limits to pin the exact byte at which a feed
 * turns from events into an error.
 */
#include "plugins/sse_parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::plugins {
namespace {

// On an error this records a failure and returns an empty list, so the calling test goes on.
// ASSERT_TRUE would not compile here, since it returns without a value.
std::vector<SseEvent> events_of(const std::variant<std::vector<SseEvent>, SseError>& r) {
    EXPECT_TRUE(std::holds_alternative<std::vector<SseEvent>>(r));
    if (const auto* e = std::get_if<std::vector<SseEvent>>(&r)) return *e;
    return {};
}

// Every way of cutting the stream into two pieces, and one byte at a time, gives the same events.
std::vector<SseEvent> parse_all_cuts(std::string_view stream) {
    SseParser whole;
    auto expected = events_of(whole.feed(stream));
    // Both ends are included, so an empty first or last piece is fed too: the 9 bytes of "data:
    // x\n\n" give 10 cuts.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SseParser p;
        auto got = events_of(p.feed(stream.substr(0, cut)));
        const auto rest = events_of(p.feed(stream.substr(cut)));
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, expected) << "cut at " << cut;
    }
    SseParser bytes;
    std::vector<SseEvent> got;
    for (const char c : stream) {
        const auto some = events_of(bytes.feed(std::string_view(&c, 1)));
        got.insert(got.end(), some.begin(), some.end());
    }
    EXPECT_EQ(got, expected) << "byte by byte";
    // The callers compare this with their table, so a parser that is consistent across cuts but
    // wrong still fails.
    return expected;
}

// Each expected event is a pair of name and data; the name is "message" when the stream gives
// none.
struct StreamCase {
    std::string name;
    std::string stream;
    std::vector<SseEvent> events;
};

TEST(SseParser, StreamsInEveryCut) {
    // The byte-order mark is a separate literal because a hex escape swallows the hex digits after
    // it, and "da" would join \xBF. In "later mark is text" the mark becomes part of the field
    // name, so that line is no data line and "b" never appears. In "CR LF", a cut between the two
    // bytes must not count as an extra empty line, which would end the event early.
    const StreamCase cases[] = {
        {"two data lines", "data: a\ndata: b\n\n", {{"message", "a\nb"}}},
        {"named event, no space", "event: queue\ndata:{}\n\n", {{"queue", "{}"}}},
        {"two spaces keep one", "data:  x\n\n", {{"message", " x"}}},
        {"event without data is dropped", "event: state\n\ndata: x\n\n", {{"message", "x"}}},
        {"comment", ": keep-alive\ndata: x\n\n", {{"message", "x"}}},
        {"CR LF", "event: e\r\ndata: 1\r\n\r\ndata: 2\r\n\r\n", {{"e", "1"}, {"message", "2"}}},
        {"lone CR", "data: 1\r\rdata: 2\r\r", {{"message", "1"}, {"message", "2"}}},
        {"LF CR ends two lines", "data: 1\n\rdata: 2\n\n", {{"message", "1"}, {"message", "2"}}},
        {"bare data", "data\n\n", {{"message", ""}}},
        {"id and retry ignored", "id: 7\nretry: 10\ndata: x\nfoo: y\n\n", {{"message", "x"}}},
        {"byte-order mark", "\xEF\xBB\xBF" "data: x\n\n", {{"message", "x"}}},
        {"later mark is text", "data: a\n\n\xEF\xBB\xBF" "data: b\n\n", {{"message", "a"}}},
        {"unfinished event stays", "data: a\n\ndata: b\n", {{"message", "a"}}},
        {"last event line wins", "event: a\nevent: b\ndata: x\n\n", {{"b", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_all_cuts(c.stream), c.events);
    }
}

// The examples of the server-sent events standard, in every cut.
TEST(SseParser, TheStandardsExamples) {
    // Two bare data lines give two empty values joined by a line feed, hence "\n". The closing
    // "data:" has no blank line after it and yields nothing.
    const StreamCase cases[] = {
        {"data lines joined", "data: YHOO\ndata: +2\ndata: 10\n\n", {{"message", "YHOO\n+2\n10"}}},
        {"comment, ids and one leading space dropped",
         ": test stream\n\ndata: first event\nid: 1\n\ndata:second event\nid\n\ndata:  third event\n\n",
         {{"message", "first event"}, {"message", "second event"}, {"message", " third event"}}},
        {"empty data and an undispatched tail", "data\n\ndata\ndata\n\ndata:", {{"message", ""}, {"message", "\n"}}},
        {"the space after the colon is optional",
         "data:test\n\ndata: test\n\n",
         {{"message", "test"}, {"message", "test"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_all_cuts(c.stream), c.events);
    }
}

TEST(SseParser, DataLimitIsInclusive) {
    SseParser ok(8);
    // Only the 8 bytes of the value count here, not the 14 of the line, because the line ends
    // within the same feed.
    EXPECT_EQ(events_of(ok.feed("data: 12345678\n\n")), (std::vector<SseEvent>{{"message", "12345678"}}));
    SseParser over(8);
    EXPECT_EQ(std::get<SseError>(over.feed("data: 123456789\n\n")), (SseError{SseErrorKind::TooLarge, 8}));
    // Data lines joined by a line feed count that byte too.
    SseParser joined(8);
    // 4 + 1 + 4 = 9 bytes exceed the limit of 8 as soon as the second line ends, without a blank
    // line.
    EXPECT_TRUE(std::holds_alternative<SseError>(joined.feed("data: 1234\ndata: 1234\n")));
}

TEST(SseParser, UnendedLineIsBounded) {
    SseParser p(16);
    // Raw bytes of an unended line count even when they form no known field: 16 are held and the
    // 17th is refused.
    EXPECT_TRUE(events_of(p.feed(std::string(16, 'x'))).empty());
    EXPECT_EQ(std::get<SseError>(p.feed("x")).kind, SseErrorKind::TooLarge);
    // The unfinished line counts together with the data already held.
    SseParser q(16);
    // 10 bytes of data plus "da" make 12, "ta: " brings the sum to exactly 16, and the next "x"
    // makes 17.
    EXPECT_TRUE(events_of(q.feed("data: 0123456789\nda")).empty());
    EXPECT_TRUE(events_of(q.feed("ta: ")).empty());
    EXPECT_TRUE(std::holds_alternative<SseError>(q.feed("x")));
}

TEST(SseParser, OneMebibyteEventAtTheDefaultLimit) {
    SseParser p;
    const std::string payload(SseParser::default_limit, 'a');
    // The payload fills the limit exactly. Sizes are compared, so a mismatch prints two numbers
    // and not the whole payload.
    EXPECT_EQ(events_of(p.feed("data: " + payload + "\n\n")).at(0).data.size(), payload.size());
    SseParser q;
    EXPECT_TRUE(std::holds_alternative<SseError>(q.feed("data: " + payload + "a\n\n")));
}

TEST(SseParser, InvalidUtf8FailsTheWholeFeed) {
    SseParser p;
    // The first event is complete and valid, yet it is lost: a feed returns either events or an
    // error, not both.
    const auto r = p.feed("data: ok\n\ndata: \xff\n\n");
    ASSERT_TRUE(std::holds_alternative<SseError>(r));
    EXPECT_EQ(std::get<SseError>(r).kind, SseErrorKind::InvalidUtf8);
    // An invalid byte in an unfinished line fails only once the line ends.
    SseParser q;
    // A piece may stop in the middle of a multi-byte character, so the bytes of an unended line
    // cannot be judged yet.
    EXPECT_TRUE(events_of(q.feed("data: \xff")).empty());
    EXPECT_TRUE(std::holds_alternative<SseError>(q.feed("\n")));
}

}  // namespace
}  // namespace orvane::plugins
