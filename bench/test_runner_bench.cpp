// The animated recording: write_apng of 100 frames of a 1280×800 tab, and apngasm (Debian's
// package) on the same frame files for comparison. The frames are made once with zlib: a white
// page with text-like rows and a block that moves from frame to frame, about the size of a real
// capture's PNG.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <zlib.h>

#include "base/files.h"
#include "test_runner/apng.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvane::test_runner::FrameFile;

constexpr std::uint32_t width = 1280;
constexpr std::uint32_t height = 800;
constexpr int frame_count = 100;

std::string u32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string chunk(std::string_view type, std::string_view data) {
    return u32(static_cast<std::uint32_t>(data.size())) + std::string(type) + std::string(data) +
           u32(orvane::test_runner::png_crc32(type, data));
}

std::string frame_png(int n) {
    std::string raw;
    raw.reserve(static_cast<std::size_t>(height) * (width * 3 + 1));
    for (std::uint32_t y = 0; y < height; ++y) {
        raw += '\0';
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool text = (y / 18) % 2 == 1 && (x * 7 + y * 3) % 11 < 4 && x > 40 && x < 900;
            const bool block = x >= 100 + static_cast<std::uint32_t>(n) * 8 && x < 300 + static_cast<std::uint32_t>(n) * 8 &&
                               y >= 400 && y < 480;
            const char v = text ? '\x20' : block ? '\x5a' : '\xff';
            raw += v;
            raw += block ? '\xa0' : v;
            raw += v;
        }
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 6);
    z.resize(size);
    const std::string ihdr = u32(width) + u32(height) + std::string{8, 2, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

struct Frames {
    orvane::testing::TempDir dir;
    std::vector<FrameFile> list;
};

const Frames& frames() {
    static const std::unique_ptr<Frames> made = [] {
        auto f = std::make_unique<Frames>();
        fs::create_directories(f->dir.path() / "frames");
        for (int n = 1; n <= frame_count; ++n) {
            const fs::path path = f->dir.path() / "frames" / fmt::format("{:06}.png", n);
            (void)orvane::base::write_file_atomic(path, frame_png(n));
            f->list.push_back(FrameFile{.path = path, .delayMs = 250});
        }
        return f;
    }();
    return *made;
}

void BM_WriteApng100Frames(benchmark::State& state) {
    const Frames& f = frames();
    const fs::path out = f.dir.path() / "recording.png";
    for (auto _ : state) {
        auto written = orvane::test_runner::write_apng(f.list, out);
        if (!written) state.SkipWithError(written.error().message.c_str());
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(out));
}
BENCHMARK(BM_WriteApng100Frames)->Unit(benchmark::kMillisecond);

void BM_Apngasm100Frames(benchmark::State& state) {
    const Frames& f = frames();
    if (std::system("command -v apngasm > /dev/null") != 0) {
        state.SkipWithError("apngasm is not installed (scripts/bootstrap installs it)");
        return;
    }
    // zlib compression, the fastest apngasm offers; a quarter of a second per frame.
    const std::string command = fmt::format("apngasm {} {} 1 4 -z0 > /dev/null", (f.dir.path() / "asm.png").string(),
                                            f.list.front().path.string());
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("apngasm failed");
    }
}
BENCHMARK(BM_Apngasm100Frames)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
