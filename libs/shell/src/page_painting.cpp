#include "shell/page_painting.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace orvane::shell {

bool is_software_renderer(std::string_view renderer) {
    std::string lower(renderer);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A GPU driver built with LLVM names it too ("AMD Radeon … (radeonsi, LLVM 15.0.6 …)"): only these
    // rasterisers' own names count. Zink and D3D12 name the driver they run on, which may be one of them.
    constexpr std::array software = {"llvmpipe",       "softpipe",
                                     "swrast",         "software rasterizer",
                                     "swiftshader",    "basic render driver",
                                     "mesa offscreen", "gdi generic"};
    return std::ranges::any_of(software, [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

PagePainting choose_page_painting(std::optional<std::string_view> configured,
                                  std::optional<std::string_view> renderer) {
    if (configured) return PagePainting::AsConfigured;
    return renderer && is_software_renderer(*renderer) ? PagePainting::Cpu : PagePainting::Gpu;
}

}  // namespace orvane::shell
