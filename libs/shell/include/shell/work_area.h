#pragma once
#include <optional>

#include "shell/app.h"

namespace orvane::shell {

// A window's content size in whole logical pixels.
struct LogicalSize {
    int width = 0, height = 0;
    bool operator==(const LogicalSize&) const = default;
};

// Where a window goes so that all of it, with its frame, lies inside a work area: the outer position
// and the content size, both in logical pixels. The size stays where it fits and never goes below
// `min`; the window moves only as far as it must. Nothing when the reading tells nothing: no work area,
// or a frame far bigger than its content (read before it caught up with a resize).
struct WindowPlace {
    double x = 0, y = 0;
    LogicalSize size;
    bool operator==(const WindowPlace&) const = default;
};
std::optional<WindowPlace> fit_into_work_area(const Bounds& frame, LogicalSize content, const Bounds& work,
                                              LogicalSize min);

// Once the window is on the screen, and at its moves and resizes while the window manager is still
// placing it, moves and shrinks it as far as it must to lie whole inside the work area of its monitor
// (see Window::placement), never below `min`. Main thread.
void keep_inside_work_area(Window& window, LogicalSize min);

}  // namespace orvane::shell
