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

// How far a window opened from another (a link's new window, a page's popup) stands from its opener,
// right and down (or left and up where there is no room): about a title bar, as desktop browsers
// place a new window, so the opener's edge still shows and the new window is not taken for it.
inline constexpr int new_window_offset = 32;
// The title bar and borders a window manager is taken to add round a new window's content before it
// has framed it.
inline constexpr int new_window_frame_allowance = 32;

// Where a new window of `size` (its content) goes beside its opener, whose frame is at `opener`: offset
// from it by new_window_offset, the other way on an axis where that leaves the work area, and kept whole
// inside `work` with room for its frame, shrunk only where it must be and never below `min`. The place
// is the frame's outer position and the content size. An unknown work area (empty) leaves it unfitted.
WindowPlace new_window_place(const Bounds& opener, LogicalSize size, const Bounds& work, LogicalSize min);

// Once the window is on the screen, and at its moves and resizes while the window manager is still
// placing it, moves and shrinks it as far as it must to lie whole inside the work area of its monitor
// (see Window::placement), never below `min`. Main thread.
void keep_inside_work_area(Window& window, LogicalSize min);

}  // namespace orvane::shell
