#pragma once
#include "base/error_codes.h"

// The codes of the client's failures that their kind alone does not tell apart (net::Error's
// `code_name`; net::has_code). The message stays libcurl's or the rule's own sentence.
namespace orvane::net::errors {
using base::CodeName;
using base::ErrorCode;

// A connection to an address the address rule had not checked was refused (ErrorKind::Refused).
inline constexpr CodeName unchecked_address{ErrorCode::InvalidData, "unchecked_address"};
}  // namespace orvane::net::errors
