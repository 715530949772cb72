#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "engine/evaluate.h"
#include "engine/transport.h"

namespace orvane::engine {

// Tallest full-page capture, in CSS pixels.
inline constexpr double max_full_page_height = 16384;

struct ScreenshotClip {
    double width = 0;
    double height = 0;
};

// "Page.captureScreenshot" as PNG from the surface; with a clip, the whole page from the top left.
MethodCall screenshot_params(std::optional<ScreenshotClip> clip);
// The layout viewport's CSS width, when it is a finite number above zero.
std::optional<double> layout_viewport_width(const nlohmann::json& metrics);
// The image bytes of a capture reply (standard, padded base64 in `data`).
base::Result<std::vector<std::uint8_t>> decode_screenshot_reply(const nlohmann::json& reply);

// The tab's viewport, or the page from the top down to `full_height` CSS pixels. PNG bytes.
asio::awaitable<base::Result<std::vector<std::uint8_t>>> capture_screenshot(WebviewHandle webview,
                                                                            std::optional<double> full_height);

// Finds the tab's webview, measures the page when asked (3 s) and captures it within 15 s. A page
// whose height can't be measured is captured as its viewport.
asio::awaitable<base::Result<std::vector<std::uint8_t>>> engine_screenshot(TabWebview tab_webview, std::string tab_id,
                                                                           bool full_page);

}  // namespace orvane::engine
