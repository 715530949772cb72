#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace orvane::test_runner {

// The animated recording of a run, made from its frame files without decoding a pixel: each frame's
// compressed image data is copied into the animation as it is. Blocking file work.

struct FrameFile {
    std::filesystem::path path;
    std::uint64_t delayMs = 0;
};

// What the writer keeps of one frame file.
struct PngFrame {
    std::optional<std::string> ihdr;                           // exactly 13 bytes
    std::vector<std::pair<std::string, std::string>> ancillary;  // (type, data) before the first IDAT
    std::vector<std::string> idat;
    std::optional<std::string> plte;
};

std::optional<PngFrame> parse_png_frame(std::string_view bytes);
std::array<std::uint8_t, 26> fctl_data(std::uint32_t sequence, std::uint32_t width, std::uint32_t height,
                                       std::uint64_t delay_ms);
std::uint32_t png_crc32(std::string_view type, std::string_view data);

// Writes the frames that share the first readable frame's header and palette into `output` (through
// a temporary sibling); answers how many list items were left out.
base::Result<std::uint64_t> write_apng(const std::vector<FrameFile>& frames, const std::filesystem::path& output);

}  // namespace orvane::test_runner
