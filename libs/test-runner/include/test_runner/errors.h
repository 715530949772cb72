#pragma once
#include "base/error_codes.h"

// The codes of the runner's failures. The message stays the one line the script throws; a tool call
// that fails in the host keeps the host's own error.
namespace orvane::test_runner::errors {
using base::CodeName;
using base::ErrorCode;

// The operation needs a tab and the run has none.
inline constexpr CodeName no_tab{ErrorCode::InvalidData, "no_tab"};
// The user stopped the ▶ Play run.
inline constexpr CodeName stopped_by_user{ErrorCode::Cancelled, "stopped_by_user"};
// The script run is ending (an overrun, an error) and takes its tests with it.
inline constexpr CodeName run_ending{ErrorCode::Cancelled, "run_ending"};
// The user turned test runs off in the developer settings.
inline constexpr CodeName turned_off{ErrorCode::Unavailable, "turned_off"};
// A test operation out of place: nested, outside a test or step, unknown, or with a bad argument.
inline constexpr CodeName invalid_op{ErrorCode::InvalidData, "invalid_op"};
// A run's limit of tests, steps or screenshots is used up.
inline constexpr CodeName limit_reached{ErrorCode::InvalidData, "limit_reached"};
// A screenshot the page did not give in time.
inline constexpr CodeName timed_out{ErrorCode::Unavailable, "timed_out"};
// The run folder or a file of it could not be written.
inline constexpr CodeName io{ErrorCode::Io, "io"};
}  // namespace orvane::test_runner::errors
