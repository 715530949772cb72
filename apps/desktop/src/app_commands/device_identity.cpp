#include "app_commands/device_identity.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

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

namespace {

// What the store holds: its id, trimmed, or none (no entry, or a blank one). `known` is false when the
// read failed (a locked keyring whose prompt was dismissed, a daemon that did not answer): an id may be
// stored all the same, and writing a new one over it would lose it for good.
struct StoredId {
    std::optional<std::string> id;
    bool known = true;
};

StoredId read_stored_device_id(platform::CredentialStore& store) {
    // Nobody asked for this read: after the user dismissed a keyring dialog it shows none (the store's
    // rule), and a locked keyring is the error keyring_locked.
    auto found = platform::generic_value(store.credential_get(session_scope, device_id_key));
    if (!found) {
        device_log()->warn("[device] could not read device id from keychain: {}", found.error().message);
        return {.id = std::nullopt, .known = false};
    }
    if (!*found) return {};
    const std::string_view trimmed = base::trim_white_space(**found);
    if (trimmed.empty()) return {};
    return {.id = std::string(trimmed)};
}

std::string new_device_id(const DeviceIdSources& sources) {
    std::array<std::uint8_t, 16> bytes{};
    if (const auto random = sources.random()) {
        bytes = *random;
    } else {
        device_log()->warn("[device] OS RNG unavailable, falling back to a time-seeded device id");
        bytes = time_seeded_bytes(sources.now());
    }
    return format_device_id(bytes);
}

void store_device_id(platform::CredentialStore& store, const std::string& id) {
    if (auto written = store.credential_set(session_scope, device_id_key, id); !written) {
        device_log()->warn("[device] could not persist device id: {}", written.error().message);
    }
}

// The stored id, else `fresh()`'s, which is written unless the read failed: an id the read could not
// see stays where it is, and this run goes on with one of its own.
template <class Fresh>
std::string stored_or_fresh_device_id(platform::CredentialStore& store, Fresh fresh) {
    auto stored = read_stored_device_id(store);
    if (stored.id) return std::move(*stored.id);
    std::string id = fresh();
    if (stored.known) store_device_id(store, id);
    return id;
}

}  // namespace

std::string load_or_create_device_id(platform::CredentialStore& store, const DeviceIdSources& sources) {
    return stored_or_fresh_device_id(store, [&] { return new_device_id(sources); });
}

std::string resolve_device_id(platform::CredentialStore& store, const DeviceIdSources& sources) {
    if (auto id = env_override()) return *id;
    return load_or_create_device_id(store, sources);
}

struct DeviceIdentity::State {
    std::shared_ptr<platform::CredentialStore> store;
    DeviceIdSources sources;
    std::chrono::milliseconds patience;
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    // The id being written while the store has none: a caller that stops waiting takes the same one.
    std::optional<std::string> candidate;
    std::optional<std::string> id;

    void settle(std::string value) {
        {
            const std::lock_guard lock(mutex);
            if (id) return;
            id = std::move(value);
        }
        changed.notify_all();
    }

    // On the settling thread: the store may wait for the user for as long as they take.
    void settle_from_store() {
        settle(stored_or_fresh_device_id(*store, [this] {
            const std::lock_guard lock(mutex);
            // A caller that gave up waiting already uses an id of its own: that one is kept.
            candidate = id ? *id : new_device_id(sources);
            return *candidate;
        }));
    }
};

DeviceIdentity::DeviceIdentity(std::shared_ptr<platform::CredentialStore> store, DeviceIdSources sources,
                               std::chrono::milliseconds patience)
    : m_state(std::make_shared<State>()) {
    m_state->store = std::move(store);
    m_state->sources = std::move(sources);
    m_state->patience = patience;
}

void DeviceIdentity::start() {
    {
        const std::lock_guard lock(m_state->mutex);
        if (m_state->started) return;
        m_state->started = true;
    }
    if (auto id = env_override()) {
        m_state->settle(std::move(*id));
        return;
    }
    // Detached: nobody joins a thread that may wait on a prompt for ever, exit included.
    std::thread([state = m_state] {
        try {
            state->settle_from_store();
        } catch (const std::exception& e) {
            device_log()->warn("[device] settling the device id failed: {}", e.what());
        }
    }).detach();
}

std::string DeviceIdentity::get() {
    start();
    std::unique_lock lock(m_state->mutex);
    if (m_state->changed.wait_for(lock, m_state->patience, [&] { return m_state->id.has_value(); })) {
        return *m_state->id;
    }
    device_log()->warn("[device] the keychain did not answer within {} ms; this run goes on without it",
                       m_state->patience.count());
    m_state->id = m_state->candidate ? *m_state->candidate : new_device_id(m_state->sources);
    std::string id = *m_state->id;
    lock.unlock();
    m_state->changed.notify_all();
    return id;
}

bool DeviceIdentity::settled() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->id.has_value();
}

namespace {

// One per process, and never destroyed: its thread may still wait on the keyring when the process ends.
DeviceIdentity& process_device_identity() {
    static auto* const identity = new DeviceIdentity(platform::credential_store(), system_device_id_sources(),
                                                     std::chrono::seconds(5));
    return *identity;
}

}  // namespace

std::string current_device_id() { return process_device_identity().get(); }

void start_device_id_resolution() { process_device_identity().start(); }

}  // namespace orvane::app
