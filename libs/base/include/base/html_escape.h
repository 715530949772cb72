#pragma once
#include <string>
#include <string_view>

namespace orvane::base {

// Appends text for HTML element content or a double-quoted attribute: "&", "<", ">" and '"' become
// character references; everything else is copied as it is.
void append_html_escaped(std::string& out, std::string_view text);

}  // namespace orvane::base
