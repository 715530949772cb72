/*
 * Derives the per-user data folders from the environment, each built on the one before, and
 * compares folders by their resolved components. The folder functions only compute paths: they
 * create nothing and return nothing when no absolute base is set.
 */
#include "base/paths.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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

namespace {

std::vector<std::string> folder_components(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    std::vector<std::string> out;
    // canonical() fails for a path that does not exist; the path is then compared as given, with
    // symlinks and ".." unresolved.
    for (const auto& part : ec ? path : canonical) {
        std::string text = part.string();
        // A trailing slash yields an empty component, so "/a/b/" and "/a/./b" both reduce to "/",
        // "a", "b".
        if (text.empty() || text == ".") continue;
        out.push_back(std::move(text));
    }
    return out;
}

}  // namespace

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    return folder_components(a) == folder_components(b);
}

}  // namespace orvane::base
