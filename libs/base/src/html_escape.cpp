/*
 * Appends text with ampersand, angle brackets and double quote as entities; single quotes pass
 * through, so attribute values need double quotes.
 */
#include "base/html_escape.h"

namespace orvane::base {

void append_html_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
}

}  // namespace orvane::base
