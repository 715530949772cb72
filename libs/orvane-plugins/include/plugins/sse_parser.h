// The incremental parser of a plugin's event stream (text/event-stream). Feed it the reply's bytes in
// any cut; it gives back the events each piece completed. Only "data" and "event" fields are used; an
// event without data is dropped. Linear in its input: each feed scans only the new bytes. Holds at most
// one unfinished line plus one event's data, both bounded by the limit. Not thread-safe: one parser
// per connection, fed from one task.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::plugins {

struct SseEvent {
    std::string event;  // the last "event" line's value, or "message"
    std::string data;   // the "data" lines joined by line feeds
    bool operator==(const SseEvent&) const = default;
};

enum class SseErrorKind { TooLarge, InvalidUtf8 };
struct SseError {
    SseErrorKind kind = SseErrorKind::TooLarge;
    std::size_t limit = 0;
    bool operator==(const SseError&) const = default;
};

class SseParser {
public:
    static constexpr std::size_t default_limit = std::size_t{1} << 20;
    explicit SseParser(std::size_t limit = default_limit) : m_limit(limit) {}

    // The events this piece completed, in stream order, or the error that ends the stream (then no
    // events, also those completed earlier in the same piece; discard the parser).
    std::variant<std::vector<SseEvent>, SseError> feed(std::string_view chunk);

private:
    std::string m_buffer;        // the unfinished line
    std::size_t m_scanned = 0;   // bytes of m_buffer already searched for a line end
    std::string m_data;
    std::optional<std::string> m_event;
    bool m_has_data = false;
    bool m_bom_handled = false;
    bool m_after_cr = false;
    std::size_t m_limit;
};

}  // namespace orvane::plugins
