#pragma once
#include "base/error_codes.h"

// The codes of this library's failures that callers branch on; the others carry none. The message
// stays the sentence the user or the coding agent reads.
namespace orvane::test_records::errors {
// A saved test of that id is there already, or a run folder of that name was taken in the same second.
inline constexpr base::CodeName already_exists{base::ErrorCode::InvalidData, "already_exists"};
// No saved test of that id where it was looked for.
inline constexpr base::CodeName unknown_test{base::ErrorCode::NotFound, "unknown_test"};
// No report of that run id: never written, or deleted to keep the newest runs.
inline constexpr base::CodeName unknown_run{base::ErrorCode::NotFound, "unknown_run"};
}  // namespace orvane::test_records::errors
