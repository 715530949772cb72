/*
 * Pins the hex and Base64 helpers to fixed text: lower-case hex, padded Base64 with + and /, and a
 * decoder that refuses malformed input instead of repairing it.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Encoding, Hex) {
    const std::uint8_t b[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(to_hex(b), "000fa0ff");
    EXPECT_EQ(to_hex({}), "");
}

TEST(Encoding, Base64RoundTripsTheRfcVectors) {
    struct Case { const char* plain; const char* encoded; };
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(base64_encode(bytes_of(c.plain)), c.encoded);
        EXPECT_EQ(base64_decode(c.encoded), bytes_of(c.plain));
    }
    // These bits split into the six-bit groups 62, 63, 62, 63, the two values whose symbols are
    // not letters or digits.
    const std::uint8_t high[] = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64_encode(high), "+/+/");
    EXPECT_EQ(base64_decode("+/+/"), std::vector<std::uint8_t>(std::begin(high), std::end(high)));
}

TEST(Encoding, Base64RefusesMalformedText) {
    // "Zh==" and "Zm9=" have the right shape but leave non-zero bits in the unused tail of the
    // last symbol.
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!", "Zg==Zg==", "Zm=v", "Zm9v\n", "Zm9 v", "Zh==", "Zm9=", "-_-_"}) {
        EXPECT_FALSE(base64_decode(bad)) << bad;
    }
}

}  // namespace
}  // namespace orvane::base
