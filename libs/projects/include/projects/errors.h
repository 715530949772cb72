#pragma once
#include "base/error_codes.h"

// The codes of this library's failures. Every failure is still one English sentence for the user or
// the coding agent (the message); the code says which kind it is, for a caller that branches on it.
// Commands and tools send the sentence only.
namespace orvane::projects::errors {
using base::CodeName;
using base::ErrorCode;

// A project file holds what its rules refuse: config.json, secrets.local.json, an env edit.
inline constexpr CodeName invalid_config{ErrorCode::InvalidData, "invalid_config"};
// A link, a file or the root where a real folder is needed; a link or a folder where a file is.
inline constexpr CodeName bad_path{ErrorCode::InvalidData, "bad_path"};
inline constexpr CodeName too_large{ErrorCode::InvalidData, "too_large"};
// Reading, creating or writing a file failed.
inline constexpr CodeName io{ErrorCode::Io, "io"};
// The project has no .orvane/config.json.
inline constexpr CodeName no_config{ErrorCode::NotFound, "no_config"};
inline constexpr CodeName unknown_project{ErrorCode::NotFound, "unknown_project"};
inline constexpr CodeName unknown_env{ErrorCode::NotFound, "unknown_env"};
// No credential of that name, or no such field in it.
inline constexpr CodeName unknown_credential{ErrorCode::NotFound, "unknown_credential"};
// A keychain secret, environment variable or local key that is not set.
inline constexpr CodeName secret_not_set{ErrorCode::NotFound, "secret_not_set"};
// A secret that is never typed here: saved for other origins, not saved by Orvane, the OTP seed, or
// one that only the environment sets.
inline constexpr CodeName secret_refused{ErrorCode::InvalidData, "secret_refused"};
// The keychain could not be read or written.
inline constexpr CodeName keychain{ErrorCode::Unavailable, "keychain"};
// git does not ignore secrets.local.json, or could not tell in time.
inline constexpr CodeName not_ignored{ErrorCode::InvalidData, "not_ignored"};
// A folder, key or seed the user gave that cannot be one.
inline constexpr CodeName bad_input{ErrorCode::InvalidData, "bad_input"};
}  // namespace orvane::projects::errors
