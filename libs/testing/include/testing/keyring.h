#pragma once
#include <filesystem>

namespace orvane::testing {

// with_keyring.sh: runs a command against a throwaway Secret Service (a private D-Bus session with
// an unlocked gnome-keyring in a temporary folder), so tests never touch the user's keyring.
//   with_keyring.sh <command> [args...]
std::filesystem::path with_keyring_script();

}  // namespace orvane::testing
