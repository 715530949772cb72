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
// compressed image data is copied into the animation as it is, at its own size on a canvas as large
// as the largest frame. Blocking file work.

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
// `dispose_op` 1 clears the frame's region before the next one is drawn.
std::array<std::uint8_t, 26> fctl_data(std::uint32_t sequence, std::uint32_t width, std::uint32_t height,
                                       std::uint64_t delay_ms, std::uint8_t dispose_op = 0);
std::uint32_t png_crc32(std::string_view type, std::string_view data);

// Writes the frames that share the first readable frame's bit depth, colour type and palette into
// `output` (through a temporary sibling), whatever their sizes; answers how many list items were left
// out (unreadable, of another form, or wider or taller than the canvas when no frame fills it).
base::Result<std::uint64_t> write_apng(const std::vector<FrameFile>& frames, const std::filesystem::path& output);

}  // namespace orvane::test_runner
