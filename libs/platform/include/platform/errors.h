#pragma once
#include <string_view>

#include "base/error_codes.h"

// The codes of the platform's failures that their kind alone does not tell apart. The message stays
// the system's own description.
namespace orvane::platform::errors {
using base::CodeName;
using base::ErrorCode;

// No keyring runs at all: no D-Bus session can be reached or started, or nothing on it serves the
// Secret Service. A keyring that refused or failed one call has no code.
inline constexpr CodeName no_keyring{ErrorCode::Unavailable, "no_keyring"};
// The keyring would not hand out the entry's secret, or failed the read (no answer, a refusal): what
// it holds is not known, which is not "no such entry". A locked keyring is keyring_locked.
inline constexpr CodeName keyring_unreadable{ErrorCode::Unavailable, "keyring_unreadable"};
// The keyring that holds the entry, or may, is locked and this read showed no dialog: the user
// dismissed one and has not asked since, or the caller may show none. The user unlocks it in the
// program's window (keyring_locked_message).
inline constexpr CodeName keyring_locked{ErrorCode::Unavailable, "keyring_locked"};
// The sentence of that error, for the user and an agent alike.
inline constexpr std::string_view keyring_locked_message =
    "the keyring is locked: unlock it with Unlock in Orvane's window, then try again";
}  // namespace orvane::platform::errors
