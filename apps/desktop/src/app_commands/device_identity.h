#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvane::platform {
class CredentialStore;
}

namespace orvane::app {

// The installation's device id, which gateway requests send as "X-Orvane-Device-Id". The first call
// settles it (ORVANE_DEVICE_ID, else the credential store, else a new random id that is stored) and
// every later call returns the same text. Never fails. The first call may block on the credential
// store: start-up makes it on the main thread before the event loop runs.
std::string current_device_id();

// Where a new id's bytes come from; tests replace them.
struct DeviceIdSources {
    // 16 bytes from the operating system, or nullopt when no source delivers.
    std::function<std::optional<std::array<std::uint8_t, 16>>()> random;
    std::function<std::chrono::system_clock::time_point()> now;
};
DeviceIdSources system_device_id_sources();

// The id stored in the "session" scope as "device_id", or a new one that it tries to store there.
// Never fails; problems are logged as warnings.
std::string load_or_create_device_id();
std::string load_or_create_device_id(platform::CredentialStore& store, const DeviceIdSources& sources);

// What the first current_device_id() call computes, without filling the process-wide cell.
std::string resolve_device_id(platform::CredentialStore& store, const DeviceIdSources& sources);

// Marks 16 bytes as a version-4 UUID of the RFC 4122 variant and writes them in the canonical
// 8-4-4-4-12 form.
std::string format_device_id(std::array<std::uint8_t, 16> bytes);
// The stand-in for a missing random source: nanoseconds since 1970 as an unsigned 128-bit
// little-endian number (0 before 1970).
std::array<std::uint8_t, 16> time_seeded_bytes(std::chrono::system_clock::time_point now);

}  // namespace orvane::app
