// Builds an animated recording from frame files, for the outside checks.
//   write_apng_main <output> <frame.png>:<delay ms> ...
#include <cstdio>
#include <string>
#include <vector>

#include "test_runner/apng.h"

int main(int argc, char** argv) {
    // Only the output path is required here; with no frames listed, the empty list goes on to
    // write_apng.
    if (argc < 2) {
        std::fputs("usage: write_apng_main <output> <frame.png>:<delay ms> ...\n", stderr);
        return 2;
    }
    std::vector<orvane::test_runner::FrameFile> frames;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // Splitting at the last colon lets the path hold colons itself: "C:/a.png:250" gives
        // "C:/a.png" and a delay of 250.
        const auto colon = arg.rfind(':');
        if (colon == std::string::npos) return 2;
        frames.push_back({arg.substr(0, colon), std::stoull(arg.substr(colon + 1))});
    }
    const auto skipped = orvane::test_runner::write_apng(frames, argv[1]);
    if (!skipped) {
        std::fprintf(stderr, "%s\n", skipped.error().message.c_str());
        return 1;
    }
    // Standard output carries the skipped count alone, so a calling check can parse it.
    std::printf("%llu\n", static_cast<unsigned long long>(*skipped));
    return 0;
}
