/*
 * Picks the top-level id out of a JSON message byte by byte, without storing the message, so a
 * line too long to keep can still be answered by id. State carries over between feed() calls, so a
 * line may arrive in pieces. For {"id":7,"x":1}, the colon after the key starts the capture, the
 * comma ends it, and id() parses "7".
 */
#include "devmcp/protocol/message_id_scanner.h"

#include "base/json.h"

namespace orvane::devmcp {
namespace {

// Longer than any id a client uses; a longer one is not worth naming in a reply.
constexpr std::size_t max_id_text = 256;

}  // namespace

void MessageIdScanner::feed(std::string_view bytes) {
    for (const char c : bytes) step(c);
}

void MessageIdScanner::end_id_value() {
    m_in_id_value = false;
    m_id_seen = true;
}

void MessageIdScanner::step(char c) {
    if (m_in_id_value) {
        // Commas and braces inside a string or a nested value do not end the id.
        if (!m_in_string && m_depth == 1 && (c == ',' || c == '}')) {
            end_id_value();
        } else if (m_id_text.size() <= max_id_text) {
            // Text stops growing at one byte over the limit, which is how id() recognises an
            // overlong id.
            m_id_text.push_back(c);
        }
    }
    if (m_in_string) {
        if (m_escaped) {
            m_escaped = false;
        } else if (c == '\\') {
            m_escaped = true;
        } else if (c == '"') {
            m_in_string = false;
            return;
        }
        // "id" plus one byte is enough to tell the key apart from a longer one.
        if (m_string_is_key && m_key.size() < 3) m_key.push_back(c);
        return;
    }
    switch (c) {
    case '"':
        m_in_string = true;
        m_string_is_key = m_depth == 1 && m_top_is_object && m_expect_key;
        if (m_string_is_key) {
            m_key.clear();
            m_expect_key = false;
        }
        break;
    case '{':
    case '[':
        ++m_depth;
        if (m_depth == 1) {
            m_top_is_object = c == '{';
            m_expect_key = m_top_is_object;
        }
        break;
    case '}':
    case ']':
        --m_depth;
        break;
    case ':':
        if (m_depth == 1 && m_top_is_object && !m_id_seen && m_key == "id") {
            m_in_id_value = true;
            m_id_text.clear();
        }
        break;
    case ',':
        if (m_depth == 1) m_expect_key = m_top_is_object;
        break;
    default:
        break;
    }
}

nlohmann::json MessageIdScanner::id() const {
    // An id cut off before its closing comma or brace also gives null.
    if (!m_id_seen || m_id_text.size() > max_id_text) return nullptr;
    const auto value = base::parse_json(m_id_text);
    if (!value || !(value->is_string() || value->is_number_integer())) return nullptr;
    return *value;
}

}  // namespace orvane::devmcp
