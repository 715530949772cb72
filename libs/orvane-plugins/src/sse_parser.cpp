/*
 * Turns a byte stream that arrives in pieces into server-sent events. feed appends each chunk to
 * m_buffer, cuts off the lines that are complete, and hands back the events that an empty line has
 * closed. An unfinished line, the data gathered so far and the event name wait in members for the
 * next call, so the chunks of one stream must go in order to the same parser.
 */
#include "plugins/sse_parser.h"

#include <cstring>

#include "base/unicode.h"

namespace orvane::plugins {

std::variant<std::vector<SseEvent>, SseError> SseParser::feed(std::string_view chunk) {
    m_buffer.append(chunk);
    std::vector<SseEvent> events;
    if (!m_bom_handled) {
        static constexpr std::string_view bom = "\xEF\xBB\xBF";
        // One or two bytes that could still grow into the byte order mark wait for more input.
        if (m_buffer.size() < bom.size() && bom.starts_with(m_buffer)) return events;
        if (m_buffer.starts_with(bom)) m_buffer.erase(0, bom.size());
        m_bom_handled = true;
    }
    std::size_t start = 0;
    for (;;) {
        // A CR has already ended its line, so an LF right after it is dropped, even when it opens
        // a later chunk; otherwise CR LF would count as an extra empty line and close the event
        // early.
        if (m_after_cr && start < m_buffer.size()) {
            if (m_buffer[start] == '\n') {
                ++start;
                if (m_scanned < start) m_scanned = start;
            }
            m_after_cr = false;
        }
        const std::size_t from = std::max(start, m_scanned);
        const char* base = m_buffer.data();
        std::size_t end = from;
        while (end < m_buffer.size() && base[end] != '\r' && base[end] != '\n') ++end;
        if (end == m_buffer.size()) {
            m_scanned = end;
            break;
        }
        const bool cr = base[end] == '\r';
        const std::string_view line(base + start, end - start);
        if (!base::is_valid_utf8(line)) return SseError{SseErrorKind::InvalidUtf8, m_limit};
        if (line.empty()) {
            if (m_has_data) events.push_back({m_event.value_or("message"), std::move(m_data)});
            m_event.reset();
            m_data.clear();
            m_has_data = false;
        } else if (line.front() != ':') {
            const std::size_t colon = line.find(':');
            const std::string_view name = line.substr(0, colon);
            std::string_view value;
            if (colon != std::string_view::npos) {
                value = line.substr(colon + 1);
                if (value.starts_with(' ')) value.remove_prefix(1);
            }
            if (name == "data") {
                if (m_has_data) m_data.push_back('\n');
                m_data.append(value);
                // A bare "data" line leaves m_data empty but still makes an event, hence a flag of
                // its own.
                m_has_data = true;
                if (m_data.size() > m_limit) return SseError{SseErrorKind::TooLarge, m_limit};
            } else if (name == "event") {
                m_event = std::string(value);
            }
        }
        start = end + 1;
        m_scanned = start;
        m_after_cr = cr;
    }
    m_buffer.erase(0, start);
    m_scanned -= start;
    if (m_buffer.size() + m_data.size() > m_limit) return SseError{SseErrorKind::TooLarge, m_limit};
    return events;
}

}  // namespace orvane::plugins
