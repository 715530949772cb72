/*
 * Captures a tab as PNG bytes, either the viewport or the full page. For a full page,
 * engine_screenshot first measures the document's height with a script, then capture_screenshot
 * pairs that height with the layout viewport's width to form a clip. The measurement and the
 * capture have separate time limits. A height that can't be parsed falls back to a viewport
 * capture, whereas a failed measurement or a missing width is an error.
 */
#include "engine/screenshot.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "base/encoding.h"
#include "engine/attach.h"
#include "engine/recovery.h"
#include "engine/time_limit.h"

namespace orvane::engine {

namespace {

constexpr std::chrono::seconds capture_limit{15};
constexpr std::chrono::seconds height_limit{3};
// Takes the larger of the two heights, since either element can be the taller one, and counts a
// document without a body as 0. The result is returned as a string for parse_height.
constexpr std::string_view height_script =
    "return String(Math.max(document.documentElement.scrollHeight, document.body ? document.body.scrollHeight : 0));";

// Accepts only a finite positive number that fills the whole text: "2400" passes, while "2400px",
// "0", "inf" and an empty text give nullopt. Larger values are cut to max_full_page_height rather
// than refused.
std::optional<double> parse_height(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (!std::isfinite(value) || value <= 0) return std::nullopt;
    return std::min(value, max_full_page_height);
}

}  // namespace

// Without a clip the capture covers the viewport. With one of 1280 by 2400 it starts at the page's
// top left corner at scale 1, and captureBeyondViewport is needed to reach the part below the
// fold.
MethodCall screenshot_params(std::optional<ScreenshotClip> clip) {
    nlohmann::json params = {{"format", "png"}, {"fromSurface", true}};
    if (clip) {
        params["captureBeyondViewport"] = true;
        params["clip"] = {{"x", 0}, {"y", 0}, {"width", clip->width}, {"height", clip->height}, {"scale", 1}};
    }
    return {"Page.captureScreenshot", std::move(params)};
}

std::optional<double> layout_viewport_width(const nlohmann::json& metrics) {
    // The pointers are static so that they are parsed once, on the first call.
    static const auto css = nlohmann::json::json_pointer("/cssLayoutViewport/clientWidth");
    static const auto legacy = nlohmann::json::json_pointer("/layoutViewport/clientWidth");
    // The legacy member is read only when the CSS one is missing, not when it is unusable.
    const nlohmann::json* width = metrics.contains(css) ? &metrics[css] : metrics.contains(legacy) ? &metrics[legacy] : nullptr;
    if (width == nullptr || !width->is_number()) return std::nullopt;
    const double value = width->get<double>();
    if (!std::isfinite(value) || value <= 0) return std::nullopt;
    return value;
}

// A missing image and an undecodable one share the InvalidData code and differ only in the
// message.
base::Result<std::vector<std::uint8_t>> decode_screenshot_reply(const nlohmann::json& reply) {
    if (!reply.is_object() || !reply.contains("data") || !reply["data"].is_string()) {
        return base::fail(base::ErrorCode::InvalidData, "screenshot failed: no image");
    }
    auto bytes = base::base64_decode(reply["data"].get_ref<const std::string&>());
    if (!bytes) return base::fail(base::ErrorCode::InvalidData, "screenshot failed: the image is not base64");
    return std::move(*bytes);
}

asio::awaitable<base::Result<std::vector<std::uint8_t>>> capture_screenshot(WebviewHandle webview,
                                                                            std::optional<double> full_height) {
    auto attached = co_await engine_attach(webview);
    if (!attached) co_return std::unexpected(std::move(attached).error());

    std::optional<ScreenshotClip> clip;
    // The layout metrics are fetched only for a full page; a viewport capture skips that call.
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
        // Runs under its own limit, outside capture_limit, so a full-page request can take up to
        // the sum of both. An error ends the request here, before any capture is tried.
        auto measured =
            co_await engine_eval(*webview, height_limit, World::Isolated, std::string(height_script), std::move(no_args));
        if (!measured) co_return std::unexpected(std::move(measured).error());
        height = parse_height(measured->value_or(""));  // no text: the viewport only
    }
    auto operation = capture_screenshot(*webview, height);
    co_return co_await within_tab(std::move(webview).value(), capture_limit, std::move(operation));
}

}  // namespace orvane::engine
