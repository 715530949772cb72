#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "ipc/dispatcher.h"

namespace orvane::shell {
class App;
}

namespace orvane::browser {
namespace asio = boost::asio;

// What deleting a profile's folder came to.
struct StoreRemoval {
    enum class Kind { NoStore, Removed, Deferred };
    Kind kind = Kind::NoStore;
    std::string reason;  // Deferred: "the profile directory is busy (…)"
};
std::string to_string(const StoreRemoval&);

// Removes the profile's folder; Removed only when the folder is really gone afterwards. Blocking.
base::Result<StoreRemoval> delete_profile_directory(const std::string& id);
// The bytes of the files under `dir`, counting at most `budget` entries (shared by the whole walk).
std::uint64_t directory_size(const std::filesystem::path& dir, std::size_t& budget);
// The size of the profile's folder, or nothing when it is not a directory. Blocking.
std::optional<std::uint64_t> profile_size_bytes(const std::string& id);

// `browser_profiles_list` and `browser_profile_delete`; the dispatcher admits only "main".
asio::awaitable<app::CommandResult> browser_profiles_list(app::CallContext context);
asio::awaitable<app::CommandResult> browser_profile_delete(app::CallContext context, std::string id);

// The setup step's part: finishes, in the background, the deletions an earlier launch had to leave.
void start_deferred_profile_deletes(shell::App& app);
// That background work, one attempt per profile. Blocking.
void run_deferred_profile_deletes(const std::vector<std::string>& ids);

base::Result<void> register_profile_commands(app::Dispatcher&);

}  // namespace orvane::browser
