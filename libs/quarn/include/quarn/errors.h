#pragma once
#include "base/error_codes.h"

// The codes of the page fetch's failures that a caller tells apart (Error::code_name). The message
// stays the fetch's sentence.
namespace quarn::errors {
using orvane::base::CodeName;
using orvane::base::ErrorCode;

// The page answered, with a status outside 200-299.
inline constexpr CodeName http_status{ErrorCode::Unavailable, "http_status"};
// The host's name resolves to no address: nothing was reached.
inline constexpr CodeName unresolved{ErrorCode::Unavailable, "unresolved"};
// No connection, or no complete answer, within the time limit.
inline constexpr CodeName timed_out{ErrorCode::Unavailable, "timed_out"};
// The body is not UTF-8 text.
inline constexpr CodeName not_utf8{ErrorCode::InvalidData, "not_utf8"};
}  // namespace quarn::errors
