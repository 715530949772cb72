/*
 * Tests one-time codes from the base32 seed up: decoding, the code for a given second, and
 * agreement with an independent tool. totp_code takes the time as an argument, so results do not
 * depend on the clock. A seed that cannot be decoded comes back as an error, not as a code. A
 * small check of hex_encode closes the set.
 */
#include <array>
#include <cstdio>
#include <random>

#include <gtest/gtest.h>

#include "projects/credentials.h"
#include "projects/totp.h"

namespace orvane::projects {
namespace {

// "12345678901234567890" in base32.
constexpr std::string_view rfc_seed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// Codes are compared as text because leading zeros count: as a number, "005924" would shrink to
// 5924. The last time does not fit in 32 bits.
TEST(Totp, Rfc6238Sha1VectorsCutToSixDigits) {
    const std::pair<std::uint64_t, std::string_view> rows[] = {
        {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
        {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"},
    };
    for (const auto& [time, code] : rows) {
        SCOPED_TRACE(time);
        EXPECT_EQ(totp_code(rfc_seed, time), code);
    }
}

// Five bits a character: "MY" holds 10, which gives one byte and two spare bits. Padding adds
// nothing.
TEST(Totp, Rfc4648Base32Vectors) {
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"MY======", "f"}, {"MZXQ====", "fo"}, {"MZXW6===", "foo"}, {"MZXW6YQ=", "foob"},
        {"MZXW6YTB", "fooba"}, {"MZXW6YTBOI======", "foobar"},
    };
    for (const auto& [encoded, decoded] : rows) {
        SCOPED_TRACE(encoded);
        const auto key = decode_otp_seed(encoded);
        ASSERT_TRUE(key);
        EXPECT_EQ(std::string(key->begin(), key->end()), decoded);
    }
}

TEST(Totp, SeedSpellingsAndRefusals) {
    const auto plain = totp_code("JBSWY3DPEHPK3PXP", 1000);
    ASSERT_TRUE(plain);
    // Lower case, spaces, hyphens, tabs, padding and even a full-width space must not change the
    // code.
    for (const std::string_view seed : {"jbswy3dpehpk3pxp", "JBSW Y3DP EHPK 3PXP", "JBSW-Y3DP-EHPK-3PXP", "JBSWY3DPEHPK3PXP====",
                                        "\u3000JBSWY3DP\tEHPK3PXP\n"}) {
        SCOPED_TRACE(seed);
        EXPECT_EQ(totp_code(seed, 1000), *plain);
    }
    // 0, 1, 8 and 9 are not in the base32 alphabet. "A" holds five bits, less than one byte, and a
    // seed made only of separators leaves no key.
    for (const std::string_view seed : {"JBSWY3DP0", "JBSWY3DP1", "JBSWY3DP8", "JBSWY3DP9", "A", "", " = - ", "JBSWÉ3DP"}) {
        SCOPED_TRACE(seed);
        EXPECT_EQ(totp_code(seed, 1000).error().message, "the OTP seed is not base32");
    }
    // Leftover bits are dropped: nine characters decode like the first eight.
    EXPECT_EQ(totp_code("JBSWY3DPE", 77), totp_code("JBSWY3DP", 77));
    // Seconds 0 to 29 share a step; 30 starts the next.
    EXPECT_EQ(totp_code(rfc_seed, 0), totp_code(rfc_seed, 29));
    EXPECT_NE(totp_code(rfc_seed, 29), totp_code(rfc_seed, 30));
}

// Debian's oathtool as the outside reference: 200 random seeds and times.
TEST(Totp, AgreesWithOathtool) {
    if (std::system("command -v oathtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "oathtool is not installed (scripts/bootstrap)";
    // The fixed seed gives the same 200 cases on each run, so a failure can be repeated.
    std::mt19937_64 random(20261218);
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    for (int i = 0; i < 200; ++i) {
        std::string seed;
        // Evaluated left to right, random() % 3 * 8 is 0, 8 or 16, so lengths are 16, 24 or 32:
        // multiples of eight, which need no padding.
        const std::size_t length = 16 + random() % 3 * 8;
        for (std::size_t j = 0; j < length; ++j) seed.push_back(alphabet[random() % 32]);
        const std::uint64_t time = random() % 4000000000ULL;
        // -N sets the time oathtool works with; without it the tool would use the current one.
        const std::string command = "oathtool --totp -b -N @" + std::to_string(time) + " " + seed;
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::array<char, 64> line{};
        // The result is kept and checked only after pclose, so a failed assertion does not leave
        // the pipe open.
        const char* got = std::fgets(line.data(), line.size(), pipe);
        ::pclose(pipe);
        ASSERT_NE(got, nullptr) << command;
        std::string expected(line.data());
        while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
        EXPECT_EQ(totp_code(seed, time), expected) << command;
    }
}

TEST(HexEncode, LowerCaseDigitPairs) {
    const std::uint8_t bytes[] = {0x00, 0xff, 0x0a};
    // 0x0a must give "0a": a byte below 16 keeps its leading zero.
    EXPECT_EQ(hex_encode(bytes), "00ff0a");
    EXPECT_EQ(hex_encode({}), "");
}

}  // namespace
}  // namespace orvane::projects
