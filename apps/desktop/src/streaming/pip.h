#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ipc/dispatcher.h"
#include "shell/app.h"
#include "streaming/playback.h"

// The mini window ("pip"): a frameless, always-on-top window that takes one video over from the
// main window, the playback commands both windows use, and what happens when either window goes.
namespace orvane::streaming {

// Registers PipState and hooks the main window's destruction. Main thread, once, at set-up.
void init_streaming_and_pip(shell::App& app);

// Settles ownership after a surface's window was destroyed and tells the pages. Main thread; never
// fails; does nothing before init_streaming_and_pip.
void on_pip_surface_gone(shell::App& app, Surface gone);

// Asks an open mini window to close. Main thread.
void close_pip_window(shell::App& app);

// Creates the mini window (main thread): the remembered place pulled onto the screen, or the default
// size for `ratio`, centred.
base::Result<void> open_pip_window(shell::App& app, double ratio);

// The remembered place and size, logical pixels.
struct PipGeometry {
    double x = 0, y = 0, width = 0, height = 0;
    bool valid() const;
};
std::optional<PipGeometry> parse_pip_geometry(std::string_view text);
std::string pip_geometry_json(const PipGeometry&);
// "pip-window.json" in the data folder (created when missing), or nothing.
std::optional<std::filesystem::path> pip_geometry_path();
void save_pip_geometry(const PipGeometry&);

// The bounding box of all monitors in logical pixels (each monitor divided by its own scale);
// 1920 x 1080 at 0, 0 when there are none.
PipGeometry virtual_desktop_box(const std::vector<shell::Monitor>& monitors);
// Size raised to the minimum and lowered to the box, then the position clamped into the box.
PipGeometry fit_into_box(const PipGeometry& remembered, const PipGeometry& box);

bool usable_aspect_ratio(double ratio);

base::Result<void> register_pip_commands(app::Dispatcher&);

}  // namespace orvane::streaming
