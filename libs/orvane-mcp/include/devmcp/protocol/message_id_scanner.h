#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::devmcp {

// Finds the "id" member of a JSON-RPC message fed in pieces, holding only a few bytes whatever the
// message's size: the reader uses it on a line too long to keep, so the error reply can still name
// the request. Only an id of the top-level object counts; one inside params does not. Not
// thread-safe.
class MessageIdScanner {
public:
    void feed(std::string_view bytes);
    // The id seen (a string or an integer), or null when none was seen or it was of another kind.
    nlohmann::json id() const;
    void reset() { *this = MessageIdScanner{}; }

private:
    void step(char c);
    void end_id_value();

    int m_depth = 0;
    bool m_top_is_object = false;
    bool m_in_string = false;
    bool m_escaped = false;
    bool m_expect_key = false;
    bool m_string_is_key = false;
    std::string m_key;  // the current top-level key, cut after a few bytes
    bool m_in_id_value = false;
    bool m_id_seen = false;
    std::string m_id_text;
};

}  // namespace orvane::devmcp
