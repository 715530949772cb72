#pragma once
#include <filesystem>
#include <string_view>

namespace orvane::testing {

// A fresh folder under /tmp, removed with everything in it (read-only parts included). The path is
// short, so Unix socket paths inside it stay under the 107-byte limit of a socket address.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "ovt");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace orvane::testing
