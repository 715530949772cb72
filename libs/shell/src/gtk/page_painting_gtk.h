#pragma once
#include <optional>
#include <string>

namespace orvane::shell::gtk {

// The name of the GL renderer that the engine's page processes would get here (EGL on Mesa's
// surfaceless platform, which takes the GPU where there is one, else the default display), nullopt
// when EGL cannot make a context. Loads and starts the GL driver: about 0.1 s, once.
std::optional<std::string> gl_renderer();

// Chooses how the page processes this program starts will paint (see shell::choose_page_painting),
// through the variable the engine reads when a page process starts. Main thread, before the first
// page process; asks for the renderer only when the environment does not already say.
void choose_page_painting();

}  // namespace orvane::shell::gtk
