#pragma once
#include <filesystem>
#include <string>

namespace orvane::testing {

// with_keyring.sh: runs a command against a throwaway Secret Service (a private D-Bus session with
// an unlocked gnome-keyring in a temporary folder), so tests never touch the user's keyring.
//   with_keyring.sh <command> [args...]
std::filesystem::path with_keyring_script();

// What secret-tool, the desktop's own keyring tool, finds under those attributes ("" for nothing).
std::string secret_tool_lookup(const std::string& service, const std::string& account);

}  // namespace orvane::testing
