#pragma once
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/files.h"

namespace orvane::projects {

// Writes the text as the whole file, creating its folders first.
inline void write(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The file's text, or "<missing>" when it cannot be read.
inline std::string read(const std::filesystem::path& path) { return base::read_file(path).value_or("<missing>"); }

}  // namespace orvane::projects
