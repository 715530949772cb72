/*
 * Finds out which GL renderer this machine offers and decides from it whether pages are painted on
 * the GPU or the CPU. The probe opens an EGL display, makes a small OpenGL ES context current,
 * copies the renderer's name and takes everything down again. The decision itself is made by the
 * shared chooser in shell; the code here gathers its inputs and carries out the answer through an
 * environment variable. A value already in that variable skips the probe.
 */
#include "page_painting_gtk.h"

#include <cstdlib>

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include "base/logging.h"
#include "shell/page_painting.h"

namespace orvane::shell::gtk {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::logger("shell::gtk"); }

// The engine's switch: any value but "0" paints pages with Skia on the CPU.
constexpr const char* cpu_painting_variable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

EGLDisplay open_display() {
    // Asking with EGL_NO_DISPLAY queries the client extensions, which exist before any display is
    // opened. The surfaceless platform needs no window system; if it is absent or fails to
    // initialise, the default display is tried.
    if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) == EGL_TRUE) return display;
    }
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) == EGL_TRUE) return display;
    return EGL_NO_DISPLAY;
}

// A context current on `display`, without a surface where EGL allows it, else on a 1×1 buffer.
bool make_current(EGLDisplay display, EGLContext& context, EGLSurface& surface) {
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) return false;
    if (epoxy_has_egl_extension(display, "EGL_KHR_no_config_context") &&
        epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context")) {
        context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (context != EGL_NO_CONTEXT && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE) {
            return true;
        }
        // The second attempt below assigns context again, so a context that could not be made
        // current is destroyed first, or its handle would be lost.
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
        context = EGL_NO_CONTEXT;
    }
    const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint found = 0;
    // eglChooseConfig succeeds even when nothing matches, so the count is checked as well.
    if (eglChooseConfig(display, wanted, &config, 1, &found) != EGL_TRUE || found < 1) return false;
    const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    surface = eglCreatePbufferSurface(display, config, size);
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
    // On failure one of the two may still have been created. Both are left in the caller's
    // variables, and the caller destroys them.
    return surface != EGL_NO_SURFACE && context != EGL_NO_CONTEXT &&
           eglMakeCurrent(display, surface, surface, context) == EGL_TRUE;
}

}  // namespace

// Empty when no display opens, no context can be made current or GL gives no name.
std::optional<std::string> gl_renderer() {
    EGLDisplay display = open_display();
    if (display == EGL_NO_DISPLAY) return std::nullopt;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    std::optional<std::string> renderer;
    if (make_current(display, context, surface)) {
        const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        // The name is GL's own memory, so it is copied while the context is still current.
        if (name != nullptr) renderer = name;
        // A current context is only marked for deletion when destroyed, so it is released before
        // the calls below.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    eglTerminate(display);
    return renderer;
}

void choose_page_painting() {
    const char* configured = std::getenv(cpu_painting_variable);
    std::optional<std::string> renderer;
    if (configured == nullptr) renderer = gl_renderer();
    const auto choice = shell::choose_page_painting(configured != nullptr ? std::optional<std::string_view>(configured)
                                                                          : std::nullopt,
                                                    renderer);
    switch (choice) {
    case PagePainting::AsConfigured:
        log()->info("pages paint as {}={} says", cpu_painting_variable, configured);
        return;
    case PagePainting::Gpu:
        if (renderer) log()->info("pages paint with the GPU ({})", *renderer);
        else log()->info("no GL renderer found: pages paint as the engine finds its way");
        return;
    case PagePainting::Cpu:
        // Page processes inherit it; none has started yet.
        setenv(cpu_painting_variable, "1", 0);
        // Reading the name here relies on the chooser answering Cpu only when it was given a
        // renderer.
        log()->info("pages paint on the CPU: the only GL here is the software rasteriser {}", *renderer);
        return;
    }
}

}  // namespace orvane::shell::gtk
