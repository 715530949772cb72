// The registry folder where running plugins announce themselves, one "<id>.json" each. Blocking file
// and process calls: run on the blocking pool.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "plugins/error.h"
#include "plugins/wire.h"

namespace orvane::plugins {

inline constexpr std::size_t registry_file_limit = 16384;

// One file: a regular file (links are not followed, a FIFO or device is refused before it is opened,
// and the opened file is checked again), at most 16 KiB, holding a usable entry for its own name.
PluginResult<RegistryEntry> read_registry_file(const std::filesystem::path& path);

struct ScanResult {
    std::vector<RegistryEntry> live;                                       // in path order
    std::vector<std::pair<std::filesystem::path, std::string>> ignored;  // path and reason
};

// Reads every "*.json" of the folder; deletes the files of processes that are gone. Never fails: a
// folder that cannot be listed gives an empty result.
ScanResult scan_plugin_registry(const std::filesystem::path& dir);

// The process exists, is ours to signal and is not a zombie. A process of another user (EPERM) counts
// as gone: it cannot be the plugin that wrote into our folder.
bool process_alive(std::uint32_t pid);

// Who listens for TCP on 127.0.0.1:port, from the kernel's socket table (else /proc/net/tcp). A socket
// on every interface (0.0.0.0 or ::) takes 127.0.0.1 too, so it counts, and is told apart. Checked before
// anything but the manifest request (which carries no secret) goes to the port.
enum class ListenerOwner {
    Ours,           // a socket of this process's user on 127.0.0.1
    AnotherUser,    // a socket of another user on 127.0.0.1 or on every interface
    AllInterfaces,  // only a socket of ours on every interface
    Nobody,
};
ListenerOwner loopback_listener_owner(std::uint16_t port);
bool loopback_listener_is_ours(std::uint16_t port);

}  // namespace orvane::plugins
