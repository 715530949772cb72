#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "test_runner/apng.h"
#include "png_fixture.h"
#include "testing/temp_dir.h"

namespace orvane::test_runner {
namespace {

namespace fs = std::filesystem;

using namespace fixtures;

struct Chunk {
    std::string type;
    std::string data;
};

// Every chunk of a PNG, each CRC checked.
std::vector<Chunk> chunks_of(const std::string& bytes) {
    std::vector<Chunk> out;
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = read_u32(bytes, at);
        Chunk c{bytes.substr(at + 4, 4), bytes.substr(at + 8, length)};
        EXPECT_EQ(read_u32(bytes, at + 8 + length), png_crc32(c.type, c.data)) << c.type;
        out.push_back(std::move(c));
        at += 12 + length;
    }
    return out;
}

std::string types(const std::vector<Chunk>& chunks) {
    std::string out;
    for (const auto& c : chunks) out += (out.empty() ? "" : " ") + c.type;
    return out;
}

class ApngTest : public ::testing::Test {
protected:
    fs::path frame(const std::string& name, const std::string& bytes) {
        fs::path path = dir.path() / name;
        EXPECT_TRUE(base::write_file_atomic(path, bytes).has_value());
        return path;
    }
    std::string output() { return base::read_file(dir.path() / "recording.png").value_or(""); }
    orvane::testing::TempDir dir;
};

TEST_F(ApngTest, FramesOfOneHeaderBecomeOneAnimation) {
    const Image rgb{};
    std::vector<FrameFile> frames = {
        {frame("0.png", "not a png"), 100},
        {frame("1.png", png(rgb)), 0},
        {frame("2.png", png(Image{.seed = 9, .idat_parts = 2})), 70000},
        {dir.path() / "missing.png", 250},
        {frame("4.png", png(Image{.seed = 20})), 250},
    };
    const auto skipped = write_apng(frames, dir.path() / "recording.png");
    ASSERT_TRUE(skipped.has_value()) << skipped.error().message;
    EXPECT_EQ(*skipped, 2u);
    EXPECT_FALSE(fs::exists(dir.path() / "recording.tmp"));
    const auto chunks = chunks_of(output());
    EXPECT_EQ(types(chunks), "IHDR acTL fcTL IDAT fcTL fdAT fdAT fcTL fdAT IEND");
    EXPECT_EQ(chunks[0].data, ihdr(rgb));
    EXPECT_EQ(read_u32(chunks[1].data, 0), 3u);  // as many frames as fcTL chunks
    EXPECT_EQ(read_u32(chunks[1].data, 4), 0u);
    // Sequence numbers run across fcTL and fdAT; delays are clamped to 10..60000 ms.
    const std::vector<std::pair<std::size_t, std::uint32_t>> sequences = {{2, 0}, {4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 5}};
    for (const auto& [index, sequence] : sequences) EXPECT_EQ(read_u32(chunks[index].data, 0), sequence) << index;
    const auto delay = [](const Chunk& c) { return (static_cast<std::uint8_t>(c.data[20]) << 8) | static_cast<std::uint8_t>(c.data[21]); };
    EXPECT_EQ(delay(chunks[2]), 10);
    EXPECT_EQ(delay(chunks[4]), 60000);
    EXPECT_EQ(delay(chunks[7]), 250);
    // Frames of one size draw over each other (no disposal).
    for (const std::size_t i : {2u, 4u, 7u}) EXPECT_EQ(chunks[i].data[24], 0) << i;
    // The image data is carried over untouched.
    const auto source = parse_png_frame(png(Image{.seed = 9, .idat_parts = 2}));
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(chunks[5].data.substr(4) + chunks[6].data.substr(4), source->idat[0] + source->idat[1]);
}

// A tab that was resized during the run: the first frames are smaller than the later ones. Every frame
// goes in at its own size on a canvas as wide and as tall as the largest; an empty canvas is the image
// that viewers without animation show.
TEST_F(ApngTest, FramesOfSeveralSizesAllGoInAtTheirOwnSize) {
    const Image small{.width = 2, .height = 2};
    const Image large{.width = 5, .height = 4, .seed = 3};
    const std::vector<FrameFile> frames = {
        {frame("1.png", png(small)), 250},
        {frame("2.png", png(Image{.width = 2, .height = 2, .seed = 1})), 250},
        {frame("3.png", png(large)), 250},
        {frame("4.png", png(Image{.width = 5, .height = 4, .seed = 4})), 250},
    };
    const auto skipped = write_apng(frames, dir.path() / "recording.png");
    ASSERT_TRUE(skipped.has_value()) << skipped.error().message;
    EXPECT_EQ(*skipped, 0u);
    const auto chunks = chunks_of(output());
    EXPECT_EQ(types(chunks), "IHDR acTL IDAT fcTL fdAT fcTL fdAT fcTL fdAT fcTL fdAT IEND");
    EXPECT_EQ(chunks[0].data, ihdr(Image{.width = 5, .height = 4}));
    EXPECT_EQ(read_u32(chunks[1].data, 0), 4u);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {{2, 2}, {2, 2}, {5, 4}, {5, 4}};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const Chunk& fctl = chunks[3 + 2 * i];
        SCOPED_TRACE(i);
        EXPECT_EQ(read_u32(fctl.data, 0), 2 * i);  // sequence numbers start at the first fcTL
        EXPECT_EQ(read_u32(fctl.data, 4), sizes[i].first);
        EXPECT_EQ(read_u32(fctl.data, 8), sizes[i].second);
        EXPECT_EQ(read_u32(fctl.data, 12), 0u);  // x and y offsets
        EXPECT_EQ(read_u32(fctl.data, 16), 0u);
        EXPECT_EQ(fctl.data[24], 1);  // cleared after showing: a small frame shows nothing of a large one
    }

