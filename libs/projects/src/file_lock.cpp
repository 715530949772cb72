/*
 * Gives each file path one mutex shared by the whole process, so callers working on the same file
 * take turns; other processes are not held back.
 */
#include "projects/file_lock.h"

#include <map>
#include <memory>
#include <string>

namespace orvane::projects {

std::unique_lock<std::mutex> lock_file(const std::filesystem::path& path) {
    static std::mutex table_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> table;
    std::error_code ec;
    // Also works for a file that does not exist yet.
    auto key = std::filesystem::weakly_canonical(path, ec);
    if (ec) key = std::filesystem::absolute(path, ec).lexically_normal();
    std::mutex* mutex = nullptr;
    {
        const std::lock_guard guard(table_mutex);
        auto& slot = table[key.string()];
        if (!slot) slot = std::make_unique<std::mutex>();
        mutex = slot.get();  // entries live as long as the process, so the pointer stays valid
    }
    // Waits after the table is unlocked, so one busy file does not stop lookups for others.
    return std::unique_lock(*mutex);
}

}  // namespace orvane::projects
