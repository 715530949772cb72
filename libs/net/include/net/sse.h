// A reader of server-sent events (the text/event-stream format) for a streaming body: feed it the
// pieces as they arrive, in any cut, and it hands back each complete event.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::net {

struct SseEvent {
    std::string event = "message";  // the "event:" field, "message" when none was given
    std::string data;               // the "data:" lines joined with "\n"
    std::optional<std::string> id;  // the "id:" field of this event, if it had one
    bool operator==(const SseEvent&) const = default;
};

// Linear in its input. A line longer than the limit is dropped whole (and counted), so a hostile
// stream can make it hold at most `max_line_bytes` plus one event's data. Not thread-safe.
class SseReader {
public:
    explicit SseReader(std::size_t max_line_bytes = std::size_t{1} << 20, std::size_t max_event_bytes = std::size_t{8} << 20);

    std::vector<SseEvent> feed(std::string_view piece);
    // The end of the stream: an event still missing its blank line is dropped, as the format says.
    void finish();

    std::size_t dropped_lines() const { return m_dropped_lines; }
    std::optional<long> retry_ms() const { return m_retry_ms; }

private:
    void line(std::string_view text, std::vector<SseEvent>& out);

    std::size_t m_max_line;
    std::size_t m_max_event;
    std::string m_line;
    bool m_skipping = false;     // inside an oversized line
    bool m_after_cr = false;     // the last piece ended in "\r": a "\n" next belongs to it
    bool m_first = true;         // a byte-order mark may open the first line
    std::string m_event_type;
    std::string m_data;
    bool m_has_data = false;
    std::optional<std::string> m_id;
    std::optional<long> m_retry_ms;
    std::size_t m_dropped_lines = 0;
};

}  // namespace orvane::net
