#pragma once
#include <optional>
#include <string_view>

namespace orvane::shell {

// Whether a GL renderer's name (GL_RENDERER) is that of a rasteriser running on the processor (Mesa's
// llvmpipe, softpipe and swrast, SwiftShader, Windows' basic render driver) rather than a GPU's.
bool is_software_renderer(std::string_view renderer);

// How pages paint: the engine's GPU path, or its CPU one where the only GL is a software rasteriser,
// whose GPU path crashes page processes under load and gains nothing over painting on the CPU.
// `configured` is what the environment already says (WEBKIT_SKIA_ENABLE_CPU_RENDERING), which stands
// as it is; `renderer` the GL renderer found, nullopt when none could be asked.
enum class PagePainting { AsConfigured, Gpu, Cpu };
PagePainting choose_page_painting(std::optional<std::string_view> configured, std::optional<std::string_view> renderer);

}  // namespace orvane::shell
