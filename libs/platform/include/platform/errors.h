#pragma once
#include "base/error_codes.h"

// The codes of the platform's failures that their kind alone does not tell apart. The message stays
// the system's own description.
namespace orvane::platform::errors {
using base::CodeName;
using base::ErrorCode;

// No keyring runs at all: no D-Bus session can be reached or started, or nothing on it serves the
// Secret Service. A keyring that refused or failed one call has no code.
inline constexpr CodeName no_keyring{ErrorCode::Unavailable, "no_keyring"};
// The keyring holds the entry but would not hand out its secret: it is locked (its password prompt was
// dismissed or could not show) or refused the read. Not "no such entry".
inline constexpr CodeName keyring_unreadable{ErrorCode::Unavailable, "keyring_unreadable"};
}  // namespace orvane::platform::errors
