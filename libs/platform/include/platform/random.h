#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace orvane::platform {

// Fills `out` from the kernel's random source (getrandom; /dev/urandom where a sandbox refuses the
// call). There is no weaker fallback: when neither answers, the call fails with an Io error and
// secrets are not made. May block once, early in boot, until the kernel's pool is ready. Any thread.
base::Result<void> fill_random(std::span<std::uint8_t> out);

// `count` random bytes as 2 * count lower-case hex digits (tokens, per-launch secrets).
base::Result<std::string> random_hex(std::size_t count);

}  // namespace orvane::platform
