#include "app_commands/device_identity.h"

#include <cstdlib>
#include <mutex>

#include "base/encoding.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "platform/credential_store.h"
#include "platform/random.h"

namespace orvane::app {
namespace {

constexpr std::string_view session_scope = "session";
constexpr std::string_view device_id_key = "device_id";

std::shared_ptr<spdlog::logger> device_log() { return base::log::logger("orvane_desktop::device"); }

std::optional<std::array<std::uint8_t, 16>> os_random_bytes() {
    std::array<std::uint8_t, 16> bytes{};
    if (!platform::fill_random(bytes)) return std::nullopt;
    return bytes;
}

std::optional<std::string> env_override() {
    const char* value = std::getenv("ORVANE_DEVICE_ID");
    if (value == nullptr || !base::is_valid_utf8(value)) return std::nullopt;
    const std::string_view trimmed = base::trim_white_space(value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

std::array<std::uint8_t, 16> time_seeded_bytes(std::chrono::system_clock::time_point now) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    unsigned __int128 n = since_epoch > 0 ? static_cast<unsigned __int128>(since_epoch) : 0;
    std::array<std::uint8_t, 16> bytes{};
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(n & 0xFF);
        n >>= 8;
    }
    return bytes;
}

std::string format_device_id(std::array<std::uint8_t, 16> bytes) {
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    const std::string hex = base::to_hex(bytes);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

DeviceIdSources system_device_id_sources() {
    return DeviceIdSources{os_random_bytes, [] { return std::chrono::system_clock::now(); }};
}

std::string load_or_create_device_id(platform::CredentialStore& store, const DeviceIdSources& sources) {
    if (auto stored = store.credential_get(session_scope, device_id_key); !stored) {
        device_log()->warn("[device] could not read device id from keychain: {}", stored.error().message);
    } else if (const std::optional<std::string>& value = *stored) {
        const std::string_view trimmed = base::trim_white_space(*value);
        if (!trimmed.empty()) return std::string(trimmed);
    }

    std::array<std::uint8_t, 16> bytes{};
    if (const auto random = sources.random()) {
        bytes = *random;
    } else {
        device_log()->warn("[device] OS RNG unavailable, falling back to a time-seeded device id");
        bytes = time_seeded_bytes(sources.now());
    }
    std::string id = format_device_id(bytes);
    if (auto written = store.credential_set(session_scope, device_id_key, id); !written) {
        device_log()->warn("[device] could not persist device id: {}", written.error().message);
    }
    return id;
}

std::string load_or_create_device_id() {
    return load_or_create_device_id(*platform::credential_store(), system_device_id_sources());
}

std::string resolve_device_id(platform::CredentialStore& store, const DeviceIdSources& sources) {
    if (auto id = env_override()) return *id;
    return load_or_create_device_id(store, sources);
}

std::string current_device_id() {
    // Computed once, under the guard of a function-local static; later reads take no lock.
    static const std::string id = resolve_device_id(*platform::credential_store(), system_device_id_sources());
    return id;
}

}  // namespace orvane::app
