/*
 * Computes time-based one-time codes of six digits with HMAC-SHA1 and 30-second steps. totp_code
 * decodes the base32 seed with decode_otp_seed, signs the step number with it and cuts the digits
 * out of the result.
 */
#include "projects/totp.h"

#include <array>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/unicode.h"
#include "projects/errors.h"

namespace orvane::projects {
namespace {
constexpr std::string_view not_base32 = "the OTP seed is not base32";
}

// Collects five bits per character and emits a byte whenever eight are there. "MZ" is 12 and 25,
// so buffer is 409 with 10 bits; 409 >> 2 gives the byte 0x66, and the two bits left over are
// dropped.
base::Result<std::vector<std::uint8_t>> decode_otp_seed(std::string_view seed) {
    std::vector<std::uint8_t> key;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t pos = 0; pos < seed.size();) {
        const auto ch = base::decode_utf8_at(seed, pos);
        // Moves on by at least one byte, so a decoded length of zero cannot loop forever.
        pos += ch.length ? ch.length : 1;
        const char32_t c = ch.code;
        // Seeds are often shown in groups or with padding, so spaces, "-" and "=" are skipped.
        if (base::is_white_space(c) || c == U'=' || c == U'-') continue;
        std::uint32_t value = 0;
        if (c >= U'a' && c <= U'z') {
            value = c - U'a';
        } else if (c >= U'A' && c <= U'Z') {
            value = c - U'A';
        } else if (c >= U'2' && c <= U'7') {
            value = c - U'2' + 26;
        } else {
            return base::fail(errors::bad_input, std::string(not_base32));
        }
        buffer = (buffer << 5) | value;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            key.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xff));
        }
    }
    // Reached for an empty seed, for separators alone and for a single character, whose five bits
    // do not fill a byte.
    if (key.empty()) return base::fail(errors::bad_input, std::string(not_base32));
    return key;
}

base::Result<std::string> totp_code(std::string_view seed, std::uint64_t unix_seconds) {
    auto key = decode_otp_seed(seed);
    if (!key) return std::unexpected(std::move(key.error()));
    // Seconds 30 to 59 all give counter 1, so the code stays the same within a step.
    const std::uint64_t counter = unix_seconds / 30;
    std::array<unsigned char, 8> message{};
    // Writes the counter with the highest byte first, as the algorithm requires: counter 1 ends up
    // as seven zero bytes and then 1.
    for (int i = 0; i < 8; ++i) message[static_cast<std::size_t>(7 - i)] = static_cast<unsigned char>(counter >> (8 * i));
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int mac_length = 0;
    if (!HMAC(EVP_sha1(), key->data(), static_cast<int>(key->size()), message.data(), message.size(), mac.data(),
              &mac_length) ||
        mac_length != 20) {
        return base::fail(base::ErrorCode::Internal, std::string("could not compute the one-time code"));
    }
    // The low four bits give 0 to 15, so the four bytes read below end at index 18 at most, within
    // the 20 checked above.
    const unsigned offset = mac[19] & 0x0f;
    // Masking with 0x7f clears the top bit, which keeps the number within 31 bits.
    const std::uint32_t number = (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) |
                                 (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                                 (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
    // Leading zeros are part of the code: a remainder of 1234 becomes "001234".
    return fmt::format("{:06}", number % 1000000);
}

}  // namespace orvane::projects
