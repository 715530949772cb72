#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"

namespace orvane::shell {

// Checks a minisign signature over `data`: Ed25519 over the data itself ("Ed") or over its BLAKE2b-512
// hash (the prehashed "ED" form, minisign's default), made by the key of `public_key`, with the global
// signature over the trusted comment checked too. Both texts are Base64 of the whole file that
// minisign writes (the ".pub" and the ".minisig" file), as release manifests carry them.
// Fails with a sentence that says which part did not hold.
base::Result<void> verify_minisign(std::string_view public_key, std::string_view signature,
                                   std::span<const std::uint8_t> data);

// Reads the key file text (Base64 of a ".pub" file) without verifying anything: fails when it is not one.
base::Result<void> check_minisign_public_key(std::string_view public_key);

}  // namespace orvane::shell
