/*
 * Takes a PNG of a tab through Page.captureScreenshot, either of the viewport or of the page from
 * its top down to a capped height. engine_screenshot finds the tab and, for a full page, measures
 * its height by script; capture_screenshot then attaches, reads the layout width if a height was
 * given, and captures. The base64 reply is decoded strictly. Failures end the operation with an
 * error, except an unusable height, which falls back to the viewport.
 */
#include "devmcp/engine/screenshot.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>

#include "devmcp/engine/attach.h"
#include "devmcp/engine/time_limit.h"

namespace orvane::devmcp::engine {

namespace {

// Covers attaching, metrics and capture together. The height is measured before that under its own
// limit, so a full page may take about 18 s in all.
constexpr std::chrono::seconds capture_limit{15};
constexpr std::chrono::seconds height_limit{3};
// Takes the larger of the root's and the body's height, allows for a document without a body, and
// returns text, which parse_height expects.
constexpr std::string_view height_script =
    "return String(Math.max(document.documentElement.scrollHeight, document.body ? document.body.scrollHeight : 0));";

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // Includes the padding sign, so padding in a wrong place is refused like any foreign
    // character.
    return -1;
}

std::optional<double> parse_height(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: 1200px stops at the p and is refused, and so is empty
    // text.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // from_chars also accepts inf and nan, hence the finite check. A height that is too large is
    // cut to the maximum, not refused.
    if (!std::isfinite(value) || value <= 0) return std::nullopt;
    return std::min(value, max_full_page_height);
}

}  // namespace

MethodCall screenshot_params(std::optional<ScreenshotClip> clip) {
    nlohmann::json params = {{"format", "png"}, {"fromSurface", true}};
    if (clip) {
        // Lets the clip reach below the visible part of the page; without a clip the capture is
        // just the viewport.
        params["captureBeyondViewport"] = true;
        params["clip"] = {{"x", 0}, {"y", 0}, {"width", clip->width}, {"height", clip->height}, {"scale", 1}};
    }
    return {"Page.captureScreenshot", std::move(params)};
}

std::optional<double> layout_viewport_width(const nlohmann::json& metrics) {
    static const auto css = nlohmann::json::json_pointer("/cssLayoutViewport/clientWidth");
    static const auto legacy = nlohmann::json::json_pointer("/layoutViewport/clientWidth");
    // The legacy member is read only when the CSS one is missing, not when it is unusable.
    const nlohmann::json* width = metrics.contains(css) ? &metrics[css] : metrics.contains(legacy) ? &metrics[legacy] : nullptr;
    // A width that is present but not a number ends here, as no second member is tried.
    if (width == nullptr || !width->is_number()) return std::nullopt;
    const double value = width->get<double>();
    if (!std::isfinite(value) || value <= 0) return std::nullopt;
    return value;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    // Empty text passes and decodes to no bytes.
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::array<int, 4> v{};
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            // Padding counts only in the third or fourth place of the last group: TQ== is
            // accepted, T=== is not.
            if (c == '=' && last && k >= 2) {
                ++padding;
                v[static_cast<std::size_t>(k)] = 0;
                continue;
            }
            // A character after padding, or padding anywhere else, is not base64.
            if (padding > 0) return std::nullopt;
            v[static_cast<std::size_t>(k)] = base64_value(c);
            if (v[static_cast<std::size_t>(k)] < 0) return std::nullopt;
        }
        // Four values of six bits make three bytes. TWE= gives 19, 22, 4, 0, so 0x4D6100: bytes 4D
        // and 61, with the low byte zero as required. TWF= gives 0x4D6140 and is refused for the
        // 40 left over.
        const std::uint32_t bits = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                                   (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        // Canonical encodings only: the bits that padding leaves over must be zero.
        if ((padding == 1 && (bits & 0xFF) != 0) || (padding == 2 && (bits & 0xFFFF) != 0)) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(bits));
    }
    return out;
}

base::Result<std::vector<std::uint8_t>> decode_screenshot_reply(const nlohmann::json& reply) {
    // The order matters: indexing a const object by a missing key is undefined in this JSON
    // library, so presence is checked first.
    if (!reply.is_object() || !reply.contains("data") || !reply["data"].is_string()) {
        return base::fail(base::ErrorCode::InvalidData, "screenshot failed: no image");
    }
    auto bytes = decode_base64(reply["data"].get_ref<const std::string&>());
    if (!bytes) return base::fail(base::ErrorCode::InvalidData, "screenshot failed: the image is not base64");
    return std::move(*bytes);
}

asio::awaitable<base::Result<std::vector<std::uint8_t>>> capture_screenshot(WebviewHandle webview,
                                                                            std::optional<double> full_height) {
    auto attached = co_await engine_attach(webview);
    if (!attached) co_return std::unexpected(std::move(attached).error());

    // Left empty for a viewport picture, which also saves the metrics call.
    std::optional<ScreenshotClip> clip;
    if (full_height) {
        auto metrics = co_await engine_call(webview, "Page.getLayoutMetrics", nlohmann::json::object());
        if (!metrics) co_return std::unexpected(std::move(metrics).error());
        const auto width = layout_viewport_width(*metrics);
        if (!width) co_return base::fail(base::ErrorCode::InvalidData, "no layout viewport");
        clip = ScreenshotClip{*width, *full_height};
    }
    auto call = screenshot_params(clip);
    auto reply = co_await engine_call(webview, std::move(call.method), std::move(call.params));
    if (!reply) co_return std::unexpected(std::move(reply).error());
    co_return decode_screenshot_reply(*reply);
}

asio::awaitable<base::Result<std::vector<std::uint8_t>>> engine_screenshot(TabWebview tab_webview, std::string tab_id,
                                                                           bool full_page) {
    auto webview = tab_webview(tab_id);
    if (!webview) co_return std::unexpected(std::move(webview).error());

    std::optional<double> height;
    if (full_page) {
        std::vector<NamedArg> no_args;
        auto measured =
            co_await engine_eval(*webview, height_limit, World::Isolated, std::string(height_script), std::move(no_args));
        if (!measured) co_return std::unexpected(std::move(measured).error());
        // Text that is no usable height leaves this empty as well; only a failed evaluation is an
        // error.
        height = parse_height(measured->value_or(""));  // no text: the viewport only
    }
    // One limit goes around the whole capture, so a slow attach leaves less time for the picture.
    auto operation = capture_screenshot(std::move(webview).value(), height);
    co_return co_await within(capture_limit, std::move(operation));
}

}  // namespace orvane::devmcp::engine
