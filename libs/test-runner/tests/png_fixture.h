/*
 * Builds complete PNG files byte by byte from an Image description. png() makes the pixel rows,
 * wraps them with zlib_stored and splits the stream into IDAT chunks, with chunk() adding length
 * and checksum to each part. The same Image gives the same bytes on each call, and a different
 * seed changes the pixels.
 */
#pragma once
// Small PNG files made in memory for the recorder and animation tests: stored zlib blocks, so no
// compressor is needed, and every chunk with its CRC.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_runner/apng.h"

namespace orvane::test_runner::fixtures {

// Most significant byte first, as PNG fields and the zlib checksum both need.
inline std::string u32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::uint32_t read_u32(std::string_view b, std::size_t at) {
    return (std::uint32_t{static_cast<std::uint8_t>(b[at])} << 24) | (std::uint32_t{static_cast<std::uint8_t>(b[at + 1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(b[at + 2])} << 8) | std::uint32_t{static_cast<std::uint8_t>(b[at + 3])};
}

inline std::string chunk(std::string_view type, std::string_view data) {
    // The checksum covers type and data but not the length.
    return u32(static_cast<std::uint32_t>(data.size())) + std::string(type) + std::string(data) +
           u32(png_crc32(type, data));
}

// A zlib stream of stored blocks: valid compressed data without a compressor.
inline std::string zlib_stored(std::string_view raw) {
    std::string out = "\x78\x01";
    std::size_t at = 0;
    // Runs at least once, so empty input still gets its closing block.
    do {
        // A stored block has a 16-bit length: 70000 bytes become blocks of 65535 and 4465.
        const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
        const bool last = at + n == raw.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(n & 0xff);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xff);
        out += static_cast<char>((~n >> 8) & 0xff);
        out.append(raw.substr(at, n));
        at += n;
    } while (at < raw.size());
    // Adler-32 over the uncompressed bytes, which ends a zlib stream.
    std::uint32_t a = 1, b = 0;
    for (const char c : raw) {
        a = (a + static_cast<std::uint8_t>(c)) % 65521;
        b = (b + a) % 65521;
    }
    return out + u32((b << 16) | a);
}

struct Image {
    std::uint32_t width = 4, height = 3;
    std::uint8_t colour = 2;  // 2 RGB, 6 RGBA, 3 palette
    std::uint8_t seed = 0;
    std::string palette{};
    std::string trns{};
    std::vector<std::pair<std::string, std::string>> extra{};  // chunks before the image data
    int idat_parts = 1;
};

inline std::string ihdr(const Image& image) {
    return u32(image.width) + u32(image.height) + std::string{8, static_cast<char>(image.colour), 0, 0, 0};
}

inline std::string png(const Image& image) {
    const std::size_t channels = image.colour == 2 ? 3 : image.colour == 6 ? 4 : 1;
    std::string raw;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        // Filter type 0, in front of each row.
        raw += '\0';
        for (std::uint32_t x = 0; x < image.width * channels; ++x) {
            // Palette pixels are only 0 or 1, so two palette entries are enough.
            raw += static_cast<char>(image.colour == 3 ? (x + y + image.seed) % 2 : (x * 40 + y * 7 + image.seed));
        }
    }
    std::string out = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr(image));
    for (const auto& [type, data] : image.extra) out += chunk(type, data);
    if (!image.palette.empty()) out += chunk("PLTE", image.palette);
    if (!image.trns.empty()) out += chunk("tRNS", image.trns);
    const std::string z = zlib_stored(raw);
    // The added 1 keeps the count within idat_parts, which must not be zero: the default image
    // gives 50 bytes, so four parts are 13, 13, 13 and 11.
    const std::size_t part = z.size() / static_cast<std::size_t>(image.idat_parts) + 1;
    for (std::size_t at = 0; at < z.size(); at += part) out += chunk("IDAT", z.substr(at, part));
    out += chunk("tEXt", std::string("Comment\0late", 12));  // after the image data: never copied
    return out + chunk("IEND", "");
}

}  // namespace orvane::test_runner::fixtures
