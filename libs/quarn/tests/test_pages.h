#pragma once
// Locating the pages the tests read: the small pages beside these tests, and the real-world pages in
// ../shared/testdata/pages beside the source tree.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace quarn::test {

// ctest sets ORVANE_SOURCE_DIR to the repository root; a binary run by hand falls back to the checkout
// this file was compiled from.
inline std::filesystem::path source_dir() {
    if (const char* dir = std::getenv("ORVANE_SOURCE_DIR")) return dir;
    return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "..";
}

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::string fixture_page(const char* name) {
    return read_file(source_dir() / "libs" / "quarn" / "tests" / "pages" / name).value_or("");
}

// The shared test data sits beside the source tree; a worktree one level further down finds it too.
inline std::optional<std::filesystem::path> real_pages_dir() {
    for (const auto& candidate : {source_dir() / ".." / "shared" / "testdata" / "pages",
                                  source_dir() / ".." / ".." / "shared" / "testdata" / "pages"}) {
        std::error_code ec;
        if (std::filesystem::is_directory(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

}  // namespace quarn::test
