// Page.captureScreenshot in the WebKitGTK layer: WebKit's snapshot of the view (or of the whole
// document for a clip), cut to the clip and encoded as PNG in base64. The main thread only copies the
// snapshot's pixels; cutting and encoding a page up to 16384 px tall happen on the blocking pool, so
// the window keeps drawing meanwhile.
#include <cairo.h>

#include <boost/asio/post.hpp>

#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/encoding.h"
#include "base/runtime.h"
#include "webkit_internal.h"

namespace orvane::engine::webkit {

namespace {

struct SurfaceFree {
    void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceFree>;
struct ContextFree {
    void operator()(cairo_t* c) const noexcept { cairo_destroy(c); }
};
using ContextPtr = std::unique_ptr<cairo_t, ContextFree>;

struct Clip {
    double x = 0, y = 0, width = 0, height = 0, scale = 1;
};

struct Capture {
    Slot slot;
    std::optional<Clip> clip;
    std::function<void()> on_encoding;
};

std::optional<Clip> read_clip(const nlohmann::json& params) {
    const auto it = params.find("clip");
    if (it == params.end() || !it->is_object()) return std::nullopt;
    const auto number = [&](const char* key, double fallback) {
        const auto v = it->find(key);
        return v != it->end() && v->is_number() ? v->get<double>() : fallback;
    };
    return Clip{number("x", 0), number("y", 0), number("width", 0), number("height", 0), number("scale", 1)};
}

std::string capture_failure(std::string_view why) { return "Unable to capture screenshot: " + std::string(why); }

// A copy of the snapshot's pixels in an image surface of our own, which no other thread touches:
// WebKit may still hold its surface. Main thread.
base::Result<SurfacePtr> copy_pixels(cairo_surface_t* snapshot) {
    cairo_surface_t* mapped = cairo_surface_map_to_image(snapshot, nullptr);
    const int width = cairo_image_surface_get_width(mapped);
    const int height = cairo_image_surface_get_height(mapped);
    SurfacePtr copy(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, width), std::max(1, height)));
    if (cairo_surface_status(mapped) == CAIRO_STATUS_SUCCESS && cairo_surface_status(copy.get()) == CAIRO_STATUS_SUCCESS) {
        const ContextPtr cr(cairo_create(copy.get()));
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr.get(), mapped, 0, 0);
        cairo_paint(cr.get());
    }
    const cairo_status_t status =
        cairo_surface_status(mapped) != CAIRO_STATUS_SUCCESS ? cairo_surface_status(mapped) : cairo_surface_status(copy.get());
    cairo_surface_unmap_image(snapshot, mapped);
    if (status != CAIRO_STATUS_SUCCESS) return base::fail(base::ErrorCode::Internal, cairo_status_to_string(status));
    double device_x = 1, device_y = 1;
    cairo_surface_get_device_scale(snapshot, &device_x, &device_y);
    cairo_surface_set_device_scale(copy.get(), device_x, device_y);
    return copy;
}

// The clip of the document, scaled, on white. Any thread.
SurfacePtr cut(const SurfacePtr& image, const Clip& clip) {
    // The clip is in CSS pixels of the document; the snapshot is the whole document.
    double device_x = 1, device_y = 1;
    cairo_surface_get_device_scale(image.get(), &device_x, &device_y);
    const int width = std::max(1, static_cast<int>(std::ceil(clip.width * clip.scale * device_x)));
    const int height = std::max(1, static_cast<int>(std::ceil(clip.height * clip.scale * device_y)));
    SurfacePtr out(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    cairo_surface_set_device_scale(out.get(), device_x, device_y);
    const ContextPtr cr(cairo_create(out.get()));
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_scale(cr.get(), clip.scale, clip.scale);
    cairo_set_source_surface(cr.get(), image.get(), -clip.x, -clip.y);
    cairo_paint(cr.get());
    return out;
}

// Cuts, encodes and answers. Runs on the blocking pool.
void encode_capture(const Capture& capture, SurfacePtr image) {
    if (capture.on_encoding) capture.on_encoding();
    if (capture.clip) image = cut(image, *capture.clip);
    std::string png;
    const cairo_status_t written = cairo_surface_write_to_png_stream(
        image.get(),
        [](void* closure, const unsigned char* bytes, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    if (written != CAIRO_STATUS_SUCCESS) {
        capture.slot->error(server_error, capture_failure(cairo_status_to_string(written)));
        return;
    }
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
    capture.slot->ok({{"data", base::base64_encode(bytes)}});
}

void finish_capture(GObject* source, GAsyncResult* result, gpointer data) {
    auto capture = std::unique_ptr<Capture>(static_cast<Capture*>(data));
    GError* raw = nullptr;
    const SurfacePtr snapshot(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw));
    const ErrorPtr error(raw);
    const Slot slot = capture->slot;
    guarded("engine: snapshot taken", slot, [&] {
        if (!snapshot) {
            slot->error(server_error, capture_failure(error ? error->message : "no image"));
            return;
        }
        auto pixels = copy_pixels(snapshot.get());
        if (!pixels) {
            slot->error(server_error, capture_failure(pixels.error().message));
            return;
        }
        // A pool that shuts down first drops the job, and with it the slot: the call ends then.
        asio::post(base::shared_runtime().blocking_executor(),
                   [capture = std::move(capture), image = std::move(*pixels)]() mutable {
                       const Slot slot = capture->slot;
                       try {
                           encode_capture(*capture, std::move(image));
                       } catch (const std::exception& e) {
                           slot->error(server_error, capture_failure(e.what()));
                       }
                   });
    });
}

}  // namespace

void page_capture_screenshot(ViewState& state, const nlohmann::json& params, const Slot& slot) {
    const auto format = string_param(params, "format", slot, false);
    if (!format) return;
    if (!format->empty() && *format != "png") {
        slot->error(invalid_params, "Invalid parameters: format: only png is supported");
        return;
    }
    auto clip = read_clip(params);
    const WebKitSnapshotRegion region = clip ? WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT : WEBKIT_SNAPSHOT_REGION_VISIBLE;
    auto capture = std::make_unique<Capture>(Capture{slot, clip, state.on_capture_encoding});
    webkit_web_view_get_snapshot(state.view, region, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, finish_capture,
                                 capture.release());
}

}  // namespace orvane::engine::webkit
