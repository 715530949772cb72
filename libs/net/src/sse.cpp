/*
 * Turns a byte stream that arrives in arbitrary pieces into server-sent events. feed() cuts the
 * pieces into lines, keeping an unfinished line in m_line for the next call, and line() gathers
 * the fields of the pending event until a blank line completes it. All progress lives in the
 * members, so one reader serves one stream and its pieces must come in order.
 */
#include "net/sse.h"

#include <algorithm>

namespace orvane::net {

SseReader::SseReader(std::size_t max_line_bytes, std::size_t max_event_bytes) : m_max_line(max_line_bytes), m_max_event(max_event_bytes) {}

std::vector<SseEvent> SseReader::feed(std::string_view piece) {
    std::vector<SseEvent> out;
    std::size_t at = 0;
    while (at < piece.size()) {
        // The \r has already ended the line, so a \n right after it, even one that opens the next
        // piece, belongs to the same line end. Read as a second one, it would be a blank line and
        // send the event too early.
        if (m_after_cr) {
            m_after_cr = false;
            if (piece[at] == '\n') {
                ++at;
                continue;
            }
        }
        const std::size_t end = piece.find_first_of("\r\n", at);
        const std::string_view part = piece.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (!m_skipping) {
            // The limit covers the whole line across pieces. Once it is passed, the rest is
            // discarded up to the line end, which counts as one dropped line.
            if (m_line.size() + part.size() > m_max_line) {
                m_skipping = true;
                m_line.clear();
            } else {
                m_line.append(part);
            }
        }
        if (end == std::string_view::npos) break;
        if (m_skipping) {
            m_skipping = false;
            ++m_dropped_lines;
        } else {
            line(m_line, out);
        }
        m_line.clear();
        m_after_cr = piece[end] == '\r';
        at = end + 1;
    }
    return out;
}

void SseReader::finish() {
    m_line.clear();
    m_skipping = false;
    m_event_type.clear();
    m_data.clear();
    m_has_data = false;
}

void SseReader::line(std::string_view text, std::vector<SseEvent>& out) {
    if (m_first) {
        m_first = false;
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    }
    if (text.empty()) {
        if (m_has_data) out.push_back(SseEvent{m_event_type.empty() ? "message" : m_event_type, m_data, m_id});
        m_event_type.clear();
        m_data.clear();
        m_has_data = false;
        m_id.reset();
        return;
    }
    if (text.front() == ':') return;  // a comment, often a keep-alive
    const std::size_t colon = text.find(':');
    const std::string_view field = text.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (field == "data") {
        if (m_data.size() + value.size() + 1 > m_max_event) {
            ++m_dropped_lines;
            return;
        }
        if (m_has_data) m_data.push_back('\n');
        m_data.append(value);
        // Kept apart from m_data because a bare "data" line gives an event with empty data, while
        // no data line gives none.
        m_has_data = true;
    } else if (field == "event") {
        m_event_type = value;
    } else if (field == "id") {
        if (value.find('\0') == std::string_view::npos) m_id = std::string(value);
    } else if (field == "retry") {
        // At most nine digits, so the value stays below 1000000000 and std::stol cannot overflow.
        if (!value.empty() && value.size() < 10 && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            m_retry_ms = std::stol(std::string(value));
    }
}

}  // namespace orvane::net
