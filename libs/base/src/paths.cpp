#include "base/paths.h"

#include <cstdlib>
#include <string_view>

namespace orvane::base {

std::optional<std::filesystem::path> app_data_dir() {
    // A relative XDG_DATA_HOME is invalid and must be ignored, or the folder would move with the
    // working directory.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
        return std::filesystem::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return std::filesystem::path(home) / ".local" / "share";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> data_dir() {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "orvane";
}

std::optional<std::filesystem::path> browser_profiles_dir() {
    auto dir = data_dir();
    if (!dir) return std::nullopt;
    return *dir / "browser-profiles";
}

}  // namespace orvane::base
