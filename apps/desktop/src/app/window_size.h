#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/work_area.h"

namespace orvane::shell {
class App;
struct AppConfig;
}  // namespace orvane::shell

namespace orvane::app {

// The main window's content size, in logical pixels, as the last run left it ("main-window.json" in
// the data folder).
using WindowSize = shell::LogicalSize;

// Nothing for text that is not an object with two whole sizes within `min` and 16384.
std::optional<WindowSize> parse_window_size(std::string_view text, WindowSize min);
std::string window_size_json(WindowSize size);

// Gives the configured main window the size the last run left it at, when one was saved (start-up,
// before the window exists; reads a small file).
void apply_remembered_window_size(shell::AppConfig& config, const std::optional<std::filesystem::path>& data_dir);
// From now on remembers the main window's size as it changes: a short while after a resize settles,
// on the blocking pool. Main thread.
void remember_window_size(shell::App& app, const std::optional<std::filesystem::path>& data_dir);
// Keeps the main window whole inside its monitor's work area while the window manager places it (a size
// saved on a bigger screen, a place the window manager chose partly off it): shell::keep_inside_work_area
// with the window's configured minimum. Main thread.
void fit_window_to_work_area(shell::App& app);

}  // namespace orvane::app
