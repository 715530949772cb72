/*
 * Checks SseReader on fixed streams: the events must not depend on how the bytes are cut, and
 * overlong lines must vanish without harming later events. read_in_pieces() does the cutting, and
 * the tests compare the collected events and the reader's counters.
 */
#include <gtest/gtest.h>

#include "net/sse.h"

namespace orvane::net {
namespace {

// The reader comes from the caller because it carries unfinished lines between pieces and is
// queried afterwards. substr() shortens the last piece to what is left.
std::vector<SseEvent> read_in_pieces(std::string_view stream, std::size_t piece_size, SseReader& reader) {
    std::vector<SseEvent> out;
    for (std::size_t at = 0; at < stream.size(); at += piece_size) {
        auto events = reader.feed(stream.substr(at, piece_size));
        out.insert(out.end(), events.begin(), events.end());
    }
    return out;
}

TEST(SseReader, SameEventsWhereverTheStreamIsCut) {
    struct Case {
        std::string_view name;
        std::string_view stream;
        std::vector<SseEvent> events;
    } const cases[] = {
        {"plain", "data: one\n\ndata: two\n\n", {{"message", "one", {}}, {"message", "two", {}}}},
        {"crlf and cr", "data: a\r\n\r\ndata: b\r\rdata: c\n\n", {{"message", "a", {}}, {"message", "b", {}}, {"message", "c", {}}}},
        {"fields", "\xEF\xBB\xBF: keep-alive\nevent: delta\nid: 7\ndata:x\ndata:  y\n\n", {{"delta", "x\n y", "7"}}},
        {"no data, no event", "event: ping\n\nretry: 100\n\n", {}},
        {"unterminated last event", "data: done\n\ndata: cut", {{"message", "done", {}}}},
        {"field without colon", "data\n\n", {{"message", "", {}}}},
    };
    for (const auto& c : cases) {
        // Pieces of one byte split each \r\n pair and the byte order mark; 1000 exceeds the
        // streams, so they arrive whole.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1000}}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
            SseReader reader;
            EXPECT_EQ(read_in_pieces(c.stream, piece, reader), c.events);
        }
    }
}

TEST(SseReader, OversizedLinesAreDroppedWhole) {
    SseReader reader(16);
    // The first line has 6 + 100 = 106 bytes against a limit of 16. In pieces of 7 it is given up
    // at the third, when 14 + 7 = 21. The blank line after it finds no data and yields no event.
    const std::string stream = "data: " + std::string(100, 'x') + "\n\ndata: fits\n\n";
    const auto events = read_in_pieces(stream, 7, reader);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, "fits");
    EXPECT_EQ(reader.dropped_lines(), 1u);

    SseReader retry;
    retry.feed("retry: 2500\n");
    EXPECT_EQ(retry.retry_ms(), 2500);
}

}  // namespace
}  // namespace orvane::net
