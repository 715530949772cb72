#pragma once
#include <string_view>

namespace orvane::base {

// The standard reason phrase of an HTTP status ("Not Found"), or "" for a code without one.
std::string_view http_reason_phrase(long status);

}  // namespace orvane::base
