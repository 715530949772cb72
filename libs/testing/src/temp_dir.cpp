/*
 * Creates a uniquely named folder under /tmp and deletes it with its contents on destruction.
 */
#include "testing/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace orvane::testing {

TempDir::TempDir(std::string_view prefix) {
    std::string pattern = "/tmp/" + std::string(prefix) + "-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("could not make a temporary folder " + pattern);
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may leave folders without write permission; removal needs it back.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Must happen before increment(), which opens this folder to descend into it.
        if (it->is_directory(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    // The error_code overload reports failure without throwing a filesystem_error from the
    // destructor.
    std::filesystem::remove_all(m_path, ec);
}

}  // namespace orvane::testing
