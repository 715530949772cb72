#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::shell {
class App;
struct AppConfig;
struct Bounds;
}  // namespace orvane::shell

namespace orvane::app {

// The main window's content size, in logical pixels, as the last run left it ("main-window.json" in
// the data folder).
struct WindowSize {
    int width = 0, height = 0;
    bool operator==(const WindowSize&) const = default;
};

// Nothing for text that is not an object with two whole sizes within `min` and 16384.
std::optional<WindowSize> parse_window_size(std::string_view text, WindowSize min);
std::string window_size_json(WindowSize size);

// Where a window goes so that all of it, with its frame, lies inside a work area: the outer position
// and the content size, both in logical pixels. The size stays where it fits and never goes below
// `min`; the window moves only as far as it must. Nothing when the reading tells nothing: no work area,
// or a frame far bigger than its content (read before it caught up with a resize).
struct WindowPlace {
    double x = 0, y = 0;
    WindowSize size;
    bool operator==(const WindowPlace&) const = default;
};
std::optional<WindowPlace> fit_into_work_area(const shell::Bounds& frame, WindowSize content, const shell::Bounds& work,
                                              WindowSize min);

// Gives the configured main window the size the last run left it at, when one was saved (start-up,
// before the window exists; reads a small file).
void apply_remembered_window_size(shell::AppConfig& config, const std::optional<std::filesystem::path>& data_dir);
// From now on remembers the main window's size as it changes: a short while after a resize settles,
// on the blocking pool. Main thread.
void remember_window_size(shell::App& app, const std::optional<std::filesystem::path>& data_dir);
// Once the main window is on the screen, and at its moves and resizes while the window manager is still
// placing it, moves and shrinks it as far as it must to lie whole inside the work area of its monitor (a
// size saved on a bigger screen, a place the window manager chose partly off it). Main thread.
void fit_window_to_work_area(shell::App& app);

}  // namespace orvane::app
