// Page.captureScreenshot in the WebKitGTK layer: WebKit's snapshot of the view (or of the whole
// document for a clip), cut to the clip and encoded as PNG in base64.
#include <cairo.h>

#include <cmath>
#include <optional>
#include <string>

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

struct Clip {
    double x = 0, y = 0, width = 0, height = 0, scale = 1;
};

struct Capture {
    Slot slot;
    std::optional<Clip> clip;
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

void finish_capture(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Capture> capture(static_cast<Capture*>(data));
    guarded("engine: snapshot taken", capture->slot, [&] {
        GError* raw = nullptr;
        SurfacePtr snapshot(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw));
        const ErrorPtr error(raw);
        if (!snapshot) {
            capture->slot->error(server_error, std::string("Unable to capture screenshot: ") + (error ? error->message : "no image"));
            return;
        }
        SurfacePtr image = std::move(snapshot);
        if (const auto& clip = capture->clip) {
            // The clip is in CSS pixels of the document; the snapshot is the whole document.
            double device_x = 1, device_y = 1;
            cairo_surface_get_device_scale(image.get(), &device_x, &device_y);
            const int width = std::max(1, static_cast<int>(std::ceil(clip->width * clip->scale * device_x)));
            const int height = std::max(1, static_cast<int>(std::ceil(clip->height * clip->scale * device_y)));
            SurfacePtr cut(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
            cairo_surface_set_device_scale(cut.get(), device_x, device_y);
            const std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(cut.get()));
            cairo_set_source_rgb(cr.get(), 1, 1, 1);
            cairo_paint(cr.get());
            cairo_scale(cr.get(), clip->scale, clip->scale);
            cairo_set_source_surface(cr.get(), image.get(), -clip->x, -clip->y);
            cairo_paint(cr.get());
            image = std::move(cut);
        }
        std::string png;
        const cairo_status_t written = cairo_surface_write_to_png_stream(
            image.get(),
            [](void* closure, const unsigned char* bytes, unsigned int length) {
                static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
                return CAIRO_STATUS_SUCCESS;
            },
            &png);
        if (written != CAIRO_STATUS_SUCCESS) {
            capture->slot->error(server_error, std::string("Unable to capture screenshot: ") + cairo_status_to_string(written));
            return;
        }
        const CharPtr data64(g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size()));
        capture->slot->ok({{"data", data64.get()}});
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
    webkit_web_view_get_snapshot(state.view, region, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, finish_capture,
                                 new Capture{slot, clip});
}

}  // namespace orvane::engine::webkit
