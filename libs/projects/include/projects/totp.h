#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "projects/config.h"

namespace orvane::projects {

// The key bytes of a base32 seed (RFC 4648 alphabet, any case; white space, "=" and "-" skipped;
// leftover bits dropped), or "the OTP seed is not base32".
base::Result<std::vector<std::uint8_t>> decode_otp_seed(std::string_view seed);

// The RFC 6238 code (HMAC-SHA1, 30 s steps, six digits) of the seed at `unix_seconds`. Pure.
base::Result<std::string> totp_code(std::string_view seed, std::uint64_t unix_seconds);

}  // namespace orvane::projects
