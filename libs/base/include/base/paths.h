#pragma once
#include <filesystem>
#include <optional>

namespace orvane::base {

// The user's application-data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share. nullopt when neither gives one. It serves as both the roaming and the local
// application-data folder; nothing here creates it.
std::optional<std::filesystem::path> app_data_dir();

// The program's data folder: app_data_dir() joined with "orvane".
std::optional<std::filesystem::path> data_dir();

// Where browser profile folders live: the local application-data folder's "orvane/browser-profiles".
std::optional<std::filesystem::path> browser_profiles_dir();

// Whether two spellings name one folder: each side canonical when it can be, else taken as given, then
// compared component by component (repeated separators, a trailing separator and "." do not matter;
// case does). Blocking: it asks the file system.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace orvane::base
