// How pages paint: on the CPU where the only GL is a software rasteriser, with the GPU elsewhere.
#include "shell/page_painting.h"

#include <gtest/gtest.h>

namespace orvane::shell {
namespace {

TEST(PagePainting, OnlyASoftwareRasteriserMovesPagesToTheCpu) {
    const struct {
        const char* renderer;
        bool software;
    } cases[] = {
        // What Xvfb and a machine without a GPU give (Debian 12's Mesa), and older or other rasterisers.
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa X11 swrast", true},
        {"Google SwiftShader", true},
        {"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)", true},
        {"D3D12 (Microsoft Basic Render Driver)", true},
        {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", true},
        {"Mesa OffScreen", true},
        // GPUs, some of whose names mention LLVM or Mesa as well.
        {"AMD Radeon RX 6800 XT (navi21, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"D3D12 (NVIDIA GeForce RTX 3060)", false},
        {"virgl (NVIDIA GeForce RTX 3060/PCIe/SSE2)", false},
        {"SVGA3D; build: RELEASE;  LLVM;", false},
        {"V3D 7.1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.renderer);
        EXPECT_EQ(is_software_renderer(c.renderer), c.software);
        EXPECT_EQ(choose_page_painting(std::nullopt, c.renderer), c.software ? PagePainting::Cpu : PagePainting::Gpu);
        // What the environment says stands, either way.
        EXPECT_EQ(choose_page_painting("0", c.renderer), PagePainting::AsConfigured);
        EXPECT_EQ(choose_page_painting("1", c.renderer), PagePainting::AsConfigured);
    }
    // No GL to ask: the engine is left to find its own way.
    EXPECT_EQ(choose_page_painting(std::nullopt, std::nullopt), PagePainting::Gpu);
}

}  // namespace
}  // namespace orvane::shell
