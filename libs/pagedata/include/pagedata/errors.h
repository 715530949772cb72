#pragma once
#include "base/error_codes.h"

// The codes of page-data refusals a caller branches on.
namespace orvane::pagedata::errors {
using base::CodeName;
using base::ErrorCode;

// As many typed secrets are held as can be masked: a new one is not typed until room comes back.
inline constexpr CodeName held_secrets_full{ErrorCode::Unavailable, "held_secrets_full"};
}  // namespace orvane::pagedata::errors
