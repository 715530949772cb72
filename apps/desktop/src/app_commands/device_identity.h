#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane::platform {
class CredentialStore;
}

namespace orvane::app {

// Where a new id's bytes come from; tests replace them.
struct DeviceIdSources {
    // 16 bytes from the operating system, or nullopt when no source delivers.
    std::function<std::optional<std::array<std::uint8_t, 16>>()> random;
    std::function<std::chrono::system_clock::time_point()> now;
};
DeviceIdSources system_device_id_sources();

// Settles one device id per process without making anyone wait on the credential store for long: a
// locked or not yet created keyring asks the user for a password, which may never be answered. The
// id is ORVANE_DEVICE_ID, else the store's, else a new one that is stored. The store is read and
// written on a thread of its own; get() waits at most `patience` for it and then settles on an id of
// its own (written to the store later only when the store turns out to have none). Safe from any
// thread; the settling thread keeps what it needs alive, so the object may go first.
class DeviceIdentity {
public:
    DeviceIdentity(std::shared_ptr<platform::CredentialStore> store, DeviceIdSources sources,
                   std::chrono::milliseconds patience);
    // Starts settling; later calls do nothing. Never blocks.
    void start();
    // The id, the same text on every call. Starts settling if start() was not called. Blocks for at
    // most `patience`: never call it on the main thread.
    std::string get();
    // True once the id is known.
    bool settled() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The installation's device id, which gateway requests send as "X-Orvane-Device-Id": the process's
// DeviceIdentity on the program's credential store. Never fails.
std::string current_device_id();
// Start-up calls this once the window is up, so that the store is asked off the main thread before
// the first request needs the id.
void start_device_id_resolution();

// The id stored in the "session" scope as "device_id", or a new one that it tries to store there.
// Never fails; problems are logged as warnings. Blocks on the store.
std::string load_or_create_device_id(platform::CredentialStore& store, const DeviceIdSources& sources);

// What a DeviceIdentity settles on when the store answers in time, in the caller's thread.
std::string resolve_device_id(platform::CredentialStore& store, const DeviceIdSources& sources);

// Marks 16 bytes as a version-4 UUID of the RFC 4122 variant and writes them in the canonical
// 8-4-4-4-12 form.
std::string format_device_id(std::array<std::uint8_t, 16> bytes);
// The stand-in for a missing random source: nanoseconds since 1970 as an unsigned 128-bit
// little-endian number (0 before 1970).
std::array<std::uint8_t, 16> time_seeded_bytes(std::chrono::system_clock::time_point now);

}  // namespace orvane::app