    // No frame is both the widest and the tallest: the canvas takes the width of one and the height of
    // the other.
    const std::vector<FrameFile> crossed = {
        {frame("w.png", png(Image{.width = 6, .height = 2})), 250},
        {frame("t.png", png(Image{.width = 3, .height = 5})), 250},
        {frame("s.png", png(Image{.width = 2, .height = 2})), 250},
    };
    const auto crossed_skipped = write_apng(crossed, dir.path() / "recording.png");
    ASSERT_TRUE(crossed_skipped.has_value()) << crossed_skipped.error().message;
    EXPECT_EQ(*crossed_skipped, 0u);
    const auto crossed_chunks = chunks_of(output());
    EXPECT_EQ(types(crossed_chunks), "IHDR acTL IDAT fcTL fdAT fcTL fdAT fcTL fdAT IEND");
    EXPECT_EQ(crossed_chunks[0].data, ihdr(Image{.width = 6, .height = 5}));
}

TEST_F(ApngTest, PaletteAndTransparencyKeepTheirPlaces) {
    const std::string palette = std::string("\xff\x00\x00\x00\x00\xff", 6);
    const Image indexed{.colour = 3,
                        .palette = palette,
                        .trns = std::string("\x80", 1),
                        .extra = {{"gAMA", u32(45455)}, {"pHYs", u32(2835) + u32(2835) + std::string(1, '\1')}}};
    Image other_palette = indexed;
    other_palette.palette = std::string("\x00\xff\x00\x00\x00\xff", 6);
    const std::vector<FrameFile> frames = {
        {frame("a.png", png(indexed)), 250},
        {frame("b.png", png(other_palette)), 250},
        {frame("c.png", png(Image{.colour = 6})), 250},  // RGBA: another header
        {frame("d.png", png(Image{.colour = 3, .seed = 1, .palette = palette, .trns = std::string("\x80", 1)})), 250},
    };
    const auto skipped = write_apng(frames, dir.path() / "recording.png");
    ASSERT_TRUE(skipped.has_value());
    EXPECT_EQ(*skipped, 2u);
    EXPECT_EQ(types(chunks_of(output())), "IHDR acTL gAMA PLTE pHYs tRNS fcTL IDAT fcTL fdAT IEND");
}

TEST_F(ApngTest, RgbaFramesAndFailures) {
    const std::vector<FrameFile> rgba = {{frame("a.png", png(Image{.colour = 6})), 250}};
    ASSERT_TRUE(write_apng(rgba, dir.path() / "recording.png").has_value());
    const auto chunks = chunks_of(output());
    EXPECT_EQ(types(chunks), "IHDR acTL fcTL IDAT IEND");
    EXPECT_EQ(read_u32(chunks[1].data, 0), 1u);

    // Nothing readable: an error, and the earlier recording stays as it was.
    const std::string before = output();
    const auto failed = write_apng({{frame("x.png", "junk"), 250}}, dir.path() / "recording.png");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "no readable frame");
    EXPECT_EQ(write_apng({}, dir.path() / "recording.png").error().message, "no readable frame");
    EXPECT_EQ(output(), before);
}

TEST(PngFrame, ReadableFiles) {
    const std::string good = png(Image{});
    const std::string sig = good.substr(0, 8);
    const std::string head = sig + chunk("IHDR", ihdr(Image{}));
    const std::string idat = chunk("IDAT", "x");
    struct Case {
        std::string_view label;
        std::string bytes;
        bool readable;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"short", sig + "abc", false},
        {"no signature", "XPNG\r\n\x1a\n" + good.substr(8), false},
        {"chunk past the end", head + u32(100) + "IDAT" + "xx", false},
        {"IHDR of 12 bytes", sig + chunk("IHDR", ihdr(Image{}).substr(0, 12)) + idat, false},
        {"no IDAT", head + chunk("IEND", ""), false},
        {"no IEND", head + idat, true},
        {"11 stray bytes", good + std::string(11, '\0'), true},
        {"whole", good, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(parse_png_frame(c.bytes).has_value(), c.readable);
    }
    const auto frame = parse_png_frame(head + chunk("tIME", "1234567") + idat + chunk("zTXt", "late"));
    ASSERT_TRUE(frame.has_value());
    ASSERT_EQ(frame->ancillary.size(), 1u);  // lowercase chunks after the image data are not kept
    EXPECT_EQ(frame->ancillary[0].first, "tIME");
}

}  // namespace
}  // namespace orvane::test_runner
